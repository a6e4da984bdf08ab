#include "main/panel/panel_view.h"

#include <QPointer>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "main/design/kept_drawing.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "main/panel/panel_frame.h"
#include "main/panel/step_timer.h"
#include "main/transfer/model.h"
#include "platform/defaults/defaults.h"
#include "platform/fs/json_text.h"
#include "platform/task/task.h"
#include "platform/workspace/workspace.h"

using platform::Point;
using platform::Rect;

namespace {

// Eases `value` towards `target` by `factor` of the way; true while it still moves.
bool easeTowards(double& value, double target, double factor) {
    double d = target - value;
    if (std::abs(d) > 0.002) {
        value += factor * d;
        return true;
    }
    value = target;
    return false;
}

}  // namespace

double PanelView::secondsSince(Date date) {
    if (date == Date::min()) return INFINITY;
    return std::chrono::duration<double>(platform::clock().now() - date).count();
}

PanelView::PanelView(const Rect& frame, QWidget* parent)
    : platform::View(frame, parent), drawerOpenedAt(platform::clock().now()) {
    // Presses, enter, leave and moves reach the view whether or not the application is active.
    setTracksMouseMoves(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PanelView::setUserDrawer(const Drawer& drawer) {
    if (drawer == userDrawer_) return;
    userDrawer_ = drawer;
    drawerChanged();
}

void PanelView::drawerChanged() {
    auto host = app.lock();
    if (host && userDrawer_.isDetail()) {
        // The drawer lists what uses the resource now, and the disk drawer what can be cleaned.
        auto redraw = [view = QPointer<PanelView>(this)] {
            if (view) view->setNeedsDisplay();
        };
        if (ProcSampler* procs = host->processSampler()) procs->refresh(redraw);
        if (CareScan* care = host->junkScan(); care && userDrawer_.index == 3) care->refresh(false, redraw);
    }
    // The field is there once the drawer has nearly opened.
    if (userDrawer_ == Drawer::chat()) QTimer::singleShot(300, this, [this] { focusChat(); });
    if (host) host->syncAlertSize();
    setNeedsDisplay();
}

bool PanelView::showAlert() const {
    return model && mode == Mode::transfer && model->needsAlert();
}

PanelView::Drawer PanelView::drawer() const {
    if (compact) return Drawer::none();
    if (userDrawer_ != Drawer::none()) return userDrawer_;
    return showAlert() ? Drawer::alert() : Drawer::none();
}

double PanelView::drawerAge() const {
    return secondsSince(drawerOpenedAt);
}

void PanelView::showToast(const std::string& text) {
    toast = Toast{text, platform::clock().now()};
    wakeStep();
}

Point PanelView::closeCenter() const {
    Rect b = bounds();
    return compact ? Point{b.width - 22, b.height * 0.5} : Point{b.width - 20, 22};
}

Point PanelView::minCenter() const {
    return {bounds().width - 38, 22};
}

bool PanelView::hit(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y) <= 9;
}

bool PanelView::step() {
    syncChatField();
    phase += 1.0 / 30;
    frameN += 1;
    bool alert = showAlert();
    bool hoverMoves = easeTowards(hoverT, hovering ? 1 : 0, 0.22);
    bool alertMoves = easeTowards(alertT, alert && !compact ? 1 : 0, 0.14);

    Drawer wanted = drawer();
    double target = 0;
    if (wanted != Drawer::none()) {
        target = 1;
        if (shownDrawer != wanted) {
            shownDrawer = wanted;
            drawerOpenedAt = platform::clock().now();
            drawerT = std::min(drawerT, 0.35);
            chatScroll = 0;
        }
    }
    pace_ = Pace::moving;
    if (easeTowards(drawerT, target, 0.16)) return true;
    if (target == 0) shownDrawer = Drawer::none();

    // Only the full panel's drawing clears a toast; one posted while the strip shows or the
    // panel is hidden would otherwise keep the panel at 30 redraws a second.
    if (toast && secondsSince(toast->shownAt) > toastLife) toast.reset();

    if (hoverMoves || alertMoves) return true;
    if (toast) return true;
    if (secondsSince(modeChangedAt) < 0.9) return true;
    if (!compact && (userDrawer_ != Drawer::none() || alert) && drawerAge() < 1.3) return true;
    bool third = frameN % 3 == 0;
    pace_ = Pace::third;
    auto host = app.lock();
    if (host && host->caffeineOn()) return third;
    if (model && (model->look == Look::copying || model->needsAlert())) return third;
    if (host && host->assistantThinking()) return third;
    pace_ = Pace::thirtieth;
    return frameN % 30 == 0;
}

void PanelView::rest(long long ticks) {
    // One addition per tick, so that the clock reads exactly what the ticks would have left.
    for (long long i = 0; i < ticks; ++i) phase += 1.0 / 30;
    frameN += static_cast<int>(ticks);
}

bool PanelView::pulsesAtRest() const {
    return model && model->look == Look::verifying;
}

void PanelView::wakeStep() {
    if (stepTimer) stepTimer->wake();
}

void PanelView::setNeedsDisplay() {
    platform::View::setNeedsDisplay();
    wakeStep();
}

void PanelView::dataChanged() {
    if (stepTimer) stepTimer->changed();
}

std::string PanelView::statisticsKey() const {
    auto host = app.lock();
    const SystemStats* stats = host ? host->systemStats() : nullptr;
    // The transfer card, its strip and the other drawers draw no statistics.
    if (!stats || (mode != Mode::system && !shownDrawer.isDetail())) return {};
    std::string key;
    for (double value : {stats->cpu, stats->gpu, stats->memUsed, stats->memTotal, stats->diskFree, stats->diskTotal,
                         double(stats->cores), stats->gpuTemp, stats->gpuFan, stats->gpuPower, stats->vramUsed,
                         stats->vramFree, stats->swapUsed})
        keyAppend(key, value);
    keyAppend(key, stats->cpuName);
    keyAppend(key, stats->gpuName);
    for (const auto* history : {&stats->cpuHistory, &stats->gpuHistory}) {
        keyAppend(key, double(history->size()));
        for (double value : *history) keyAppend(key, value);
    }
    return key;
}

std::string PanelView::jobKey() const {
    if (!model) return {};
    std::string key;
    keyAppend(key, double(model->look));
    keyAppend(key, model->jobDir.value_or(std::string()));
    keyAppend(key, double(model->jobDir.has_value()));
    keyAppend(key, model->macFree);
    keyAppend(key, model->st.encode());
    keyAppend(key, model->line(true));
    keyAppend(key, model->line(false));
    keyAppend(key, model->amountText());
    auto [title, body] = model->alertText();
    keyAppend(key, title);
    keyAppend(key, body);
    for (const PanelButton& button : alertButtons()) keyAppend(key, button.title);
    return key;
}

void PanelView::jobPolled() {
    std::string key = jobKey();
    bool same = key == polledJob_;
    polledJob_ = std::move(key);
    // At rest an unchanged job looks the same drawn again; otherwise a frame drawn now differs
    // from the last tick's, as it always did.
    if (same && pace_ == Pace::thirtieth && !pulsesAtRest()) return;
    setNeedsDisplay();
}

void PanelView::setMode(Mode newMode) {
    if (newMode != mode) modeChangedAt = platform::clock().now();
    mode = newMode;
    if (userDrawer_.isDetail() || userDrawer_ == Drawer::alert()) setUserDrawer(Drawer::none());
    platform::Defaults::standard().set("mode", std::string(newMode == Mode::system ? "system" : "transfer"));
    if (auto host = app.lock()) host->syncAlertSize();
    setNeedsDisplay();
}

void PanelView::openFolder() {
    if (!model || model->st.dst.empty()) return;
    std::error_code error;
    // The status file holds the name in its JSON form: a folder whose name is not UTF-8 is
    // found by its own bytes.
    std::filesystem::path folder(platform::jsonTextBytes(model->st.dst));
    // The path comes from the worker's status file: only an existing folder is handed to the
    // opener, never a program or a desktop file.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return;
    platform::openPath(folder);
}

void PanelView::mouseDown(const platform::MouseEvent& event) {
    Point p = event.location;
    drag_.reset();
    // An action may redraw (a confirmation's own event loop), which rebuilds the lists: it runs
    // from a copy.
    if (drawerT > 0.8) {
        for (auto& [rect, action] : drawerRects)
            if (rect.contains(p)) {
                if (auto run = action) run();
                return;
            }
        if (shownDrawer == Drawer::alert())
            for (auto& [rect, action] : buttonRects)
                if (rect.contains(p)) {
                    if (auto run = action) run();
                    return;
                }
    }
    if (userDrawer_ == Drawer::cafe()) {
        bool onTool = false;
        for (auto& [rect, name] : toolRects)
            if (name == "cafe") {
                onTool = rect.contains(p);
                break;
            }
        if (!onTool && p.y < panel_frame::fullSize.height) setUserDrawer(Drawer::none());
    }
    if (!compact)
        for (auto& [rect, name] : toolRects)
            if (rect.contains(p)) {
                toolClicked(std::string(name));
                return;
            }
    if (!compact && mode == Mode::system) {
        if (transferLineRect.contains(p)) {
            setMode(Mode::transfer);
            return;
        }
        for (size_t i = 0; i < tileRects.size(); ++i)
            if (tileRects[i].contains(p)) {
                Drawer detail = Drawer::detail(static_cast<int>(i));
                setUserDrawer(userDrawer_ == detail ? Drawer::none() : detail);
                return;
            }
    }
    if (hoverT > 0.5 && hit(p, closeCenter())) {
        if (auto host = app.lock()) host->hidePanel();
        return;
    }
    if (hoverT > 0.5 && !compact && hit(p, minCenter())) {
        if (auto host = app.lock()) host->setCompact(true, true);
        return;
    }
    if (!compact && event.clickCount == 2) {
        openFolder();
        return;
    }
    QWidget* win = window();
    drag_ = Drag{event.screenLocation, win ? win->pos() : QPoint(), win};
}

void PanelView::mouseDragged(const platform::MouseEvent& event) {
    if (!drag_ || !drag_->window || drag_->window != window()) return;
    double dx = event.screenLocation.x - drag_->pointer.x, dy = event.screenLocation.y - drag_->pointer.y;
    drag_->window->move(drag_->windowOrigin +
                        QPoint(static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy))));
}

void PanelView::mouseUp(const platform::MouseEvent&) {
    if (!drag_) return;
    Drag drag = *drag_;
    drag_.reset();
    QWidget* win = window();
    bool moved = win != drag.window || (win && win->pos() != drag.windowOrigin);
    auto host = app.lock();
    if (!host) return;
    if (moved)
        host->snapToEdges(true);
    else if (compact)
        host->setCompact(false, true);
}

void PanelView::mouseEntered(const platform::MouseEvent&) {
    hovering = true;
    wakeStep();
}

void PanelView::mouseExited(const platform::MouseEvent&) {
    hovering = false;
    mouse = outside;
    wakeStep();
}

void PanelView::mouseMoved(const platform::MouseEvent& event) {
    mouse = event.location;
    setNeedsDisplay();
}
