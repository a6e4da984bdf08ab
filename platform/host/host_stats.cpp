/*
 * Samples processor, memory, graphics and volume figures, mostly by parsing the text files the
 * kernel exposes under the `proc` and `sys` roots passed in. Line-based files go through one
 * visitor that can stop early, and both graphics functions start from the same sorted list of
 * cards. Nothing is kept between calls, so counters come back as raw running totals. A source that
 * cannot be read gives nullopt, an empty text or a fallback, depending on the function.
 */
#include "platform/host/host_stats.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/host/kernel_files.h"

namespace platform {

namespace fs = std::filesystem;
using kernelfiles::number;
using kernelfiles::readNumber;
using kernelfiles::trimmed;

namespace {

// The blank-separated unsigned numbers at the start of `line`.
std::vector<uint64_t> numbersOf(std::string_view line) {
    std::vector<uint64_t> values;
    const char* at = line.data();
    const char* end = line.data() + line.size();
    while (at < end) {
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        uint64_t value = 0;
        // from_chars skips no blanks itself, hence the loop before it. Text that is no number, or
        // one too large for 64 bits, ends the list and keeps what came before.
        auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc()) break;
        values.push_back(value);
        at = next;
    }
    return values;
}

// Each line of `text`, without its line end.
template <class Visit>
void eachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The visitor returns true to go on and false to stop. A line end at the close of the text
        // produces no extra empty line.
        if (!visit(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// The result is flat, four values per processor in the order user, system, idle, nice. Groups
// follow the lines of the file, so a group's position need not equal the N of "cpuN".
std::optional<std::vector<uint32_t>> processorTicks(const fs::path& proc) {
    auto content = kernelfiles::read(proc / "stat");
    if (!content) return std::nullopt;
    std::vector<uint32_t> ticks;
    eachLine(*content, [&](std::string_view line) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; the summary
        // line "cpu " has no number and is not a processor.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') return true;
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return true;
        // Parsing starts at the blank, so the digits of "cpu12" are not taken for a counter.
        auto values = numbersOf(line.substr(blank));
        // Missing trailing columns count as zero, which keeps the eight reads below in bounds.
        // Guest columns are left out because Linux already includes guest time in user and nice.
        values.resize(std::max<size_t>(values.size(), 8), 0);
        uint64_t user = values[0], nice = values[1], system = values[2], idle = values[3], iowait = values[4],
                 irq = values[5], softirq = values[6], steal = values[7];
        // The casts keep the low 32 bits, so counters wrap. An unsigned 32-bit difference of two
        // samples survives one wrap: from 4294967290 to 4 is 10.
        ticks.push_back(static_cast<uint32_t>(user));
        ticks.push_back(static_cast<uint32_t>(system + irq + softirq + steal));
        ticks.push_back(static_cast<uint32_t>(idle + iowait));
        ticks.push_back(static_cast<uint32_t>(nice));
        return true;
    });
    if (ticks.empty()) return std::nullopt;
    return ticks;
}

std::optional<MemoryFigures> memoryFigures(const fs::path& proc) {
    auto content = kernelfiles::read(proc / "meminfo");
    if (!content) return std::nullopt;
    std::optional<double> total, available, swapTotal, swapFree;
    eachLine(*content, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        std::string_view key = line.substr(0, colon);
        auto value = number(line.substr(colon + 1));
        if (!value) return true;
        double bytes = static_cast<double>(*value) * 1024;  // the file counts in kB
        if (key == "MemTotal") total = bytes;
        if (key == "MemAvailable") available = bytes;
        if (key == "SwapTotal") swapTotal = bytes;
        if (key == "SwapFree") swapFree = bytes;
        return true;
    });
    // All four keys are required. A swap size of 0 is a value like any other and passes, since
    // only absence is tested.
    if (!total || !available || !swapTotal || !swapFree) return std::nullopt;
    return MemoryFigures{*total, *available, *swapTotal, *swapFree};
}

int onlineProcessors(const fs::path& sys) {
    // A list of ranges: "0-7", "0,2-5,7".
    if (auto content = kernelfiles::read(sys / "devices/system/cpu/online")) {
        std::string_view list = trimmed(*content);
        int count = 0;
        bool valid = !list.empty();
        while (valid && !list.empty()) {
            size_t comma = list.find(',');
            std::string_view range = list.substr(0, comma);
            size_t dash = range.find('-');
            auto first = number(range.substr(0, dash));
            // A single number is a range whose two ends are equal.
            auto last = dash == std::string_view::npos ? first : number(range.substr(dash + 1));
            // One malformed item rejects the whole list instead of returning a partial count; the
            // sysconf figure below is used then.
            if (!first || !last || *last < *first) {
                valid = false;
                break;
            }
            // Both ends belong to the range: "0,2-5,7" adds 1, 4 and 1 for a count of 6.
            count += static_cast<int>(*last - *first + 1);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        if (valid && count > 0) return count;
    }
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf reports failure as -1, so the result never falls below 1.
    return count > 0 ? static_cast<int>(count) : 1;
}

std::string processorModel(const fs::path& proc) {
    auto content = kernelfiles::read(proc / "cpuinfo");
    if (!content) return "";
    std::string model;
    eachLine(*content, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") return true;
        model = std::string(trimmed(line.substr(colon + 1)));
        // Stops at the first match, so the model comes from the first processor that names one.
        return false;
    });
    return model;
}

bool appleMachine(const fs::path& sys) {
    // NUL-separated names, most specific first: "apple,j293\0apple,t8103\0apple,arm-platform".
    auto content = kernelfiles::read(sys / "firmware/devicetree/base/compatible");
    if (!content) return false;
    std::string_view names = *content;
    while (!names.empty()) {
        size_t end = names.find('\0');
        // The comma is part of the prefix, so only the vendor field counts, and a match in any
        // entry is enough.
        if (names.substr(0, end).starts_with("apple,")) return true;
        if (end == std::string_view::npos) break;
        names.remove_prefix(end + 1);
    }
    return false;
}

std::string machineName() {
    utsname names{};
    if (::uname(&names) != 0) return "";
    return names.machine;
}

namespace {

// drm card<N> folders that stand for a device, in card order; none when drm is unreadable.
std::optional<std::vector<fs::path>> graphicsCards(const fs::path& sys) {
    fs::path drm = sys / "class/drm";
    DIR* folder = ::opendir(drm.c_str());
    if (!folder) {
        // A missing class folder means there are no cards, which is an answer; any other error
        // means the answer is unknown.
        if (errno == ENOENT) return std::vector<fs::path>{};
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, fs::path>> cards;
    while (dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        // "card0" is a card; "card0-DP-1" is one of its connectors.
        if (!name.starts_with("card") || name.size() == 4) continue;
        std::string_view digits = name.substr(4);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code error;
        if (!fs::is_directory(drm / name / "device", error)) continue;
        // The joined path copies the name, which matters because `entry` may be overwritten by the
        // next readdir.
        cards.emplace_back(*number(digits), drm / name);
    }
    ::closedir(folder);
    // Pairs compare by number first, so card2 comes before card10, whatever order the folder was
    // read in.
    std::sort(cards.begin(), cards.end());
    std::vector<fs::path> paths;
    for (auto& card : cards) paths.push_back(std::move(card.second));
    return paths;
}

// The card's first hardware-monitor folder, if any.
std::optional<fs::path> hardwareMonitor(const fs::path& device) {
    std::error_code error;
    std::vector<fs::path> monitors;
    // With the error_code overloads a missing or unreadable folder ends the loop instead of
    // throwing.
    for (fs::directory_iterator it(device / "hwmon", error), end; !error && it != end; it.increment(error)) {
        monitors.push_back(it->path());
    }
    if (monitors.empty()) return std::nullopt;
    // Folder order is not defined, so sorting makes the choice repeatable. This is text order:
    // hwmon10 comes before hwmon2.
    std::sort(monitors.begin(), monitors.end());
    return monitors.front();
}

}  // namespace

std::optional<std::vector<Accelerator>> accelerators(const fs::path& sys) {
    auto cards = graphicsCards(sys);
    if (!cards) return std::nullopt;
    std::vector<Accelerator> list;
    for (const auto& card : *cards) {
        fs::path device = card / "device";
        // Reading a runtime-suspended card's figures would wake it on every sample.
        if (kernelfiles::readWord(device / "power/runtime_status") == "suspended") continue;
        // Only figures that could be read get a key, so an absent key means unknown, not zero.
        Accelerator figures;
        if (auto busy = readNumber(device / "gpu_busy_percent")) figures["Device Utilization %"] = double(*busy);
        if (auto monitor = hardwareMonitor(device)) {
            if (auto temperature = readNumber(*monitor / "temp1_input")) {
                // hwmon counts in thousandths of a degree: 45000 becomes 45.
                figures["Temperature(C)"] = double(*temperature) / 1000;
            }
            if (auto pwm = readNumber(*monitor / "pwm1")) {
                // Without a stated maximum the usual hwmon scale of 0 to 255 applies, so 128 is
                // about 50 percent. The check below keeps a maximum of 0 from dividing.
                auto maximum = readNumber(*monitor / "pwm1_max").value_or(255);
                if (maximum > 0) figures["Fan Speed(%)"] = double(*pwm) * 100 / double(maximum);
            }
            // The average is preferred and the momentary reading stands in for it. Both are in
            // microwatts: 35000000 becomes 35.
            auto power = readNumber(*monitor / "power1_average");
            if (!power) power = readNumber(*monitor / "power1_input");
            if (power) figures["Total Power(W)"] = double(*power) / 1e6;
        }
        auto used = readNumber(device / "mem_info_vram_used");
        if (used) figures["inUseVidMemoryBytes"] = double(*used);
        if (auto total = readNumber(device / "mem_info_vram_total"); total && used) {
            figures["vramFreeBytes"] = double(*total - *used);
        }
        // A card without any figures still gets an entry, while suspended ones were skipped, so
        // list positions are not card numbers.
        list.push_back(std::move(figures));
    }
    return list;
}

namespace {

// "0x1002\n" as the id list writes it: "1002".
std::string pciId(const fs::path& file) {
    auto word = kernelfiles::readWord(file);
    if (!word) return "";
    std::string id = *word;
    if (id.starts_with("0x") || id.starts_with("0X")) id.erase(0, 2);
    // The search compares case-sensitively with lower-case ids. The unsigned parameter matters
    // because tolower is undefined for negative values other than EOF.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    return id;
}

}  // namespace

std::string graphicsModel(const fs::path& sys, const fs::path& pciIds) {
    auto cards = graphicsCards(sys);
    if (!cards || cards->empty()) return "";
    // Only the lowest-numbered card is looked up.
    fs::path device = cards->front() / "device";
    std::string vendor = pciId(device / "vendor"), model = pciId(device / "device");
    if (vendor.empty() || model.empty()) return "";
    // Vendors start a line ("1002  Advanced Micro Devices"), their devices follow one tab in
    // ("\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"), subsystems two tabs in.
    std::ifstream list(pciIds);
    bool inVendor = false;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            // The next unindented line closes the vendor's block, so a device id listed under
            // another vendor cannot match.
            if (inVendor) return "";
            // Including the two blanks makes the whole id match, not just its beginning.
            inVendor = line.starts_with(vendor + "  ");
            continue;
        }
        if (!inVendor || line.size() < 2 || line[1] == '\t') continue;
        if (!std::string_view(line).substr(1).starts_with(model + "  ")) continue;
        // Skips the tab, the id and two blanks, seven characters for "\t73bf  Navi 21".
        std::string name(trimmed(std::string_view(line).substr(1 + model.size() + 2)));
        size_t open = name.find('['), close = name.rfind(']');
        // Prefers the bracketed product name: "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]" gives
        // the part from "Radeon" to the last "XT". Empty brackets leave the full name.
        if (open != std::string::npos && close != std::string::npos && close > open + 1) {
            return name.substr(open + 1, close - open - 1);
        }
        return name;
    }
    return "";
}

std::optional<VolumeSpace> volumeSpace(const fs::path& path) {
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) return std::nullopt;
    // Block counts are in units of f_frsize, not f_bsize. Multiplying as double avoids integer
    // overflow.
    double unit = static_cast<double>(figures.f_frsize);
    // f_bavail leaves out blocks reserved for privileged users, so available space can be less
    // than what is free.
    return VolumeSpace{static_cast<double>(figures.f_bavail) * unit, static_cast<double>(figures.f_blocks) * unit};
}

}  // namespace platform
