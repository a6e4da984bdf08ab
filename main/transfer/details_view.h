#pragma once
// The document of the transfer details window, drawn in one pass from top to bottom: the
// header with the job's state, progress and figures; once the job has ended, the final check
// read from the worker's "relatorio.txt"; the folders ready on the drive; those being copied,
// with problems and queued; and the button for a new transfer. Rows answer clicks through the
// rectangles the pass registered; three kit buttons stand on the view. The view asks for the
// height its content takes, so the window scrolls it. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "platform/ui/click_targets.h"
#include "platform/ui/view.h"

class TransferDetails;

// What the worker's final report says of the whole tree.
struct FinalCheck {
    int64_t sourceFiles = 0;
    int64_t sourceBytes = 0;  // of the source files whose size is known
    int64_t driveFiles = 0;
    int64_t driveBytes = 0;
    int64_t missing = 0;
    int64_t sizeDiffers = 0;
    // The first lines (at most 8) listed under "Faltando (até 100):", trimmed; none without the
    // heading or when the check is clean.
    std::vector<std::string> missingRows;
    bool hasMissingList = false;  // the heading is there (and the check is not clean)

    bool clean() const { return missing == 0 && sizeDiffers == 0; }
    // A line that does not match, or a number that does not fit, counts 0.
    static FinalCheck read(const std::string& report);
};

// `value` with the user's locale's digit grouping ("12.345" in Portuguese).
std::string groupedDigits(int64_t value);

class DetailsView : public platform::View {
public:
    explicit DetailsView(const platform::Rect& frame = {});

    std::weak_ptr<TransferDetails> owner;
    platform::ClickTargets clickRects;  // the rows of the last drawing pass
    HVButton* revealBtn = nullptr;      // made on the first pass, like the two others
    HVButton* retryBtn = nullptr;
    HVButton* newBtn = nullptr;

    // Redraws with the owner's new list.
    void needsLayoutRefresh() { setNeedsDisplay(); }

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseUp(const platform::MouseEvent& event) override;

private:
    void row(const std::string& title, const std::string& right, const std::string& tag, const Color& tagColor,
             double& y, std::function<void()> onClick = nullptr);
    void section(const std::string& title, double& y, const Color& color = Color::hvBlueLight);
    void makeButtons();
    // Where a button goes this pass; it is moved only when that changes.
    static void place(HVButton* button, const platform::Rect& frame);
};
