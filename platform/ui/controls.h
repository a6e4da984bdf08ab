#pragma once
// The Mac's standard controls for windows built from controls rather than drawn by hand:
// a pop-up button of text items, a push button with a rounded bezel, and a label. Each takes
// its frame in its parent's coordinates (y down) and reports the user's action through a
// function; setting a value from code never runs the action.

#include <QComboBox>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

namespace platform {

class PopUpButton : public QComboBox {
public:
    explicit PopUpButton(QWidget* parent);

    void setFrame(const Rect& frame) { setGeometry(frame.qt().toRect()); }
    void removeAllItems() { clear(); }
    void addItems(const std::vector<std::string>& titles);
    int numberOfItems() const { return count(); }
    std::string itemTitle(int index) const { return itemText(index).toStdString(); }
    // -1 when there are no items.
    int indexOfSelectedItem() const { return currentIndex(); }
    void selectItem(int index) { setCurrentIndex(index); }

    // The user picked an item (also the one already shown).
    std::function<void()> action;

    // The list opens in the button's own colours (its window's), not the desktop's menu colours.
    void showPopup() override;
};

class Button : public QPushButton {
public:
    Button(const std::string& title, QWidget* parent);

    void setFrame(const Rect& frame) { setGeometry(frame.qt().toRect()); }
    std::string title() const { return text().toStdString(); }
    // The rounded bezel filled with `color` instead of the palette's button colour, the title in
    // white.
    void setBezelColor(const Color& color);
    // The user pressed it (or its key).
    std::function<void()> action;
};

// A non-editable text on a transparent background, drawn with the layer's text: one line cut in
// the middle with "…" when it does not fit (paths keep both ends), or wrapped to the width.
class Label : public View {
public:
    enum class Lines { truncatingMiddle, wrapping };

    Label(const Rect& frame, QWidget* parent, Lines lines = Lines::truncatingMiddle);

    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    void setFont(const Font& font);
    void setTextColor(const Color& color);
    void setKern(double kern);
    // Wrapped lines on the left (the default) or centred.
    void setAlignment(TextAlignment alignment);

    // What is drawn on one line: the text, or its middle replaced by "…" to fit `width`.
    std::string shownText() const;

protected:
    void draw(const Rect& dirtyRect) override;

private:
    std::string text_;
    Font font_ = Font::system(13);
    Color color_ = Color::black();
    double kern_ = 0;
    TextAlignment alignment_ = TextAlignment::left;
    Lines lines_;
};

}  // namespace platform
