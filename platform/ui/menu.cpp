#include "platform/ui/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "platform/ui/window.h"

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

void Menu::setColors(const WindowColors& colors) {
    applyWindowColors(*menu_, colors);
}

namespace {

// The row's look, as the desktop's copy of the menu shows it.
void showRow(QAction& action, const MenuItem& item) {
    // A lone "&" would mark a mnemonic; the title shows as written.
    action.setText(QString::fromStdString(item.title).replace('&', "&&"));
    action.setShortcut(shortcutFor(item.key));
    action.setEnabled(item.enabled);
    action.setCheckable(item.checkable);
    action.setChecked(item.checkable && item.checked);
}

bool sameShape(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].separator != b[i].separator || a[i].checkable != b[i].checkable) return false;
    }
    return true;
}

}  // namespace

void Menu::setItems(std::vector<MenuItem> items) {
    QList<QAction*> actions = menu_->actions();
    if (sameShape(items, items_) && actions.size() == qsizetype(items.size())) {
        // The same rows with new titles or states: changed in place, so an open menu stays open
        // and a tray host reading the layout sees the rows it knows with their new properties.
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].separator) showRow(*actions[qsizetype(i)], items[i]);
        }
        items_ = std::move(items);
        return;
    }
    // Old rows go later, not now: this may run inside one of their own triggers.
    for (QAction* old : actions) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        auto* action = new QAction(menu_.get());
        if (items[i].separator) {
            action->setSeparator(true);
        } else {
            showRow(*action, items[i]);
            // The row's action of the moment, copied before it runs: replacing the rows inside
            // the action is safe.
            QObject::connect(action, &QAction::triggered, action, [this, i] {
                if (i >= items_.size()) return;
                std::function<void()> run = items_[i].action;
                if (run) run();
            });
        }
        menu_->addAction(action);
    }
    items_ = std::move(items);
}

}  // namespace platform
