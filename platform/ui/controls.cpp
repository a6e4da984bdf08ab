/*
 * Wraps Qt's combo box and push button so that a user's choice runs a plain callback, and draws
 * text labels by hand. Each control reads its `action` when the signal arrives, so the callback
 * can be set or replaced after construction, and an empty one does nothing. A label's setters only
 * store a value and ask for a redraw; fitting the text to the width is worked out again at each
 * draw.
 */
#include "platform/ui/controls.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPalette>
#include <cmath>

#include "platform/ui/text.h"

namespace platform {

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // `activated` comes only from a user's choice, even of the item already selected; changing the
    // index from code does not run the action.
    QObject::connect(this, &QComboBox::activated, this, [this](int) {
        if (action) action();
    });
}

void PopUpButton::showPopup() {
    // Qt gives the list the desktop's menu palette and lets only roles set on purpose win over
    // it: every role is set here, from what the button shows with.
    QPalette inherited = palette(), colors;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            auto g = QPalette::ColorGroup(group);
            auto r = QPalette::ColorRole(role);
            // `NoRole` lies inside the counted range but stands for no role, so it has no brush to
            // copy.
            if (r == QPalette::NoRole) continue;
            colors.setBrush(g, r, inherited.brush(g, r));
        }
    }
    view()->setPalette(colors);
    // The list opens in a window of its own, so both get the colours, before the base call shows
    // them.
    view()->window()->setPalette(colors);
    QComboBox::showPopup();
}

void PopUpButton::addItems(const std::vector<std::string>& titles) {
    for (const auto& title : titles) addItem(QString::fromStdString(title));
}

Button::Button(const std::string& title, QWidget* parent) : QPushButton(QString::fromStdString(title), parent) {
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        if (action) action();
    });
}

void Button::setBezelColor(const Color& color) {
    auto css = [](const Color& c) {
        return QString("rgba(%1, %2, %3, %4)")
            .arg(std::lround(c.red * 255))
            .arg(std::lround(c.green * 255))
            .arg(std::lround(c.blue * 255))
            .arg(std::lround(c.alpha * 255));
    };
    // Pressing darkens by a fifth and keeps the alpha: a component of 1 goes from 255 to 204.
    Color pressed(color.red * 0.8, color.green * 0.8, color.blue * 0.8, color.alpha);
    setStyleSheet(QString("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                          "padding: 4px 12px; } QPushButton:pressed { background-color: %2; }")
                      .arg(css(color), css(pressed)));
}

Label::Label(const Rect& frame, QWidget* parent, Lines lines) : View(frame, parent), lines_(lines) {
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Label::setText(const std::string& text) {
    text_ = text;
    setNeedsDisplay();
}

void Label::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color& color) {
    color_ = color;
    setNeedsDisplay();
}

void Label::setKern(double kern) {
    kern_ = kern;
    setNeedsDisplay();
}

void Label::setAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

std::string Label::shownText() const {
    if (lines_ == Lines::wrapping) return text_;
    if (AttributedText(text_, font_, color_, kern_).size().width <= bounds().width) return text_;
    QFont font = font_.qt();
    // Elision must measure with the same letter spacing as the drawing, or the shortened text
    // could still overflow.
    if (kern_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, kern_);
    QString elided = QFontMetricsF(font).elidedText(QString::fromStdString(text_), Qt::ElideMiddle, bounds().width);
    return elided.toStdString();
}

void Label::draw(const Rect&) {
    AttributedText shown(shownText(), font_, color_, kern_);
    if (lines_ == Lines::wrapping) {
        shown.drawIn(bounds(), alignment_);
        return;
    }
    // One line, centred on the label's height as a text field centres its cell.
    double top = std::max(0.0, (bounds().height - shown.size().height) / 2);
    shown.drawAt({0, top});
}

}  // namespace platform
