/*
 * Checks the menu's wording, row order and flags against literal Portuguese strings. A MenuState
 * is filled in by hand and given to shownMenuRows or menuRows, and the rows that come back are
 * compared with what a user should read, so a rewording or a reordering of the menu fails here.
 * The helpers jobLine, statsLine and lowerText are also called directly, for the locale and
 * letter-case rules that a whole menu would not isolate. The tests share no state except the
 * process locale, which the test that changes it puts back.
 */
#include "main/app/status_menu.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// A separator becomes a dash in the list, so its position counts in a comparison just like that of
// a titled row.
std::vector<std::string> titles(const std::vector<MenuRow>& rows) {
    std::vector<std::string> list;
    for (const auto& row : rows) list.push_back(row.separator ? "—" : row.title);
    return list;
}

// The figures are picked so that the formatting shows: 0.125 prints as 12.5% in the job line,
// while 0.123 and 0.03 print as 12% and 3%. 8e9 of 16e9 gives RAM 50%, and 250e9 gives 250 GB, so
// a gigabyte here is 1e9 bytes.
MenuState signedInWithAJob() {
    MenuState state;
    state.signedIn = true;
    state.email = "ana@halvora.local";
    state.hasJob = true;
    state.look = Look::doneIssues;
    state.jobName = "Fotos";
    state.fraction = 0.125;
    state.lookLabel = "PENDÊNCIAS";
    state.cpu = 0.123;
    state.gpu = 0.03;
    state.memUsed = 8e9;
    state.memTotal = 16e9;
    state.diskFree = 250e9;
    state.keepAwakeOn = true;
    state.keepAwakeRemaining = "1h05";
    state.updateVersion = "2.1";
    state.panelVisible = true;
    state.loginEnabled = true;
    return state;
}

TEST(StatusMenu, EveryRowInOrderWithItsKeyActionAndState) {
    const std::vector<MenuRow> rows = shownMenuRows(signedInWithAJob());
    struct Expected {
        const char* title;
        const char* key;
        MenuAction action;
        bool enabled;
        bool checked;
    };
    const Expected expected[] = {
        {"HALVORA Cloud", "", MenuAction::none, false, false},
        {"Fotos · 12.5% · pendências", "", MenuAction::none, false, false},
        {"CPU 12%  ·  GPU 3%  ·  RAM 50%  ·  250 GB livres", "", MenuAction::none, false, false},
        {"—", "", MenuAction::none, false, false},
        {"Abrir HALVORA Transfer", "", MenuAction::menuTransfer, true, false},
        {"Abrir HALVORA Cloud", "", MenuAction::openCloudPanel, true, false},
        {"Abrir o site", "", MenuAction::menuSite, true, false},
        {"—", "", MenuAction::none, false, false},
        {"Pasta HALVORA Cloud no gerenciador de arquivos", "", MenuAction::openCloudFolder, true, false},
        {"Conta: ana@halvora.local", "", MenuAction::openCloudPanel, true, false},
        {"Preferências…", ",", MenuAction::openPrefs, true, false},
        {"Atualizar para a versão 2.1", "", MenuAction::menuUpdate, true, false},
        {"—", "", MenuAction::none, false, false},
        {"Ocultar painel", "p", MenuAction::togglePanel, true, false},
        {"Sistema", "", MenuAction::menuSystem, true, false},
        {"Assistente", "", MenuAction::menuAssistant, true, false},
        {"Armazenamento…", "", MenuAction::menuStorage, true, false},
        {"Café ligado (1h05) · pausar", "", MenuAction::menuCafe, true, false},
        {"Nova transferência…", "", MenuAction::menuNew, true, false},
        {"—", "", MenuAction::none, false, false},
        {"Abrir ao iniciar o computador", "", MenuAction::toggleLogin, true, true},
        {"—", "", MenuAction::none, false, false},
        {"Sair do HALVORA", "q", MenuAction::quitApp, true, false},
    };
    // This must stop the test on a mismatch, because the loop below uses the index of rows to read
    // expected and would run past its end if the menu had grown.
    ASSERT_EQ(rows.size(), std::size(expected)) << ::testing::PrintToString(titles(rows));
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(index + 1);
        const MenuRow& row = rows[index];
        EXPECT_EQ(row.separator ? "—" : row.title, expected[index].title);
        EXPECT_EQ(row.key, expected[index].key);
        EXPECT_EQ(row.action, expected[index].action);
        EXPECT_EQ(row.enabled, expected[index].enabled);
        EXPECT_EQ(row.checked, expected[index].checked);
    }
}

TEST(StatusMenu, TitlesFollowTheStateOfTheMoment) {
    MenuState state;  // signed out, no job, nothing found, panel hidden, keep-awake off
    std::vector<std::string> list = titles(shownMenuRows(state));
    // Without a job the statistics line follows the header directly.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[1], "CPU 0%  ·  GPU 0%  ·  RAM 0%  ·  0 GB livres");
    for (const char* title :
         {"Entrar na conta…", "Procurar atualizações…", "Mostrar painel", "Café · manter o computador acordado…"}) {
        // The titles are searched for instead of indexed, since rows shift when the job line is
        // absent.
        EXPECT_NE(std::find(list.begin(), list.end(), title), list.end()) << title;
    }
    // A job folder whose state is `none` has no job line either.
    state.hasJob = true;
    state.look = Look::none;
    // Index 1 again holds the statistics, which shows that hasJob alone does not bring the job
    // line in.
    EXPECT_EQ(titles(shownMenuRows(state))[1], list[1]);
    // The full list always has its 23 rows.
    EXPECT_EQ(menuRows(state).size(), 23u);
}

TEST(StatusMenu, NumbersIgnoreTheProcessLocale) {
    // A Portuguese desktop writes "12,5" through printf; the menu must not.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied at once because the string setlocale returns may be overwritten by the
    // next call.
    std::string saved = previous ? previous : "C";
    bool portuguese = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(jobLine("Fotos", 0.125, "COPIANDO"), "Fotos · 12.5% · copiando");
    // One of the two memory figures is 0 and RAM must still print as 0%. 2e12 bytes moves the disk
    // figure to terabytes with two decimals.
    EXPECT_EQ(statsLine(0.5, 0, 1, 0, 2e12), "CPU 50%  ·  GPU 0%  ·  RAM 0%  ·  2.00 TB livres");
    // The locale belongs to the whole process, so leaving it changed would reach the tests that
    // run later.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!portuguese) GTEST_LOG_(INFO) << "no decimal-comma locale installed: checked under the C locale only";
}

TEST(StatusMenu, StateLabelsAreLowerCasedByUnicodeRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"PENDÊNCIAS", "pendências"},
        {"SEM ESPAÇO", "sem espaço"},
        {"CONCLUÍDO", "concluído"},
        {"HD DESCONECTADO", "hd desconectado"},
        {"ÇÃÕÉ", "çãõé"},
        {"", ""},
    };
    // Letters such as Ê and Ç take two bytes in UTF-8, so lowering one byte at a time would not be
    // enough.
    for (const auto& [upper, lower] : cases) EXPECT_EQ(lowerText(upper), lower) << upper;
    // The literal is split because a hex escape takes in every hex digit that follows, and B is
    // one.
    EXPECT_EQ(lowerText("A\xff"
                        "B"),
              "a\xff"
              "b");  // a stray byte stays as it is
}

}  // namespace
