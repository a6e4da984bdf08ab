#include "main/node/job_checks.h"

#include "platform/fs/json_text.h"

namespace node {

std::optional<std::string> putRefusal(const std::string& id, const nlohmann::json& job) {
    auto name = job.find("name"), url = job.find("url"), size = job.find("size");
    if (name == job.end() || !name->is_string() || url == job.end() || !url->is_string()) return badNameMessage;
    if (size == job.end() || !size->is_number() || *size < 0) return badNameMessage;
    if (!putNamesValid(id, name->get<std::string>())) return badNameMessage;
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
