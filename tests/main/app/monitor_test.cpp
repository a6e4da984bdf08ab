// The application's side of the system monitor: the 2 s tick, the battery warning, the junk
// check and the menu's statistics and keep-awake lines, over the real services.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "platform/notify/sound.h"
#include "platform/task/task.h"
#include "tests/main/app/app_fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

// Builds the application's panel and leaves it hidden, so that a test can set up a state, call one
// monitor method and read the result from the view, the statistics or the preferences.
class AppMonitor : public apptest::AppFixture {
protected:
    AppMonitor()
        : AppFixture({"careNotified", "nCare", "nBattery", "snoozeUntil", "caffeineUntil", "caffeineStart", "origin",
                      "compact", "mode"}) {}
    void SetUp() override {
        AppFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be tested here before app is used.
        if (IsSkipped() || HasFatalFailure()) return;
        app->buildPanel();
        ASSERT_TRUE(app->view);
        // Hidden, a redraw is asked for and never done: the tests see it as asked.
        app->panel->orderOut();
    }
    // The view drawn once, so that a later need of display is a new one.
    void drawn() {
        // The picture is dropped; only the painting counts, as it clears the flag. A failed ASSERT
        // below ends this helper alone, not the test that called it.
        app->view->grab();
        ASSERT_FALSE(app->view->needsDisplay());
    }
};

TEST_F(AppMonitor, TheTwoSecondTickSamplesProcessesOnlyUnderADetailDrawerOfTheFullPanel) {
    struct Case {
        const char* name;
        bool compact, detail, samples;
    };
    const Case cases[] = {
        {"full panel, detail drawer", false, true, true},
        {"compact panel, detail drawer chosen", true, true, false},
        {"full panel, another drawer or none", false, false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        app->view->compact = test.compact;
        // This comes before drawn() because a late resize would ask for a redraw of its own and
        // pass for a finished process sample.
        app->view->setUserDrawer(test.detail ? PanelDrawer::detail(1) : PanelDrawer::cafe());
        testsupport::waitUntil([] { return false; }, 400);  // the window's resize for the drawer ends
        drawn();
        // Back to the default date, so that any other value after the tick proves a pass ran.
        app->procs->lastUpdate = {};
        size_t samples = app->stats->cpuHistory.size();
        app->monitorTick();
        // The history grows in all three cases, whatever the drawer, up to 40 entries: 12 become
        // 13, and 40 stay 40.
        EXPECT_EQ(app->stats->cpuHistory.size(), std::min<size_t>(samples + 1, 40));
        // A pass that runs redraws the panel once it is published.
        bool redrawn = testsupport::waitUntil([&] { return app->view->needsDisplay(); }, test.samples ? 60000 : 300);
        // An expected pass may take up to 60 s, though the wait ends once it is published. An
        // absent one can only be waited out, hence the 300 ms.
        EXPECT_EQ(redrawn, test.samples);
        EXPECT_EQ(app->procs->lastUpdate != ProcSampler::Date{}, test.samples);
    }
    // Without a panel nothing is sampled.
    app->panel.reset();
    ASSERT_FALSE(app->view);
    app->procs->lastUpdate = {};
    app->monitorTick();
    // Gives a pass started by mistake time to publish before the date is read.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(app->procs->lastUpdate, ProcSampler::Date{});
}

// Adds a recording notification service. Being a member, it is constructed before SetUp runs,
// which then stops the test if the service is not up.
class AppMonitorOnBus : public AppMonitor {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        AppMonitor::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(notifications.running()) << notifications.problem();
    }
    // The count covers everything received since the test began, not just new notes. Asking for
    // one more than expected makes the wait run its full limit, so that a surplus note is seen.
    std::vector<std::string> summaries(size_t count, std::chrono::milliseconds limit = 5s) {
        std::vector<std::string> list;
        for (const auto& note : notifications.waitFor(count, limit)) list.push_back(note.summary + " | " + note.body);
        return list;
    }
    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
};

TEST_F(AppMonitorOnBus, ALowBatteryIsNotifiedSoundedAndToasted) {
    std::mutex mutex;
    std::vector<std::string> sounds;
    // The hook may run on another thread, so the list is read and written under the mutex.
    platform::setSoundHook([&](const std::string& id) {
        std::lock_guard lock(mutex);
        sounds.push_back(id);
        return true;
    });
    app->startMonitor();
    ASSERT_TRUE(app->battery->onWarn);
    // Calling the handler directly stands in for a real battery reaching that level.
    app->battery->onWarn(10);
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Bateria em 10% | Conecte o carregador."});
    ASSERT_TRUE(app->view->toast);
    EXPECT_EQ(app->view->toast->text, "Bateria em 10% · conecte o carregador");
    EXPECT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !sounds.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sounds, std::vector<std::string>{"battery-low"});
    }
    // Switched off in the preferences: no notification, the sound and the toast still come.
    Prefs::d().set("nBattery", Value(false));
    app->view->toast.reset();
    app->battery->onWarn(5);
    ASSERT_TRUE(app->view->toast);
    EXPECT_EQ(app->view->toast->text, "Bateria em 5% · conecte o carregador");
    // Still one in total: the second warning added none.
    EXPECT_EQ(summaries(2, 300ms).size(), 1u);
    // The hook holds references to the local mutex and list, so it must be removed before they go
    // out of scope.
    platform::setSoundHook(nullptr);
}

TEST_F(AppMonitorOnBus, JunkAboveThirtyGigabytesIsPostedAtMostOnceAWeek) {
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    using Item = CareScan::Item;
    // The limit itself does not count: 2e10 + 1e10 posts nothing, while the further 1e9 below
    // makes 3.1e10, shown as 31 GB.
    app->care->items = {Item{"Caches de apps", "", 2e10, "/c"}, Item{"Lixeira", "", 1e10, "/t"}};  // exactly 3e10
    app->careChecked();
    // A check that posts nothing must not store a date, or it would silence the next one for a
    // week.
    EXPECT_FALSE(Prefs::d().stored("careNotified"));
    app->care->items.push_back(Item{"Registros (logs)", "", 1e9, "/l"});
    app->careChecked();
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Acumulou 31 GB de lixo | Caches, temporários e "
                                                     "Lixeira. Abra Sistema → Disco para limpar com segurança."});
    EXPECT_EQ(Prefs::d().dateFor("careNotified"), std::chrono::floor<std::chrono::milliseconds>(clock.now()));
    // Seven days after the notice is still too soon; one second more allows the second one, which
    // makes two in total.
    clock.advance(std::chrono::hours(24 * 7));
    app->careChecked();  // within the week
    clock.advance(1s);
    app->careChecked();  // a week later
    EXPECT_EQ(summaries(3, 300ms).size(), 2u);
}

TEST_F(AppMonitorOnBus, TheJunkCheckMeasuresFirst) {
    // More than 30 GB really allocated in the caches, where the disk has room for it.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.path().c_str(), &space), 0);
    // Leaves about 10 GB of room beyond the file's 30.1 GB.
    if (double(space.f_bavail) * double(space.f_frsize) < 40e9) {
        GTEST_SKIP() << "less than 40 GB free for a 30 GB cache";
    }
    auto cache = folder / "cache";
    std::filesystem::create_directories(cache);
    int fd = ::open((cache / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Reserves real blocks, where merely extending the file would leave it sparse. The error
    // number is the return value, not errno.
    ASSERT_EQ(::posix_fallocate(fd, 0, off_t(30'100'000'000)), 0);
    ::close(fd);
    const char* previous = std::getenv("XDG_CACHE_HOME");
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    app->careCheck();
    EXPECT_TRUE(app->care->scanning);
    // The scan publishes, and the check runs, through the main loop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !app->care->scanning; }));
    auto received = notifications.waitFor(1, 5s);
    if (saved) {
        ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    // Removed ahead of the ASSERT below, so that a failure there does not keep 30 GB on the disk.
    std::filesystem::remove(cache / "huge.bin");
    ASSERT_EQ(received.size(), 1u);
    // The figure depends on whatever else the scan finds, so only the text around it is compared.
    EXPECT_TRUE(received[0].summary.starts_with("HALVORA · Acumulou ")) << received[0].summary;
    EXPECT_TRUE(received[0].summary.ends_with(" GB de lixo")) << received[0].summary;
    EXPECT_TRUE(Prefs::d().stored("careNotified"));
    EXPECT_GE(app->care->total(), 3.01e10);
}

TEST_F(AppMonitorOnBus, TheMenuShowsTheStatisticsAndTheKeepAwakeTime) {
    auto titles = [&] {
        MenuState state = app->menuState();
        app->monitorMenuState(state);
        std::vector<std::string> list;
        for (const auto& row : shownMenuRows(state)) list.push_back(row.title);
        return list;
    };
    auto& stats = *app->stats;
    // Set by hand instead of sampled: the 0.07 is a fraction shown as 7%, 38 of 100 gives 38%, and
    // 412e9 bytes give 412 GB.
    stats.cpu = 0.07, stats.gpu = 0, stats.memUsed = 38, stats.memTotal = 100, stats.diskFree = 412e9;
    auto rows = titles();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], "CPU 7%  ·  GPU 0%  ·  RAM 38%  ·  412 GB livres");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Café · manter o computador acordado…"), rows.end());
    app->caffeine->start(2.0);
    rows = titles();
    // Two hours were asked for, but a moment has passed and the rest is rounded down to the
    // minute, hence 1h59.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Café ligado (1h59) · pausar"), rows.end());
    app->caffeine->stop(true);
}

}  // namespace
