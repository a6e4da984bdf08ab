// What the floating main panel costs while it sits on screen: the panel as start-up builds it
// (on an X display: DISPLAY, else a private Xvfb when there is one, else offscreen), 10 s each
// idle (the full panel's system view, no job, no drawer), copying on the full panel's
// transfer card, copying on the strip and with the pointer's hover toggled every 0.5 s.
// Prints the processor time as a share of one core, its ratio to a bare view that fills its
// bounds on the same 1/30 s timer and redraw rule, and the draw time at scale 2 of one strip
// frame and of one full frame with the alert drawer, the disk drawer and a 20-message chat open, each
// as its slowest and its mean frame. Goals: idle well under 1 % of a core, every frame under 5 ms
// (a drawer's card that did not change is put back as kept; the disk drawer is also timed with a
// bar that changes on every frame). With "--frames" only the frame times are measured
// (a few seconds instead of a minute; handy under a profiler).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/processor_share.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/design/design.h"
#include "platform/fs/fs.h"
#include "platform/ui/panel.h"
#include "platform/ui/path.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A private Xvfb on a display it picks (-displayfd); its pid, or 0 when there is none.
pid_t startXvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);
    char number[32] = {};
    ssize_t got = ::read(fds[0], number, sizeof number - 1);
    ::close(fds[0]);
    if (got <= 0) {
        ::kill(pid, SIGTERM);
        return 0;
    }
    display = ":" + std::string(number, size_t(got));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    return pid;
}

// The comparison: a view that fills its bounds, in a panel of the strip's size.
class BareView : public platform::View {
public:
    using platform::View::View;

protected:
    void draw(const platform::Rect&) override { platform::Path::roundedRect(bounds(), 25, 25).fill(Color::hvBacking); }
};

std::string percent(double share) {
    return fixedText(share * 100, 3) + " %";
}

}  // namespace

int main(int argc, char** argv) {
    bool framesOnly = argc > 1 && std::string(argv[1]) == "--frames";
    fs::path base = fs::temp_directory_path() / ("hlv-panel-bench-" + platform::uuidText().substr(0, 8));
    fs::create_directories(base / "config");
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("HLV_BASE", (base / "data").c_str(), 1);
    pid_t xvfb = 0;
    std::string display;
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        xvfb = startXvfb(display);
        if (xvfb) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    setUpFolders();
    QApplication application(argc, argv);
    Prefs::registerDefaults();
    std::printf("platform: %s\n", QGuiApplication::platformName().toStdString().c_str());

    auto app = std::make_shared<App>();
    app->loadJob();
    app->buildPanel();
    app->startPanelTimers();
    bench::shareWhileRunning(1);  // settle: the first show and the 0.5 s resize
    auto share = [&](double seconds) { return framesOnly ? 0.0 : bench::shareWhileRunning(seconds); };

    app->view->mode = PanelMode::system;
    double idle = share(10);

    // Copying on the full panel's transfer card, its status advancing at every poll.
    app->model->jobDir = (base / "data/jobs/Fotos").string();
    app->model->look = Look::copying;
    app->model->st.name = "Fotos 2024";
    app->model->st.total_bytes = 100e9;
    app->model->st.bytes_done = 40e9;
    app->view->mode = PanelMode::transfer;
    QTimer poll;
    poll.setInterval(3000);
    QObject::connect(&poll, &QTimer::timeout, [&] { app->model->st.bytes_done += 0.3e9; });
    poll.start();
    double copyingFull = share(10);
    poll.stop();

    // Copying, on the strip.
    app->setCompact(true, false);
    double copying = share(10);

    // Hover toggled every 0.5 s over the strip.
    QTimer hover;
    hover.setInterval(500);
    QObject::connect(&hover, &QTimer::timeout, [&] {
        app->view->hovering = !app->view->hovering;
        app->view->mouse = app->view->hovering ? platform::Point{150, 26} : platform::View::outside;
    });
    hover.start();
    double hovering = share(10);
    hover.stop();
    app->view->hovering = false;

    // The bare view on the same timer and rule: redrawn whenever the panel's own step asks.
    app->panel->orderOut();
    platform::Panel barePanel(app->panel->frame());
    barePanel.setLevel(platform::WindowLevel::floating);
    auto* bare = new BareView(platform::Rect{0, 0, 300, 52});
    barePanel.setContentView(bare);
    barePanel.orderFrontRegardless();
    app->panelStep->stop();
    PanelView rule(platform::Rect{0, 0, 300, 52});
    rule.model = app->model.get();
    rule.compact = true;
    rule.mode = PanelMode::transfer;
    platform::Timer step = platform::Timer::every<App>(1.0 / 30, app, [&](App&) {
        if (rule.step()) bare->setNeedsDisplay();
    });
    step.setPrecise();
    double bareCopying = share(10);
    app->model->look = Look::none;
    app->model->jobDir.reset();
    double bareIdle = share(10);

    // One strip frame at scale 2.
    app->model->look = Look::copying;
    app->model->jobDir = (base / "data/jobs/Fotos").string();
    bench::FrameTimes frameMs = bench::drawTimes(300, 52, 2, [&] {
        app->view->phase += 1.0 / 30;
        app->view->draw(app->view->bounds());
    });

    // One frame of the full panel with the alert drawer open, glows included, at scale 2.
    app->setCompact(false, false);
    app->model->look = Look::waitingSpace;
    app->model->macFree = 8e9;
    app->view->setFrame({0, 0, 384, 338});
    app->view->shownDrawer = PanelDrawer::alert();
    app->view->drawerT = 1;
    bench::FrameTimes alertMs = bench::drawTimes(384, 338, 2, [&] {
        app->view->phase += 1.0 / 30;
        app->view->draw(app->view->bounds());
    });

    // One frame of the disk drawer under the system tiles, its rows and junk filled, at scale 2.
    app->model->look = Look::none;
    app->model->jobDir.reset();
    app->view->mode = PanelMode::system;
    app->procs->apps = {{"Navegador", std::nullopt, 38, 4.2e9, 2.1e6, 3},
                        {"Fotos", std::nullopt, 21, 1.9e9, 9.4e6, 1},
                        {"Música", std::nullopt, 9, 6e8, 4e5, 1},
                        {"Correio", std::nullopt, 6, 7.4e8, 2e5, 0}};
    app->procs->lastUpdate = platform::clock().now();
    app->care->items = {{"Cache de mídia de vídeo", "os apps recriam", 8.6e9, "/x"},
                        {"Caches de apps", "apps recriam sozinhos", 2.7e9, "/x"},
                        {"Lixeira", "já apagados, ainda ocupando", 1.1e9, "/x"}};
    app->care->at = platform::clock().now();
    auto openDrawer = [&](PanelDrawer drawer) {
        app->view->shownDrawer = drawer;
        app->view->drawerT = 1;
        app->view->drawerOpenedAt = platform::distantPast;
        double height = 204 + app->drawerHeight(drawer);
        app->view->setFrame({0, 0, 384, height});
        return height;
    };
    double diskHeight = openDrawer(PanelDrawer::detail(3));
    bench::FrameTimes diskMs = bench::drawTimes(384, diskHeight, 2, [&] {
        app->view->phase += 1.0 / 30;
        app->view->draw(app->view->bounds());
    });
    // The same while a row's rate changes on every frame (its bar grows): the card is drawn afresh
    // each time.
    bench::FrameTimes diskChangingMs = bench::drawTimes(384, diskHeight, 2, [&] {
        app->view->phase += 1.0 / 30;
        app->procs->apps[0].disk += 1000;
        app->view->draw(app->view->bounds());
    });

    // One frame of the chat with a conversation of 20 messages, at scale 2.
    app->assistant->msgs.clear();
    for (uint64_t i = 0; i < 20; ++i)
        app->assistant->msgs.push_back({i % 2 == 0,
                                        i % 2 == 0 ? "Por que o computador está lento agora?"
                                                   : "O **Navegador** está usando 38% do processador. Feche as "
                                                     "abas que você não usa. Memória e disco estão bem.",
                                        i + 1});
    double chatHeight = openDrawer(PanelDrawer::chat());
    bench::FrameTimes chatMs = bench::drawTimes(384, chatHeight, 2, [&] {
        app->view->phase += 1.0 / 30;
        app->view->draw(app->view->bounds());
    });

    auto ratio = [](double share, double bareShare) {
        return bareShare > 0 ? fixedText(share / bareShare, 2) + " x the bare view" : std::string("(bare view: 0)");
    };
    if (!framesOnly) {
        std::printf("idle (no job, no drawer):   %s of a core, %s (goal < 1 %%)\n", percent(idle).c_str(),
                    ratio(idle, bareIdle).c_str());
        std::printf("copying (the strip):        %s of a core, %s\n", percent(copying).c_str(),
                    ratio(copying, bareCopying).c_str());
        std::printf("hover toggled every 0.5 s:  %s of a core\n", percent(hovering).c_str());
        std::printf("bare view: idle %s, copying rule %s\n", percent(bareIdle).c_str(), percent(bareCopying).c_str());
        std::printf("full panel, copying:        %s of a core\n", percent(copyingFull).c_str());
    }
    // Every frame counts: the slowest of each kind against the goal, with the mean beside it.
    auto frames = [](const char* what, const bench::FrameTimes& times) {
        std::printf(
            "%-44s slowest %s ms, mean %s ms (goal: every frame < 5 ms)%s; processor time: slowest %s ms, "
            "mean %s ms\n",
            what, fixedText(times.worst, 3).c_str(), fixedText(times.mean, 3).c_str(),
            times.worst < 5 ? "" : "  <- over", fixedText(times.processorWorst, 3).c_str(),
            fixedText(times.processorMean, 3).c_str());
    };
    frames("one strip frame at scale 2:", frameMs);
    frames("the full panel with the alert at scale 2:", alertMs);
    frames("the disk drawer at scale 2:", diskMs);
    frames("  with a bar changing on every frame:", diskChangingMs);
    frames("a 20-message chat at scale 2:", chatMs);

    step.stop();
    app.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
    if (xvfb) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
