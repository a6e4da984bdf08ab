#pragma once
// The storage cleaner: the window that shows, by category, what fills the disk and moves the
// items the user picks to the desktop's Trash (never deleting anything itself). It owns the
// eight categories, the selected one, the analysis generation and the queue the category
// scans run on; scans report back on the main thread and results of a stopped or replaced
// analysis are dropped. One per process, created with the application; the window is built
// on the first show and then kept with its results. Main thread only, but for `scan`.

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/cleaner/category.h"
#include "main/cleaner/cleaner_views.h"
#include "main/cleaner/scan.h"
#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/design/hv_spinner.h"
#include "platform/task/background_queue.h"
#include "platform/ui/controls.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"

class Cleaner : public std::enable_shared_from_this<Cleaner> {
public:
    using Poll = Scan::Poll;
    using Date = BigItem::Date;
    // What one category's scan finds, unsorted; tests put their own in `scanner`. The same
    // scanner serves every category of one analysis.
    using Scanner = std::function<std::vector<BigItem>(const std::string& id, const Poll& cancelled)>;

    Cleaner();
    ~Cleaner();
    Cleaner(const Cleaner&) = delete;
    Cleaner& operator=(const Cleaner&) = delete;

    // ---- Searches. Any thread; an id outside the table finds nothing.
    static std::vector<BigItem> scan(const std::string& id, const Poll& cancelled);
    static std::vector<BigItem> scan(const std::string& id, const Poll& cancelled, const ScanRoots& roots,
                                     Date now = std::chrono::system_clock::now());
    // The scanner of one analysis: as `scan`, but the five searches of the home share one walk,
    // made by the first of them to run while the others wait for it. A new one for each
    // analysis, so nothing found is kept from one to the next. Without roots, the standard ones,
    // read by the first scan.
    static Scanner scans(std::optional<ScanRoots> roots = std::nullopt);
    // "--test-scan": every category scanned in table order on this thread, one line each
    // ("videos 3 itens 1.2 GB 0.4s") on `out`; returns the exit status (0).
    static int testScan(std::FILE* out);

    // ---- The window.
    void show();   // built on first use, then brought to the front; starts no analysis
    void build();  // every view, not shown
    void select(const std::shared_ptr<Category>& category);
    std::vector<BigItem> selected() const;  // the picked items of the selected category, in row order
    void reveal();
    void updateProgress();
    void updateStatus();
    // The window's content at another size, every view following it as it keeps (what a resize does).
    void setContentSize(const platform::Size& size);

    // ---- The analysis.
    void analyze();
    void cancel();  // "Parar" and closing the window
    // The advice the table shows for an item of the selected category, and its colour.
    std::pair<std::string, Color> suggestion(const BigItem& item) const;

    // ---- Moving to the Trash, after a confirmation; nothing is ever deleted.
    void trash();

    // ---- The results table.
    std::optional<platform::TableCell> cell(int row, const std::string& column) const;
    void sortBy(const platform::SortDescriptor& descriptor);

    // The sum of the categories' items with each path counted once and nothing inside another
    // listed folder counted again.
    static double distinctTotal(const std::vector<std::shared_ptr<Category>>& categories);

    std::unique_ptr<platform::Window> window;
    platform::View* hero = nullptr;  // the start screen
    platform::View* main = nullptr;  // the results screen
    platform::TableView* table = nullptr;
    platform::Label* status = nullptr;
    platform::Label* progress = nullptr;
    HVSpinner* topSpinner = nullptr;
    DiskRingView* ring = nullptr;
    std::vector<CategoryRow*> rows;
    HVButton* analyzeAgain = nullptr;
    HVButton* stopBtn = nullptr;
    HVButton* revealBtn = nullptr;
    const std::vector<std::shared_ptr<Category>> categories;
    std::shared_ptr<Category> selectedCat;
    // The number of the current analysis; read by the scans' polls on their threads, so shared
    // with them rather than reached through the cleaner.
    const std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    Scanner scanner;  // none: each analysis scans through a new `scans()`
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    // Where the ring reads the home volume; set before `build`.
    std::function<std::optional<Scan::Capacity>()> capacity = [] { return Scan::capacity(Scan::home()); };

    static constexpr platform::Size contentSize{960, 620};
    static constexpr platform::Size minimumSize{820, 520};

private:
    void apply(const std::shared_ptr<Category>& category, uint64_t analysis, std::vector<BigItem> items);
    void moved(const std::shared_ptr<Category>& category, const std::vector<std::string>& paths,
               const std::optional<std::string>& failure);
    void refreshRows();
    // Views placed from the layout's bottom-left frames, and what each keeps on a resize.
    void place(QWidget* view, const platform::Rect& fromBottom, double parentHeight, unsigned keeps);
    struct Placed {
        QWidget* view;
        platform::Rect frame;  // from the top left, at the built size
        platform::Size parent;
        unsigned keeps;
    };
    std::vector<Placed> placed_;

    platform::BackgroundQueue queue_{3};  // last: it waits for running scans before the rest goes
};

// How a view follows its parent's new size: the flexible parts share the change equally.
namespace keeps {
enum : unsigned { left = 1, width = 2, right = 4, top = 8, height = 16, bottom = 32 };
}
platform::Rect autoresized(const platform::Rect& frame, const platform::Size& parent, const platform::Size& resized,
                           unsigned flexible);

// "--preview-cleaner": the start screen as a PNG; 0 when written, else 1 with a line on
// standard error.
int previewCleaner(const std::string& imagePath);
