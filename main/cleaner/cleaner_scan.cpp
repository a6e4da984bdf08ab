// What each category of the cleaner finds on disk, and the "--test-scan" command.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "main/cleaner/cleaner.h"
#include "main/design/design.h"

namespace {

// Finds a category's items in one of two ways. Five categories are queries over the home folder;
// apps, caches and downloads instead gather candidate paths, filter them and have `Scan::folders`
// measure them. `Cleaner::scan` picks the way by id and starts afresh on each call, while the
// scanner from `Cleaner::scans` holds one `AnalysisScans`, whose mutex guards the roots and the
// lists of a single shared walk. Folders that can't be opened count as empty, so a category just
// comes back shorter.
bool isFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The entries of `folder` that the package manager installed there ("/opt/name" in a file list):
// moving those to the Trash would leave the package manager's records wrong.
std::set<std::string> packaged(const std::string& lists, const std::vector<std::string>& candidates) {
    // Matching is by whole line, so a candidate counts only if it is spelled exactly as in a list
    // file; "/opt/name/bin" does not mark "/opt/name".
    std::set<std::string> wanted(candidates.begin(), candidates.end()), found;
    if (wanted.empty()) return found;
    DIR* listing = ::opendir(lists.c_str());
    if (!listing) return found;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // A name needs at least one character before ".list". The length test also keeps the
        // subtraction from wrapping on short names such as "." and "..".
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
        std::ifstream file(lists + "/" + name);
        for (std::string line; std::getline(file, line);) {
            if (wanted.count(line)) found.insert(line);
        }
    }
    ::closedir(listing);
    return found;
}

// The programs of an installed application: the AppImage itself, or the executable files and
// AppImages of a folder's first two levels.
std::vector<std::string> programsOf(const std::string& candidate) {
    // `lstat` does not follow links, so a symbolic link is neither a file nor a folder here and
    // yields no programs.
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) return {};
    if (S_ISREG(status.st_mode)) {
        return endsWithIgnoringCase(candidate, ".appimage") ? std::vector<std::string>{candidate}
                                                            : std::vector<std::string>{};
    }
    if (!S_ISDIR(status.st_mode)) return {};
    std::vector<std::string> programs;
    // Adds the programs directly in `folder` to `programs` and returns its subfolders, but only
    // when `descend` is set.
    auto look = [&](const std::string& folder, bool descend) {
        DIR* listing = listFolderQuietly(folder);
        if (!listing) return std::vector<std::string>{};
        std::vector<std::string> subfolders;
        while (dirent* entry = ::readdir(listing)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder + "/" + name;
            struct stat item {};
            if (::lstat(path.c_str(), &item) != 0) continue;
            if (S_ISDIR(item.st_mode)) {
                if (descend) subfolders.push_back(path);
            } else if (S_ISREG(item.st_mode) &&
                       ((item.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || endsWithIgnoringCase(name, ".appimage"))) {
                programs.push_back(path);
            }
        }
        ::closedir(listing);
        return subfolders;
    };
    // The outer call covers the first level and the inner ones the second: "name/run" and
    // "name/bin/run" are found, "name/lib/x/run" is not.
    for (const auto& subfolder : look(candidate, true)) look(subfolder, false);
    return programs;
}

// Drops packaged candidates and those without a program before measuring, so the costly folder
// walk runs only on what can be listed.
std::vector<BigItem> apps(const Scan::Poll& cancelled, const ScanRoots& roots, const RecentFiles& recent) {
    std::vector<std::string> candidates;
    for (const auto& folder : roots.appFolders) {
        auto children = Scan::children(folder);
        candidates.insert(candidates.end(), children.begin(), children.end());
    }
    auto owned = packaged(roots.packageLists, candidates);
    std::vector<std::string> kept;
    // Runs parallel to `kept`: `programs[i]` belongs to `kept[i]`, so both must be appended
    // together.
    std::vector<std::vector<std::string>> programs;
    for (const auto& candidate : candidates) {
        if (owned.count(candidate)) continue;
        auto found = programsOf(candidate);
        if (found.empty()) continue;
        kept.push_back(candidate);
        programs.push_back(std::move(found));
    }
    auto measured = Scan::folders(kept, 5e7, cancelled, roots, recent);
    // An application was last used when its most recently used program was.
    for (auto& item : measured) {
        // Measured items are matched by path, since their positions need not be those of `kept`.
        size_t index = size_t(std::find(kept.begin(), kept.end(), item.path) - kept.begin());
        std::optional<BigItem::Date> newest;
        for (const auto& program : programs[index]) {
            auto used = Scan::lastUsed(program, recent);
            if (used && (!newest || *used > *newest)) newest = used;
        }
        // Replaces the date from the measuring, even with none when no program has a known use.
        item.lastUsed = newest;
        item.cloud.reset();
    }
    return measured;
}

std::vector<BigItem> caches(const Scan::Poll& cancelled, const ScanRoots& roots, const RecentFiles& recent) {
    std::vector<std::string> candidates;
    for (auto& child : Scan::children(roots.cacheHome)) {
        // Exclusion is by equal path, so an entry of `roots.excluded` removes that child alone,
        // not others with the same beginning.
        if (std::find(roots.excluded.begin(), roots.excluded.end(), child) == roots.excluded.end()) {
            candidates.push_back(std::move(child));
        }
    }
    // The developer tools' download caches, rebuilt on the next build.
    for (const char* folder : {"/.npm/_cacache", "/.gradle/caches", "/.gradle/wrapper/dists", "/.m2/repository",
                               "/.cargo/registry", "/go/pkg/mod", "/.nuget/packages"}) {
        std::string path = roots.home + folder;
        if (isFolder(path)) candidates.push_back(path);
    }
    // Sandboxed programs keep their caches in their own folder.
    std::string sandboxes = roots.home + "/.var/app";
    if (DIR* listing = listFolderQuietly(sandboxes)) {
        std::vector<std::string> found;
        while (dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            std::string path = sandboxes + "/" + entry->d_name + "/cache";
            if (isFolder(path)) found.push_back(path);
        }
        ::closedir(listing);
        // `readdir` gives no fixed order; sorting makes the candidates come in the same order on
        // each run.
        std::sort(found.begin(), found.end());
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    return Scan::folders(candidates, 5e7, cancelled, roots, recent);
}

std::vector<BigItem> downloads(const Scan::Poll& cancelled, const ScanRoots& roots, const RecentFiles& recent,
                               BigItem::Date now) {
    // 7776000 seconds are 90 days of 86400 seconds. An item last used 89 days before `now` is
    // dropped and one used 91 days before stays.
    auto cutOff = now - std::chrono::seconds(7776000);
    // With the downloads folder set to the home itself, every folder of the home would otherwise
    // be offered as a download.
    if (roots.downloads.empty() || roots.downloads == roots.home) return {};
    auto measured = Scan::folders(Scan::children(roots.downloads), 1e7, cancelled, roots, recent);
    // Items without a known last use are kept.
    std::erase_if(measured, [&](const BigItem& item) { return item.lastUsed && *item.lastUsed >= cutOff; });
    return measured;
}

}  // namespace

namespace {

// The five categories found by searching the home folder, in table order, and what each keeps.
struct Search {
    const char* id;
    SearchQuery query;
};
using Kind = SearchQuery::Kind;
// An entry's position is also the index of its list in the shared walk, because the queries are
// handed over in this order.
const Search searches[] = {
    {"grandes", {Kind::any, 1000000000, 1000000000}},  {"videos", {Kind::video, 52428800, 50000000}},
    {"design", {Kind::design, 20971520, 20000000}},    {"docs", {Kind::document, 10485760, 10000000}},
    {"instal", {Kind::installer, 20971520, 20000000}},
};

// Returns a pointer into `searches`, which lets the caller derive the index, or null for an id
// that is not a home search.
const Search* searchOf(const std::string& id) {
    for (const auto& search : searches) {
        if (id == search.id) return &search;
    }
    return nullptr;
}

// The searches of one analysis share one walk of the home: the first of them to run walks for
// all five, and the others wait for its lists. The roots are read by that first scan, off the
// main thread.
class AnalysisScans {
public:
    explicit AnalysisScans(std::optional<ScanRoots> roots) : roots_(std::move(roots)) {}

    std::vector<BigItem> scan(const std::string& id, const Cleaner::Poll& cancelled) {
        const Search* search = searchOf(id);
        // The other categories neither start the shared walk nor wait for it; they take the mutex
        // just long enough to get the roots.
        if (!search) return Cleaner::scan(id, cancelled, roots());
        std::unique_lock lock(mutex_);
        if (!walked_) {
            // Set before the lock is released, so a second caller arriving during the walk waits
            // instead of walking again.
            walked_ = true;
            std::vector<SearchQuery> queries;
            for (const auto& each : searches) queries.push_back(each.query);
            // Whatever ends the walk, the waiting ones are let go (with nothing, as when cancelled).
            struct Release {
                AnalysisScans& scans;
                std::unique_lock<std::mutex>& lock;
                // Runs on a normal end and on an exception alike. The lock is retaken if the walk
                // threw while it was released, since `done_` must change under the mutex for a
                // waiting thread not to miss it.
                ~Release() {
                    if (!lock.owns_lock()) lock.lock();
                    scans.done_ = true;
                    scans.finished_.notify_all();
                }
            } release{*this, lock};
            // The reference stays valid without the lock, as `roots_` is not changed once it has a
            // value.
            const ScanRoots& where = rootsLocked();
            // Held through the walk, the mutex would also block the categories that only need the
            // roots. The walk follows the poll of this first caller for all five searches.
            lock.unlock();
            auto found = Scan::search(queries, cancelled, where);
            lock.lock();
            lists_ = std::move(found);
        } else {
            // Returns at once if the walk has already ended, and the condition guards against
            // spurious wakeups.
            finished_.wait(lock, [this] { return done_; });
        }
        // Distance from the start of the array: "docs" is the fourth entry, so its index is 3.
        size_t index = size_t(search - searches);
        // The lists are empty when the walk threw, hence the bounds check. The result is copied
        // while the lock is still held.
        return index < lists_.size() ? lists_[index] : std::vector<BigItem>{};
    }

private:
    const ScanRoots& roots() {
        std::lock_guard lock(mutex_);
        return rootsLocked();
    }
    const ScanRoots& rootsLocked() {
        if (!roots_) roots_ = ScanRoots::standard();
        return *roots_;
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    std::optional<ScanRoots> roots_;
    // Means the walk has started, while `done_` means it has ended, with or without lists. Neither
    // is reset, so an object serves one analysis.
    bool walked_ = false;
    bool done_ = false;
    std::vector<std::vector<BigItem>> lists_;
};

}  // namespace

std::vector<BigItem> Cleaner::scan(const std::string& id, const Poll& cancelled) {
    return scan(id, cancelled, ScanRoots::standard());
}

std::vector<BigItem> Cleaner::scan(const std::string& id, const Poll& cancelled, const ScanRoots& roots, Date now) {
    // One query gives one list, taken with `front`. Each such call walks the home by itself.
    if (const Search* search = searchOf(id)) return Scan::search({search->query}, cancelled, roots).front();
    // Unknown ids leave here, before the recent files are read for nothing.
    if (id != "apps" && id != "caches" && id != "downloads") return {};
    RecentFiles recent = RecentFiles::read(roots.dataHome);
    if (id == "apps") return apps(cancelled, roots, recent);
    if (id == "caches") return caches(cancelled, roots, recent);
    return downloads(cancelled, roots, recent, now);
}

Cleaner::Scanner Cleaner::scans(std::optional<ScanRoots> roots) {
    // Copies of the returned function share this object, and with it the walk, which lives until
    // the last copy is gone.
    auto shared = std::make_shared<AnalysisScans>(std::move(roots));
    return [shared](const std::string& id, const Poll& cancelled) { return shared->scan(id, cancelled); };
}

int Cleaner::testScan(std::FILE* out) {
    auto never = [] { return false; };
    // As an analysis scans: the first search's line counts the walk that serves all five.
    Scanner scanner = scans();
    for (const auto& category : makeCategories()) {
        auto start = std::chrono::steady_clock::now();
        auto items = scanner(category->id, never);
        double bytes = 0;
        // Summed as a double and shown in units of 1e9 bytes: 1234567890 bytes print as "1.2 GB".
        for (const auto& item : items) bytes += item.size;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string line = category->id + " " + std::to_string(items.size()) + " itens " + fixedText(bytes / 1e9, 1) +
                           " GB " + fixedText(seconds, 1) + "s\n";
        std::fputs(line.c_str(), out);
        // Flushed per category, so a finished line shows while the next scan is still running.
        std::fflush(out);
    }
    return 0;
}
