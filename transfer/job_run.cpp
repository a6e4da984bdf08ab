// The run: counters rebuilt from earlier runs, then every part copied, verified and stored
// in order, and the final report.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "platform/fs/json_text.h"
#include "transfer/copy_queue.h"
#include "transfer/job.h"

namespace {

int64_t integerAt(const json& status, const char* key) {
    auto found = status.find(key);
    return found != status.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

json firstOf(const std::vector<std::string>& list) {
    json texts = json::array();
    for (size_t i = 0; i < std::min<size_t>(list.size(), 200); ++i) texts.push_back(platform::jsonText(list[i]));
    return texts;
}

}  // namespace

void Job::run() {
    startStatusThread();
    log("=== inicio: " + a.src + " -> " + a.dst + " ===");
    const std::vector<Part> list = buildParts();
    updateTopsDone(list);
    const auto all = listFiles(a.src, true);
    sync([&] {
        int64_t verified = 0;
        for (const auto& part : list) verified += partStatus(part.name) == "conferida";
        int64_t filesDone = 0;
        int64_t bytesDone = 0;
        for (const auto& path : all) {
            auto found = done.find(rel(path));
            if (found == done.end()) continue;
            ++filesDone;
            bytesDone += found->second;
        }
        st["parts_total"] = list.size();
        st["parts_done"] = verified;
        st["files_total"] = all.size();
        st["files_done"] = filesDone;
        st["bytes_done"] = bytesDone;
    });
    waitResources();
    std::error_code ignored;
    std::filesystem::create_directories(a.dst, ignored);
    sync([&] { st["state"] = "copiando"; });

    // The parts are verified, stored and reported strictly one after another, each only
    // once all of its copies have finished; the copies of the next parts may start while
    // an earlier part is still being copied or verified. Every create and rename in a
    // folder waits for that folder's lock, so threads crowded into one part's folder copy
    // no faster than one thread; spread over several parts they do.
    const size_t threads = static_cast<size_t>(std::max<int64_t>(a.workers, 1));
    CopyQueue queue(threads);
    helpers_ = &queue;
    struct Started {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, std::string>> failures;  // under `lock`
        CopyQueue::Ticket copies = 0;
    };
    std::map<size_t, Started> started;  // by part position; only the main thread adds or removes
    size_t nextToStart = 1;
    // The files already counted in "files_done": the done list as this run found it, and
    // what this run confirms. Taken only once a part is copied: a run over verified parts
    // needs none of it.
    std::unordered_set<std::string> counted;
    bool countedTaken = false;
    auto startAhead = [&](size_t current) {
        // The current part and up to one more per thread; a few are enough to keep the
        // threads in different folders, and a huge --workers must not list the whole tree.
        while (started.size() < std::min<size_t>(threads, 16) + 1 && nextToStart <= list.size()) {
            size_t k = nextToStart++;
            if (k < current || partStatus(list[k - 1].name) == "conferida") continue;
            if (!countedTaken) {
                sync([&] {
                    counted.reserve(done.size());
                    for (const auto& [path, size] : done) counted.insert(path);
                });
                countedTaken = true;
            }
            Started& part = started[k];
            part.files = listFiles(list[k - 1].path, list[k - 1].recursive);
            part.copies = queue.submit(part.files.size(), [this, &part, &counted](size_t i) {
                const std::string& path = part.files[i];
                CopyResult result = copyOne(path);
                std::string key = rel(path);
                lock.lock();
                if (result.ok) {
                    if (counted.insert(key).second) {
                        st["files_done"] = integerAt(st, "files_done") + 1;
                        st["bytes_done"] = integerAt(st, "bytes_done") + result.bytes;
                    }
                    lock.unlock();
                } else {
                    part.failures.emplace_back(path, result.error);
                    st["failures"] = integerAt(st, "failures") + 1;
                    lock.unlock();
                    log("  FALHA " + key + ": " + result.error);
                }
            });
        }
    };
    for (size_t k = 1; k <= list.size(); ++k) {
        const Part& part = list[k - 1];
        if (partStatus(part.name) == "conferida") {
            sync([&] { st["parts_done"] = k; });
            continue;
        }
        startAhead(k);
        Started& current = started.at(k);
        sync([&] { st["part"] = platform::jsonText(part.name); });
        log("parte " + part.name + ": " + std::to_string(current.files.size()) +
            format(" arquivos. livre no computador: %.0f GB", realFreeGB()));
        queue.wait(current.copies);
        const std::vector<std::string> files = std::move(current.files);
        auto failures = sync([&] { return std::move(current.failures); });
        started.erase(k);
        // Copies of the parts after this one go on while it is verified.
        startAhead(k + 1);

        sync([&] { st["state"] = "conferindo"; });
        Verification v = verify(files, part.path == a.src ? a.dst : dstOf(part.path), part.recursive);
        bool clean = v.missing.empty() && v.diff.empty() && v.pending.empty() && failures.empty();
        int64_t bytes = 0;
        for (const auto& [key, size] : v.src) bytes += size;
        json failed = json::array();
        for (size_t i = 0; i < std::min<size_t>(failures.size(), 200); ++i) {
            failed.push_back({platform::jsonText(rel(failures[i].first)), platform::jsonText(failures[i].second)});
        }
        json result = {{"status", clean ? "conferida" : "com problemas"},
                       {"arquivos", v.src.size()},
                       {"bytes", bytes},
                       {"faltando", firstOf(v.missing)},
                       {"tamanho_diferente", firstOf(v.diff)},
                       {"nao_baixados", firstOf(v.pending)},
                       {"falhas", failed}};
        sync([&] {
            if (!state["parts"].is_object()) state["parts"] = json::object();
            state["parts"][partKey(part.name)] = result;
        });
        saveState(part.name);
        updateTopsDone(part);
        sync([&] {
            st["parts_done"] = k;
            st["state"] = "copiando";
        });
        log("parte " + part.name + ": " + (clean ? "conferida" : "com problemas") + " | " +
            std::to_string(v.src.size()) +
            format(" arquivos, %.2f GB | faltando %zu, tamanho diferente %zu, nao baixados %zu", bytes / 1e9,
                   v.missing.size(), v.diff.size(), v.pending.size()));
        if (!clean) {
            size_t count = v.missing.size() + v.diff.size() + v.pending.size() + failures.size();
            notify("Parte com problemas", part.name + ": " + std::to_string(count) +
                                              (count == 1 ? " arquivo" : " arquivos") +
                                              " para refazer. Rode de novo no fim.");
        }
    }
    finalReport();
    helpers_ = nullptr;
}
