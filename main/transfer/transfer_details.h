#pragma once
// The transfer details window: the active job folder by folder. Each second-level folder of
// the source is one part, whose state comes from the worker's "state.json" and the job status
// (verified on the drive, being copied, with problems, queued); the verified ones are grouped
// for the "ready" section with the room they still take here, and can be selected in the file
// manager. The part list is computed on a low-priority serial queue every 5 s while the window
// is open, its two expensive measures cached, and published on the main thread in the order
// the refreshes were asked for. `DetailsView` draws it. One controller per application
// (`App::details`), kept for the life of the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/transfer/job_status.h"
#include "platform/loop/loop.h"
#include "platform/task/serial_queue.h"

class DetailsHost;
class DetailsView;

namespace platform {
class ScrollView;
class Window;
}  // namespace platform

// One part of the job: a sub-folder of a top folder of the source.
struct PartInfo {
    std::string name;    // top + "/" + sub-folder, as the worker keys "state.json" (names in JSON form)
    std::string path;    // the sub-folder's path on disk
    std::string status;  // "conferida", "problemas", "fila" or "copiando"
    double bytes = 0;    // what the worker recorded for the part
    int64_t files = 0;
    double localBytes = -1;  // allocated here; -1 when not measured (only verified parts are)
    bool operator==(const PartInfo&) const = default;
};

// A verified top folder as a whole, or one verified part of a top folder still in progress.
struct ReadyGroup {
    std::string label;
    std::string path;
    double bytes = 0;       // what the worker recorded
    double localBytes = 0;  // what the folder still takes here, never negative
    bool operator==(const ReadyGroup&) const = default;
};

class TransferDetails : public std::enable_shared_from_this<TransferDetails> {
public:
    // A ready folder above this many local bytes is worth freeing: it is tagged, sorted first
    // and selected by "Selecionar no Finder".
    static constexpr double occupyingThreshold = 50'000'000;
    // A verified part's allocated size is measured again after this many seconds.
    static constexpr double localCacheLifetime = 60;

    TransferDetails();
    ~TransferDetails();
    TransferDetails(const TransferDetails&) = delete;
    TransferDetails& operator=(const TransferDetails&) = delete;

    std::weak_ptr<DetailsHost> app;
    std::unique_ptr<platform::Window> window;  // built on the first show; closing only hides it
    platform::ScrollView* scroll = nullptr;
    DetailsView* content = nullptr;  // made with the controller, the scroll view's document once built
    platform::Timer timer;           // runs only while the window is open
    double period = 5;               // seconds between refreshes
    std::vector<PartInfo> parts;     // the last list published; main thread only

    // Built when needed, brought to the front, refreshed at once and then every `period`
    // seconds (the timer holds the controller weakly).
    void show();
    void build();
    // Computes the list on the queue from the job as the model has it now; the result comes
    // back to `parts` on the main thread and the view redraws.
    void refresh();
    // The list of the active job, read from the model on the calling thread (the preview).
    std::vector<PartInfo> compute();
    // The list for a job folder and its status (the queue's form: the model is not read).
    std::vector<PartInfo> compute(const std::optional<std::string>& jobDir, const JobStatus& st);
    // Entries below `folder` whose names do not begin with "." (hidden folders are entered);
    // counted once per folder for the life of the controller, 0 when it cannot be walked.
    int64_t countFiles(const std::string& folder);
    // The verified folders of `parts`, those taking more than `occupyingThreshold` first.
    std::vector<ReadyGroup> readyGroups() const;
    // Selects the ready folders in the file manager: those above the threshold, or all.
    void revealReady(bool onlyOccupying);
    void windowWillClose();

    // Runs on the main thread after each publication with the refresh's sequence number
    // (1, 2, ... in the order `refresh` was called). Tests watch it.
    std::function<void(uint64_t sequence)> onPublish;

private:
    using Time = std::chrono::system_clock::time_point;
    std::unique_ptr<DetailsView> unplacedContent_;               // owned here until the window takes it
    std::map<std::string, std::pair<double, Time>> localCache_;  // queue only (main in the preview)
    std::map<std::string, int64_t> fileCountCache_;              // queue only (main in the preview)
    uint64_t refreshes_ = 0;
    // Last: destroyed first, so the work still queued finishes while the caches exist.
    platform::SerialQueue bg_{platform::SerialQueue::Priority::low};
};
