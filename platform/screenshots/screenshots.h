#pragma once
// Screenshots into a folder of the application's choosing. No screenshot location exists that
// every desktop's tool reads, and GNOME's tool saves every screenshot into one folder of the
// Pictures folder, with no setting to change it. So nothing is told where to save: a mover
// follows that folder and takes each new screenshot over as it appears.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// A text of another program's message catalogue in the session's language (`dgettext`, so the
// process's LC_MESSAGES and LANGUAGE decide); the text itself where no catalogue translates it.
using Translate = std::function<std::string(const char* domain, const char* text)>;
std::string catalogueText(const char* domain, const char* text);

// The folder GNOME saves screenshots into: the Pictures folder of the XDG user dirs (else
// home + "/Pictures"), then the shell's own translation of "Screenshots". A translation that
// is no single folder name (empty, ".", "..", a "/") counts as none.
std::string screenshotFolder(const std::string& home, const Translate& translate = catalogueText);

// Moves each new screenshot from `source` into `target`: every regular file that appears in the
// source tree (subfolders included, their place kept under the target), is not hidden (no path
// component starting with ".") and was created less than `maxAge` before now (platform::clock;
// a date in the future counts as new; on a file system that records no creation date the last
// status change stands in). A name already taken in the target stays where it was, in the source. Across file
// systems the file is copied to a hidden sibling in the target, flushed, moved into place
// without replacing, and only then removed from the source; a file that changes meanwhile stays
// for its next change. The source folder is created when missing, and made again and followed
// anew when it is deleted or replaced while the mover runs. The work runs on a thread of its
// own; what each batch did reaches `report` through `deliver`.
class ScreenshotMover {
public:
    static constexpr std::chrono::seconds maxAge{60};

    // One file taken up: moved when `error` is empty, else left in the source (EEXIST: the name
    // is taken in the target).
    struct Move {
        std::string from, to;
        std::error_code error;
    };
    using Report = std::function<void(std::vector<Move> moves)>;
    // Runs `work` on the thread that owns the mover (the main loop in the app). It is never run
    // once the mover is destroyed, when `deliver` runs it on the destroying thread. The default
    // runs it on the mover's own thread.
    using Deliver = std::function<void(std::function<void()> work)>;

    // Starts at once: the source exists and is watched when this returns (`watching()` says
    // whether it could be). `latency` is how long changes gather before a batch is handled.
    ScreenshotMover(std::string source, std::string target, Report report = nullptr, Deliver deliver = nullptr,
                    double latency = 0.5);
    // Stops: a copy in progress is abandoned (its hidden sibling removed, the source left).
    ~ScreenshotMover();
    ScreenshotMover(const ScreenshotMover&) = delete;
    ScreenshotMover& operator=(const ScreenshotMover&) = delete;

    const std::string& source() const;
    const std::string& target() const;
    bool watching() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::thread worker_;
};

}  // namespace platform
