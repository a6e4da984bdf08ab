#include "platform/ui/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace platform {

namespace {

// "q" is Ctrl+Q and "Q" Ctrl+Shift+Q; anything but one character gives no shortcut.
QKeySequence shortcutFor(const std::string& key) {
    QString character = QString::fromStdString(key);
    if (character.toUcs4().size() != 1) return {};
    QString upper = character.toUpper();
    bool shifted = character != character.toLower() && character == upper;
    return QKeySequence::fromString((shifted ? "Ctrl+Shift+" : "Ctrl+") + upper, QKeySequence::PortableText);
}

}  // namespace

Menu::Menu() : menu_(std::make_unique<QMenu>()) {
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
        if (onAboutToShow) onAboutToShow();
    });
}

Menu::~Menu() = default;

void Menu::setItems(std::vector<MenuItem> items) {
    // Old rows go later, not now: this may run inside one of their own triggers.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    for (const auto& item : items) {
        auto* action = new QAction(menu_.get());
        if (item.separator) {
            action->setSeparator(true);
        } else {
            // A lone "&" would mark a mnemonic; the title shows as written.
            action->setText(QString::fromStdString(item.title).replace('&', "&&"));
            action->setShortcut(shortcutFor(item.key));
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            action->setChecked(item.checkable && item.checked);
            // The connection keeps its own copy, so replacing the rows inside the action is safe.
            if (item.action) QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
        }
        menu_->addAction(action);
    }
    items_ = std::move(items);
}

}  // namespace platform
