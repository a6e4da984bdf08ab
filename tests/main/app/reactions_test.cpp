/*
 * Checks how the application decides what to tell the user: about a copy job that changed state,
 * piled-up junk, a low battery, changed files and unread entries. Each decision is a function that
 * returns a value, which the tests compare with the expected one, mostly from tables of cases.
 * What the decision depends on, such as the previous state, the current time, the last notice or
 * whether a path exists, is passed in as an argument. The cases therefore need no running
 * application and do not depend on each other's order.
 */
#include "main/app/reactions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Every text differs from the others, so a reaction that puts one in the wrong field fails the
// comparison.
const JobFacts job{"Fotos 2024",
                   "12.000 arquivos copiados",
                   "/media/ana/HD/Fotos 2024",
                   {"Sem espaço no destino", "Libere espaço no HD para continuar."}};

TEST(JobPoll, ReactsOnceToEachChangeOfTheJobsState) {
    // The entry's title is the job's name, a colon and the problem's first text; the second text
    // becomes the detail. The wording comes from the job and not from the state, which is why the
    // four attention cases below share this entry and the same alert.
    const FeedEntry warning{"exclamationmark.triangle", "Fotos 2024: Sem espaço no destino",
                            "Libere espaço no HD para continuar.", "/media/ana/HD/Fotos 2024"};
    const Notice alert{"Sem espaço no destino", "Libere espaço no HD para continuar.", "nTransfer"};
    const Notice resumed{"Cópia retomada", "Fotos 2024 voltou a copiar.", "nTransfer"};
    struct Case {
        Look old, look;
        JobPollReaction expected;
    };
    // Both states matter, not just the new one: copying is announced after paused but not after
    // error or starting. An empty reaction means no panel, entry, notification or sound.
    const Case cases[] = {
        // Into an attention state: panel, entry, notification and the warning sound.
        {Look::copying, Look::waitingSpace, {true, warning, alert, "Funk"}},
        {Look::verifying, Look::doneIssues, {true, warning, alert, "Funk"}},
        {Look::starting, Look::error, {true, warning, alert, "Funk"}},
        {Look::none, Look::stopped, {true, warning, alert, "Funk"}},
        // Done: entry and notification with the worker's message, no panel.
        {Look::verifying,
         Look::done,
         {false,
          FeedEntry{"checkmark.circle", "Fotos 2024: Cópia concluída ✓", "12.000 arquivos copiados",
                    "/media/ana/HD/Fotos 2024"},
          Notice{"Cópia concluída ✓", "12.000 arquivos copiados", "nTransfer"}, "Glass"}},
        // Back to copying from a resumable state: the notification alone.
        {Look::waitingSpace, Look::copying, {false, std::nullopt, resumed, ""}},
        {Look::waitingHD, Look::copying, {false, std::nullopt, resumed, ""}},
        {Look::paused, Look::copying, {false, std::nullopt, resumed, ""}},
        {Look::stopped, Look::copying, {false, std::nullopt, resumed, ""}},
        // Other changes only move the remembered state.
        {Look::error, Look::copying, {}},
        {Look::starting, Look::copying, {}},
        {Look::copying, Look::verifying, {}},
        {Look::copying, Look::none, {}},
        {Look::paused, Look::starting, {}},
        // No change, no report.
        {Look::waitingSpace, Look::waitingSpace, {}},
        {Look::done, Look::done, {}},
    };
    for (const auto& test : cases) {
        // Packs both states into one number for the failure message: old value 2 and new value 5
        // show as 205.
        SCOPED_TRACE(static_cast<int>(test.old) * 100 + static_cast<int>(test.look));
        EXPECT_EQ(jobPollReaction(test.old, test.look, job), test.expected);
    }
}

TEST(JobPoll, AttentionAndResumableStatesAreTheDesignedSets) {
    std::set<Look> attention, resume;
    // Walks the enumeration by number, so it relies on the values running from 0 without gaps and
    // on none being the last. A state added after none would not be checked here.
    for (int value = 0; value <= static_cast<int>(Look::none); ++value) {
        Look look = static_cast<Look>(value);
        if (needsAttention(look)) attention.insert(look);
        if (resumable(look)) resume.insert(look);
    }
    // The error and doneIssues states need attention but cannot be resumed, so they are missing
    // from the second set.
    EXPECT_EQ(attention, (std::set<Look>{Look::waitingSpace, Look::waitingHD, Look::paused, Look::stopped, Look::error,
                                         Look::doneIssues}));
    EXPECT_EQ(resume, (std::set<Look>{Look::waitingSpace, Look::waitingHD, Look::paused, Look::stopped}));
}

TEST(JunkCheck, PostsAboveThirtyGigabytesAtMostOnceAWeek) {
    // A fixed instant lets the cases sit exactly on the limit of a week, 7 × 86,400 = 604,800
    // seconds, and one second past it.
    const auto now = system_clock::from_time_t(1'800'000'000);
    const std::optional<Notice> posted =
        Notice{"Acumulou 31 GB de lixo",
               "Caches, temporários e Lixeira. Abra Sistema → Disco para limpar com segurança.", "nCare"};
    struct Case {
        double total;
        std::optional<system_clock::time_point> last;
        std::optional<Notice> expected;
    };
    // Sizes are in bytes with decimal units, so 31e9 reads as 31 GB and 3e10 is the threshold
    // itself. An empty date means no notice was posted before. A total that is not a number
    // compares false with any threshold and must stay silent.
    const Case cases[] = {
        {31e9, std::nullopt, posted},
        {3e10, std::nullopt, std::nullopt},  // strictly above is required
        {31e9, now - 3 * 24h, std::nullopt},
        {31e9, now - 604800s, std::nullopt},  // exactly seven days is not more than seven
        {31e9, now - 604801s, posted},
        {31e9, now + 1h, std::nullopt},  // a date ahead of the clock is not "long ago"
        {std::nan(""), std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.total);
        EXPECT_EQ(junkNotice(test.total, test.last, now), test.expected);
    }
    // From terabytes on the size has two decimals, while the gigabytes above are shown whole.
    EXPECT_EQ(junkNotice(1.5e12, std::nullopt, now)->title, "Acumulou 1.50 TB de lixo");
}

TEST(BatteryWarning, NamesTheLevelInTheNotificationAndTheToast) {
    BatteryWarning warning = batteryWarning(10);
    EXPECT_EQ(warning.notice, (Notice{"Bateria em 10%", "Conecte o carregador.", "nBattery"}));
    EXPECT_EQ(warning.sound, "Sosumi");
    EXPECT_EQ(warning.toast, "Bateria em 10% · conecte o carregador");
    EXPECT_EQ(batteryWarning(5).toast, "Bateria em 5% · conecte o carregador");
}

// These are all four combinations: sampling needs the first argument false and the second true.
TEST(ProcessSampling, RunsOnlyForADetailDrawerOfTheFullPanel) {
    EXPECT_TRUE(samplesProcesses(false, true));
    EXPECT_FALSE(samplesProcesses(true, true));
    EXPECT_FALSE(samplesProcesses(false, false));
    EXPECT_FALSE(samplesProcesses(true, false));
}

// This set stands in for the disk, so velho.txt, which is not in it, counts as deleted. An entry's
// detail is the name of the folder that holds the file, and a deletion carries no path because
// nothing is left to reveal.
TEST(WatcherReaction, OneEntryPerVisiblePathAndOnlyDeletionsDuringAPass) {
    std::set<std::string> present = {"/home/ana/HALVORA Cloud/Fotos/a.txt", "/home/ana/HALVORA Cloud/Fotos/.DS_Store",
                                     "/home/ana/HALVORA Cloud/nota.txt"};
    auto exists = [&](const std::string& path) { return present.count(path) > 0; };
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool running;
        std::vector<FeedEntry> expected;
    };
    // With a pass running, the existing nota.txt gives no entry while the missing velho.txt still
    // does. Entries keep the order in which paths first appear, so the repeated nota.txt stays
    // first.
    const Case cases[] = {
        {"a hidden name is skipped",
         {"/home/ana/HALVORA Cloud/Fotos/.DS_Store", "/home/ana/HALVORA Cloud/Fotos/a.txt"},
         false,
         {{"doc.badge.plus", "Atualizado: a.txt", "Fotos", "/home/ana/HALVORA Cloud/Fotos/a.txt"}}},
        {"a deletion during a pass is still reported",
         {"/home/ana/HALVORA Cloud/velho.txt", "/home/ana/HALVORA Cloud/nota.txt"},
         true,
         {{"trash", "Removido: velho.txt", "HALVORA Cloud", std::nullopt}}},
        {"a path reported twice gives one entry",
         {"/home/ana/HALVORA Cloud/nota.txt", "/home/ana/HALVORA Cloud/velho.txt", "/home/ana/HALVORA Cloud/nota.txt"},
         false,
         {{"doc.badge.plus", "Atualizado: nota.txt", "HALVORA Cloud", "/home/ana/HALVORA Cloud/nota.txt"},
          {"trash", "Removido: velho.txt", "HALVORA Cloud", std::nullopt}}},
        {"nothing new", {}, false, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(watcherEntries(test.paths, test.running, exists), test.expected);
    }
}

// Zero and negative counts give the bare name, and a large count is written out in full instead of
// being capped.
TEST(StatusTooltip, CountsUnreadEntries) {
    EXPECT_EQ(statusTooltip(0), "HALVORA Cloud");
    EXPECT_EQ(statusTooltip(-1), "HALVORA Cloud");
    EXPECT_EQ(statusTooltip(3), "HALVORA Cloud · 3 novidades");
    EXPECT_EQ(statusTooltip(300), "HALVORA Cloud · 300 novidades");
}

}  // namespace
