#pragma once
// A one-line text field laid over a hand-drawn view, styled to the drawing: no border and no
// background of its own (the view draws the box behind it), white text, a placeholder in the
// colour of the text it is given. Return and keypad Enter report `onReturn` and go no further; typing, pasting
// and the clear button report `onEdit`; Escape is passed on to the view under it, which
// decides what it closes. A field that had the keyboard keeps the first-responder role while
// its window is inactive, as the Mac's field editor does.

#include <QLineEdit>
#include <functional>
#include <string>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace platform {

class View;

class TextField : public QLineEdit {
public:
    explicit TextField(View* parent);

    std::string text() const { return QLineEdit::text().toStdString(); }
    void setText(const std::string& text) { QLineEdit::setText(QString::fromStdString(text)); }

    void setPlaceholder(const std::string& text, const Color& color);
    void setTextFont(const Font& font) { setFont(font.qt()); }
    void setTextColor(const Color& color);
    // Shows bullets for what is typed (a password).
    void setSecure(bool secure) { setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal); }
    // A button that empties the field; emptying it counts as an edit.
    void setClearButton(bool on) { setClearButtonEnabled(on); }

    Rect frame() const { return Rect::from(QRectF(geometry())); }
    void setFrame(const Rect& frame);

    // The field that takes the keys of its window: the one being edited, also while the window
    // is inactive.
    bool isFirstResponder() const;
    // Makes it so; the keyboard follows once its window is active.
    void becomeFirstResponder();

    std::function<void()> onReturn;
    std::function<void()> onEdit;
    std::function<void()> onFocusChange;  // became or stopped being the first responder

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace platform
