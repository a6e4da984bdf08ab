// The job's words for every window: one table of model states, then the same table again with
// a Portuguese number format set for the process (Qt sets it from the user's locale).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>

#include "main/transfer/model.h"
#include "platform/process/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Turns rows of job state into Model objects and compares the Portuguese texts they give with the
// words written in the same row. Each row passes through modelOf, which fills a new Model, and
// then expectTexts, which asks it for its label, colour, long and short line, alert and amount.
// Two tests run that same pass, the second with a decimal comma in force, so a text that followed
// the process's number format would fail there. The numeric locale belongs to the whole process,
// so that test puts the old one back after its pass.
struct Case {
    const char* what;
    Look look;
    // Without rates the model gets no samples, as in the measuring row. The rows put the border
    // for showing a byte speed above 100000 per second: 250000 B/s is 9e8 bytes an hour and reads
    // 1 GB/h, while exactly 100000 B/s with 0.25 files/s reads 15 arq/min.
    std::optional<Model::Rates> rates;  // per second, over a minute of samples
    // A total above zero makes the amount count in GB even when file counts are known: 1.5e9 of
    // 100e9 reads 2 / 100 GB with 1 of 10 files done. With zero the amount counts files.
    double totalBytes = 0;
    double bytesDone = 0;
    int64_t filesTotal = 0;
    int64_t filesDone = 0;
    // Takes the place of the default words in the done and error rows; in the error row it also
    // becomes the second part of the alert.
    std::string message;
    // Free bytes on the computer, shown in the waitingSpace alert: 42.3e9 reads 42 GB and 1.5e12
    // reads 1.50 TB, the one expected text with decimals and so the one a decimal comma could
    // change.
    double macFree = 0;
    // What the texts say.
    std::string label;
    Color color;
    std::string longLine;
    std::string shortLine;
    std::pair<std::string, std::string> alert;
    // True in the rows whose alert has text, false in the rows where both its parts are empty.
    bool needsAlert = false;
    std::string amount;
};

// Time left is what remains divided by the rate. 2620 - 120 files at 0.5 a second take 5000 s, and
// so do 10e9 - 8.75e9 bytes at 250000 a second; both read 1h 23min. The 100000 B/s row has 90
// files left at 0.25 a second, 360 s, so 0h 06min. The row with a known size and slow bytes shows
// its file speed but no time left.
const Case cases[] = {
    {"measuring",
     Look::copying,
     std::nullopt,
     0,
     0,
     4300,
     120,
     "",
     0,
     "COPIANDO",
     Color::hvCyan,
     "medindo velocidade…",
     "medindo velocidade…",
     {"", ""},
     false,
     "120 / 4300 arquivos"},
    {"files, time left",
     Look::copying,
     Model::Rates{1000, 0.5},
     0,
     0,
     2620,
     120,
     "",
     0,
     "COPIANDO",
     Color::hvCyan,
     "30 arq/min  ·  faltam 1h 23min",
     "30 arq/min · 1h23 restantes",
     {"", ""},
     false,
     "120 / 2620 arquivos"},
    {"bytes, time left",
     Look::verifying,
     Model::Rates{250000, 2},
     10e9,
     8.75e9,
     0,
     0,
     "",
     0,
     "CONFERINDO",
     Color::hvBlueLight,
     "1 GB/h  ·  faltam 1h 23min",
     "1 GB/h · 1h23 restantes",
     {"", ""},
     false,
     "9 / 10 GB"},
    {"exactly 100000 B/s",
     Look::copying,
     Model::Rates{100000, 0.25},
     0,
     0,
     100,
     10,
     "",
     0,
     "COPIANDO",
     Color::hvCyan,
     "15 arq/min  ·  faltam 0h 06min",
     "15 arq/min · 0h06 restantes",
     {"", ""},
     false,
     "10 / 100 arquivos"},
    {"known size, slow bytes",
     Look::copying,
     Model::Rates{100000, 3},
     100e9,
     1.5e9,
     10,
     1,
     "",
     0,
     "COPIANDO",
     Color::hvCyan,
     "180 arq/min",
     "180 arq/min",
     {"", ""},
     false,
     "2 / 100 GB"},
    {"short of space",
     Look::waitingSpace,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     42.3e9,
     "SEM ESPAÇO",
     Color::hvAmber,
     "pausado: pouco espaço no computador",
     "sem espaço no computador · toque para opções",
     {"Pouco espaço no computador", "42 GB livres · continua sozinha ao liberar"},
     true,
     "0 / 0 arquivos"},
    {"terabytes free",
     Look::waitingSpace,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     1.5e12,
     "SEM ESPAÇO",
     Color::hvAmber,
     "pausado: pouco espaço no computador",
     "sem espaço no computador · toque para opções",
     {"Pouco espaço no computador", "1.50 TB livres · continua sozinha ao liberar"},
     true,
     "0 / 0 arquivos"},
    {"drive gone",
     Look::waitingHD,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "HD DESCONECTADO",
     Color::hvAmber,
     "reconecte o HD · continua sozinho",
     "reconecte o HD · continua sozinho",
     {"HD desconectado", "Reconecte o HD de destino. A cópia continua sozinha."},
     true,
     "0 / 0 arquivos"},
    {"paused",
     Look::paused,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "PAUSADO",
     Color::hvAmber,
     "pausado por você",
     "pausado · toque para retomar",
     {"Cópia pausada", "Nada se perde. Retome quando quiser."},
     true,
     "0 / 0 arquivos"},
    {"done, no message",
     Look::done,
     std::nullopt,
     0,
     0,
     5,
     5,
     "",
     0,
     "CONCLUÍDO",
     Color::hvGreen,
     "veja o relatório",
     "veja o relatório",
     {"", ""},
     false,
     "5 / 5 arquivos"},
    {"done, a message",
     Look::done,
     std::nullopt,
     0,
     0,
     5,
     5,
     "5 arquivos conferidos",
     0,
     "CONCLUÍDO",
     Color::hvGreen,
     "5 arquivos conferidos",
     "5 arquivos conferidos",
     {"", ""},
     false,
     "5 / 5 arquivos"},
    {"issues",
     Look::doneIssues,
     std::nullopt,
     0,
     0,
     5,
     4,
     "1 pendência",
     0,
     "PENDÊNCIAS",
     Color::hvAmber,
     "1 pendência",
     "1 pendência",
     {"Terminou com pendências", "Alguns arquivos precisam ser refeitos."},
     true,
     "4 / 5 arquivos"},
    {"error, no message",
     Look::error,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "ERRO",
     Color::hvRed,
     "veja o relatório",
     "veja o relatório",
     {"Erro na cópia", "Veja o andamento para detalhes."},
     true,
     "0 / 0 arquivos"},
    {"error, a message",
     Look::error,
     std::nullopt,
     0,
     0,
     0,
     0,
     "Origem sumiu",
     0,
     "ERRO",
     Color::hvRed,
     "Origem sumiu",
     "Origem sumiu",
     {"Erro na cópia", "Origem sumiu"},
     true,
     "0 / 0 arquivos"},
    {"stopped",
     Look::stopped,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "PARADO",
     Color::hvAmber,
     "processo parado · clique com o botão direito",
     "processo parado · clique com o botão direito",
     {"A cópia parou", "O processo não está rodando. Retome para continuar de onde parou."},
     true,
     "0 / 0 arquivos"},
    {"starting",
     Look::starting,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "INICIANDO",
     Color::hvBlueLight,
     "preparando…",
     "preparando…",
     {"", ""},
     false,
     "0 / 0 arquivos"},
    {"no job",
     Look::none,
     std::nullopt,
     0,
     0,
     0,
     0,
     "",
     0,
     "SEM TAREFA",
     Color::hvDim,
     "nenhuma transferência ativa",
     "nenhuma transferência ativa",
     {"", ""},
     false,
     "0 / 0 arquivos"},
};

// A model in the case's state: two samples a minute apart give its rates.
Model modelOf(const Case& c) {
    Model model;
    model.look = c.look;
    model.st.total_bytes = c.totalBytes;
    model.st.bytes_done = c.bytesDone;
    model.st.files_total = c.filesTotal;
    model.st.files_done = c.filesDone;
    model.st.message = c.message;
    model.macFree = c.macFree;
    if (c.rates) {
        // A fixed time, so the samples are the same on each run.
        auto start = std::chrono::system_clock::from_time_t(1772368496);
        // The first sample is worked back from the second, so the factor 60 must match the 60s
        // between them. With 1000 B/s and 0 bytes done it holds -60000 bytes, which still gives
        // the right difference: 60000 bytes in 60 s.
        model.samples = {{start, c.bytesDone - c.rates->bytes * 60, c.filesDone - c.rates->files * 60},
                         {start + 60s, c.bytesDone, double(c.filesDone)}};
    }
    return model;
}

// EXPECT does not stop at a failure, so one wrong text does not hide the rest of its row or the
// rows after it; c.what names the row in the message.
void expectTexts() {
    for (const auto& c : cases) {
        Model model = modelOf(c);
        EXPECT_EQ(model.lookInfo().label, c.label) << c.what;
        EXPECT_EQ(model.lookInfo().color, c.color) << c.what;
        EXPECT_EQ(model.line(false), c.longLine) << c.what;
        EXPECT_EQ(model.line(true), c.shortLine) << c.what;
        EXPECT_EQ(model.alertText(), c.alert) << c.what;
        EXPECT_EQ(model.needsAlert(), c.needsAlert) << c.what;
        EXPECT_EQ(model.amountText(), c.amount) << c.what;
    }
}

TEST(JobTexts, EachStateHasItsWords) {
    expectTexts();
}

// pt_BR writes "1,5": where that locale is not installed, one is made for the test.
TEST(JobTexts, NumbersKeepTheirPointUnderAPortugueseLocale) {
    testsupport::TempFolder locales{"hlv-locale"};
    // A null locale only asks for the current one. The answer is copied because a later setlocale
    // call may overwrite the text it points to.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A locale that cannot be loaded gives null and leaves the current one in place.
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) {
        auto made =
            platform::runAndWait({"localedef", "-i", "pt_BR", "-f", "UTF-8", (locales / "pt_BR.UTF-8").string()}, 60s);
        if (made != 0) GTEST_SKIP() << "no pt_BR locale, and localedef could not make one";
        ::setenv("LOCPATH", locales.path().c_str(), 1);
        // LOCPATH tells glibc where to look for locales, and it matters only during this call. The
        // result is kept so that the variable can be removed before the test goes on or is
        // skipped.
        bool set = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") != nullptr;
        ::unsetenv("LOCPATH");
        if (!set) GTEST_SKIP() << "the pt_BR locale made by localedef does not load";
    }
    char written[32];
    // Formatted output follows LC_NUMERIC, so a comma here shows the change took effect. Without
    // this check the second pass could succeed while still running under a point.
    std::snprintf(written, sizeof written, "%.1f", 1.5);
    EXPECT_STREQ(written, "1,5") << "the locale is in force";
    expectTexts();
    // Later tests in this process would otherwise inherit the comma. The EXPECT checks above do
    // not return early, so this line is reached even when they fail.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

}  // namespace
