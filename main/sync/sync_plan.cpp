#include "main/sync/sync_plan.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string_view>

namespace {

const std::string* member(const SyncManifest& manifest, const std::string& key, const char* name) {
    auto entry = manifest.find(key);
    if (entry == manifest.end()) return nullptr;
    auto value = entry->second.find(name);
    return value == entry->second.end() ? nullptr : &value->second;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string lettersAndDigits(const std::string& text) {
    std::string kept;
    for (unsigned char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) kept += static_cast<char>(c);
    return kept;
}

}  // namespace

bool SyncPlan::young(int64_t mtime, int64_t now) {
    int64_t age = now - mtime;
    return age <= settleSeconds && age >= -aheadSeconds;
}

namespace {

// A manifest entry's member, or null.
const std::string* field(const CloudSync::Record* entry, const std::string& name) {
    if (!entry) return nullptr;
    auto value = entry->find(name);
    return value == entry->end() ? nullptr : &value->second;
}

// Is `text` the decimal form of `number`? (Compared without building a string per file.)
bool decimal(const std::string* text, int64_t number) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return text && std::string_view(*text) == std::string_view(digits, static_cast<size_t>(end - digits));
}

bool sameAsRemembered(const CloudSync::Record* entry, const CloudSync::Item& item) {
    static const std::string size = "size", mtime = "mtime";
    return decimal(field(entry, size), item.size) && decimal(field(entry, mtime), item.mtime);
}

}  // namespace

bool SyncPlan::unchanged(const SyncManifest& manifest, const std::string& key, const CloudSync::Item& item) {
    auto entry = manifest.find(key);
    return entry != manifest.end() && sameAsRemembered(&entry->second, item);
}

bool SyncPlan::backupKey(const std::string& key, const std::vector<std::string>& backupPrefixes) {
    for (const auto& prefix : backupPrefixes)
        if (!prefix.empty() && startsWith(key, prefix)) return true;
    return false;
}

SyncPlan SyncPlan::classify(const SyncFiles& local, const SyncManifest& manifest, const SyncListing& listing,
                            int64_t now, const std::vector<std::string>& backupPrefixes,
                            const std::function<std::optional<std::string>(const std::string& path)>& md5) {
    static const std::string goneKey = "gone", etagKey = "etag";
    SyncPlan plan;
    // The three dictionaries share one order, so one walk in step finds each file's entry and
    // listing without a lookup per file.
    auto remembered = manifest.begin();
    auto listed = listing.begin();
    for (const auto& [key, item] : local) {
        if (young(item.mtime, now)) {
            plan.pending = true;
            continue;
        }
        while (remembered != manifest.end() && remembered->first < key) ++remembered;
        while (listed != listing.end() && listed->first < key) ++listed;
        const CloudSync::Record* entry =
            remembered != manifest.end() && remembered->first == key ? &remembered->second : nullptr;
        const CloudSync::Remote* remote = listed != listing.end() && listed->first == key ? &listed->second : nullptr;
        bool twoWay = !backupKey(key, backupPrefixes);
        bool same = sameAsRemembered(entry, item);
        if (!remote) {
            if (same && field(entry, goneKey)) continue;
            if (same)
                plan.missing.push_back({key, item, twoWay});
            else
                plan.uploads.push_back({key, item, std::nullopt});
            continue;
        }
        const std::string& etag = remote->etag;
        const std::string* rememberedEtag = field(entry, etagKey);
        bool etagSame = rememberedEtag && *rememberedEtag == etag;
        if (same) {
            if (!etagSame && twoWay) plan.downloads.push_back({key, item});
        } else if (entry) {
            if (etagSame || !twoWay)
                plan.uploads.push_back({key, item, etag});
            else
                plan.conflicts.push_back({key, item});
        } else if (remote->size == item.size &&
                   (etag.find('-') != std::string::npos || md5(item.path) == std::optional<std::string>(etag))) {
            plan.records.push_back({key, item.size, item.mtime, etag});
        } else if (twoWay) {
            plan.conflicts.push_back({key, item});
        } else {
            plan.uploads.push_back({key, item, etag});
        }
    }
    return plan;
}

std::vector<SyncPlan::Fate> SyncPlan::resolveMissing(const std::vector<Missing>& missing,
                                                     const std::vector<CloudSync::Trashed>& trash,
                                                     const SyncListing& listing, const SyncManifest& manifest,
                                                     SyncFiles& local,
                                                     const std::function<bool(const std::string& key)>& placeFree) {
    std::set<std::string> fresh;  // listed, but neither remembered nor here: where a moved file reappears
    for (const auto& [key, remote] : listing)
        if (!manifest.contains(key) && !local.contains(key)) fresh.insert(key);

    std::vector<Fate> fates;
    for (const auto& gone : missing) {
        if (gone.twoWay) {
            const std::string* remembered = member(manifest, gone.key, "etag");
            // Without an etag nothing but the size would match, and an unrelated file of the same
            // size would be moved over: only a known version can be followed.
            if (remembered && !remembered->empty()) {
                auto match = std::find_if(fresh.begin(), fresh.end(), [&](const std::string& key) {
                    const CloudSync::Remote& remote = listing.at(key);
                    return remote.size == gone.item.size && remote.etag == *remembered;
                });
                if (match != fresh.end()) {
                    std::string target = *match;
                    if (!placeFree(target)) {
                        fates.push_back({Fate::Kind::Stay, gone.key, gone.item, target, *remembered});
                        continue;
                    }
                    fresh.erase(match);
                    local[target] = gone.item;
                    fates.push_back({Fate::Kind::Move, gone.key, gone.item, target, *remembered});
                    continue;
                }
            }
        }
        bool trashed = std::any_of(trash.begin(), trash.end(),
                                   [&](const CloudSync::Trashed& entry) { return entry.covers(gone.key); });
        if (trashed)
            fates.push_back({gone.twoWay ? Fate::Kind::Trash : Fate::Kind::MarkGone, gone.key, gone.item, "", ""});
        else
            fates.push_back({Fate::Kind::Upload, gone.key, gone.item, "", ""});
    }
    return fates;
}

std::string SyncPlan::topComponent(const std::string& key) {
    size_t start = key.find_first_not_of('/');
    if (start == std::string::npos) return "";
    size_t end = key.find('/', start);
    return key.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<SyncPlan::Download> SyncPlan::newCloudFiles(const SyncListing& listing, const SyncFiles& local,
                                                        const SyncManifest& manifest,
                                                        const std::set<std::string>& excluded,
                                                        const std::string& newFiles) {
    std::vector<Download> downloads;
    if (newFiles != "download") return downloads;
    for (const auto& [key, remote] : listing) {
        if (local.contains(key) || startsWith(key, "Backup do Mac/")) continue;
        // A key made only of "/" names no file the cloud folder could hold.
        std::string top = topComponent(key);
        if (top.empty() || excluded.contains(top)) continue;
        const std::string* remembered = member(manifest, key, "etag");
        if (remembered && *remembered == remote.etag) continue;  // deleted here, unchanged there
        downloads.push_back({key, std::nullopt});
    }
    return downloads;
}

std::string SyncPlan::conflictName(const std::string& fileName, int64_t when) {
    std::string stem = fileName, extension;
    size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < fileName.size()) {
        stem = fileName.substr(0, dot);
        extension = fileName.substr(dot + 1);
    }
    time_t seconds = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%d-%m %H.%M", &local);
    std::string name = stem + " (versão deste Mac " + stamp + ")";
    if (!extension.empty()) name += "." + extension;
    return name;
}

std::string SyncPlan::partName(const std::string& etag, const std::string& keyHash) {
    std::string kept = lettersAndDigits(etag);
    if (kept.size() > 40) kept = kept.substr(kept.size() - 40);
    if (kept.empty()) kept = keyHash;
    return ".hlv-" + kept + ".part";
}

bool SyncPlan::digestEtag(const std::string& etag) {
    return lettersAndDigits(etag).size() == 32 && etag.find('-') == std::string::npos;
}

std::optional<std::filesystem::path> SyncPlan::place(const std::filesystem::path& cloudRoot, const std::string& key) {
    // Joined as text: a key that starts with "/" must not replace the root.
    std::string root = cloudRoot.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string joined = std::filesystem::path(root + "/" + key).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    if (!startsWith(joined, root + "/") || joined.size() == root.size() + 1) return std::nullopt;
    return std::filesystem::path(joined);
}
