#include "main/node/hd_node.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

namespace fs = std::filesystem;

std::string HDNode::encodeShares(const std::vector<Share>& shares) {
    nlohmann::json list = nlohmann::json::array();
    for (const Share& share : shares) {
        nlohmann::json entry = {{"id", share.id}, {"path", share.path}, {"name", share.name}};
        if (share.vol) entry["vol"] = *share.vol;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::optional<std::vector<HDNode::Share>> HDNode::decodeShares(std::string_view json) {
    nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<Share> shares;
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object()) return std::nullopt;
        auto text = [&](const char* key) -> const nlohmann::json* {
            auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? &*found : nullptr;
        };
        const nlohmann::json *id = text("id"), *path = text("path"), *name = text("name");
        if (!id || !path || !name) return std::nullopt;
        Share share{id->get<std::string>(), path->get<std::string>(), name->get<std::string>(), std::nullopt};
        if (auto vol = entry.find("vol"); vol != entry.end()) {
            if (vol->is_string())
                share.vol = vol->get<std::string>();
            else if (!vol->is_null())
                return std::nullopt;
        }
        shares.push_back(std::move(share));
    }
    return shares;
}

std::optional<std::string> HDNode::resolve(const std::string& base, std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos || base.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    const fs::path root = fs::canonical(base, error);
    if (error) return std::nullopt;
    const std::string rootText = root.string();

    // Appended as text: a relative path that starts with "/" still means a place inside.
    std::string joined = rootText;
    if (!relative.empty()) {
        if (joined.back() != '/') joined += '/';
        joined += relative;
    }
    std::string standard = fs::path(joined).lexically_normal().string();
    while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
    const std::string target = fs::weakly_canonical(standard, error).string();
    if (error) return std::nullopt;

    if (target == rootText) return target;
    const std::string prefix = rootText == "/" ? "/" : rootText + "/";
    if (target.starts_with(prefix)) return target;
    return std::nullopt;
}

std::optional<std::pair<int64_t, int64_t>> HDNode::stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair<int64_t, int64_t>{static_cast<int64_t>(info.st_size),
                                       static_cast<int64_t>(info.st_mtim.tv_sec) * 1000};
}
