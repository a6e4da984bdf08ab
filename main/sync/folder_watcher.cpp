#include "main/sync/folder_watcher.h"

#include "platform/loop/loop.h"

void FolderWatcher::start(const std::string& folder) {
    // Dropping the old stream on the main thread also drops its batches still queued there.
    stream.reset();
    auto next = std::make_unique<platform::Watcher>(
        folder, latency,
        [this](std::vector<std::string> paths) {
            if (onEvents) onEvents(paths);
        },
        [](std::function<void()> work) { platform::onMain(std::move(work)); });
    if (next->watching()) stream = std::move(next);
}
