// The main panel's step run only while it has something to do: it sleeps when nothing moves,
// every kind of event that can start motion wakes it, and across a recorded afternoon of events
// the frames on screen are those of a step run on every tick.

#include "main/panel/step_timer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>

#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::MouseEvent;
using platform::Point;
using platform::Rect;
using Drawer = PanelView::Drawer;
using paneltest::secs;

// The test host with an assistant that can be waiting for an answer.
struct Host : paneltest::RecordingHost {
    bool thinking = false;
    bool assistantThinking() const override { return thinking; }
};

void fillStats(Host& host) {
    host.ordinaryStats();
    host.stats.cpuHistory = {0.1, 0.5, 0.2, 0.34};
}

// A statistics sample as the application's 2 s timer takes it: the panel hears of it only
// when what it draws of the statistics changed.
void sample(PanelView& view, SystemStats& stats, double cpu) {
    std::string before = view.statisticsKey();
    stats.cpu = cpu;
    stats.cpuHistory.push_back(cpu);
    if (view.statisticsKey() != before) view.dataChanged();
}

MouseEvent pressAt(Point p) {
    MouseEvent event;
    event.location = p;
    event.screenLocation = p;
    return event;
}

class StepTimerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        fillStats(*host);
        view.model = &model;
        view.app = host;
        timer.setManual(true);
        timer.onScreen = [] { return true; };
        timer.start();
        testing_ui::Canvas(384, 204).draw([&] { view.draw(view.bounds()); });  // the first frame's targets
    }
    void TearDown() override { platform::setClock(nullptr); }

    // Fires the armed tick at its time; false when the timer sleeps.
    bool fire() {
        if (!timer.running()) return false;
        auto at = timer.timeOf(*timer.armedTick());
        if (at > clock.now()) clock.advance(at - clock.now());
        timer.fire();
        return true;
    }
    // The ticks fired until the timer sleeps, at most `limit`; -1 when it never does.
    int untilAsleep(int limit = 600) {
        for (int fired = 0; fired <= limit; ++fired)
            if (!fire()) return fired;
        return -1;
    }
    // A moment after the last tick, as an event comes between two ticks.
    void between() { clock.advance(secs(0.01)); }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    PanelView view{Rect{0, 0, 384, 204}};
    StepTimer timer{&view};
};

TEST_F(StepTimerTest, SleepsWhenNothingMovesAndEachKindOfEventWakesItForTheNextTick) {
    // Once the start has settled nothing moves: the timer sleeps, and the ticks slept through
    // are counted when it wakes.
    ASSERT_GE(untilAsleep(), 0);
    int frame = view.frameN;
    double phase = view.phase;
    clock.advance(secs(60));
    EXPECT_FALSE(timer.running());
    view.wakeStep();
    EXPECT_EQ(view.frameN, frame + 1800);
    EXPECT_NEAR(view.phase, phase + 60, 1e-9);
    ASSERT_EQ(untilAsleep(), 1);

    struct Case {
        const char* event;
        std::function<void()> happen;
        std::function<void()> undo;  // brings the panel back to rest, when it lives on
    };
    const Point tile{58, 79};  // the processor's tile
    const Case cases[] = {
        {"the pointer comes in", [&] { view.mouseEntered({}); }, {}},
        {"the pointer leaves", [&] { view.mouseExited({}); }, {}},
        {"the pointer moves over a tile",
         [&] {
             view.mouseMoved(pressAt({40, 60}));
         },
         {}},
        {"a click on a tile opens its drawer", [&] { view.mouseDown(pressAt(tile)); }, {}},
        {"a second click closes it", [&] { view.mouseDown(pressAt(tile)); }, {}},
        {"a toast", [&] { view.showToast("Alerta de bateria ligado (20%, 10%, 5%)"); }, {}},
        {"a mode change", [&] { view.setMode(PanelView::Mode::transfer); }, {}},
        {"a new status: a copy starts",
         [&] {
             model.jobDir = "/tmp/job";
             model.look = Look::copying;
             view.jobPolled();
         },
         [&] {
             model.look = Look::done;
             view.jobPolled();
         }},
        {"a new status: the job needs the user",
         [&] {
             model.look = Look::waitingSpace;
             view.jobPolled();
         },
         [&] {
             model.look = Look::done;
             view.jobPolled();
         }},
        {"back to the statistics", [&] { view.setMode(PanelView::Mode::system); }, {}},
        {"a sample that changes the tiles", [&] { sample(view, host->stats, 0.71); }, {}},
        {"keep-awake starts",
         [&] {
             host->keepAwakeFor(3600);
             view.setNeedsDisplay();  // its change callback
         },
         [&] {
             host->caffeine.until.reset();
             view.setNeedsDisplay();
         }},
        {"a question is asked",
         [&] {
             host->thinking = true;
             view.setNeedsDisplay();  // the assistant's update callback
         },
         [&] {
             host->thinking = false;
             view.setNeedsDisplay();
         }},
        {"the strip",
         [&] {
             view.compact = true;
             view.setNeedsDisplay();  // as the application switches
         },
         {}},
        {"the full panel again",
         [&] {
             view.compact = false;
             view.setNeedsDisplay();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        ASSERT_FALSE(timer.running());
        between();
        c.happen();
        ASSERT_TRUE(timer.running());
        // The very next tick of the grid.
        auto wait = timer.timeOf(*timer.armedTick()) - clock.now();
        EXPECT_GT(wait, secs(0));
        EXPECT_LT(wait, secs(1.0 / 30));
        if (c.undo) {
            // Living states keep it at every third tick, no faster.
            for (int i = 0; i < 90; ++i) ASSERT_TRUE(fire());
            for (int i = 0; i < 9; ++i) {
                int before = view.frameN;
                ASSERT_TRUE(fire());
                EXPECT_EQ(view.frameN % 3, 0);
                EXPECT_LE(view.frameN - before, 3);
            }
            between();
            c.undo();
        }
        EXPECT_GE(untilAsleep(), 1);
    }

    // What leaves the picture alone wakes nothing: a sample while the transfer card shows, and
    // a poll that finds the job as it was.
    view.setMode(PanelView::Mode::transfer);
    ASSERT_GE(untilAsleep(), 1);
    sample(view, host->stats, 0.12);
    view.jobPolled();
    EXPECT_FALSE(timer.running());
    // Hidden, the panel steps only while something moves; showing it wakes it.
    timer.onScreen = [] { return false; };
    model.look = Look::copying;
    view.jobPolled();
    EXPECT_GE(untilAsleep(), 1);
    timer.onScreen = [] { return true; };
    view.wakeStep();
    EXPECT_EQ(untilAsleep(60), -1);  // copying: it lives on
}

TEST_F(StepTimerTest, AStillFigureIsDrawnOnTheIdleFrameAndAVerifiedJobBlinksOnEveryOne) {
    ASSERT_GE(untilAsleep(), 0);
    between();
    int frame = view.frameN;
    sample(view, host->stats, 0.9);
    // One tick to look, then it sleeps until the idle panel's next frame, draws there and sleeps.
    EXPECT_LE(untilAsleep(), 2);
    EXPECT_EQ(view.frameN % 30, 0);
    EXPECT_LE(view.frameN - frame, 30);

    view.mode = PanelView::Mode::transfer;
    model.jobDir = "/tmp/job";
    model.look = Look::verifying;
    view.jobPolled();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(fire());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fire());
        EXPECT_EQ(view.frameN % 30, 0);
    }
}

// Two panels side by side over one job and one host: one stepped on every tick as the
// application always did (every poll redrawing it), one by the step timer. At every tick the
// picture on screen, the last frame each drew, is the same.
TEST(StepTimerReplay, FramesOverARecordedSequenceAreThoseOfAStepOnEveryTick) {
    platform::FakeClock clock;
    platform::setClock(&clock);
    Model model;
    auto host = std::make_shared<Host>();
    fillStats(*host);
    const Rect frame{0, 0, 384, 576};
    PanelView always(frame), resting(frame);
    for (PanelView* view : {&always, &resting}) {
        view->model = &model;
        view->app = host;
    }
    StepTimer timer(&resting);
    timer.setManual(true);
    timer.onScreen = [] { return true; };
    timer.start();

    struct Screen {
        QImage shown;
        int frames = 0;
    };
    Screen screens[2];
    // A frame is drawn whenever the view was marked since it last drew, as the window does.
    auto show = [&](PanelView& view, Screen& screen) {
        if (!view.needsDisplay()) return;
        QImage image(384, 576, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image);
        screen.shown = image;
        ++screen.frames;
    };
    auto showBoth = [&] {
        show(always, screens[0]);
        show(resting, screens[1]);
    };
    showBoth();

    // Events at their seconds since the start; each gets both panels, as the application's
    // polls and callbacks reach them, the first panel the way it always did.
    struct Event {
        double at;
        std::function<void(PanelView&, bool resting)> happen;
    };
    auto poll = [&](PanelView& view, bool restingView) {
        if (restingView)
            view.jobPolled();
        else
            view.setNeedsDisplay();
    };
    auto sampled = [&](double cpu) {
        return [&, cpu](PanelView& view, bool restingView) {
            // One sample for both: the second panel's hearing comes from the same change.
            if (!restingView) return;
            sample(view, host->stats, cpu);
        };
    };
    const Point tile{58, 79};
    const std::vector<Event> events = {
        {0.50, sampled(0.41)},
        {1.21, [](PanelView& v, bool) { v.mouseEntered({}); }},
        {1.33,
         [](PanelView& v, bool) {
             v.mouseMoved(pressAt({40, 60}));
         }},
        {1.62, [&](PanelView& v, bool) { v.mouseDown(pressAt(tile)); }},
        {2.50, sampled(0.55)},
        {3.01, poll},
        {4.40, [&](PanelView& v, bool) { v.mouseDown(pressAt(tile)); }},
        {5.05, [](PanelView& v, bool) { v.mouseExited({}); }},
        {6.02,
         [&](PanelView& v, bool r) {
             if (r) paneltest::copyingJob(model);
             v.setMode(PanelView::Mode::transfer);
         }},
        {6.51, sampled(0.2)},
        {7.04,
         [&](PanelView& v, bool r) {
             if (r) model.st.bytes_done = 41e9;
             poll(v, r);
         }},
        {8.10, [](PanelView& v, bool) { v.showToast("Alerta de bateria desligado"); }},
        {10.03,
         [&](PanelView& v, bool r) {
             if (r) model.look = Look::verifying;
             poll(v, r);
         }},
        {13.05, poll},
        {15.02,
         [&](PanelView& v, bool r) {
             if (r) model.look = Look::done;
             poll(v, r);
         }},
        {16.70, sampled(0.3)},
        {18.04, poll},
        {19.30,
         [&](PanelView& v, bool r) {
             if (r) host->keepAwakeFor(3600);
             v.setNeedsDisplay();
         }},
        {21.06,
         [&](PanelView& v, bool r) {
             if (r) model.look = Look::waitingSpace;
             poll(v, r);
         }},
        {23.40,
         [&](PanelView& v, bool r) {
             if (r) host->caffeine.until.reset();
             v.setNeedsDisplay();
         }},
        {24.07,
         [&](PanelView& v, bool r) {
             if (r) model.look = Look::done;
             poll(v, r);
         }},
        {25.50, [](PanelView& v, bool) { v.setUserDrawer(Drawer::cafe()); }},
        {27.00,
         [&](PanelView& v, bool r) {
             if (r) host->thinking = true;
             v.setNeedsDisplay();
         }},
        {28.20,
         [&](PanelView& v, bool r) {
             if (r) host->thinking = false;
             v.setNeedsDisplay();
         }},
        {29.10, [](PanelView& v, bool) { v.setUserDrawer(Drawer::none()); }},
        {30.40,
         [](PanelView& v, bool) {
             v.compact = true;
             v.setNeedsDisplay();
         }},
        {32.90, sampled(0.6)},
        {33.05, poll},
    };

    auto start = clock.now();
    size_t next = 0;
    int restingTicks = 0;
    for (long long tick = 1; tick <= 36 * 30; ++tick) {
        auto at = timer.timeOf(tick);
        for (; next < events.size() && start + secs(events[next].at) < at; ++next) {
            clock.advance(start + secs(events[next].at) - clock.now());
            // The resting panel first: the shared state changes with its turn.
            events[next].happen(resting, true);
            events[next].happen(always, false);
            showBoth();
        }
        clock.advance(at - clock.now());
        if (always.step()) always.platform::View::setNeedsDisplay();
        if (timer.running() && *timer.armedTick() == tick) {
            timer.fire();
            ++restingTicks;
            // The ticks it slept through were counted.
            ASSERT_EQ(always.frameN, resting.frameN) << "tick " << tick;
            ASSERT_EQ(always.phase, resting.phase) << "tick " << tick;
        }
        showBoth();
        ASSERT_TRUE(screens[0].shown == screens[1].shown) << "tick " << tick;
    }
    // The same pictures from fewer frames and far fewer ticks.
    EXPECT_LT(screens[1].frames, screens[0].frames);
    EXPECT_LT(restingTicks, 36 * 30 / 2);
    platform::setClock(nullptr);
}

}  // namespace
