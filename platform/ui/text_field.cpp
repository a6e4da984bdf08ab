/*
 * Adapts Qt's line edit to a field without border or background, and turns its signals and focus
 * events into optional callbacks. Keys reach keyPressEvent first, which leaves Escape to the
 * parent and keeps Return. The callbacks are looked up when they run, so the owner may set them
 * after construction.
 */
#include "platform/ui/text_field.h"

#include <QAction>
#include <QKeyEvent>
#include <QPalette>
#include <cmath>

#include "platform/ui/view.h"

namespace platform {

TextField::TextField(View* parent) : QLineEdit(parent) {
    // Qualified because the setFrame that takes a Rect hides the base's.
    QLineEdit::setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Window, Qt::transparent);
    }
    setPalette(colours);
    // Must follow setPalette: `colours` still holds the old text colour and would bring it back.
    setTextColor(Color::white());
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (onReturn) onReturn();
    });
    // textEdited reports the user's changes only; setText does not run onEdit.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (onEdit) onEdit();
    });
}

void TextField::setPlaceholder(const std::string& text, const Color& color) {
    setPlaceholderText(QString::fromStdString(text));
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::PlaceholderText, color.qt());
    setPalette(colours);
}

void TextField::setTextColor(const Color& color) {
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Text, color.qt());
    setPalette(colours);
}

void TextField::setFrame(const Rect& frame) {
    setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                      int(std::lround(frame.height))));
}

bool TextField::isFirstResponder() const {
    // Unlike hasFocus, this stays true while the window is inactive.
    return window()->focusWidget() == this;
}

void TextField::becomeFirstResponder() {
    setFocus(Qt::OtherFocusReason);
}

void TextField::keyPressEvent(QKeyEvent* event) {
    // The view under the field decides what Escape closes.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    // Runs onReturn through returnPressed; accepting comes afterwards because the base may ignore
    // the event.
    QLineEdit::keyPressEvent(event);
    // Return is the field's action (QLineEdit would pass it on to a dialog's default button).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

// Also runs when the window is activated or deactivated, with isFirstResponder unchanged.
void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocusChange) onFocusChange();
}

void TextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onFocusChange) onFocusChange();
}

}  // namespace platform
