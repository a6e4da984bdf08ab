#include "main/prefs/hv_switch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <cmath>

#include "main/design/design.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"

namespace {

// A checkbox for assistive technologies: checked state, value 0 or 1, and a press that toggles.
class SwitchAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SwitchAccessible(HVSwitch* view) : QAccessibleWidget(view, QAccessible::CheckBox) {}
    HVSwitch* view() const { return static_cast<HVSwitch*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = view()->isOn();
        state.disabled = !view()->isEnabled();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction()) view()->performPress();
    }
    QVariant currentValue() const override { return view()->isOn() ? 1 : 0; }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// Qt asks the factories by class name, which a view without a meta-object of its own does not
// carry: the object's type is asked instead.
QAccessibleInterface* switchAccessible(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<HVSwitch*>(object)) return new SwitchAccessible(view);
    return nullptr;
}

}  // namespace

HVSwitch::HVSwitch(bool isOn, std::function<void(bool)> action)
    : platform::View({0, 0, 40, 23}), action(std::move(action)), on_(isOn), k_(isOn ? 1 : 0), timer_(this) {
    static const bool installed = [] {
        QAccessible::installFactory(switchAccessible);
        return true;
    }();
    (void)installed;
    timer_.setInterval(1000 / 60);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

void HVSwitch::draw(const platform::Rect& r, double k) {
    double h = r.height, w = r.width;
    platform::Path track = platform::Path::roundedRect(r, h * 0.5, h * 0.5);
    track.fill(platform::Color::white(0.16));
    track.fill(Color::hvBlueLight.withAlpha(k));
    double knob = h - 5;
    platform::Path::oval({r.minX() + 2.5 + (w - knob - 5) * k, r.minY() + 2.5, knob, knob})
        .fill(platform::Color::white());
}

void HVSwitch::setOn(bool on) {
    on_ = on;
    animate();
}

void HVSwitch::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}

bool HVSwitch::performPress() {
    if (enabled_) toggle();
    return true;
}

void HVSwitch::mouseUp(const platform::MouseEvent& event) {
    if (!bounds().contains(event.location) || !enabled_) return;
    toggle();
}

void HVSwitch::toggle() {
    on_ = !on_;
    animate();
    if (action) action(on_);
    // The action may have rebuilt the page this switch is on: the switch itself then goes
    // with deleteLater, after this call returns, so nothing of it is touched here any more.
}

void HVSwitch::animate() {
    timer_.stop();
    target_ = on_ ? 1 : 0;
    timer_.start();
    if (QAccessible::isActive()) {
        QAccessibleStateChangeEvent event(this, [] {
            QAccessible::State changed;
            changed.checked = true;
            return changed;
        }());
        QAccessible::updateAccessibility(&event);
    }
}

void HVSwitch::step() {
    k_ += (target_ - k_) * 0.3;
    if (std::abs(target_ - k_) < 0.01) {
        k_ = target_;
        timer_.stop();
    }
    setNeedsDisplay();
}

void HVSwitch::draw(const platform::Rect&) {
    // The view's opacity: the switch fades as one picture, the knob not showing the track.
    platform::Rect r = bounds();
    platform::drawAsOneImage(r, alpha(), [&] { draw(r, k_); });
}
