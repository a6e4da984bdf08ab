#pragma once
// The click targets of a hand-drawn view: (rectangle, action) pairs registered while drawing,
// emptied at the start of every draw, and hit-tested on mouse down from the last registered to
// the first, so that whatever was drawn later (an overlay menu) wins. One action per click.

#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class ClickTargets {
public:
    void clear() { targets_.clear(); }
    void add(const Rect& rect, std::function<void()> action) { targets_.emplace_back(rect, std::move(action)); }
    size_t size() const { return targets_.size(); }

    // Runs the action of the last target containing `point`; false when none does.
    bool click(Point point) const {
        for (auto target = targets_.rbegin(); target != targets_.rend(); ++target) {
            if (!target->first.contains(point)) continue;
            // A copy: the action may redraw, and so clear and refill the targets.
            auto action = target->second;
            if (action) action();
            return true;
        }
        return false;
    }

private:
    std::vector<std::pair<Rect, std::function<void()>>> targets_;
};

}  // namespace platform
