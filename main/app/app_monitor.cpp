// The application's side of the system monitor: the 2 s statistics timer, the battery and junk
// timers, the reactions to a low battery and to accumulated junk, and the menu's statistics line.

#include <tuple>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/reactions.h"
#include "platform/notify/sound.h"
#include "platform/task/task.h"

void App::startMonitor() {
    std::weak_ptr<App> weak = weak_from_this();
    caffeine->onChange = [weak] {
        if (auto app = weak.lock(); app && app->view) app->view->setNeedsDisplay();
    };
    battery->onWarn = [weak](int percent) {
        if (auto app = weak.lock()) {
            app->batteryWarned(percent);
        } else {
            platform::playSound(batteryWarning(percent).sound);
        }
    };
    auto self = shared_from_this();
    monitorTimers.push_back(platform::Timer::every<App>(2, self, [](App& app) { app.monitorTick(); }));
    monitorTimers.push_back(platform::Timer::every<App>(60, self, [](App& app) {
        // The toolbar's battery tool shows the charge: a new reading is drawn only when it moved.
        auto shown = [&app] {
            return std::tuple(app.battery->hasBattery, app.battery->charging, app.battery->percent,
                              app.battery->enabled());
        };
        auto before = shown();
        app.battery->update();
        if (app.view && shown() != before) app.view->dataChanged();
    }));
    monitorTimers.push_back(platform::Timer::every<App>(21600, self, [](App& app) { app.careCheck(); }));
    monitorTimers.push_back(platform::Timer::after<App>(120, self, [](App& app) { app.careCheck(); }));
}

void App::monitorTick() {
    std::string before = view ? view->statisticsKey() : std::string();
    stats->update();
    // Drawn when the panel shows something of it that changed, never for a sample it hides.
    if (view && view->statisticsKey() != before) view->dataChanged();
    caffeine->check();
    refreshMenu();
    if (view && samplesProcesses(view->compact, view->userDrawer().isDetail())) {
        std::weak_ptr<App> weak = weak_from_this();
        procs->refresh([weak] {
            if (auto app = weak.lock(); app && app->view) app->view->setNeedsDisplay();
        });
    }
}

void App::careCheck() {
    std::weak_ptr<App> weak = weak_from_this();
    care->refresh(true, [weak] {
        if (auto app = weak.lock()) app->careChecked();
    });
}

void App::careChecked() {
    if (view) view->dataChanged();  // the disk drawer lists the junk found
    auto now = platform::clock().now();
    auto notice = junkNotice(care->total(), Prefs::d().dateFor("careNotified"), now);
    if (!notice) return;
    Prefs::d().set("careNotified", platform::Value(now));
    notify(notice->title, notice->body, notice->kind);
}

void App::batteryWarned(int percent) {
    BatteryWarning warning = batteryWarning(percent);
    notify(warning.notice.title, warning.notice.body, warning.notice.kind);
    platform::playSound(warning.sound);
    if (view) view->showToast(warning.toast);
}

void App::monitorMenuState(MenuState& state) const {
    state.cpu = stats->cpu;
    state.gpu = stats->gpu;
    state.memUsed = stats->memUsed;
    state.memTotal = stats->memTotal;
    state.diskFree = stats->diskFree;
}
