/*
 * Measures what takes up room on disk and says when each thing was last used and which cloud
 * service holds it. Scan::search() runs several queries in a single SearchWalk over the home
 * folder and, where needed, the data folder; Scan::folders() sizes whole trees through measure()
 * and folderBlocks(). Both take dates from RecentFiles first and from the access time second,
 * which is why folders are opened through openFolderQuietly(). Walks stay on the file system they
 * began on, do not follow links found inside it, and poll for cancellation once per folder; a
 * cancelled run gives no partial results.
 */
#include "main/cleaner/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/userdirs/userdirs.h"

namespace {

// Tells just the two self-references apart from other dot names, because folderBlocks() counts
// hidden entries; following ".." would lead it up and out of the tree.
bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        // The casts matter for UTF-8 names: std::tolower is undefined for negative values, which
        // bytes above 127 become where char is signed.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

namespace {

// `path` is `folder` or lies below it, by whole components.
bool within(std::string_view path, std::string_view folder) {
    // "/home/ana/x" is within "/home/ana", but "/home/anabel" is not, since the character after
    // the prefix is 'b'. The size comparison comes first so that the index stays in range.
    // `folder` must carry no trailing slash.
    return startsWith(path, folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string environmentFolder(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // Only an absolute path is taken from the environment; an unset, empty or relative value gives
    // the fallback.
    if (value && value[0] == '/') return value;
    return fallback;
}

std::optional<BigItem::Date> dateOf(const timespec& stamp) {
    // A stamp at or before the epoch counts as no date rather than as a use in 1970.
    if (stamp.tv_sec <= 0) return std::nullopt;
    return BigItem::Date(std::chrono::seconds(stamp.tv_sec)) +
           std::chrono::duration_cast<BigItem::Date::duration>(std::chrono::nanoseconds(stamp.tv_nsec));
}

// "2024-05-01T10:20:30.123456Z": the desktop writes UTC; fractions and offsets other than Z
// are not used for these stamps, so the seconds are taken and the rest ignored.
std::optional<BigItem::Date> isoDate(std::string_view text) {
    // 19 is the length of "2024-05-01T10:20:30", so the fixed offsets read below all lie inside
    // the text.
    if (text.size() < 19) return std::nullopt;
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int value = 0;
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
        // from_chars stops quietly at the first character that is no digit, so the end is checked
        // too: "5-" in a two-character field is refused, not read as 5.
        if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
        return value;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ')) {
        return std::nullopt;
    }
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: May 2024 becomes 124 and 4.
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the parts as UTC, whatever the local time zone. "1969-12-31T23:59:59Z" gives -1
    // and so no date.
    time_t seconds = ::timegm(&parts);
    if (seconds <= 0) return std::nullopt;  // "never", as the desktop writes it
    return BigItem::Date(std::chrono::seconds(seconds));
}

// The folder opened for listing when it lies on `device`; -1 otherwise.
int openFolderOn(int at, const char* path, dev_t device) {
    int fd = openFolderQuietly(at, path);
    if (fd < 0) return -1;
    // The device is checked on the descriptor already opened, so the answer holds for the very
    // folder that will be listed. On success the caller owns the descriptor.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_dev != device) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The test a search makes of a file that is large enough: its kind, by name only.
class KindTest {
public:
    // The database is kept by pointer and must outlive the test. SearchWalk declares database_
    // before rules_ for this, so the rules are destroyed first; moving or copying a walk would
    // leave them pointing at the old one.
    KindTest(SearchQuery::Kind kind, const QMimeDatabase& database) : kind_(kind), database_(&database) {}

    bool operator()(std::string_view name) const {
        switch (kind_) {
            case SearchQuery::Kind::any:
                return true;
            case SearchQuery::Kind::video:
                return hasFamily(name, "video/");
            case SearchQuery::Kind::design:
                // The four suffixes are accepted whatever type the database gives them, and being
                // tried first they also save the type lookup.
                return anySuffix(name, {".ai", ".aep", ".prproj", ".indd"}) || hasFamily(name, "image/");
            case SearchQuery::Kind::document:
                return isDocument(name);
            case SearchQuery::Kind::installer:
                return anySuffix(name,
                                 {".dmg", ".pkg", ".zip", ".rar", ".7z", ".iso", ".deb", ".rpm", ".appimage", ".snap",
                                  ".flatpak", ".flatpakref", ".tar.gz", ".tgz", ".tar.xz", ".tar.bz2", ".tar.zst"});
        }
        return false;
    }

private:
    static bool anySuffix(std::string_view name, std::initializer_list<std::string_view> suffixes) {
        return std::any_of(suffixes.begin(), suffixes.end(),
                           [&](std::string_view suffix) { return endsWithIgnoringCase(name, suffix); });
    }

    QMimeType typeOf(std::string_view name) const {
        // MatchExtension decides from the name alone and opens no file, so a bare file name is
        // enough here.
        return database_->mimeTypeForFile(QString::fromUtf8(name.data(), qsizetype(name.size())),
                                          QMimeDatabase::MatchExtension);
    }

    // The type or one of its ancestors is in `family` ("video/"), as a content type tree is.
    bool hasFamily(std::string_view name, const char* family) const {
        QMimeType type = typeOf(name);
        // The default type is what a name with an unknown extension gets; it says nothing about
        // the content, so it matches no family.
        if (!type.isValid() || type.isDefault()) return false;
        if (type.name().startsWith(QLatin1String(family))) return true;
        const QStringList ancestors = type.allAncestors();
        return std::any_of(ancestors.begin(), ancestors.end(),
                           [&](const QString& ancestor) { return ancestor.startsWith(QLatin1String(family)); });
    }

    bool isDocument(std::string_view name) const {
        static const char* const documents[] = {
            "application/pdf",
            "application/vnd.oasis.opendocument.presentation",
            "application/vnd.oasis.opendocument.presentation-template",
            "application/vnd.oasis.opendocument.spreadsheet",
            "application/vnd.oasis.opendocument.spreadsheet-template",
            "application/vnd.oasis.opendocument.text",
            "application/vnd.oasis.opendocument.text-template",
            "application/vnd.ms-powerpoint",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            "application/vnd.ms-excel",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "application/msword",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
            "application/vnd.apple.keynote",
            "application/vnd.apple.numbers",
            "application/vnd.apple.pages",
            "application/x-iwork-keynote-sffkey",
            "application/x-iwork-numbers-sffnumbers",
            "application/x-iwork-pages-sffpages",
        };
        QMimeType type = typeOf(name);
        if (!type.isValid() || type.isDefault()) return false;
        // inherits() is true for the type itself and for its descendants, so formats derived from
        // a listed one count as documents as well.
        return std::any_of(std::begin(documents), std::end(documents),
                           [&](const char* document) { return type.inherits(QLatin1String(document)); });
    }

    SearchQuery::Kind kind_;
    const QMimeDatabase* database_;
};

// The searches' walk: depth first, a descriptor held per level so that each entry is examined
// relative to its folder, never by a path a link could redirect.
class SearchWalk {
public:
    SearchWalk(const std::vector<SearchQuery>& queries, const Scan::Poll& cancelled, const ScanRoots& roots)
        : cancelled_(cancelled),
          roots_(roots),
          recent_(RecentFiles::read(roots.dataHome)),
          appImages_(roots.home + "/Applications"),
          found_(queries.size()) {
        // rules_ keeps the order of the queries, so an index into it is also the index into
        // found_. shortest_ ends up as the lowest `above` of all queries: with limits of 1 GB and
        // 50 MB, files up to 50 MB are dropped before any rule is tried.
        for (const auto& query : queries) {
            rules_.push_back({query.above, 0.9 * query.minSize, KindTest(query.kind, database_)});
            shortest_ = std::min(shortest_, query.above);
        }
        // skippedFolder() compares whole strings with the paths the walk builds, so these must be
        // spelled the same way, with no trailing slash.
        skipped_ = roots.excluded;
        skipped_.push_back(roots.dataHome + "/Trash");    // what the user already threw away
        skipped_.push_back(roots.dataHome + "/flatpak");  // installed programs' insides
    }

    // False once cancelled.
    bool walkRoot(const std::string& root) {
        int fd = openFolderQuietly(AT_FDCWD, root.c_str());
        // A root that cannot be opened counts as empty, not as a failure; the caller goes on with
        // the other root.
        if (fd < 0) return !stopped_;
        struct stat status {};
        if (::fstat(fd, &status) == 0) {
            // Each root sets its own device. The queue of deep folders is emptied before this
            // method returns, so its entries are always checked against the device of the root
            // they came from.
            device_ = status.st_dev;
            folder(fd, root, 0);
        } else {
            ::close(fd);
        }
        // Folders too deep to keep a descriptor for each level start again from their path.
        while (!stopped_ && !deep_.empty()) {
            // The depth starts again at 0, so a very deep tree is taken in stretches of 64 levels,
            // and folder() may queue further paths while this loop runs.
            std::string path = std::move(deep_.back());
            deep_.pop_back();
            int deepFd = openFolderOn(AT_FDCWD, path.c_str(), device_);
            if (deepFd >= 0) folder(deepFd, path, 0);
        }
        return !stopped_;
    }

    std::vector<std::vector<BigItem>> take() {
        // Call once, after the last walk, since the lists are moved out. After a cancellation each
        // query still has its list, but an empty one. Sorting by path gives a stable order, which
        // readdir does not.
        for (auto& found : found_) {
            if (stopped_) found.clear();
            std::sort(found.begin(), found.end(), [](const BigItem& a, const BigItem& b) { return a.path < b.path; });
        }
        return std::move(found_);
    }

private:
    // Levels 0 to 63 each hold one descriptor during the descent; a folder that would be level 64
    // goes to deep_ as a path. This bounds the open descriptors and the recursion alike.
    static constexpr int maxHeldLevels = 64;

    bool skippedFolder(const std::string& path) const {
        return std::find(skipped_.begin(), skipped_.end(), path) != skipped_.end();
    }

    // Lists the folder at `fd` (which it closes), keeping what qualifies, then descends.
    void folder(int fd, const std::string& path, int depth) {
        if (cancelled_ && cancelled_()) {
            stopped_ = true;
            ::close(fd);
            return;
        }
        // closedir() closes the descriptor given to fdopendir(), so the listing gets a duplicate;
        // `fd` itself is still needed for fstatat() and for opening the subfolders after the
        // listing has closed.
        int listingFd = ::dup(fd);
        DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
        if (!listing) {
            if (listingFd >= 0) ::close(listingFd);
            ::close(fd);
            return;
        }
        bool appFolder = within(path, appImages_);
        // Subfolders are collected first and entered only after closedir(), so one listing at most
        // is open whatever the depth.
        std::vector<std::string> subfolders;
        while (dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;  // hidden, as the desktop's own searches leave them
            unsigned char type = entry->d_type;
            // The type from readdir saves a stat for folders. File systems that do not fill it in
            // report DT_UNKNOWN, and the mode read by fstatat() settles those entries.
            if (type == DT_DIR) {
                subfolders.emplace_back(name);
                continue;
            }
            if (type != DT_REG && type != DT_UNKNOWN) continue;  // links, devices, sockets
            struct stat item {};
            if (::fstatat(fd, name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(item.st_mode)) {
                subfolders.emplace_back(name);
                continue;
            }
            if (!S_ISREG(item.st_mode) || item.st_dev != device_) continue;
            // The cheap size test comes before the name tests, which may ask the MIME database.
            // With no queries shortest_ is infinite and nothing passes.
            if (!(double(item.st_size) > shortest_)) continue;
            std::string_view fileName(name);
            if (appFolder && endsWithIgnoringCase(fileName, ".appimage")) continue;  // an installed program
            keep(item, path, fileName);
        }
        ::closedir(listing);
        for (const auto& name : subfolders) {
            if (stopped_) break;
            std::string child = path + "/" + name;
            // Checked before opening, so nothing below an excluded folder is read or queued.
            if (skippedFolder(child)) continue;
            if (depth + 1 >= maxHeldLevels) {
                deep_.push_back(std::move(child));
                continue;
            }
            // Mounts inside the home (the online drive, network shares, removable media) are not entered.
            int childFd = openFolderOn(fd, name.c_str(), device_);
            if (childFd >= 0) folder(childFd, child, depth + 1);
        }
        ::close(fd);
    }

    // The file in the list of each search whose rules it meets, made into an item once.
    void keep(const struct stat& item, const std::string& folderPath, std::string_view name) {
        // st_blocks counts units of 512 bytes, whatever the block size of the file system. This is
        // the room really taken, while `above` is compared with the nominal length.
        double size = double(item.st_blocks) * 512;
        std::optional<BigItem> made;
        for (size_t index = 0; index < rules_.size(); ++index) {
            const Rule& rule = rules_[index];
            if (!(double(item.st_size) > rule.above)) continue;
            // For a minSize of 1,000,000,000 the rule keeps from 900,000,000 allocated bytes: a
            // file 5 GB long with only 200 MB on disk is left out, and the slack of a tenth allows
            // for lengths and blocks that differ a little.
            if (size < rule.keepFrom) continue;  // sparse or held elsewhere: takes little room here
            if (!rule.kind(name)) continue;
            // The date and cloud lookups wait until one rule has matched; further matching
            // searches get copies of the same item.
            if (!made) {
                std::string full = folderPath + "/";
                full += name;
                made = BigItem{full, size, lastUsed(item, full), Scan::cloudName(full, roots_.home)};
            }
            found_[index].push_back(*made);
        }
    }

    std::optional<BigItem::Date> lastUsed(const struct stat& item, const std::string& path) const {
        if (auto stamp = recent_.lastUsed(path)) return stamp;
        return dateOf(item.st_atim);
    }

    struct Rule {
        double above;
        double keepFrom;
        KindTest kind;
    };
    QMimeDatabase database_;
    std::vector<Rule> rules_;
    double shortest_ = std::numeric_limits<double>::infinity();  // no file shorter is kept by any search
    // Held by reference: the poll and the roots must live as long as the walk, as they do in
    // Scan::search().
    const Scan::Poll& cancelled_;
    const ScanRoots& roots_;
    RecentFiles recent_;
    std::string appImages_;
    std::vector<std::string> skipped_;
    std::vector<std::string> deep_;
    std::vector<std::vector<BigItem>> found_;  // one list per search
    dev_t device_ = 0;
    bool stopped_ = false;
};

// The allocated bytes of a folder tree; none once `cancelled` answers true.
std::optional<double> folderBlocks(const std::string& path, dev_t device, std::optional<uid_t> owner,
                                   const Scan::Poll* cancelled) {
    double total = 0;
    // Folders still to read, as paths: one descriptor open at a time, however deep the tree.
    std::vector<std::string> folders{path};
    while (!folders.empty()) {
        // Three tests because the pointer may be null, the function it points to may be empty, and
        // only then can it be asked.
        if (cancelled && *cancelled && (*cancelled)()) return std::nullopt;
        std::string folder = std::move(folders.back());
        folders.pop_back();
        // The folder listed is the one that was examined: on this file system, not a link swapped in.
        int fd = openFolderOn(AT_FDCWD, folder.c_str(), device);
        // A folder that cannot be opened, has vanished or lies on another device adds nothing; the
        // sum goes on without it.
        if (fd < 0) continue;
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            continue;
        }
        // The listing owns `fd` here and no descent happens inside the loop, so the descriptor
        // stays usable for fstatat() until closedir() and needs no duplicate.
        while (dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (isDotOrDotDot(name)) continue;
            struct stat item {};
            if (::fstatat(fd, name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (item.st_dev != device) continue;
            // The owner filter applies to files only: a folder of another user is still entered,
            // as it may hold matching files. Links and the folders' own blocks are not counted.
            if (S_ISDIR(item.st_mode)) {
                folders.push_back(folder + "/" + name);
            } else if (S_ISREG(item.st_mode) && (!owner || item.st_uid == *owner)) {
                total += static_cast<double>(item.st_blocks) * 512;
            }
        }
        ::closedir(listing);
    }
    return total;
}

// None comes only from a cancelled folder walk. A missing path gives 0, a single file or link its
// own blocks, and a folder the sum of its tree on the device it lies on.
std::optional<double> measure(const std::string& path, std::optional<uid_t> owner, const Scan::Poll* cancelled) {
    struct stat top {};
    if (::lstat(path.c_str(), &top) != 0) return 0.0;
    if (!S_ISDIR(top.st_mode)) {
        if (owner && top.st_uid != *owner) return 0.0;
        return static_cast<double>(top.st_blocks) * 512;
    }
    return folderBlocks(path, top.st_dev, owner, cancelled);
}

}  // namespace

// Opens without touching the access time, which this code reads as a last-used date. Linux refuses
// O_NOATIME with EPERM to anyone but the owner, hence the second try without it. O_NOFOLLOW makes
// the open fail when the last component is a link. The caller closes the descriptor.
int openFolderQuietly(int at, const char* path) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, path, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(at, path, flags);  // not this user's folder
    return fd;
}

// Null when the folder cannot be opened. The caller ends with closedir(), which also closes the
// descriptor.
DIR* listFolderQuietly(const std::string& path) {
    int fd = openFolderQuietly(AT_FDCWD, path.c_str());
    if (fd < 0) return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing) ::close(fd);
    return listing;
}

// "/a/b/" gives "b", and a path without slashes gives itself. The loop keeps at least one
// character, so "/" stays "/" and yields an empty name.
std::string BigItem::name() const {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

double Category::total() const {
    double sum = 0;
    for (const auto& item : items) sum += item.size;
    return sum;
}

// Each call builds new objects, so views that should show the same state must share the pointers
// of one call.
std::vector<std::shared_ptr<Category>> makeCategories() {
    return {
        std::make_shared<Category>("grandes", "Arquivos grandes", "doc.fill", "acima de 1 GB"),
        std::make_shared<Category>("videos", "Vídeos", "film.fill", "acima de 50 MB"),
        std::make_shared<Category>("design", "Imagens e design", "photo.fill", "fotos, PSD, AI, AEP…"),
        std::make_shared<Category>("docs", "Documentos", "doc.text.fill", "PDF, planilhas, apresentações"),
        std::make_shared<Category>("apps", "Aplicativos", "square.grid.2x2.fill", "e quando foram usados"),
        std::make_shared<Category>("instal", "Instaladores e zips", "shippingbox.fill", "DEB, RPM, AppImage, ZIP, RAR"),
        std::make_shared<Category>("caches", "Caches", "bolt.horizontal.fill", "recriados quando preciso"),
        std::make_shared<Category>("downloads", "Downloads antigos", "arrow.down.circle.fill", "parados há 90+ dias"),
    };
}

ScanRoots ScanRoots::standard() {
    const std::string& home = Scan::home();
    ScanRoots roots;
    roots.home = home;
    // May lie outside the home folder or under a hidden one; Scan::search() decides from this
    // whether it needs a walk of its own.
    roots.dataHome = environmentFolder("XDG_DATA_HOME", home + "/.local/share");
    roots.cacheHome = environmentFolder("XDG_CACHE_HOME", home + "/.cache");
    roots.downloads = platform::userDir("DOWNLOAD", home).value_or(home + "/Downloads");
    roots.appFolders = {"/opt", home + "/Applications"};
    roots.packageLists = "/var/lib/dpkg/info";
    roots.excluded = {roots.dataHome + "/HALVORA", roots.cacheHome + "/HALVORA", home + "/CloudStorage/HALVORA-Nuvem"};
    return roots;
}

// Derives each path from `home` alone, with no environment lookup and no system folder, so nothing
// outside the given folder is named.
ScanRoots ScanRoots::under(const std::string& home) {
    ScanRoots roots;
    roots.home = home;
    roots.dataHome = home + "/.local/share";
    roots.cacheHome = home + "/.cache";
    roots.downloads = home + "/Downloads";
    roots.appFolders = {home + "/Applications"};
    roots.packageLists = home + "/.no-package-lists";
    roots.excluded = {roots.dataHome + "/HALVORA", roots.cacheHome + "/HALVORA", home + "/CloudStorage/HALVORA-Nuvem"};
    return roots;
}

RecentFiles RecentFiles::read(const std::string& dataHome) {
    auto text = platform::readFile(dataHome + "/recently-used.xbel");
    // A missing or unreadable record gives an empty one, and lookups then fall back to the access
    // time.
    return text ? parse(*text) : RecentFiles{};
}

RecentFiles RecentFiles::parse(const std::string& xml) {
    RecentFiles recent;
    // fromRawData() does not copy, so the reader works directly on `xml`, which has to stay
    // unchanged until parsing ends.
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), qsizetype(xml.size())));
    // atEnd() also turns true after a syntax error, so a damaged file still yields the bookmarks
    // before the damage.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("bookmark")) continue;
        auto attributes = reader.attributes();
        QUrl url(attributes.value("href").toString(), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) continue;
        auto stamp = isoDate(attributes.value("visited").toString().toStdString());
        if (!stamp) stamp = isoDate(attributes.value("modified").toString().toStdString());
        if (!stamp) continue;
        // Turns the decoded URL into the byte form file names have on disk, without trailing
        // slashes, because lastUsed() finds only exact matches.
        std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // When a path occurs twice the later stamp wins, whatever the order in the file.
        auto [place, added] = recent.stamps_.emplace(path, *stamp);
        if (!added && *stamp > place->second) place->second = *stamp;
    }
    return recent;
}

std::optional<BigItem::Date> RecentFiles::lastUsed(const std::string& path) const {
    auto found = stamps_.find(path);
    if (found == stamps_.end()) return std::nullopt;
    return found->second;
}

const std::string& Scan::home() {
    static const std::string folder = platform::homeFolder();
    return folder;
}

double Scan::allocated(const std::string& path, std::optional<uid_t> owner) {
    // Without a poll the measurement cannot be cancelled, so value_or() merely unwraps the number.
    return measure(path, owner, nullptr).value_or(0);
}

std::optional<double> Scan::allocated(const std::string& path, const Poll& cancelled) {
    return measure(path, std::nullopt, &cancelled);
}

std::optional<Scan::Date> Scan::lastUsed(const std::string& path, const RecentFiles& recent) {
    // The desktop's record goes first because the access time also moves when some other program
    // merely reads the file.
    if (auto stamp = recent.lastUsed(path)) return stamp;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return dateOf(status.st_atim);
}

std::optional<Scan::Date> Scan::lastUsed(const std::string& path) {
    // Reads and parses the whole record on every call; for many paths, read it once and use the
    // overload that takes it.
    return lastUsed(path, RecentFiles::read(ScanRoots::standard().dataHome));
}

std::optional<std::string> Scan::cloudName(const std::string& path, const std::string& home) {
    struct Rule {
        const char* folder;
        const char* provider;
    };
    static constexpr Rule rules[] = {
        {"/CloudStorage/GoogleDrive", "Google Drive"}, {"/GoogleDrive", "Google Drive"},
        {"/CloudStorage/OneDrive", "OneDrive"},        {"/OneDrive", "OneDrive"},
        {"/CloudStorage/Dropbox", "Dropbox"},
    };
    for (const auto& rule : rules) {
        // A plain prefix, not whole components: "/CloudStorage/OneDrive-Work" under the home
        // folder counts as OneDrive too.
        if (startsWith(path, home + rule.folder)) return rule.provider;
    }
    // A Dropbox folder kept directly in the home folder, under any name holding "Dropbox".
    if (startsWith(path, home + "/")) {
        std::string_view rest = std::string_view(path).substr(home.size() + 1);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        // Looks at the first component only. With home "/home/ana", "/home/ana/Dropbox
        // (Work)/a.psd" gives "Dropbox (Work)" and matches, while "/home/ana/Docs/Dropbox/a.psd"
        // gives "Docs" and does not.
        std::string_view first = rest.substr(0, rest.find('/'));
        if (first.find("Dropbox") != std::string_view::npos) return "Dropbox";
    }
    return std::nullopt;
}

std::vector<std::string> Scan::children(const std::string& folder) {
    std::vector<std::string> paths;
    DIR* listing = listFolderQuietly(folder);
    if (!listing) return paths;
    while (dirent* entry = ::readdir(listing)) {
        // Leaves out hidden entries along with "." and "..". The paths come in the order of
        // readdir, and a folder that cannot be listed gives an empty result.
        if (entry->d_name[0] == '.') continue;
        paths.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(listing);
    return paths;
}

std::vector<std::vector<BigItem>> Scan::search(const std::vector<SearchQuery>& queries, const Poll& cancelled,
                                               const ScanRoots& roots) {
    SearchWalk walk(queries, cancelled, roots);
    if (!walk.walkRoot(roots.home)) return walk.take();
    // The data folder stands for the Mac's application support: walked on its own unless the
    // home walk already went through it (it is under the home folder by visible names only).
    bool reached =
        within(roots.dataHome, roots.home) && roots.dataHome.find("/.", roots.home.size()) == std::string::npos;
    // With home "/home/ana", "/home/ana/.local/share" holds "/." after the home part, so the home
    // walk passed it by and it is walked here; "/home/ana/data" was already covered and a second
    // walk would list its files twice. The result needs no check, since take() empties the lists
    // after a cancellation.
    if (!reached) walk.walkRoot(roots.dataHome);
    return walk.take();
}

std::vector<BigItem> Scan::folders(const std::vector<std::string>& paths, double minSize, const Poll& cancelled,
                                   const ScanRoots& roots, const RecentFiles& recent) {
    std::vector<BigItem> found;
    for (const auto& path : paths) {
        if (cancelled && cancelled()) return {};
        // Read before the walk: listing a folder marks it as just accessed.
        auto used = lastUsed(path, recent);
        auto size = allocated(path, cancelled);
        // No size means cancelled, and the items measured so far are dropped as well. A folder of
        // exactly minSize is kept.
        if (!size) return {};
        if (*size >= minSize) found.push_back({path, *size, used, cloudName(path, roots.home)});
    }
    return found;
}

std::optional<Scan::Capacity> Scan::capacity(const std::string& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // Both counts are in units of f_frsize: 1,000,000 blocks of 4096 make 4,096,000,000 bytes.
    // Converting before multiplying avoids integer overflow. f_bavail leaves out blocks reserved
    // for the superuser, so the ring shows those as used.
    return Capacity{double(volume.f_blocks) * double(volume.f_frsize),
                    double(volume.f_bavail) * double(volume.f_frsize)};
}
