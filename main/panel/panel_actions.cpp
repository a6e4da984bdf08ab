// The main panel's commands: the right click's menu, the alert's buttons as values, and the
// actions both of them name.

#include "main/panel/panel_actions.h"

#include <QCoreApplication>
#include <QMenu>
#include <filesystem>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/process/process.h"
#include "platform/ui/window.h"
#include "platform/workspace/workspace.h"

namespace panel_actions {

// The look decides at most one resume row and one pause or unpause row; the rest is fixed. Paused
// and not compact gives 11 rows: new transfer, unpause, separator, compact, separator, three open
// rows, separator, hide, quit.
std::vector<PanelMenuItem> menu(Look look, bool compact) {
    std::vector<PanelMenuItem> items;
    auto separator = [&] { items.push_back({"", std::nullopt}); };
    items.push_back({"Nova transferência…", PanelAction::newTransfer});
    if (look == Look::stopped || look == Look::doneIssues || look == Look::error)
        items.push_back({"Retomar / refazer pendências", PanelAction::resume});
    // Unpausing only writes the control flag through the model, while the resume row above asks
    // the host, so the two similar titles carry different actions.
    if (look == Look::paused)
        items.push_back({"Retomar cópia", PanelAction::unpause});
    else if (look == Look::copying || look == Look::verifying || look == Look::waitingSpace)
        items.push_back({"Pausar cópia", PanelAction::pauseCopy});
    separator();
    items.push_back({compact ? "Expandir painel" : "Modo compacto", PanelAction::toggleCompact});
    separator();
    items.push_back({"Abrir andamento (log)", PanelAction::openLog});
    items.push_back({"Abrir relatório", PanelAction::openReport});
    items.push_back({"Abrir pasta de destino", PanelAction::openFolder});
    separator();
    items.push_back({"Ocultar painel (continua na bandeja do sistema)", PanelAction::hidePanelAction});
    items.push_back({"Sair do HALVORA", PanelAction::quit});
    return items;
}

// Order matters, since the first button is drawn as the primary one. A look that falls to the
// default gets an empty list.
std::vector<PanelButton> alertButtons(Look look, const nlohmann::json& control, const JobStatus& status) {
    switch (look) {
        // Three buttons come out either way: the primary one, then "Usar margem menor" and
        // storage, or storage and "Pausar" once the margin is lowered. With no finished folders,
        // `openStorage` appears twice under different titles.
        case Look::waitingSpace: {
            std::vector<PanelButton> buttons;
            if (status.tops_done && !status.tops_done->empty())
                buttons.push_back(
                    {"Liberar do computador o que já está no HD · " + gbs(status.tops_done_gb.value_or(0) * 1e9),
                     PanelAction::revealDone});
            else
                buttons.push_back({"Ver o que ocupa espaço no computador", PanelAction::openStorage});
            // Only a number counts: "15" as text is what a hand edit leaves, not what we wrote.
            auto floor = control.is_object() ? control.find("real_floor_gb") : control.end();
            // The end test must come first, as the iterator can't be read otherwise; a control
            // value that is not an object also ends up there and counts as not lowered. 49 is
            // lowered, 50 is not.
            bool lowered = floor != control.end() && floor->is_number() && floor->get<double>() < 50;
            if (!lowered) buttons.push_back({"Usar margem menor", PanelAction::lowerMargin});
            buttons.push_back({"Armazenamento", PanelAction::openStorage});
            if (lowered) buttons.push_back({"Pausar", PanelAction::pauseCopy});
            return buttons;
        }
        case Look::waitingHD:
            return {{"Abrir Discos", PanelAction::openDiskUtility}};
        case Look::paused:
            return {{"Retomar cópia", PanelAction::unpause}};
        case Look::doneIssues:
            return {{"Refazer pendências", PanelAction::resume}, {"Ver relatório", PanelAction::openReport}};
        case Look::error:
        case Look::stopped:
            return {{"Retomar cópia", PanelAction::resume}, {"Abrir andamento", PanelAction::openLog}};
        default:
            return {};
    }
}

}  // namespace panel_actions

// Without a model the look is `none`, which leaves just the fixed rows.
std::vector<PanelMenuItem> PanelView::menuItems() const {
    return panel_actions::menu(model ? model->look : Look::none, compact);
}

// Rebuilds the rows on every right click, so they match the look and form at that moment. A row is
// recognised as a separator by its missing action, not by its empty title.
void PanelView::rightMouseDown(const platform::MouseEvent& event) {
    std::vector<platform::MenuItem> rows;
    for (const auto& item : menuItems()) {
        if (!item.action) {
            rows.push_back(platform::MenuItem::separatorItem());
            continue;
        }
        platform::MenuItem row;
        row.title = item.title;
        // The action is copied into the closure because `item` belongs to a temporary list that is
        // gone when the user picks a row. `this` is captured raw, so the panel must outlive the
        // menu's rows.
        row.action = [this, action = *item.action] { perform(action); };
        rows.push_back(std::move(row));
    }
    contextMenu_.setItems(std::move(rows));
    // The panel's dark card, not the desktop's light menu.
    contextMenu_.setColors({Color::hex(0x1B2233), Color::hex(0x1B2233), Color::hvText, Color::hvDim, Color::hvBlue});
    // `QPoint` holds whole pixels, so the position is rounded to the nearest: 99.6 becomes 100,
    // where a bare cast would give 99.
    QPoint at(static_cast<int>(std::lround(event.screenLocation.x)),
              static_cast<int>(std::lround(event.screenLocation.y)));
    // `popup` returns at once instead of waiting for a choice, so the menu has to be a member; a
    // local one would be destroyed while still showing.
    contextMenu_.qt()->popup(at);
}

// Both the menu and the alert's buttons name their commands by these values. There is no default
// case, so a compiler that checks enum switches can point out a new action left without a branch
// here.
void PanelView::perform(PanelAction action) {
    switch (action) {
        case PanelAction::newTransfer:
            return newTransfer();
        case PanelAction::resume:
            return resume();
        case PanelAction::unpause:
            return unpause();
        case PanelAction::pauseCopy:
            return pauseCopy();
        case PanelAction::toggleCompact:
            return toggleCompact();
        case PanelAction::openLog:
            return openLog();
        case PanelAction::openReport:
            return openReport();
        case PanelAction::openFolder:
            return openFolder();
        case PanelAction::hidePanelAction:
            return hidePanelAction();
        case PanelAction::quit:
            return quit();
        case PanelAction::openStorage:
            return openStorage();
        case PanelAction::openDiskUtility:
            return openDiskUtility();
        case PanelAction::revealDone:
            return revealDone();
        case PanelAction::lowerMargin:
            return lowerMargin();
    }
}

// Locking the weak pointer keeps the host alive for the length of the call; when the host is gone
// the command does nothing. The other commands that go through `app` follow the same pattern,
// except `quit`.
void PanelView::newTransfer() {
    if (auto host = app.lock()) host->showLauncher();
}

void PanelView::resume() {
    if (auto host = app.lock()) host->resumeActive();
}

// `compact` is not changed here; the host is asked for the opposite of its present value.
void PanelView::toggleCompact() {
    if (auto host = app.lock()) host->setCompact(!compact, true);
}

void PanelView::openLog() {
    if (!model || !model->jobDir) return;
    std::filesystem::path log = std::filesystem::path(*model->jobDir) / "log.txt";
    // The opener runs what a desktop file or a script says; only the worker's own regular file
    // goes to it, never a link or anything else put in its place.
    std::error_code error;
    // `symlink_status` reports on the link itself, where `status` would follow it to its target.
    // With the error code passed in, a missing or unreadable log does not throw: it yields a
    // status that is not a regular file, and nothing opens.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(log, error))) return;
    platform::openPath(log);
}

void PanelView::openReport() {
    if (auto host = app.lock()) host->showTransferDetails();
}

// With no host left to do the quitting, the event loop is ended directly with code 0. The early
// return keeps that fallback from running after `quitApp`.
void PanelView::quit() {
    if (auto host = app.lock()) {
        host->quitApp();
        return;
    }
    QCoreApplication::exit(0);
}

void PanelView::hidePanelAction() {
    if (auto host = app.lock()) host->hidePanel();
}

void PanelView::pauseCopy() {
    // The write comes before the refresh, so that the refresh finds the new flag. Without a model
    // nothing is written, but the refresh still runs.
    if (model) model->writeControl({{"paused", true}});
    dataChanged();  // the alert's buttons follow the control file
}

void PanelView::unpause() {
    if (model) model->writeControl({{"paused", false}});
    dataChanged();
}

void PanelView::openStorage() {
    // No storage settings page here: the first disk usage viewer installed, else nothing.
    for (const char* viewer : {"baobab", "filelight"})
        if (platform::spawnDetached({viewer})) return;
}

void PanelView::openDiskUtility() {
    platform::spawnDetached({"gnome-disks"});
}

void PanelView::revealDone() {
    if (auto host = app.lock()) host->revealDone();
}

void PanelView::lowerMargin() {
    if (auto host = app.lock()) host->lowerMargin();
}
