#include "platform/host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/host/host.h"
#include "platform/host/kernel_files.h"
#include "platform/process/descriptor_limit.h"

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
bool parseStat(std::string_view stat, ProcessRecord& record, int64_t& threads) {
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
    // num_threads 20, starttime 22, rss 24 (resident pages, the figure statm gives as "resident").
    if (fields.size() < 22) return false;
    auto flags = number(fields[6]), utime = number(fields[11]), stime = number(fields[12]), count = number(fields[17]),
         start = number(fields[19]), resident = number(fields[21]);
    if (!flags || !utime || !stime || !count || !start || !resident) return false;
    threads = *count;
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

// A task's processor time in nanoseconds from its schedstat line ("runtime wait slices");
// none when the line gives none (a kernel that keeps no such figures writes 0).
std::optional<uint64_t> schedRuntime(std::string_view schedstat) {
    auto nanoseconds = number(schedstat.substr(0, schedstat.find(' ')));
    if (!nanoseconds || *nanoseconds <= 0) return std::nullopt;
    return static_cast<uint64_t>(*nanoseconds);
}

uint64_t ticksOf(uint64_t nanoseconds) {
    static const uint64_t perTick = [] {
        long ticks = ::sysconf(_SC_CLK_TCK);
        return uint64_t(1'000'000'000) / uint64_t(ticks > 0 ? ticks : 100);
    }();
    return nanoseconds / perTick;
}

// The resident pages of a statm line ("size resident shared ...").
std::optional<int64_t> statmResident(std::string_view statm) {
    size_t blank = statm.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    statm.remove_prefix(blank + 1);
    return number(statm.substr(0, statm.find(' ')));
}

// Open graphics-device clients: descriptors on /dev/dri/ nodes, each distinct "drm-client-id" of
// their fdinfo once (a client shared by several descriptors, after dup or fork, is one), and a
// descriptor without an id as a client of its own.
// `process` is the process's folder below the open /proc `proc`, with its "/" ("1234/");
// `passOver` the descriptors known not to be on a device, in ascending order.
struct GraphicsScan {
    bool opened = false;    // the fd folder could be read
    bool graphics = false;  // some descriptor was on a graphics device
    int64_t clients = 0;
};
GraphicsScan gpuClientsOf(int proc, const std::string& process, std::string& buffer,
                          const std::vector<int>& passOver = {}) {
    GraphicsScan scan;
    Descriptor fdFolder(::openat(proc, (process + "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdFolder) return scan;
    scan.opened = true;
    std::set<int64_t> clients;
    int64_t withoutId = 0;
    eachEntry(fdFolder.get(), [&](const char* name) {
        if (!passOver.empty()) {
            auto fd = number(name);
            if (fd && std::binary_search(passOver.begin(), passOver.end(), *fd)) return;
        }
        // Only the start of the target matters: "/dev/dri/renderD128".
        char target[16];
        ssize_t length = ::readlinkat(fdFolder.get(), name, target, sizeof target);
        if (length < 9 || std::string_view(target, 9) != "/dev/dri/") return;
        scan.graphics = true;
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
    scan.clients = static_cast<int64_t>(clients.size()) + withoutId;
    return scan;
}

// The executable's path, less the " (deleted)" of one replaced or removed; "" when unreadable.
std::string executableOf(int proc, const std::string& process) {
    auto exe = linkAt(proc, (process + "exe").c_str());
    if (!exe) return "";
    constexpr std::string_view deleted = " (deleted)";
    if (exe->ends_with(deleted)) exe->resize(exe->size() - deleted.size());
    return std::move(*exe);
}

// Half of the descriptors this process may open now, at most 16384: the rest stays for the
// application's files and connections.
size_t boundFromLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur / 2, 16384));
}

}  // namespace

std::vector<ProcessRecord> listProcesses(const fs::path& proc) {
    return ProcessReader(proc, 0).read();
}

ProcessReader::ProcessReader(fs::path proc, std::optional<size_t> descriptorBound)
    : proc_(std::move(proc)),
      self_(static_cast<int32_t>(::getpid())),
      bound_(descriptorBound.value_or(0)),
      boundGiven_(descriptorBound.has_value()) {
    if (!boundGiven_) bound_ = boundFromLimit();
}

ProcessReader::~ProcessReader() {
    release();
}

void ProcessReader::release() {
    for (auto& [pid, known] : known_) forget(known);
    known_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void ProcessReader::close(int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    --held_;
}

void ProcessReader::forget(Known& known) {
    close(known.stat);
    close(known.io);
    close(known.sched);
    close(known.statm);
    close(known.fds);
}

int ProcessReader::keepOrClose(int fd) {
    if (held_ >= bound_ && !boundGiven_ && !limitRaised_) {
        // Once, at need: many more descriptors than the usual soft limit allows are harmless to
        // a program that waits with poll, never select.
        limitRaised_ = true;
        raiseDescriptorLimit();
        bound_ = boundFromLimit();
    }
    if (held_ < bound_) {
        ++held_;
        return fd;
    }
    ::close(fd);
    return -1;
}

std::vector<int> ProcessReader::keptDescriptors() const {
    std::vector<int> kept;
    kept.reserve(held_);
    for (const auto& [pid, known] : known_) {
        for (int fd : {known.stat, known.io, known.sched, known.statm, known.fds}) {
            if (fd >= 0) kept.push_back(fd);
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// The file `name` of the process into `buffer_`: from the descriptor `kept` when there is one
// (a process that ended reads as an error, even when its pid was taken again), else by its
// path, keeping the descriptor while the bound allows.
bool ProcessReader::readKept(const std::string& process, const char* name, int& kept) {
    if (kept >= 0) {
        if (kernelfiles::readOpen(kept, buffer_)) return true;
        close(kept);
    }
    int fd = ::openat(folder_, (process + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    if (!kernelfiles::readOpen(fd, buffer_)) {
        ::close(fd);
        return false;
    }
    kept = keepOrClose(fd);
    return true;
}

// How many descriptors the process has open. A real /proc (Linux 6.2 on) gives it as the size
// of the fd folder, asked through a descriptor kept on the folder, which costs no look through
// it; elsewhere the folder's entries are counted, which still saves reading each one's link.
// -1 when the folder cannot be read.
int64_t ProcessReader::descriptorCount(const std::string& process, Known& known) {
    std::string folder = process + "fd";
    if (sizedFolders_) {
        if (known.fds < 0) {
            int fd = ::openat(folder_, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) known.fds = keepOrClose(fd);
        }
        struct stat status {};
        bool ok =
            known.fds >= 0 ? ::fstat(known.fds, &status) == 0 : ::fstatat(folder_, folder.c_str(), &status, 0) == 0;
        if (ok && status.st_size > 0) return status.st_size;
    }
    Descriptor fdFolder(::openat(folder_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdFolder) return -1;
    int64_t count = 0;
    eachEntry(fdFolder.get(), [&](const char*) { ++count; });
    return count;
}

std::vector<ProcessRecord> ProcessReader::read() {
    std::vector<ProcessRecord> records;
    if (folder_ < 0) {
        folder_ = ::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) return records;
        struct statfs system {};
        sizedFolders_ = ::fstatfs(folder_, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
    } else {
        ::lseek(folder_, 0, SEEK_SET);
    }
    ++readings_;
    pids_.clear();
    eachEntry(folder_, [&](const char* name) {
        auto pid = number(name);
        if (!pid || *pid <= 0 || *pid > INT32_MAX || std::to_string(*pid) != name) return;
        pids_.push_back(static_cast<int32_t>(*pid));
    });
    std::sort(pids_.begin(), pids_.end());
    records.reserve(pids_.size());
    for (int32_t pid : pids_) {
        // Each file is opened by its path below /proc: cheaper than opening the process's folder
        // first and closing it after.
        std::string process = std::to_string(pid) + "/";
        auto [at, isNew] = known_.try_emplace(pid);
        Known& known = at->second;
        bool periodic = (static_cast<uint64_t>(pid) + readings_) % refreshEvery == 0;
        ProcessRecord record;
        record.pid = pid;
        known.reading = readings_;

        // Between the readings that refresh everything, schedstat (a fraction of what the stat
        // line costs) can stand for the rest. A kernel thread is one task that never becomes
        // another program: its processor time is all there is to read. A process of one thread
        // that has not run since the last reading cannot have started a thread, used processor
        // time, read or written, or opened a descriptor: only its memory can have changed (taken
        // back by the kernel), and statm tells that.
        uint64_t runtime = 0;          // read before the rest, so a later change shows next time; 0 none
        bool kept = known.sched >= 0;  // on the process the last reading saw
        if (kept) {
            if (kernelfiles::readOpen(known.sched, buffer_)) runtime = schedRuntime(buffer_).value_or(0);
            if (!runtime) close(known.sched);  // it ended: the stat line tells whether another took its pid
        } else if (known.single && !known.noSched) {
            if (readKept(process, "schedstat", known.sched)) runtime = schedRuntime(buffer_).value_or(0);
            if (!runtime) {
                close(known.sched);
                known.noSched = true;
            }
        }
        if (kept && runtime && !periodic) {
            std::optional<int64_t> resident;
            if (!known.kernelThread && known.runtime == runtime && known.statm >= 0) {
                if (kernelfiles::readOpen(known.statm, buffer_)) resident = statmResident(buffer_);
                if (!resident) close(known.statm);
            }
            if (known.kernelThread || resident) {
                static const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
                record.comm = known.comm;
                record.exe = known.exe;
                record.kernelThread = known.kernelThread;
                record.startTime = known.startTime;
                record.cpuTicks = known.kernelThread ? ticksOf(runtime) : known.cpuTicks;
                record.residentBytes = resident ? static_cast<double>(*resident) * pageSize : 0;
                record.ioBytes = known.ioBytes;
                record.gpuClients = known.gpuClients;
                records.push_back(std::move(record));
                continue;
            }
        }

        int64_t threads = 0;
        if (!readKept(process, "stat", known.stat) || !parseStat(buffer_, record, threads)) {
            forget(known);
            known_.erase(at);
            continue;
        }
        bool fresh = isNew || known.startTime != record.startTime;
        if (fresh && !isNew) {
            // Another process under the same pid: nothing learnt of the last one holds.
            int stat = std::exchange(known.stat, -1);
            forget(known);
            known = Known{};
            known.stat = stat;
            known.reading = readings_;
            runtime = 0;
        }
        bool whole = fresh || periodic;
        known.startTime = record.startTime;
        known.kernelThread = record.kernelThread;
        if (record.kernelThread) {
            // From now on its processor time always comes from schedstat (where the kernel
            // keeps it), so that two readings' figures are of one measure.
            if (!runtime && readKept(process, "schedstat", known.sched)) runtime = schedRuntime(buffer_).value_or(0);
            if (runtime) {
                record.cpuTicks = ticksOf(runtime);
                close(known.stat);
            } else {
                close(known.sched);
            }
        } else {
            // An exec gives the process the new program's name.
            if (whole || known.comm != record.comm) known.exe = executableOf(folder_, process);
            record.exe = known.exe;

            // Counters this user may not read (another user's process, or one that exec'd a
            // program it may not watch) are tried again only with everything else.
            if (known.io >= 0 || whole || !known.ioUnreadable) {
                known.ioUnreadable = !readKept(process, "io", known.io);
                if (!known.ioUnreadable) record.ioBytes = readIo(buffer_);
            }

            if (whole || !known.fdUnreadable) {
                // Counted before the look, so a descriptor opened in between shows next time.
                // In this process's own table what the reader keeps is left out: it changes
                // with every process that comes or goes, and is never a graphics device.
                bool own = sizedFolders_ && pid == self_;
                int64_t descriptors = descriptorCount(process, known);
                if (own && descriptors >= 0) descriptors -= static_cast<int64_t>(held_);
                if (!whole && !known.graphics && descriptors >= 0 && descriptors == known.descriptors) {
                    record.gpuClients = 0;
                } else {
                    auto scan = gpuClientsOf(folder_, process, buffer_, own ? keptDescriptors() : std::vector<int>{});
                    known.fdUnreadable = !scan.opened;
                    known.graphics = scan.graphics;
                    record.gpuClients = scan.clients;
                }
                known.descriptors = descriptors;
            }

            // What the next reading may stand on. The process itself, which reads while it
            // runs, never qualifies.
            known.single = threads == 1 && pid != self_;
            known.runtime = known.single ? runtime : 0;
            if (!known.single) {
                close(known.sched);
                close(known.statm);
            } else if (known.statm < 0 && known.sched >= 0) {
                int fd = ::openat(folder_, (process + "statm").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
                if (fd >= 0) known.statm = keepOrClose(fd);
            }
            known.cpuTicks = record.cpuTicks;
            known.ioBytes = record.ioBytes;
            known.gpuClients = record.gpuClients;
        }
        known.comm = record.comm;
        records.push_back(std::move(record));
    }
    // Processes that ended.
    for (auto at = known_.begin(); at != known_.end();) {
        if (at->second.reading == readings_) {
            ++at;
            continue;
        }
        forget(at->second);
        at = known_.erase(at);
    }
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
