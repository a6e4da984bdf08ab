#include "platform/host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/host/host.h"
#include "platform/host/kernel_files.h"

namespace platform {

namespace fs = std::filesystem;
using kernelfiles::number;
using kernelfiles::trimmed;

namespace {

constexpr unsigned kernelThreadFlag = 0x00200000;  // PF_KTHREAD

// A file descriptor closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Calls `visit(name)` for each entry of the open folder `folder` but "." and ".."; straight
// from getdents64, without a DIR stream's extra status and flag calls.
template <class Visit>
void eachEntry(int folder, Visit visit) {
    alignas(8) char buffer[8192];
    for (;;) {
        long count = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (count <= 0) return;
        for (long at = 0; at < count;) {
            auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            visit(name);
        }
        // The kernel fills the buffer as far as the entries go: with room left for a long name,
        // there are no more (and no call is needed to hear so).
        if (static_cast<size_t>(count) + sizeof(dirent64) + 256 < sizeof buffer) return;
    }
}

std::optional<std::string> linkAt(int folder, const char* name) {
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(folder, name, target, sizeof target);
    if (length < 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
}

// "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the fields after it
// are counted from its last ")".
bool readStat(std::string_view stat, ProcessRecord& record) {
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    record.comm = std::string(stat.substr(open + 1, close - open - 1));
    std::vector<std::string_view> fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty() && fields.size() < 22) {
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // fields[0] is the state (field 3 of the line); flags is field 9, utime 14, stime 15,
    // starttime 22, rss 24 (resident pages, the figure statm gives as "resident").
    if (fields.size() < 22) return false;
    auto flags = number(fields[6]), utime = number(fields[11]), stime = number(fields[12]), start = number(fields[19]),
         resident = number(fields[21]);
    if (!flags || !utime || !stime || !start || !resident) return false;
    record.kernelThread = (static_cast<uint64_t>(*flags) & kernelThreadFlag) != 0;
    record.cpuTicks = static_cast<uint64_t>(*utime) + static_cast<uint64_t>(*stime);
    record.startTime = static_cast<uint64_t>(*start);
    static const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    record.residentBytes = static_cast<double>(*resident) * pageSize;
    return true;
}

std::optional<uint64_t> readIo(std::string_view io) {
    std::optional<int64_t> read, written;
    while (!io.empty()) {
        size_t end = io.find('\n');
        std::string_view line = io.substr(0, end);
        if (line.starts_with("read_bytes:")) read = number(line.substr(11));
        if (line.starts_with("write_bytes:")) written = number(line.substr(12));
        if (end == std::string_view::npos) break;
        io.remove_prefix(end + 1);
    }
    if (!read || !written) return std::nullopt;
    return static_cast<uint64_t>(*read) + static_cast<uint64_t>(*written);
}

// Open graphics-device clients: descriptors on /dev/dri/ nodes, each distinct "drm-client-id" of
// their fdinfo once (a client shared by several descriptors, after dup or fork, is one), and a
// descriptor without an id as a client of its own.
// `process` is the process's folder below the open /proc `proc`, with its "/" ("1234/").
int64_t gpuClientsOf(int proc, const std::string& process, std::string& buffer) {
    Descriptor fdFolder(::openat(proc, (process + "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdFolder) return 0;
    std::set<int64_t> clients;
    int64_t withoutId = 0;
    eachEntry(fdFolder.get(), [&](const char* name) {
        // Only the start of the target matters: "/dev/dri/renderD128".
        char target[16];
        ssize_t length = ::readlinkat(fdFolder.get(), name, target, sizeof target);
        if (length < 9 || std::string_view(target, 9) != "/dev/dri/") return;
        std::string info = process + "fdinfo/" + name;
        std::optional<int64_t> id;
        if (kernelfiles::readAt(proc, info.c_str(), buffer)) {
            std::string_view text = buffer;
            size_t at = text.find("drm-client-id:");
            if (at != std::string_view::npos) id = number(text.substr(at + 14));
        }
        if (id) {
            clients.insert(*id);
        } else {
            ++withoutId;
        }
    });
    return static_cast<int64_t>(clients.size()) + withoutId;
}

}  // namespace

std::vector<ProcessRecord> listProcesses(const fs::path& proc) {
    std::vector<ProcessRecord> records;
    Descriptor procFolder(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFolder) return records;
    std::string buffer;
    eachEntry(procFolder.get(), [&](const char* name) {
        auto pid = number(name);
        if (!pid || *pid <= 0 || *pid > INT32_MAX || std::to_string(*pid) != name) return;
        // Each file is opened by its path below /proc: cheaper than opening the process's folder
        // first and closing it after.
        std::string process = std::string(name) + "/";
        ProcessRecord record;
        record.pid = static_cast<int32_t>(*pid);
        int folder = procFolder.get();
        if (!kernelfiles::readAt(folder, (process + "stat").c_str(), buffer) || !readStat(buffer, record)) return;
        if (!record.kernelThread) {
            if (auto exe = linkAt(folder, (process + "exe").c_str())) {
                constexpr std::string_view deleted = " (deleted)";
                if (exe->ends_with(deleted)) exe->resize(exe->size() - deleted.size());
                record.exe = std::move(*exe);
            }
            if (kernelfiles::readAt(folder, (process + "io").c_str(), buffer)) record.ioBytes = readIo(buffer);
            record.gpuClients = gpuClientsOf(folder, process, buffer);
        }
        records.push_back(std::move(record));
    });
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return records;
}

std::optional<double> uptimeSeconds(const fs::path& proc) {
    auto content = kernelfiles::read(proc / "uptime");
    if (!content) return std::nullopt;
    // "12345.67 23456.78": seconds since boot, then idle seconds. Read without the locale.
    std::string_view text = trimmed(*content);
    size_t blank = text.find(' ');
    std::string_view first = text.substr(0, blank);
    size_t point = first.find('.');
    auto whole = number(first.substr(0, point));
    if (!whole) return std::nullopt;
    double seconds = double(*whole);
    if (point != std::string_view::npos) {
        double scale = 0.1;
        for (char digit : first.substr(point + 1)) {
            if (digit < '0' || digit > '9') break;
            seconds += (digit - '0') * scale;
            scale /= 10;
        }
    }
    return seconds;
}

double clockTicksPerSecond() {
    static const double ticks = [] {
        long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? double(value) : 100.0;
    }();
    return ticks;
}

std::string processUnit(const fs::path& proc, int32_t pid) {
    auto content = kernelfiles::read(proc / std::to_string(pid) / "cgroup");
    if (!content) return "";
    std::string_view text = *content;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.starts_with("0::")) {
            std::string_view path = line.substr(3);
            return std::string(path.substr(path.rfind('/') + 1));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return "";
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// systemd writes characters a unit name cannot hold as "\xNN".
std::string unescapeUnit(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
            hexDigit(text[i + 3]) >= 0) {
            plain += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

}  // namespace

std::optional<std::string> desktopIdOfUnit(std::string_view unit) {
    if (!unit.starts_with("app-")) return std::nullopt;
    std::string_view launched;  // [launcher "-"] ID
    if (unit.ends_with(".scope")) {
        std::string_view body = unit.substr(4, unit.size() - 4 - 6);
        size_t dash = body.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        launched = body.substr(0, dash);
    } else if (unit.ends_with(".service")) {
        std::string_view body = unit.substr(4, unit.size() - 4 - 8);
        launched = body.substr(0, body.find('@'));
    } else {
        return std::nullopt;
    }
    // The id's own dashes are escaped, so an unescaped one ends the launcher's name.
    size_t dash = launched.rfind('-');
    std::string id = unescapeUnit(dash == std::string_view::npos ? launched : launched.substr(dash + 1));
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<DesktopEntry> findDesktopEntry(const std::string& id, const std::vector<fs::path>& folders) {
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : folders) {
        fs::path path = folder / "applications" / (id + ".desktop");
        auto content = kernelfiles::read(path);
        if (!content) continue;
        // The first file found is the entry, whatever it holds.
        std::string_view text = *content;
        bool inEntry = false;
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = trimmed(text.substr(0, end));
            if (line.starts_with('[')) {
                inEntry = line == "[Desktop Entry]";
            } else if (inEntry) {
                size_t equals = line.find('=');
                if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "Name") {
                    std::string name(trimmed(line.substr(equals + 1)));
                    if (name.empty()) return std::nullopt;
                    return DesktopEntry{std::move(name), path};
                }
            }
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<fs::path> dataFolders() {
    std::vector<fs::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/') {
        folders.emplace_back(dataHome);
    } else if (std::string homePath = homeFolder(); !homePath.empty()) {
        folders.push_back(fs::path(homePath) / ".local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share/:/usr/share/";
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view entry = list.substr(0, colon);
        if (entry.starts_with('/')) folders.emplace_back(entry);  // relative entries are not allowed
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace platform
