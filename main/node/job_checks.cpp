/*
 * Screens a put job's JSON without touching the disk, and turns directory entries into the JSON of
 * a listing. The refusal check uses the size check only for its yes or no and drops the number, so
 * a caller that needs the size calls `putSize` itself.
 */
#include "main/node/job_checks.h"

#include <cmath>
#include <limits>

#include "platform/fs/json_text.h"

namespace node {

std::optional<std::string> putRefusal(const std::string& id, const nlohmann::json& job) {
    auto name = job.find("name"), url = job.find("url");
    // The type tests must precede `get<std::string>()`, which throws on a non-string.
    if (name == job.end() || !name->is_string() || url == job.end() || !url->is_string()) return badNameMessage;
    if (!putSize(job)) return badNameMessage;
    if (!putNamesValid(id, name->get<std::string>())) return badNameMessage;
    return std::nullopt;
}

std::optional<int64_t> putSize(const nlohmann::json& job) {
    auto size = job.find("size");
    if (size == job.end()) return std::nullopt;
    // Parsed non-negative integers are stored as unsigned, so ordinary sizes land here; 2^63 is
    // refused before the cast could turn it negative.
    if (size->is_number_unsigned()) {
        const uint64_t value = size->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (size->is_number_integer()) {
        const int64_t value = size->get<int64_t>();
        return value >= 0 ? std::optional<int64_t>(value) : std::nullopt;
    }
    if (size->is_number_float()) {
        // 2^63 is the first double past the largest size; every double below it that is whole
        // converts exactly.
        const double value = size->get<double>();
        // The negated range test also refuses NaN, and it guards the cast, which is undefined
        // outside the range. 3.5 fails because it truncates to 3.
        if (!(value >= 0 && value < 9223372036854775808.0) || std::trunc(value) != value) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    return std::nullopt;
}

nlohmann::json listingItems(const std::vector<ListEntry>& entries) {
    nlohmann::json items = nlohmann::json::array();
    for (const ListEntry& entry : entries)
        items.push_back(
            {{"n", platform::jsonText(entry.name)}, {"d", entry.folder}, {"s", entry.size}, {"t", entry.mtimeMs}});
    return items;
}

}  // namespace node
