#pragma once
// The pill-shaped push button of the kit: a title, an optional system symbol and an action,
// in three looks. It runs its action on a release inside it while enabled; a disabled button
// still shows the press but does nothing.

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/font.h"
#include "platform/ui/view.h"

class HVButton : public platform::View {
public:
    enum class Style { primary, ghost, amber };

    explicit HVButton(std::string title, Style style = Style::ghost, std::optional<std::string> symbol = std::nullopt,
                      std::function<void()> action = nullptr);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);  // repaints
    Style style() const { return style_; }
    void setStyle(Style style) { style_ = style; }  // shows at the next repaint
    const std::optional<std::string>& symbolName() const { return symbolName_; }
    void setSymbolName(std::optional<std::string> name) { symbolName_ = std::move(name); }  // likewise
    std::function<void()> action;

    // Our own enabled state: a disabled button must still see the mouse, which a disabled
    // widget would not.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);  // repaints

    bool isOver() const { return over_; }
    bool isDown() const { return down_; }

    platform::Size intrinsicContentSize() const;
    QSize sizeHint() const override;

    static platform::Font font(Style style);

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseEntered(const platform::MouseEvent&) override;
    void mouseExited(const platform::MouseEvent&) override;
    void mouseDown(const platform::MouseEvent&) override;
    void mouseUp(const platform::MouseEvent& event) override;
    void resetCursorRects() override;

private:
    std::string title_;
    Style style_;
    std::optional<std::string> symbolName_;
    bool enabled_ = true;
    bool over_ = false;
    bool down_ = false;
};
