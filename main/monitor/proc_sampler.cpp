/*
 * Turns the process table into rows of applications with their resource use. `refresh` posts
 * `pass` to the worker; `pass` reads the records, names each process, works out its rates against
 * the previous pass and adds it to the row of its display name. The finished list is copied into
 * `apps` on the main thread, where `top` and `topGPU` select from it. The rates depend on
 * `lastSeen_` and the name cache on `names_`, both replaced at the end of a pass, so two passes
 * must not overlap.
 */
#include "main/monitor/proc_sampler.h"

#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>

#include "platform/host/processes.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"

namespace fs = std::filesystem;

namespace {

// The text after the last "/", trailing "/" ignored; the whole text when it has none.
std::string lastComponent(const std::string& path) {
    // For "/usr/bin/" `end` is 7, the "n", and the slash before it is at 4, so the result is the
    // three characters from 5: "bin".
    size_t end = path.find_last_not_of('/');
    // No character other than "/" was found: the text is empty, or it is all slashes and stands
    // for the root.
    if (end == std::string::npos) return path.empty() ? path : "/";
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD, so drawers and the
// assistant always get text.
std::string validText(std::string_view text) {
    std::string valid;
    for (size_t at = 0; at < text.size();) {
        utf8proc_int32_t codepoint;
        auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                     static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        // A negative count marks an invalid sequence. One byte is then replaced and skipped, so
        // decoding picks up again at the next byte: "a", 0xFF, "b" gives "a", U+FFFD, "b".
        valid.append(used > 0 ? text.substr(at, static_cast<size_t>(used)) : std::string_view("\xEF\xBF\xBD"));
        at += used > 0 ? static_cast<size_t>(used) : 1;
    }
    return valid;
}

std::optional<std::string> friendlyName(const std::string& key) {
    const auto& table = ProcSampler::friendly();
    // The key is normalised first, so "python3.11" finds the entry of "python3" and "Xorg" that of
    // "WindowServer".
    auto found = table.find(ProcSampler::lookupName(key));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Negative when the system clock was set back between the two times; callers have to allow for
// that.
double secondsBetween(ProcSampler::Date from, ProcSampler::Date to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The keys are names as `lookupName` returns them, so a new Linux program needs either its own key
// here or an entry in that method's table. Several keys may share one display name, and their
// processes then sum into one row.
const std::map<std::string, std::string>& ProcSampler::friendly() {
    static const std::map<std::string, std::string> table = {
        {"kernel_task", "Sistema (kernel)"},
        {"WindowServer", "Tela e janelas (servidor gráfico)"},
        {"mds", "Indexação de arquivos"},
        {"mds_stores", "Indexação de arquivos"},
        {"mdworker", "Indexação de arquivos"},
        {"mdworker_shared", "Indexação de arquivos"},
        {"backupd", "Time Machine"},
        {"photoanalysisd", "Fotos (análise)"},
        {"cloudd", "iCloud"},
        {"bird", "iCloud Drive"},
        {"softwareupdated", "Atualização do sistema"},
        {"coreaudiod", "Áudio do sistema"},
        {"launchd", "Sistema (serviços)"},
        {"syspolicyd", "Segurança do sistema"},
        {"XprotectService", "Antivírus do sistema"},
        {"fseventsd", "Sistema (arquivos)"},
        {"com.apple.WebKit.WebContent", "Páginas web (Safari/apps)"},
        {"com.apple.WebKit.GPU", "Páginas web (Safari/apps)"},
        {"VTDecoderXPCService", "Vídeo do sistema (decodificador)"},
        {"VTEncoderXPCService", "Vídeo do sistema (codificador)"},
        {"com.apple.appkit.xpc.openAndSavePanelService", "Janela Abrir/Salvar"},
        {"contactsd", "Contatos"},
        {"QuickLookUIService", "Visualização Rápida"},
        {"com.apple.quicklook.ThumbnailsAgent", "Miniaturas (Quick Look)"},
        {"trustd", "Segurança do sistema"},
        {"nsurlsessiond", "Downloads do sistema"},
        {"Dropbox", "Dropbox"},
        {"dbfseventsd", "Dropbox"},
        {"garcon", "Dropbox"},
        {"CCLibrary", "Adobe Creative Cloud"},
        {"Core Sync", "Adobe Creative Cloud"},
        {"python3", "Python (scripts)"},
        {"Python", "Python (scripts)"},
        {"node", "Node.js"},
        {"caffeinate", "Café (não dormir)"},
    };
    return table;
}

std::string ProcSampler::lookupName(const std::string& exe) {
    std::string key = exe;
    size_t dot = key.rfind('.');
    // The suffix must have at least one character and consist of digits alone: "python3.11" is cut
    // at the dot, while "com.apple.WebKit.GPU" and a name ending in "." stay whole.
    if (dot != std::string::npos && dot + 1 < key.size() &&
        std::all_of(key.begin() + static_cast<std::ptrdiff_t>(dot) + 1, key.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        key.resize(dot);
    }
    static const std::map<std::string, std::string> standsFor = {
        {"Xorg", "WindowServer"},
        {"Xwayland", "WindowServer"},
        {"gnome-shell", "WindowServer"},
        {"kwin_wayland", "WindowServer"},
        {"kwin_x11", "WindowServer"},
        {"systemd", "launchd"},
        {"pipewire", "coreaudiod"},
        {"pipewire-pulse", "coreaudiod"},
        {"wireplumber", "coreaudiod"},
        {"pulseaudio", "coreaudiod"},
        {"tracker-miner-fs-3", "mds"},
        {"tracker-extract-3", "mds"},
        {"baloo_file", "mds"},
        {"baloo_file_extractor", "mds"},
        {"packagekitd", "softwareupdated"},
        {"systemd-inhibit", "caffeinate"},  // the transfer worker runs under it
        {"dropbox", "Dropbox"},
    };
    // One step only: the name found is not looked up again, so values must be the final names used
    // by `friendly`.
    if (auto found = standsFor.find(key); found != standsFor.end()) return found->second;
    return key;
}

std::pair<std::string, std::optional<std::string>> ProcSampler::appName(const std::string& comm) {
    std::string exe = lastComponent(comm);
    // The first ".app/" marks the outermost bundle.
    // "/Applications/A.app/Contents/B.app/Contents/MacOS/B" gives the bundle "/Applications/A.app"
    // and the name "A", so helpers count under the application that contains them.
    size_t app = comm.find(".app/");
    if (app != std::string::npos) {
        // A nested bundle counts under the outermost application.
        std::string bundle = comm.substr(0, app) + ".app";
        std::string base = lastComponent(bundle);
        for (size_t at; (at = base.find(".app")) != std::string::npos;) base.erase(at, 4);
        bool system = bundle.starts_with("/System/Library/") ||
                      bundle.find("/PrivateFrameworks/") != std::string::npos ||
                      bundle.find("/CoreServices/") != std::string::npos;
        std::string name;
        if (system) {
            // For a system bundle the executable's entry wins over the bundle's, and the bare
            // bundle name is the last resort.
            name = friendlyName(exe).value_or(friendlyName(base).value_or(base));
        } else {
            name = base;
        }
        // A bundle whose own name is technical takes the executable's display name when there is
        // one. The path is dropped with it, since the row no longer stands for that bundle.
        if (auto entry = friendlyName(exe);
            entry && (name.starts_with("com.apple") || name.find("XPC") != std::string::npos)) {
            return {*entry, std::nullopt};
        }
        return {name, bundle};
    }
    // Catches worker names that start this way but have no entry of their own in the table.
    if (exe.starts_with("mdworker")) return {"Indexação de arquivos", std::nullopt};
    if (auto entry = friendlyName(exe)) return {*entry, std::nullopt};
    return {exe, std::nullopt};
}

ProcSampler::ProcSampler(fs::path proc, std::optional<std::vector<fs::path>> dataFolders)
    : proc_(std::move(proc)), dataFolders_(std::move(dataFolders)), reader_(proc_) {}

void ProcSampler::refresh(std::function<void()> done) {
    // `busy_` is read and written on the main thread alone, so it needs no lock. It stays set
    // until the list is published, not just until the pass ends.
    if (busy_) return;
    busy_ = true;
    // Dropped requests don't reach this count, so it grows by one for each pass posted.
    uint64_t request = ++requests_;
    queue_.post([self = shared_from_this(), done = std::move(done), request] {
        auto list = self->pass();
        platform::onMain([self, list = std::move(list), done, request] {
            self->apps = list;
            self->lastUpdate = platform::clock().now();
            self->busy_ = false;
            // Each publication starts its own idle timer. If another pass was requested meanwhile,
            // the number differs and the release is left to the timer of that later pass.
            platform::after<ProcSampler>(self->keepSeconds, self, [request](ProcSampler& sampler) {
                if (sampler.requests_ != request) return;
                // The release runs on the worker because `reader_` is in use there during a pass.
                // The weak pointer means that a waiting release doesn't keep the sampler alive.
                sampler.queue_.post([weak = sampler.weak_from_this()] {
                    if (auto self = weak.lock()) self->reader_.release();
                });
            });
            if (done) done();
        });
    });
}

std::vector<AppUse> ProcSampler::top(double AppUse::*field, size_t n) const {
    std::vector<AppUse> rows;
    for (const auto& row : apps) {
        // Idle rows are left out, so fewer than `n` may come back: with three rows above 0 and `n`
        // 5, the result has three.
        if (row.*field > 0) rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [field](const AppUse& a, const AppUse& b) { return a.*field > b.*field; });
    if (rows.size() > n) rows.resize(n);
    return rows;
}

std::vector<AppUse> ProcSampler::topGPU(size_t n) const {
    std::vector<AppUse> rows;
    for (const auto& row : apps) {
        if (row.gpuClients > 0) rows.push_back(row);
    }
    // The stable sort keeps rows with equal client counts in the order of `apps`, so ties don't
    // swap places between two calls on the same list.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AppUse& a, const AppUse& b) { return a.gpuClients > b.gpuClients; });
    if (rows.size() > n) rows.resize(n);
    return rows;
}

ProcSampler::Naming ProcSampler::nameProcess(int32_t pid, uint64_t startTime, const std::string& comm,
                                             const std::vector<fs::path>& folders) {
    Naming naming{startTime, comm, "", std::nullopt};
    // An application the desktop launched stands for the bundle: all of its unit's processes sum
    // under its entry, unless the program has a name of its own in the table.
    if (!friendlyName(lastComponent(comm))) {
        if (auto id = platform::desktopIdOfUnit(platform::processUnit(proc_, pid))) {
            if (auto entry = platform::findDesktopEntry(*id, folders)) {
                naming.name = validText(entry->name);
                naming.path = validText(entry->path.string());
                return naming;
            }
        }
    }
    // Reached when the table knows the program, when the process has no desktop unit, or when no
    // entry is found for the unit's id.
    auto [name, path] = appName(comm);
    naming.name = validText(name);
    if (path) naming.path = validText(*path);
    return naming;
}

std::vector<AppUse> ProcSampler::pass() {
    auto records = reader_.read();
    // One time for the whole pass, taken after the read, so all records share the same interval
    // end.
    Date now = platform::clock().now();
    // Read only for a process seen for the first time: most passes have none.
    std::optional<std::optional<double>> uptimeRead;
    auto uptime = [&] {
        // The outer optional says whether the read was tried, the inner one whether it worked. A
        // failed read is therefore remembered too and not repeated for every new process.
        if (!uptimeRead) uptimeRead = platform::uptimeSeconds(proc_);
        return *uptimeRead;
    };
    double ticksPerSecond = platform::clockTicksPerSecond();
    std::vector<fs::path> folders = dataFolders_ ? *dataFolders_ : platform::dataFolders();

    std::vector<AppUse> rows;
    std::unordered_map<std::string, size_t> rowOf;
    std::map<int32_t, Seen> seen;
    std::map<int32_t, Naming> names;
    for (const auto& record : records) {
        // The command the naming reads: the executable's path, else the kernel's short name.
        std::string comm = record.kernelThread ? "kernel_task" : (record.exe.empty() ? record.comm : record.exe);
        auto cached = names_.find(record.pid);
        // The start time tells a reused pid from the old process, and the command catches a
        // process that replaced its program and kept both.
        Naming naming =
            cached != names_.end() && cached->second.startTime == record.startTime && cached->second.comm == comm
                ? cached->second
                : nameProcess(record.pid, record.startTime, comm, folders);

        auto previous = lastSeen_.find(record.pid);
        bool known = previous != lastSeen_.end() && previous->second.startTime == record.startTime;
        double seconds = known ? secondsBetween(previous->second.at, now) : 0;
        // Processor: the share of one core since the previous pass, as top shows it; for a
        // process seen for the first time, its average over its life, as ps prints it.
        double cpu = 0;
        if (known) {
            // An interval of 0 or less, or a counter that went down, leaves 0. At 100 ticks per
            // second, 50 more ticks over 2 s are 0.5 s of work, or 25 percent.
            if (seconds > 0 && record.cpuTicks >= previous->second.cpuTicks) {
                cpu = double(record.cpuTicks - previous->second.cpuTicks) / ticksPerSecond / seconds * 100;
            }
        } else if (auto sinceBoot = uptime()) {
            // With 1000 s of uptime, a start at tick 90,000 and 100 ticks per second, the life is
            // 100 s; 500 ticks used are 5 s, or 5 percent.
            double life = *sinceBoot - double(record.startTime) / ticksPerSecond;
            if (life > 0) cpu = double(record.cpuTicks) / ticksPerSecond / life * 100;
        }
        // Disk: bytes per second since the previous pass, over at least half a second; a new
        // process, or one whose counter went down, reads 0.
        double disk = 0;
        if (record.ioBytes && known && previous->second.ioBytes && *record.ioBytes >= *previous->second.ioBytes) {
            // The floor keeps two close passes from inflating the rate: 1,000,000 bytes in 0.1 s
            // reads as 2,000,000 per second, not 10,000,000.
            disk = double(*record.ioBytes - *previous->second.ioBytes) / std::max(seconds, 0.5);
        }
        seen[record.pid] = Seen{record.startTime, record.cpuTicks, record.ioBytes, now};

        // The value offered is the index the new row will get. Indexes are stored rather than
        // pointers because `rows` may move its elements as it grows. The row keeps the path of the
        // first process that opened it.
        auto [at, added] = rowOf.try_emplace(naming.name, rows.size());
        if (added) {
            rows.push_back(AppUse{naming.name, naming.path, cpu, record.residentBytes, disk, record.gpuClients});
        } else {
            AppUse& row = rows[at->second];
            row.cpu += cpu;
            row.mem += record.residentBytes;
            row.disk += disk;
            row.gpuClients += record.gpuClients;
        }
        names[record.pid] = std::move(naming);
    }
    // Only processes seen in this pass are carried over, so entries of ended ones disappear and
    // the maps don't grow without limit.
    lastSeen_ = std::move(seen);
    names_ = std::move(names);
    return rows;
}
