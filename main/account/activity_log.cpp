/*
 * Keeps the feed as a vector in memory, read once by the constructor and rewritten whole to its
 * JSON file after each change. `decode` and `save` are the two sides of the file format, so a key
 * or type altered in one must be altered in the other. `add` and `markAllRead` change the vector
 * first, then save, then call `onChange`, so a listener sees the new state even when the write
 * failed.
 */
#include "main/account/activity_log.h"

#include <nlohmann/json.hpp>

#include "main/account/folders.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"

using nlohmann::json;

namespace {

// Dates in the file count seconds from 2001-01-01 00:00:00 UTC, as the feed always stored them.
constexpr double referenceEpoch = 978307200;

// The system clock counts from 1970, so a clock value of 978307260 s is stored as 60; dates before
// 2001 become negative.
double secondsSince2001(std::chrono::system_clock::time_point date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceEpoch;
}

std::chrono::system_clock::time_point fromSecondsSince2001(double seconds) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds + referenceEpoch)));
}

// Types are tested before any read because the JSON library throws on a mismatched conversion.
// Unknown keys are ignored.
std::optional<ActivityLog::Event> decode(const json& object) {
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {"id", "icon", "title", "detail"}) {
        if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
    }
    if (!object.contains("date") || !object["date"].is_number()) return std::nullopt;
    if (!object.contains("read") || !object["read"].is_boolean()) return std::nullopt;
    ActivityLog::Event event;
    event.id = object["id"];
    event.date = fromSecondsSince2001(object["date"].get<double>());
    event.icon = object["icon"];
    event.title = object["title"];
    event.detail = object["detail"];
    event.read = object["read"];
    // The one optional key: absent is fine, but a null or any other non-text value rejects the
    // entry.
    if (object.contains("path")) {
        if (!object["path"].is_string()) return std::nullopt;
        event.path = object["path"].get<std::string>();
    }
    return event;
}

}  // namespace

ActivityLog::ActivityLog() : ActivityLog(baseDir + "/activity.json") {}

ActivityLog::ActivityLog(std::string file) : file_(std::move(file)) {
    load();
}

void ActivityLog::load() {
    // A damaged file gives an empty feed; it stays as it is until the next save replaces it.
    auto data = platform::readFile(file_);
    if (!data) return;
    // With exceptions off, unparsable text gives a discarded value, which is no array and leaves
    // at the next check.
    auto list = json::parse(*data, nullptr, false);
    if (!list.is_array()) return;
    std::vector<Event> loaded;
    for (const auto& object : list) {
        auto event = decode(object);
        // One bad entry rejects the whole list; collecting in `loaded` keeps a partial feed out of
        // `events_`.
        if (!event) return;
        loaded.push_back(std::move(*event));
    }
    events_ = std::move(loaded);
}

void ActivityLog::add(const std::string& icon, const std::string& title, const std::string& detail,
                      const std::optional<std::string>& path) {
    auto now = platform::clock().now();
    if (!events_.empty()) {
        // Only the newest entry is compared, so A, B, A in quick succession gives three entries. A
        // dropped repeat does not renew the date: with repeats at 0, 20 and 40 s, the one at 20 is
        // dropped and the one at 40 is added.
        const auto& newest = events_.front();
        // An entry dated in the future counts as recent too.
        if (newest.title == title && newest.detail == detail &&
            std::chrono::duration<double>(now - newest.date).count() < repeatWindow) {
            return;
        }
    }
    events_.insert(events_.begin(), Event{platform::uuidText(), now, icon, title, detail, path, false});
    // Cuts from the back, where the oldest entries are.
    if (events_.size() > limit) events_.resize(limit);
    save();
    if (onChange) onChange();
}

int ActivityLog::unread() const {
    int count = 0;
    for (const auto& event : events_) count += event.read ? 0 : 1;
    return count;
}

void ActivityLog::markAllRead() {
    for (auto& event : events_) event.read = true;
    save();
    if (onChange) onChange();
}

void ActivityLog::save() {
    json list = json::array();
    for (const auto& event : events_) {
        json object = {{"id", event.id},         {"date", secondsSince2001(event.date)},
                       {"icon", event.icon},     {"title", event.title},
                       {"detail", event.detail}, {"read", event.read}};
        // Left out when absent, since `decode` would refuse a null here.
        if (event.path) object["path"] = *event.path;
        list.push_back(std::move(object));
    }
    try {
        // Invalid UTF-8 is written as replacement characters; the strict default would throw and
        // leave the feed unsaved.
        platform::atomicWrite(file_, list.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::exception&) {
        // The feed keeps working in memory; the next change tries again.
    }
}
