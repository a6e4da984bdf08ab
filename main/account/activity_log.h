#pragma once
// The activity feed: what the system did for the user, newest first, kept in "activity.json"
// in the data folder. It is the only record of these events. Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ActivityLog {
public:
    struct Event {
        std::string id;  // upper-case UUID text
        std::chrono::system_clock::time_point date;
        std::string icon;  // symbol name drawn with the entry
        std::string title;
        std::string detail;
        std::optional<std::string> path;  // the local file or folder the entry is about
        bool read = false;

        bool operator==(const Event&) const = default;
    };

    static constexpr size_t limit = 300;
    static constexpr double repeatWindow = 30;  // seconds within which a repeat of the newest is dropped

    // Reads baseDir + "/activity.json".
    ActivityLog();
    // Reads `file` (tests use their own).
    explicit ActivityLog(std::string file);

    // Adds an entry unless it repeats the newest one (same title and detail) within 30 s.
    void add(const std::string& icon, const std::string& title, const std::string& detail,
             const std::optional<std::string>& path = std::nullopt);
    int unread() const;
    void markAllRead();
    void save();

    const std::vector<Event>& events() const { return events_; }
    const std::string& file() const { return file_; }
    std::function<void()> onChange;

private:
    void load();

    std::vector<Event> events_;
    std::string file_;
};
