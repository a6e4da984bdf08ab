/*
 * Turns mountinfo text into Mount records and picks the drives out of them. parseMountInfo splits
 * the text, topMounts marks the mounts that no later one hides, and driveRoots and
 * externalVolumeMounts filter by those marks; externalVolumes then keeps only the mount points.
 * destinationOK takes a set such as driveRoots builds and also asks the file system, as
 * availableBytes does. No result is kept between calls, so an answer is only as fresh as the text
 * passed in.
 */
#include "platform/volumes/volumes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/fs/fs.h"

namespace platform {

namespace {

// The fields of a line: the kernel separates them with single blanks (an empty source stays an
// empty field).
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "36x" parses as 36 but is
    // refused because end falls short; a number too large for 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool pseudoFileSystem(std::string_view type) {
    static const std::set<std::string_view> pseudo = {"tmpfs",   "proc",  "sysfs", "devtmpfs",
                                                      "overlay", "ramfs", "devpts"};
    return pseudo.count(type) > 0;
}

// For each mount, whether no later mount of the table sits on the same folder and hides it.
std::vector<bool> topMounts(const std::vector<Mount>& mounts) {
    std::map<std::string_view, size_t> last;
    // A later index overwrites an earlier one: the folders /a, /b, /a leave /a at 2 and /b at 1,
    // so the marks are false, true, true. The keys are views into mounts, which outlives the map.
    for (size_t i = 0; i < mounts.size(); ++i) last[mounts[i].mountPoint] = i;
    std::vector<bool> top(mounts.size(), false);
    for (const auto& [point, index] : last) top[index] = true;
    return top;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": mount id,
// parent id, device, root, mount point, options, optional fields up to "-", then the type, the
// source and the file system's options.
std::optional<Mount> parseLine(std::string_view line) {
    auto fields = fieldsOf(line);
    constexpr size_t mountPointField = 4, firstOptional = 6;
    if (fields.size() < firstOptional) return std::nullopt;
    size_t separator = firstOptional;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // The type and source must follow the "-". In the example line "-" is field 7, so ext3 is
    // field 8 and /dev/root field 9; a line without "-" leaves separator at fields.size() and
    // fails here too.
    if (separator + 2 >= fields.size()) return std::nullopt;
    auto mountId = number(fields[0]), parentId = number(fields[1]);
    if (!mountId || !parentId) return std::nullopt;
    return Mount{*mountId,
                 *parentId,
                 unescapeMountField(fields[3]),
                 unescapeMountField(fields[mountPointField]),
                 unescapeMountField(fields[separator + 1]),
                 unescapeMountField(fields[separator + 2])};
}

}  // namespace

std::vector<Mount> parseMountInfo(std::string_view mountinfo) {
    std::vector<Mount> mounts;
    while (!mountinfo.empty()) {
        size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        // The last line may lack its newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        if (auto mount = parseLine(line)) mounts.push_back(std::move(*mount));
    }
    return mounts;
}

std::string unescapeMountField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The result is not decoded again:
            // "\134040" becomes a backslash and the plain text 040.
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        text += field[i];
    }
    return text;
}

bool isDriveMount(const Mount& mount) {
    return mount.source.rfind("/dev/", 0) == 0 && !pseudoFileSystem(mount.type);
}

std::set<std::string> driveRoots(std::string_view mountinfo) {
    auto mounts = parseMountInfo(mountinfo);
    // Marked over the whole table, before the drive test: a tmpfs mounted over a drive's folder
    // has to hide that drive.
    auto top = topMounts(mounts);
    std::set<std::string> roots;
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (top[i] && isDriveMount(mounts[i])) roots.insert(mounts[i].mountPoint);
    }
    return roots;
}

bool destinationOK(const std::string& folder, const std::string& home, const std::set<std::string>& driveRoots) {
    std::string root = folder;
    // Climbs by text alone, since the folder need not exist: with the drive root /mnt/disk,
    // /mnt/disk/a/b loses b, then a, and stops. Reaching "/" ends the loop before the set is
    // asked, so "/" in it never matches.
    while (root != "/" && !root.empty()) {
        if (driveRoots.count(root)) break;
        size_t slash = root.rfind('/');
        root = slash == 0 || slash == std::string::npos ? "/" : root.substr(0, slash);
    }
    struct stat info {};
    if (root.empty() || ::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (root != "/") return true;
    // The closing slash keeps /home/u2 from counting as inside /home/u.
    std::string prefix = home == "/" ? "/" : home + "/";
    return folder == home || folder.rfind(prefix, 0) == 0;
}

std::optional<double> availableBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // Made double before the product, so large counts cannot overflow an integer.
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

std::vector<std::string> volumeParents(std::string_view user) {
    std::vector<std::string> parents = {"/mnt"};
    if (!user.empty() && user.find('/') == std::string_view::npos) {
        parents.push_back("/media/" + std::string(user));
        parents.push_back("/run/media/" + std::string(user));
    }
    return parents;
}

std::vector<Mount> externalVolumeMounts(std::string_view mountinfo, std::string_view user) {
    return externalVolumeMounts(mountinfo, volumeParents(user));
}

std::vector<Mount> externalVolumeMounts(std::string_view mountinfo, const std::vector<std::string>& parents) {
    auto mounts = parseMountInfo(mountinfo);
    auto top = topMounts(mounts);
    std::vector<Mount> volumes;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const Mount& mount = mounts[i];
        if (!top[i] || !isDriveMount(mount) || mount.root != "/") continue;
        // "/mnt/disk" splits into /mnt and disk; "/mnt/a/b" has the parent /mnt/a and passes only
        // if that folder is itself allowed. A mount at "/" gets an empty name and is left out.
        size_t slash = mount.mountPoint.rfind('/');
        if (slash == std::string::npos) continue;
        std::string_view parent = std::string_view(mount.mountPoint).substr(0, slash);
        std::string_view name = std::string_view(mount.mountPoint).substr(slash + 1);
        if (name.empty() || name.front() == '.') continue;
        for (const auto& allowed : parents) {
            if (parent == allowed) {
                volumes.push_back(mount);
                break;
            }
        }
    }
    return volumes;
}

std::vector<std::string> externalVolumes(std::string_view mountinfo, std::string_view user) {
    std::vector<std::string> points;
    for (auto& mount : externalVolumeMounts(mountinfo, user)) points.push_back(std::move(mount.mountPoint));
    return points;
}

std::vector<std::string> externalVolumes() {
    return externalVolumes(readFile("/proc/self/mountinfo").value_or(""), currentUserName());
}

std::string currentUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found null, so both are tested. pw_name points into
    // buffer, and the return copies it into a string before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    const char* user = std::getenv("USER");
    return user ? user : "";
}

}  // namespace platform
