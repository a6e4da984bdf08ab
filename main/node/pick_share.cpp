/*
 * Activates the window in use, blocks in the modal chooser, then calls `add` only if a non-empty
 * path came back and `add` is callable.
 */
#include "main/node/pick_share.h"

#include <QApplication>
#include <QWidget>

#include "platform/ui/dialogs.h"

void pickShare(const std::function<void(const std::string& path)>& add) {
    platform::OpenPanel panel;
    panel.message = "Tudo dentro desta pasta ficará acessível pela sua conta.";
    panel.prompt = "Deixar disponível";
    if (QWidget* front = QApplication::activeWindow()) front->activateWindow();
    auto chosen = panel.runModal();
    if (chosen && !chosen->empty() && add) add(*chosen);
}
