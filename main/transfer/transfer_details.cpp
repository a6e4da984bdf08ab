/*
 * Lists the second-level folders of the active job's source as parts, each with its state, file
 * count and size, and shows them in a scrolling window that a timer keeps current. `refresh()`
 * copies the job folder and status on the main thread, `compute()` walks the disk on the
 * background queue, and the finished list goes back to the main thread to replace `parts`. The
 * ready folders are then derived from that last published list, without touching the disk.
 * `compute()` fills two caches that have no lock, so two runs of it must not overlap.
 */
#include "main/transfer/transfer_details.h"

#include <dirent.h>
#include <fts.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "main/cleaner/scan.h"
#include "main/design/design.h"
#include "main/design/save_png.h"
#include "main/transfer/details_host.h"
#include "main/transfer/details_view.h"
#include "main/transfer/model.h"
#include "platform/fs/fs.h"
#include "platform/fs/json_text.h"
#include "platform/task/task.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"
#include "platform/workspace/workspace.h"

using nlohmann::json;

namespace {

constexpr platform::Size windowSize{720, 680};
constexpr platform::Size minimumSize{620, 460};
constexpr Color background = Color::hex(0x070B1A);
constexpr Color controlSurface = Color::hex(0x1B2233);

// The names of the folders in `folder` (links followed), in plain text order; none when it
// cannot be listed. `withoutLinks`: a name that is itself a link is left out.
std::vector<std::string> folderNames(const std::string& folder, bool withoutLinks) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // Only these two are skipped; hidden folders stay in the list.
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(listing);
    platform::sortText(names);
    std::vector<std::string> folders;
    for (auto& name : names) {
        std::string full = folder + "/" + name;
        struct stat info {};
        // `stat` follows links, so a link to a folder passes here, while a dangling link or a
        // plain file drops out.
        if (::stat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // `lstat` overwrites `info` with the link's own data, so this test has to come after the
        // folder test.
        if (withoutLinks && ::lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) continue;
        folders.push_back(std::move(name));
    }
    return folders;
}

// The part entries of "state.json": an object of objects, else none at all.
json stateEntries(const std::string& jobDir) {
    auto text = platform::readFile(jobDir + "/state.json");
    if (!text) return json::object();
    json state = json::parse(*text, nullptr, false);
    // With exceptions off, damaged text parses to a discarded value, which is no object and so
    // ends here as well.
    if (!state.is_object()) return json::object();
    auto found = state.find("parts");
    if (found == state.end() || !found->is_object()) return json::object();
    // One malformed entry voids them all. Each part is then "fila", or "copiando" if the status
    // names it, and its files are counted on disk.
    for (const auto& entry : *found) {
        if (!entry.is_object()) return json::object();
    }
    return *found;
}

// The first component, leading slashes skipped: "Fotos/2021" and "/Fotos/2021" both give "Fotos";
// an empty or all-slash name gives "".
std::string topOf(const std::string& name) {
    size_t start = name.find_first_not_of('/');
    if (start == std::string::npos) return "";
    size_t end = name.find('/', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The view exists before the window does, so `content` can be used from the start.
// `unplacedContent_` owns it until `build()` places it.
TransferDetails::TransferDetails() : unplacedContent_(std::make_unique<DetailsView>()) {
    content = unplacedContent_.get();
}

// The timer stops first so that it queues nothing more. Queued work uses a plain `this` and the
// caches, so it must be over before the members are destroyed.
TransferDetails::~TransferDetails() {
    timer.stop();
    bg_.drain();
}

// ---- The window

void TransferDetails::show() {
    if (!window) build();
    window->makeKeyAndOrderFront();
    refresh();
    timer = platform::Timer::every<TransferDetails>(period, shared_from_this(),
                                                    [](TransferDetails& details) { details.refresh(); });
}

void TransferDetails::build() {
    // 1-2. Decorated, without a title, resizable from the minimum on, dark, hidden on close.
    window = std::make_unique<platform::Window>(
        windowSize, platform::WindowColors{background, controlSurface, Color::hvText, Color::hvDim, Color::hvBlue});
    window->setResizable(minimumSize);
    window->center();
    // The window's callbacks can hold a plain `this` because the window belongs to this
    // controller.
    window->onClose = [this] { windowWillClose(); };
    // 3-4. The content view paints the window's colour; the scroll view follows it.
    platform::View* root = window->contentView();
    scroll = new platform::ScrollView(root->bounds(), root);
    window->onResize = [this](const platform::Size& size) { scroll->setFrame({0, 0, size.width, size.height}); };
    // 5. The document: the window's width, 1200 high until its first drawing says otherwise.
    content->owner = weak_from_this();
    content->setFrame({0, 0, windowSize.width, 1200});
    // `release()` leaves `unplacedContent_` empty, and `content` goes on as a plain pointer. A
    // second `build()` would hand over null, which is why `show()` builds only when there is no
    // window.
    scroll->setDocumentView(unplacedContent_.release());
}

void TransferDetails::windowWillClose() {
    // Only the periodic refresh ends here. The window and the last list remain for the next
    // `show()`, which starts a new timer; a refresh already queued still publishes.
    timer.stop();
    timer = platform::Timer();
}

// ---- The part list

void TransferDetails::refresh() {
    auto owner = app.lock();
    if (!owner) return;
    // Copies, because the model may reload on the main thread while the queue is still working.
    std::optional<std::string> jobDir = owner->jobModel().jobDir;
    JobStatus st = owner->jobModel().st;
    uint64_t sequence = ++refreshes_;
    std::weak_ptr<TransferDetails> weak = weak_from_this();
    bg_.post([this, weak, jobDir, st, sequence] {
        // The queue is the controller's own member: it runs only while the controller exists.
        std::vector<PartInfo> list = compute(jobDir, st);
        // Locked again on the main thread, since the controller may be gone by the time this runs.
        // The sequence number tells `onPublish` which refresh has arrived.
        platform::onMain([weak, sequence, list = std::move(list)]() mutable {
            auto details = weak.lock();
            if (!details) return;
            details->parts = std::move(list);
            details->content->needsLayoutRefresh();
            if (details->onPublish) details->onPublish(sequence);
        });
    });
}

// Runs at once on the caller's thread, outside the queue, so it must not overlap a queued refresh:
// both use the same caches.
std::vector<PartInfo> TransferDetails::compute() {
    auto owner = app.lock();
    if (!owner) return {};
    return compute(owner->jobModel().jobDir, owner->jobModel().st);
}

std::vector<PartInfo> TransferDetails::compute(const std::optional<std::string>& jobDir, const JobStatus& st) {
    // 1.
    if (!jobDir) return {};
    // 2.
    json entries = stateEntries(*jobDir);
    // 3-4. The status writes names in JSON form; the folders are listed by their bytes. A top
    // folder that is a link is one the worker never copies: its sub-folders are no parts.
    const std::string src = platform::jsonTextBytes(st.src);
    std::vector<PartInfo> list;
    for (const auto& top : folderNames(src, true)) {
        // Unlike a top folder, a sub-folder that is a link still counts as a part. A top folder
        // without sub-folders gives none.
        for (const auto& sub : folderNames(src + "/" + top, false)) {
            // 5.
            PartInfo part;
            // `name` is the key to match against "state.json" and the status; `path` keeps the raw
            // bytes the file system needs. They can differ for names that are not plain text.
            part.name = platform::jsonText(top + "/" + sub);
            part.path = src + "/" + top + "/" + sub;
            auto found = entries.find(part.name);
            const json* entry = found == entries.end() ? nullptr : &*found;
            // 6.
            const json* status = nullptr;
            if (entry) {
                auto value = entry->find("status");
                if (value != entry->end() && value->is_string()) status = &*value;
            }
            // No entry, or a status that is not text, means "fila"; text other than "conferida"
            // means "problemas".
            part.status = status ? (status->get<std::string>() == "conferida" ? "conferida" : "problemas") : "fila";
            // The part at work shows as "copiando" even if an earlier pass left it with problems,
            // but a verified one stays verified while the status still names it.
            if (part.name == st.part && part.status != "conferida") part.status = "copiando";
            // 7.
            std::optional<int64_t> files;
            if (entry) {
                auto value = entry->find("arquivos");
                if (value != entry->end() && value->is_number_integer()) {
                    // An unsigned count above the signed range is capped, as a plain conversion
                    // would turn it negative.
                    files = value->is_number_unsigned()
                                ? int64_t(std::min<uint64_t>(value->get<uint64_t>(), uint64_t(INT64_MAX)))
                                : value->get<int64_t>();
                }
            }
            part.files = files ? *files : countFiles(part.path);
            // 8.
            if (entry) {
                auto value = entry->find("bytes");
                if (value != entry->end() && value->is_number()) part.bytes = value->get<double>();
            }
            // 9.
            if (part.status == "conferida") {
                // Only verified parts are measured. The time is taken before the scan, so a cached
                // size ages from the start of its measurement.
                Time now = platform::clock().now();
                auto cached = localCache_.find(part.path);
                if (cached != localCache_.end() &&
                    std::chrono::duration<double>(now - cached->second.second).count() < localCacheLifetime) {
                    part.localBytes = cached->second.first;
                } else {
                    part.localBytes = Scan::allocated(part.path);
                    localCache_[part.path] = {part.localBytes, now};
                }
            }
            // 10.
            list.push_back(std::move(part));
        }
    }
    return list;
}

// Counts the entries below the folder whose names do not start with a dot, sub-folders included. A
// hidden folder is not counted but its contents are: "a/b.txt" and ".h/c.txt" give 3. A count is
// kept without expiry, even the 0 of a folder that could not be opened.
int64_t TransferDetails::countFiles(const std::string& folder) {
    auto cached = fileCountCache_.find(folder);
    if (cached != fileCountCache_.end()) return cached->second;
    int64_t count = 0;
    // `fts_open` wants writable strings, hence the copy.
    std::string root = folder;
    char* roots[] = {root.data(), nullptr};
    // No stat per entry: the listing's types tell folders apart, and links are not followed.
    if (FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_NOSTAT, nullptr)) {
        while (FTSENT* entry = ::fts_read(walk)) {
            if (entry->fts_level == 0) {
                if (entry->fts_info != FTS_D) break;  // not a folder, or unreadable
                continue;
            }
            if (entry->fts_info == FTS_DP) continue;  // a folder seen again on the way out
            if (entry->fts_name[0] != '.') ++count;
        }
        ::fts_close(walk);
    }
    fileCountCache_[folder] = count;
    return count;
}

// ---- Ready folders

std::vector<ReadyGroup> TransferDetails::readyGroups() const {
    // 1-2. By top folder, in plain text order of the tops, parts in list order within each.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<const PartInfo*>> groups;
    for (const auto& part : parts) {
        std::string key = topOf(part.name);
        auto& members = groups[key];
        // A key is noted once, when its group gets its first member. The pointers refer into
        // `parts`, so they hold only while that list is unchanged.
        if (members.empty()) keys.push_back(key);
        members.push_back(&part);
    }
    platform::sortText(keys);
    // 3.
    std::vector<ReadyGroup> ready;
    for (const auto& key : keys) {
        const auto& members = groups[key];
        size_t verified = std::count_if(members.begin(), members.end(),
                                        [](const PartInfo* part) { return part->status == "conferida"; });
        if (verified == 0) continue;
        if (verified == members.size()) {
            // With "Fotos/2020" and "Fotos/2021" both verified, one row stands for them, with the
            // path of "Fotos" and their summed sizes. If only one is verified, that part is listed
            // by itself.
            ReadyGroup whole{key + "  (pasta inteira)", parentOf(members.front()->path), 0, 0};
            for (const auto* part : members) {
                whole.bytes += part->bytes;
                // A negative local size counts as nothing, so it cannot reduce the sum of the
                // others.
                whole.localBytes += std::max(part->localBytes, 0.0);
            }
            ready.push_back(std::move(whole));
            continue;
        }
        for (const auto* part : members) {
            if (part->status != "conferida") continue;
            ready.push_back({part->name, part->path, part->bytes, std::max(part->localBytes, 0.0)});
        }
    }
    // 4. What still takes room here first, the largest first; equals keep their order.
    std::stable_sort(ready.begin(), ready.end(), [](const ReadyGroup& a, const ReadyGroup& b) {
        // A size exactly at the threshold does not count as occupying; `revealReady()` draws the
        // line in the same place.
        bool aOccupies = a.localBytes > occupyingThreshold, bOccupies = b.localBytes > occupyingThreshold;
        if (aOccupies != bOccupies) return aOccupies;
        return a.localBytes > b.localBytes;
    });
    return ready;
}

// Works from the last published list. A wholly verified top folder is revealed once, in place of
// its parts.
void TransferDetails::revealReady(bool onlyOccupying) {
    std::vector<std::filesystem::path> paths;
    for (const auto& group : readyGroups()) {
        if (!onlyOccupying || group.localBytes > occupyingThreshold) paths.emplace_back(group.path);
    }
    if (paths.empty()) return;
    platform::reveal(paths);
}
