#pragma once
// The cleaner window's hand-drawn views: a row of the category sidebar, the ring of how full
// the home volume is, and the band across the top of the window.

#include <functional>
#include <memory>
#include <optional>

#include "main/cleaner/category.h"
#include "main/cleaner/scan.h"
#include "main/design/hv_spinner.h"
#include "platform/ui/view.h"

// One clickable row: icon, title and hint; a spinner while its category is scanned; the total
// and the count once it is done. Highlights under the pointer and when selected.
class CategoryRow : public platform::View {
public:
    explicit CategoryRow(const platform::Rect& frame, QWidget* parent = nullptr);

    // Plain values: whoever changes them asks for a redraw.
    std::shared_ptr<Category> category;
    bool selected = false;
    std::function<void()> onClick;

    // The spinner runs while the category is loading; the row redraws.
    void refresh();
    HVSpinner& spinner() { return *spinner_; }
    bool isOver() const { return over_; }

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseEntered(const platform::MouseEvent&) override;
    void mouseExited(const platform::MouseEvent&) override;
    void mouseUp(const platform::MouseEvent&) override;

private:
    HVSpinner* spinner_;
    bool over_ = false;
};

// The free space of the volume holding the home folder, as a ring that fills as it gets full.
// Read again at every draw.
class DiskRingView : public platform::View {
public:
    explicit DiskRingView(const platform::Rect& frame, QWidget* parent = nullptr);

    // The capacity reader; none when the volume cannot be read (the ring then shows it full).
    std::function<std::optional<Scan::Capacity>()> capacity;

    // The used fraction the ring draws for a reading.
    static double usedFraction(const std::optional<Scan::Capacity>& capacity);

protected:
    void draw(const platform::Rect& dirtyRect) override;
};

class CleanerHeader : public platform::View {
public:
    using platform::View::View;

protected:
    void draw(const platform::Rect& dirtyRect) override;
};
