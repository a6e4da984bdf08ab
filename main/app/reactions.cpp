/*
 * Turns changes in the copy job, reclaimable space, battery and watched files into notices, feed
 * entries and sounds, returned as values for the caller to carry out. Nothing is remembered
 * between calls: the previous state, the time of the last notice and the clock all come in as
 * arguments, so the caller has to keep them.
 */
#include "main/app/reactions.h"

#include <filesystem>
#include <set>

#include "main/design/design.h"

// A state added to Look without a case here falls to the default and raises no alert.
bool needsAttention(Look look) {
    switch (look) {
        case Look::waitingSpace:
        case Look::waitingHD:
        case Look::paused:
        case Look::stopped:
        case Look::error:
        case Look::doneIssues:
            return true;
        default:
            return false;
    }
}

// Narrower than needsAttention: error and doneIssues are left out, so going from either to copying
// announces nothing.
bool resumable(Look look) {
    return look == Look::waitingSpace || look == Look::waitingHD || look == Look::paused || look == Look::stopped;
}

JobPollReaction jobPollReaction(Look old, Look look, const JobFacts& job) {
    JobPollReaction reaction;
    if (look == old) return reaction;
    bool attention = needsAttention(look);
    reaction.showPanel = attention;
    // doneIssues enters through `attention` and takes the job's alert, the triangle and "Funk";
    // plain done takes the checkmark and "Glass" and leaves the panel where it is.
    if (attention || look == Look::done) {
        bool done = look == Look::done;
        auto [title, body] = done ? std::pair<std::string, std::string>("Cópia concluída ✓", job.message) : job.alert;
        reaction.entry =
            FeedEntry{done ? "checkmark.circle" : "exclamationmark.triangle", job.name + ": " + title, body, job.dst};
        reaction.notice = Notice{title, body, "nTransfer"};
        reaction.sound = done ? "Glass" : "Funk";
    } else if (resumable(old) && look == Look::copying) {
        reaction.notice = Notice{"Cópia retomada", job.name + " voltou a copiar.", "nTransfer"};
    }
    return reaction;
}

std::optional<Notice> junkNotice(double reclaimableBytes,
                                 std::optional<std::chrono::system_clock::time_point> lastNotified,
                                 std::chrono::system_clock::time_point now) {
    constexpr double threshold = 3e10;
    constexpr auto quiet = std::chrono::seconds(604800);
    // Written as a negation so that a NaN size also gives no notice; exactly 30 GB gives none
    // either.
    if (!(reclaimableBytes > threshold)) return std::nullopt;
    // Exactly 7 days still counts as quiet, and so does a last notice dated after `now`, whose
    // difference is negative.
    if (lastNotified && now - *lastNotified <= quiet) return std::nullopt;
    return Notice{"Acumulou " + gbs(reclaimableBytes) + " de lixo",
                  "Caches, temporários e Lixeira. Abra Sistema → Disco para limpar com segurança.", "nCare"};
}

BatteryWarning batteryWarning(int percent) {
    std::string level = "Bateria em " + std::to_string(percent) + "%";
    return {Notice{level, "Conecte o carregador.", "nBattery"}, "Sosumi", level + " · conecte o carregador"};
}

bool samplesProcesses(bool compactPanel, bool detailDrawerOpen) {
    return !compactPanel && detailDrawerOpen;
}

std::vector<FeedEntry> watcherEntries(const std::vector<std::string>& paths, bool passRunning,
                                      const std::function<bool(const std::string& path)>& exists) {
    std::vector<FeedEntry> entries;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        // Paths are compared as text and marked before the other tests, so `exists` is asked at
        // most once for each.
        if (!seen.insert(path).second) continue;
        std::filesystem::path item(path);
        std::string name = item.filename().string();
        // Looks at the last component alone: "/c/.x/a.txt" passes, "/c/x/.a" does not.
        if (!name.empty() && name.front() == '.') continue;
        bool present = exists(path);
        if (passRunning && present) continue;
        std::string folder = item.parent_path().filename().string();
        if (present) {
            entries.push_back({"doc.badge.plus", "Atualizado: " + name, folder, path});
        } else {
            // A removed item carries no path, as nothing is left there to open.
            entries.push_back({"trash", "Removido: " + name, folder, std::nullopt});
        }
    }
    return entries;
}

std::string statusTooltip(int unread) {
    if (unread < 1) return "HALVORA Cloud";
    return "HALVORA Cloud · " + counted(unread, "novidade", "novidades");
}
