// Verification by size, the published list of complete top folders, and the final report.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "platform/fs/fs.h"
#include "platform/fs/json_text.h"
#include "platform/notify/notification.h"
#include "platform/task/task.h"
#include "transfer/copy_queue.h"
#include "transfer/file_walk.h"
#include "transfer/job.h"

namespace {


// Compares source and destination by size, keeps the published list of complete top folders, and
// writes the closing report. verify fills one size map per side under the same NFC keys and sorts
// the differences into lists. finalReport runs it over the whole tree, reopens verified parts that
// now fall short, and refreshes the folder tallies before it reads the results for the text. The
// single-part updateTopsDone only re-tallies folders that the list form has already entered in
// tops_, so the list form has to come first.
int64_t sum(const std::unordered_map<std::string, int64_t>& sizes) {
    int64_t total = 0;
    for (const auto& [path, size] : sizes) total += size;
    return total;
}

// The part that holds a file, from its path below the source root.
std::string partOf(const std::string& below) {
    // Must give the same names as buildParts: "a.txt" belongs to the root's loose files, "x/a.txt"
    // to "x/(arquivos soltos)", and "x/y/z/a.txt" to "x/y".
    size_t first = below.find('/');
    if (first == std::string::npos) return "(arquivos soltos na raiz)";
    size_t second = below.find('/', first + 1);
    if (second == std::string::npos) return below.substr(0, first) + "/(arquivos soltos)";
    return below.substr(0, second);
}

}  // namespace

void Job::inParallel(size_t count, const std::function<void(size_t)>& work) {
    // Items may run at the same time and in any order, so each one must write only to places no
    // other item touches.
    if (helpers_) {
        helpers_->share(count, work);
    } else {
        for (size_t i = 0; i < count; ++i) work(i);
    }
}

Verification Job::verify(const std::vector<std::string>& files, const std::string& dstRoot, bool recursive) {
    // The lstat calls are what takes the time, and each one stands alone: they are spread
    // over the idle copy threads in slices, and the results gathered in list order.
    constexpr size_t slice = 64;
    // Rounds up, so 130 files make 3 slices and an empty list makes none.
    auto slices = [](size_t count) { return (count + slice - 1) / slice; };
    Verification v;
    // Sized before the threads start, so each index is written by one item only and needs no lock.
    std::vector<std::string> keys(files.size());
    std::vector<std::optional<int64_t>> sizes(files.size());
    struct Entry {
        std::string full;
        size_t name;  // where the last component starts
        unsigned char type;
    };
    std::vector<Entry> entries;
    // First the destination's listing, beside the source sizes.
    inParallel(1 + slices(files.size()), [&](size_t item) {
        // Item 0 is the listing and the only one that appends to entries; items from 1 on are
        // slices of the source files.
        if (item == 0) {
            // With no destination folder, entries stays empty and each source file of known size
            // ends up in missing.
            if (!isDir(dstRoot)) return;
            walkFolder(dstRoot, recursive, [&](const std::string& entry, unsigned char type) {
                if (type == DT_DIR || SKIP.count(lastComponent(entry))) return;
                std::string full = dstRoot + "/" + entry;
                entries.push_back({full, full.size() - lastComponent(entry).size(), type});
            });
            return;
        }
        // Item 1 covers files 0 to 63, item 2 covers 64 to 127, and the last one stops at the end
        // of the list.
        for (size_t i = (item - 1) * slice; i < std::min(files.size(), item * slice); ++i) {
            keys[i] = rel(files[i]);
            sizes[i] = sourceSize(files[i]);
        }
    });
    v.src.reserve(files.size());
    // Filling the map is left to this one thread, because inserting into it from several would
    // need a lock. A file without a size, such as a cloud-only one with no recorded copy, goes to
    // pending and not into src.
    for (size_t i = 0; i < files.size(); ++i) {
        if (sizes[i]) {
            v.src[keys[i]] = *sizes[i];
        } else {
            v.pending.push_back(keys[i]);
        }
    }
    std::vector<std::string> dstKeys(entries.size());
    std::vector<std::optional<int64_t>> dstSizes(entries.size());
    inParallel(slices(entries.size()), [&](size_t item) {
        for (size_t i = item * slice; i < std::min(entries.size(), (item + 1) * slice); ++i) {
            const Entry& entry = entries[i];
            // A plain file needs no further call. For other types isDir follows links, so a link
            // to a folder is dropped as well; its size stays empty and the gathering loop passes
            // over it.
            if (entry.type != DT_REG && isDir(entry.full)) continue;
            // Cut at a.dst and not at dstRoot, so the key matches rel even when one part is
            // verified: with a.dst "/d" and dstRoot "/d/x", the file "/d/x/y" becomes "x/y".
            std::string key = nfc(entry.full.size() > a.dst.size() ? entry.full.substr(a.dst.size() + 1) : std::string());
            // Partial files and the desktop's "._" companions are ours to ignore, unless
            // the source itself has a file of that name.
            std::string_view name = std::string_view(entry.full).substr(entry.name);
            // This lookup is why the destination is sized in a second pass: v.src must be
            // complete, and must not change while several threads read it.
            if ((name.starts_with("._") || name.ends_with(".part")) && !v.src.count(key)) continue;
            dstSizes[i] = fileSize(entry.full);
            dstKeys[i] = std::move(key);
        }
    });
    v.dst.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (dstSizes[i]) v.dst[dstKeys[i]] = *dstSizes[i];
    }
    for (const auto& [key, size] : v.src) {
        auto found = v.dst.find(key);
        if (found == v.dst.end()) {
            v.missing.push_back(key);
        } else if (found->second != size) {
            v.diff.push_back(key);
        }
    }
    for (const auto& [key, size] : v.dst) {
        // A pending file is not in src, so if the destination holds it, it is listed here too.
        if (!v.src.count(key)) v.extra.push_back(key);
    }
    // The maps have no order of their own; sorting makes the lists come out the same way each
    // time. pending already follows the order of files.
    std::sort(v.missing.begin(), v.missing.end());
    std::sort(v.diff.begin(), v.diff.end());
    std::sort(v.extra.begin(), v.extra.end());
    return v;
}

namespace {

// The view points into name, so it must not outlive it. A name without a slash is returned whole.
std::string_view topOf(const std::string& name) { return std::string_view(name).substr(0, name.find('/')); }

bool verifiedIn(const json& results, const std::string& key) {
    auto result = results.find(key);
    // A missing or malformed result counts as not verified.
    if (result == results.end() || !result->is_object()) return false;
    auto status = result->find("status");
    return status != result->end() && status->is_string() && *status->get_ptr<const std::string*>() == "conferida";
}

}  // namespace

// A top folder is whole when every part of it in the list is verified; its bytes are those
// of every stored result below it, whether or not the list still has that part.
void Job::tallyTop(const std::string& top, TopTally& tally) const {
    const json& results = parts();
    tally.whole = std::all_of(tally.keys.begin(), tally.keys.end(), [&](const auto& key) { return verifiedIn(results, key); });
    tally.bytes = 0;
    // An incomplete folder keeps 0 bytes, which publishTops never adds up.
    if (!tally.whole) return;
    const auto& stored = results.get_ref<const json::object_t&>();
    const std::string key = partKey(top);
    auto add = [&](const json& result) {
        if (!result.is_object()) return;
        auto size = result.find("bytes");
        if (size != result.end() && size->is_number()) tally.bytes += size->get<double>();
    };
    if (auto exact = stored.find(key); exact != stored.end()) add(exact->second);
    // The slash keeps a folder "foto" from counting the results of "fotos/2020".
    const std::string below = key + "/";
    // The stored object is ordered by key, so all keys with this prefix stand together and the
    // walk can stop at the first one without it.
    for (auto entry = stored.lower_bound(below); entry != stored.end() && entry->first.starts_with(below); ++entry) {
        add(entry->second);
    }
}

void Job::publishTops() {
    json paths = json::array();
    double bytes = 0;
    for (const auto& top : topOrder_) {
        const TopTally& tally = tops_.at(top);
        if (!tally.whole) continue;
        paths.push_back(platform::jsonText(a.src + "/" + top));
        bytes += tally.bytes;
    }
    // Rounded to one decimal: 1,260,000,000 bytes become 12.6, then 13, then 1.3.
    double gigabytes = std::round(bytes / 1e9 * 10) / 10;
    // Both values change under one lock, so a reader that takes it never sees the list of one
    // state with the size of another.
    sync([&] {
        st["tops_done"] = std::move(paths);
        st["tops_done_gb"] = gigabytes;
    });
}

void Job::updateTopsDone(const std::vector<Part>& list) {
    tops_.clear();
    topOrder_.clear();
    for (const auto& part : list) {
        // The root's loose files belong to no top folder.
        if (part.name.starts_with("(")) continue;
        std::string top(topOf(part.name));
        auto [entry, added] = tops_.try_emplace(top);
        // "x/(arquivos soltos)" and "x/y" share one tally with two keys, and "x" enters the order
        // once.
        if (added) topOrder_.push_back(top);
        entry->second.keys.push_back(partKey(part.name));
    }
    sortText(topOrder_);
    for (auto& [top, tally] : tops_) tallyTop(top, tally);
    publishTops();
}

void Job::updateTopsDone(const Part& changed) {
    auto found = tops_.find(std::string(topOf(changed.name)));
    // Only the changed part's folder is counted again; the other tallies still hold from earlier
    // calls.
    if (found != tops_.end() && !changed.name.starts_with("(")) tallyTop(found->first, found->second);
    publishTops();
}

std::string Job::reportColumn(const std::string& name) {
    constexpr size_t width = 60;
    std::string column;
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        unsigned char lead = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length of the UTF-8 sequence. A byte that cannot lead one counts
        // as a single character, so the loop still moves on.
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut off by the end of the name is taken byte by byte.
        if (i + length > name.size()) length = 1;
        size_t needed = length == 4 ? 2 : 1;  // beyond the first plane a character takes two UTF-16 units
        // A character that would not fit whole ends the column: with 59 units used, one that needs
        // two is left out and a blank fills the place. units thus never passes width, and the
        // subtraction below cannot wrap.
        if (units + needed > width) break;
        column.append(name, i, length);
        units += needed;
        i += length;
    }
    column.append(width - units, ' ');
    return column;
}

void Job::finalReport() {
    sync([&] {
        st["state"] = "conferindo";
        st["message"] = "Conferência geral…";
    });
    auto files = listFiles(a.src, true);
    Verification v = verify(files, a.dst, true);
    const int64_t known = sum(v.src);
    const int64_t held = sum(v.dst);

    // A part verified clean earlier but short now must be redone by the next run, or
    // "redo what is pending" could never repair it.
    std::unordered_map<std::string, std::string> below;
    if (!v.missing.empty() || !v.diff.empty() || !v.pending.empty()) {
        // Leads from the NFC key back to the path's own bytes, from which buildParts made the part
        // names. It is built only when there is something to look up.
        for (const auto& path : files) below[rel(path)] = path.substr(std::min(path.size(), a.src.size() + 1));
    }
    bool reopened = false;
    for (const auto* list : {&v.missing, &v.diff, &v.pending}) {
        for (const auto& key : *list) {
            std::string name = partOf(below[key]);
            // Several bad files in one part reopen it once, since after the first its status is no
            // longer "conferida".
            if (partStatus(name) != "conferida") continue;
            sync([&] { state["parts"][partKey(name)]["status"] = "com problemas"; });
            reopened = true;
        }
    }
    if (reopened) {
        // Several parts may have changed, so the full forms of both calls are needed, not the ones
        // for a single part.
        saveState();
        updateTopsDone(buildParts());
    }

    std::vector<std::string> lines;
    lines.push_back("CONFERÊNCIA GERAL — " + a.name + " — " + localTime("%Y-%m-%d %H:%M"));
    lines.push_back("Origem:  " + a.src);
    lines.push_back("Destino: " + a.dst);
    if (a.totalBytes > 0) {
        lines.push_back(format("Tamanho informado pela nuvem: %lld bytes (%.1f GB)",
                               static_cast<long long>(a.totalBytes), a.totalBytes / 1e9));
    }
    lines.push_back(format("Arquivos na origem: %zu  |  conferidos com tamanho conhecido: %zu (%lld bytes = %.1f GB)",
                           files.size(), v.src.size(), static_cast<long long>(known), known / 1e9));
    lines.push_back("Ainda não baixados (só na nuvem, sem cópia registrada): " + std::to_string(v.pending.size()));
    lines.push_back(
        format("No destino: %zu arquivos (%lld bytes = %.1f GB)", v.dst.size(), static_cast<long long>(held), held / 1e9));
    lines.push_back("Faltando no destino: " + std::to_string(v.missing.size()) +
                    "  |  Tamanho diferente: " + std::to_string(v.diff.size()) +
                    "  |  Sobrando no destino: " + std::to_string(v.extra.size()));
    if (a.totalBytes > 0) {
        // Positive when the cloud reports more than was found; pending files are not in known and
        // so widen the gap.
        lines.push_back("Diferença para o tamanho da nuvem: " + std::to_string(a.totalBytes - known) + " bytes");
    }
    lines.push_back("");
    lines.push_back("Partes:");
    // A copy taken under the lock, so the lines below can read it without holding the lock.
    json results = sync([&] { return parts(); });
    std::vector<std::string> names;
    for (const auto& [name, result] : results.items()) names.push_back(name);
    sortText(names);
    for (const auto& name : names) {
        const json& result = results[name];
        std::string status =
            result.is_object() && result.contains("status") && result["status"].is_string() ? result["status"].get<std::string>() : "";
        lines.push_back("  " + reportColumn(name) + " " + status);
    }
    for (const auto& [title, list] : {std::pair{"Faltando", &v.missing}, std::pair{"Tamanho diferente", &v.diff},
                                      std::pair{"Não baixados", &v.pending}}) {
        if (list->empty()) continue;
        lines.push_back("");
        lines.push_back(std::string(title) + " (até 100):");
        for (size_t i = 0; i < std::min<size_t>(list->size(), 100); ++i) lines.push_back("  " + (*list)[i]);
    }
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    // A report that cannot be written does not stop the ending: the same text still goes to the
    // log, and status and notification follow.
    try {
        platform::atomicWrite(reportf, joined + "\n");
    } catch (const std::exception&) {
    }
    log("=== fim ===\n" + joined);

    // Files found only in the destination are reported but do not count as a problem.
    bool problems = !v.missing.empty() || !v.diff.empty() || !v.pending.empty();
    sync([&] {
        st["state"] = problems ? "concluido_com_problemas" : "concluido";
        st["message"] = format("%zu arquivos · %.1f GB conferidos", v.src.size(), known / 1e9);
    });
    // Written after the final state is set, so that the status file carries the outcome.
    writeStatus();
    if (problems) {
        notify("Cópia terminou com pendências", std::to_string(v.missing.size()) + " faltando, " +
                                                    std::to_string(v.diff.size()) + " diferentes, " +
                                                    std::to_string(v.pending.size()) + " não baixados. Veja o relatório.");
    } else {
        notify("Cópia concluída ✓", format("%s: %zu arquivos, %.1f GB, tudo conferido.", a.name.c_str(), v.src.size(),
                                           known / 1e9));
    }
    // The notification travels on its own thread and the process ends after this: give it
    // up to a second to get out, and no longer than it takes.
    platform::waitForNotifications(std::chrono::seconds(1));
}
