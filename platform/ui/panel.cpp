#include "platform/ui/panel.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <cmath>

#include "platform/ui/view.h"

namespace platform {

Panel::Panel(const Rect& contentRect, bool keyCapable) : QWidget(nullptr), keyCapable_(keyCapable) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    applyFlags();
    setFrame(contentRect);
}

Panel::~Panel() {
    if (fade_) fade_->stop();
}

void Panel::applyFlags() {
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (level_ >= WindowLevel::popUpMenu) {
        // A pop-up sits exactly where it is put, outside the window manager's placement.
        flags |= Qt::Tool | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
    } else {
        flags |= Qt::Tool;
        if (level_ > WindowLevel::normal) flags |= Qt::WindowStaysOnTopHint;
    }
    if (!keyCapable_) flags |= Qt::WindowDoesNotAcceptFocus;
    bool wasVisible = QWidget::isVisible();
    setWindowFlags(flags);
    if (wasVisible) show();
}

void Panel::setLevel(int level) {
    level_ = level;
    applyFlags();
}

void Panel::setContentView(View* view) {
    if (content_ && content_ != view) content_->deleteLater();
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(0, 0, width(), height());
    view->show();
}

Rect Panel::frame() const {
    return Rect::from(QRectF(geometry()));
}

void Panel::setFrame(const Rect& frame) {
    setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                      int(std::lround(frame.height))));
    // A hidden window hears of its new size only when shown; its content must know now.
    if (content_) content_->setGeometry(0, 0, width(), height());
}

namespace {

// The offscreen platform (previews, tests) has neither stacking order nor window opacity,
// and says so on every attempt.
bool offscreen() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void raiseAboveOthers(QWidget& window) {
    if (!offscreen()) window.raise();
}

}  // namespace

void Panel::orderFrontRegardless() {
    show();
    raiseAboveOthers(*this);
}

void Panel::makeKeyAndOrderFront() {
    show();
    raiseAboveOthers(*this);
    activateWindow();
}

void Panel::orderOut() {
    hide();
}

void Panel::setAlphaValue(double alpha) {
    alpha_ = alpha;
    if (!offscreen()) setWindowOpacity(alpha);
}

void Panel::animateAlpha(double target, double seconds, std::function<void()> completion) {
    if (fade_) {
        auto replaced = std::move(fadeCompletion_);
        fadeCompletion_ = nullptr;
        fade_->stop();
        fade_->deleteLater();
        if (replaced) replaced();
    }
    fadeCompletion_ = std::move(completion);
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(alphaValue());
    fade->setEndValue(target);
    fade->setDuration(std::max(0, int(std::lround(seconds * 1000))));
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAlphaValue(value.toDouble()); });
    connect(fade, &QVariantAnimation::finished, this, [this, fade] {
        setAlphaValue(fade->endValue().toDouble());
        auto done = std::move(fadeCompletion_);
        fadeCompletion_ = nullptr;
        fade->deleteLater();
        if (fade_ == fade) fade_ = nullptr;
        if (done) done();
    });
    fade_ = fade;
    fade->start();
}

void Panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(0, 0, width(), height());
}

}  // namespace platform
