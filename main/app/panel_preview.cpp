/*
 * Builds an application that is not started, forces its panel into the state the flag words ask
 * for and paints one frame into a PNG. The flags become plain values first; those are then written
 * straight into the model, the view and the services. Slow measurements are awaited by running
 * short nested event loops, so their results can arrive while the function is still on the stack.
 * Data and drawer come before the view's step, and the step before the final sizes and the
 * picture.
 */
#include "main/app/panel_preview.h"

#include <QEventLoop>
#include <QTimer>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/design/save_png.h"
#include "main/panel/panel_frame.h"
#include "platform/ui/graphics.h"

namespace {

constexpr const char* mode = "--preview";

// The plain dark view the panel is drawn over, as the window's backing would show it.
class Backdrop : public platform::View {
public:
    using View::View;
    void draw(const platform::Rect&) override { platform::fillRect(bounds(), {27 / 255.0, 34 / 255.0, 51 / 255.0}); }
};

// One slice of the event loop: what arrives within `ms` milliseconds is handled.
void runSlice(int ms) {
    // exec() holds the caller until the timer quits this loop, so a slice lasts about `ms` even
    // when the awaited result arrives at once.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Slices of `ms` until `done` says so or `slices` have run.
template <typename Done>
void runSlices(int slices, int ms, Done done) {
    // The condition is tested before each slice, so one that already holds costs no wait. Running
    // out of slices is not reported: the caller simply goes on.
    for (int i = 0; i < slices && !done(); ++i) runSlice(ms);
}

// The keep-awake period the mode may start lives in the user's settings, where the next launch
// would resume it: both keys go back as they were.
class KeepAwakeKeys {
public:
    explicit KeepAwakeKeys(platform::Defaults& store) : store_(store) {
        // A key with nothing stored is kept as nullopt, which makes the destructor remove it
        // instead of writing a value. Entries stay in the order of `keys`, since the destructor
        // pairs them by index.
        for (const char* key : keys) saved_.push_back(store.stored(key) ? store.object(key) : std::nullopt);
    }
    ~KeepAwakeKeys() {
        for (size_t i = 0; i < std::size(keys); ++i) {
            if (saved_[i])
                store_.set(keys[i], *saved_[i]);
            else
                store_.remove(keys[i]);
        }
    }
    KeepAwakeKeys(const KeepAwakeKeys&) = delete;
    KeepAwakeKeys& operator=(const KeepAwakeKeys&) = delete;

private:
    static constexpr const char* keys[] = {"caffeineUntil", "caffeineStart"};
    platform::Defaults& store_;
    std::vector<std::optional<platform::Value>> saved_;
};

void randomHistories(SystemStats& stats) {
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> cpu(0.1, 0.4), gpu(0.02, 0.2);
    for (int i = 0; i < 12; ++i) {
        stats.cpuHistory.push_back(cpu(random));
        stats.gpuHistory.push_back(gpu(random));
    }
}

// Two process passes about 1.5 s apart, so that rates are measured; for the disk, the junk.
void measureForDetail(App& app, int n) {
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Read before the request, so that a pass published at any moment after it counts as a
        // change. The wait ends after about 4 s on the first pass and 6 s on the second.
        auto before = app.procs->lastUpdate;
        app.procs->refresh([] {});
        // A request that finds the drawer's own pass running is dropped: its publication counts.
        runSlices(pass == 0 ? 40 : 60, 100, [&] { return app.procs->lastUpdate != before; });
    }
    if (n != 3) return;
    app.care->refresh(false, [] {});
    // Waits 30 s at most (150 × 200 ms); a longer scan is still running when the picture is drawn.
    runSlices(150, 200, [&] { return !app.care->scanning; });
}

}  // namespace

PanelPreviewFlags panelPreviewFlags(const std::vector<std::string>& arguments) {
    PanelPreviewFlags flags;
    std::optional<PanelDrawer> detail;
    bool cafe = false, chat = false;
    for (const auto& word : arguments) {
        if (word == "alert") flags.alert = true;
        if (word == "compact") flags.compact = true;
        if (word == "hover") flags.hover = true;
        if (word == "system") flags.system = true;
        if (word == "cafeon") flags.cafeOn = true;
        if (word == "cafe") cafe = true;
        if (word == "chat") chat = true;
        if (word == "msgs") flags.msgs = true;
        if (word.starts_with("detail")) {
            int n = 0;
            const char* first = word.data() + 6;
            const char* last = word.data() + word.size();
            auto [end, error] = std::from_chars(first, last, n);
            // The number must fill the rest of the word: "detail2" gives 2, while "detail2x"
            // parses 2 but stops before the x and falls back to 0, as does "detail7". With several
            // detail words the last one wins.
            if (error != std::errc{} || end != last || n < 0 || n > 3) n = 0;
            detail = PanelDrawer::detail(n);
        }
    }
    // "cafeon" opens the keep-awake drawer without "cafe": "detail2 cafeon" gives that drawer, and
    // adding "chat" gives the chat.
    flags.drawer = chat ? PanelDrawer::chat() : cafe || flags.cafeOn ? PanelDrawer::cafe() : detail;
    if (!chat) flags.msgs = false;
    return flags;
}

int previewPanel(const std::vector<std::string>& arguments) {
    PanelPreviewFlags flags = panelPreviewFlags(arguments);
    auto application = previewApplication();
    // Only the initialiser runs: no start-up, no timers, no tray icon.
    auto app = std::make_shared<App>();
    // Must exist before caffeine->start, because it saves what the settings hold at this moment.
    KeepAwakeKeys keepAwakeKeys{Prefs::d()};
    app->model->reload();
    if (flags.alert) {
        app->model->look = Look::waitingSpace;
        app->model->st.tops_done = std::vector<std::string>{"/x/LANTERN_&_CO"};
        app->model->st.tops_done_gb = 33.0;
    }

    Backdrop container;
    // The container owns the view as its parent, and being declared after `app` it is destroyed
    // first, taking the view with it.
    auto* view = new PanelView({0, 0, panel_frame::fullSize.width, panel_frame::fullSize.height}, &container);
    view->model = app->model.get();
    view->phase = 0.9;
    view->compact = flags.compact;
    view->hoverT = flags.hover ? 1 : 0;
    view->app = app;
    app->view = view;
    view->mode = flags.system ? PanelMode::system : PanelMode::transfer;

    if (flags.cafeOn) app->caffeine->start(5.0);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    app->stats->update();
    randomHistories(*app->stats);

    if (flags.drawer) view->setUserDrawer(*flags.drawer);
    if (flags.msgs) {
        app->assistant->msgs = {
            {true, "O que são essas pendências?", 1},
            {false,
             "São arquivos que não foram copiados na primeira tentativa. **1 arquivo** do MIRAL/PPT falhou.\n"
             "1. Toque em **Refazer pendências**\n"
             "2. Espere a conferência terminar",
             2},
        };
    }
    if (view->userDrawer().isDetail()) measureForDetail(*app, view->userDrawer().index);

    view->modeChangedAt = platform::distantPast;
    view->step();
    // Set after step(), so whatever it leaves in these two, the frame is painted with both at
    // their end value.
    view->drawerT = 1;
    view->alertT = 1;
    view->drawerOpenedAt = platform::distantPast;

    // The compact strip has a fixed size; the full panel grows by the height of the drawer the
    // view reports, so this has to follow the drawer's set-up.
    platform::Size size = flags.compact
                              ? panel_frame::compactSize
                              : platform::Size{panel_frame::fullSize.width,
                                               panel_frame::fullSize.height + app->drawerHeight(view->drawer())};
    platform::Rect frame{0, 0, size.width, size.height};
    container.setFrame(frame);
    view->setFrame(frame);
    int status = previewStatus(mode, savePNG(container, arguments[2]));

    // Stopped while `keepAwakeKeys` is still alive: its destructor runs at return and overwrites
    // whatever start and stop left in the two keys.
    if (flags.cafeOn) app->caffeine->stop(true);
    // The application outlives the view, so its pointer is cleared before the container deletes
    // it.
    app->view = nullptr;
    return status;
}
