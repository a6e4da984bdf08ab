/*
 * Builds the texts and rows of the status menu from a snapshot of the state and keeps nothing
 * between calls. menuRows lays out the full list in a fixed order, with jobLine and statsLine
 * writing its two information rows, and shownMenuRows then drops the job row when there is no job
 * and tidies the separators around what is left. The filter knows the job row by its position
 * alone, so a row inserted above it means changing shown as well.
 */
#include "main/app/status_menu.h"

#include <utf8proc.h>

#include "main/design/design.h"

std::string lowerText(const std::string& text) {
    std::string lower;
    lower.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codepoint;
        // Gives the number of bytes the code point took, or a negative error code, so the loop
        // moves on by whole characters: "Ê" takes two bytes and "P" one.
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &codepoint);
        if (used <= 0) {
            // Not UTF-8: the byte stays as it is.
            lower += static_cast<char>(*bytes);
            ++bytes;
            --left;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        // The lower-case form may need another number of bytes than the original, so it is encoded
        // afresh and appended by its own length.
        utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(codepoint), encoded);
        lower.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
        bytes += used;
        left -= used;
    }
    return lower;
}

std::string jobLine(const std::string& name, double fraction, const std::string& lookLabel) {
    return name + " · " + fixedText(fraction * 100, 1) + "% · " + lowerText(lookLabel);
}

std::string statsLine(double cpu, double gpu, double memUsed, double memTotal, double diskFree) {
    // A total of zero, as in a fresh MenuState, gives 0% instead of a division by zero; 8 of 16
    // gives 50.
    double memory = memTotal > 0 ? memUsed / memTotal * 100 : 0;
    return "CPU " + fixedText(cpu * 100, 0) + "%  ·  GPU " + fixedText(gpu * 100, 0) + "%  ·  RAM " +
           fixedText(memory, 0) + "%  ·  " + gbs(diskFree) + " livres";
}

namespace {

MenuRow row(std::string title, MenuAction action, std::string key = "") {
    // A row is enabled exactly when it has an action, which is why the information rows pass
    // `none`.
    return {std::move(title), std::move(key), action, action != MenuAction::none, false, false};
}
MenuRow separator() {
    MenuRow line;
    line.separator = true;
    return line;
}

// Whether row `index` (0-based, menu order) is shown in this state: all but the job line without
// a job.
bool shown(size_t index, const MenuState& state) {
    if (index + 1 == 2) return state.hasJob && state.look != Look::none;
    return true;
}

}  // namespace

std::vector<MenuRow> menuRows(const MenuState& state) {
    std::vector<MenuRow> rows;
    rows.push_back(row("HALVORA Cloud", MenuAction::none));
    // Added even without a job, with whatever the state holds, so that the rows below keep their
    // positions; shownMenuRows leaves it out later.
    rows.push_back(row(jobLine(state.jobName, state.fraction, state.lookLabel), MenuAction::none));
    rows.push_back(
        row(statsLine(state.cpu, state.gpu, state.memUsed, state.memTotal, state.diskFree), MenuAction::none));
    rows.push_back(separator());
    rows.push_back(row("Abrir HALVORA Transfer", MenuAction::menuTransfer));
    rows.push_back(row("Abrir HALVORA Cloud", MenuAction::openCloudPanel));
    rows.push_back(row("Abrir o site", MenuAction::menuSite));
    rows.push_back(separator());
    rows.push_back(row("Pasta HALVORA Cloud no gerenciador de arquivos", MenuAction::openCloudFolder));
    rows.push_back(row(state.signedIn ? "Conta: " + state.email : "Entrar na conta…", MenuAction::openCloudPanel));
    rows.push_back(row("Preferências…", MenuAction::openPrefs, ","));
    rows.push_back(
        row(state.updateVersion ? "Atualizar para a versão " + *state.updateVersion : "Procurar atualizações…",
            MenuAction::menuUpdate));
    rows.push_back(separator());
    rows.push_back(row(state.panelVisible ? "Ocultar painel" : "Mostrar painel", MenuAction::togglePanel, "p"));
    rows.push_back(row("Sistema", MenuAction::menuSystem));
    rows.push_back(row("Assistente", MenuAction::menuAssistant));
    rows.push_back(row("Armazenamento…", MenuAction::menuStorage));
    rows.push_back(row(state.keepAwakeOn ? "Café ligado (" + state.keepAwakeRemaining + ") · pausar"
                                         : "Café · manter o computador acordado…",
                       MenuAction::menuCafe));
    rows.push_back(row("Nova transferência…", MenuAction::menuNew));
    rows.push_back(separator());
    MenuRow login = row("Abrir ao iniciar o computador", MenuAction::toggleLogin);
    login.checked = state.loginEnabled;
    rows.push_back(login);
    rows.push_back(separator());
    rows.push_back(row("Sair do HALVORA", MenuAction::quitApp, "q"));
    return rows;
}

std::vector<MenuRow> shownMenuRows(const MenuState& state) {
    std::vector<MenuRow> all = menuRows(state);
    std::vector<MenuRow> rows;
    bool separatorPending = false;
    for (size_t index = 0; index < all.size(); ++index) {
        if (!shown(index, state)) continue;
        if (all[index].separator) {
            // A separator is only noted here and added once another row follows it. Two in a row
            // thus become one, and none can open or close the menu.
            separatorPending = !rows.empty();
            continue;
        }
        if (separatorPending) rows.push_back(separator());
        separatorPending = false;
        rows.push_back(all[index]);
    }
    return rows;
}
