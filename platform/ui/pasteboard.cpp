/*
 * Moves plain text, as UTF-8 strings, to and from Qt's clipboard; without a clipboard object,
 * writing does nothing and reading gives "".
 */
#include "platform/ui/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

void setPasteboardText(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
}

std::string pasteboardText() {
    if (auto* clipboard = QGuiApplication::clipboard()) return clipboard->text().toStdString();
    return "";
}

}  // namespace platform
