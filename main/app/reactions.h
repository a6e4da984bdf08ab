#pragma once
// What the application's periodic work and callbacks decide, as plain functions of plain values:
// the job poll's reaction to a change of the job's display state, the junk check, the battery
// warning, the process-sampling rule, the cloud-folder watcher's entries and the tray tooltip.
// `App` carries the answers out; nothing here touches a window, a file or the bus.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/transfer/look.h"

// A notification as `App::notify` takes it.
struct Notice {
    std::string title;
    std::string body;
    std::string kind = "nTransfer";
    bool operator==(const Notice&) const = default;
};

// An entry of the activity feed as `ActivityLog::add` takes it.
struct FeedEntry {
    std::string icon;
    std::string title;
    std::string detail;
    std::optional<std::string> path;
    bool operator==(const FeedEntry&) const = default;
};

// The job needs the user: the panel comes forward and an alert shows.
bool needsAttention(Look look);
// A return from these states to copying is announced.
bool resumable(Look look);

// What the job poll knows of the job besides its display state.
struct JobFacts {
    std::string name;                           // the job's name
    std::string message;                        // the worker's last message
    std::string dst;                            // the destination folder
    std::pair<std::string, std::string> alert;  // the job model's alert (title, body) for the new state
};

struct JobPollReaction {
    bool showPanel = false;  // the main panel comes to the front, in transfer mode
    std::optional<FeedEntry> entry;
    std::optional<Notice> notice;
    std::string sound;  // a system sound name, or none
    bool operator==(const JobPollReaction&) const = default;
};

// The reaction to the job's display state having gone from `old` to `look`; nothing when they
// are equal (the poll reports a state once, when it first sees it).
JobPollReaction jobPollReaction(Look old, Look look, const JobFacts& job);

// The junk check: a notification when more than 30 GB can be reclaimed and none was posted
// in the last 7 days; `lastNotified` none counts as never.
std::optional<Notice> junkNotice(double reclaimableBytes,
                                 std::optional<std::chrono::system_clock::time_point> lastNotified,
                                 std::chrono::system_clock::time_point now);

struct BatteryWarning {
    Notice notice;
    std::string sound;
    std::string toast;
};
BatteryWarning batteryWarning(int percent);

// Processes are sampled every 2 s only while the user looks at a detail drawer of the full panel.
bool samplesProcesses(bool compactPanel, bool detailDrawerOpen);

// The activity entries for one batch of the cloud-folder watcher: each distinct path once, hidden
// names skipped, and while a pass runs only what has gone (the pass reports what it writes).
std::vector<FeedEntry> watcherEntries(const std::vector<std::string>& paths, bool passRunning,
                                      const std::function<bool(const std::string& path)>& exists);

// The tray icon's tooltip with the count of unread activity entries.
std::string statusTooltip(int unread);
