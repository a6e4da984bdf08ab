#pragma once
// A small floating card of a few short choices as ghost pill buttons, three to a row, under a
// title and a subtitle with a cup symbol. It is placed next to an anchor on the screen without
// activating the application, and goes away on a click outside the application or when a
// choice is picked.

#include <QObject>
#include <QPointer>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/mouse_monitor.h"
#include "platform/ui/panel.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"

class HVChoicePopover : public QObject {
public:
    using Option = std::pair<std::string, std::any>;
    using Pick = std::function<void(const std::string& label, const std::any& value)>;

    static constexpr double width = 264;

    HVChoicePopover() = default;
    ~HVChoicePopover() override;

    // `near` is the anchor in the Mac's screen coordinates (y up); no screen means the main one.
    void show(const std::string& title, const std::string& subtitle, const std::vector<Option>& options,
              const platform::Rect& near, std::optional<platform::Screen> on, Pick pick);
    void close();

    // The card while shown or fading in; none once closed.
    platform::Panel* panel() const { return panel_; }
    bool monitoring() const { return monitor_ != nullptr; }

    // The card's height for `count` options.
    static double height(size_t count);
    // The card's origin in the Mac's screen coordinates: 8 points above the anchor, or below
    // it when that leaves the visible frame's top; centred on the anchor and kept 8 points
    // inside the visible frame's sides (the right limit wins on a narrow frame).
    static platform::Point place(const platform::Rect& anchor, const platform::Rect& visible, double height);
    // Where option `index` sits in the flipped card.
    static platform::Rect buttonFrame(size_t index);

private:
    QPointer<platform::Panel> panel_;
    std::unique_ptr<platform::GlobalMouseMonitor> monitor_;
};

// The card's face.
class ChoiceView : public platform::View {
public:
    explicit ChoiceView(const platform::Rect& frame) : platform::View(frame) {}
    std::string title;
    std::string subtitle;

protected:
    void draw(const platform::Rect& dirtyRect) override;
};
