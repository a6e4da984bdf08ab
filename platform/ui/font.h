#pragma once
// The system font: one installed sans family (DejaVu Sans, else Noto Sans) whose digits are
// all one width by default, so counters and clocks do not jitter as they change.
// Sizes are in points; one point is one device-independent pixel, as on the Mac.

#include <QFont>
#include <QPaintDevice>
#include <QString>

namespace platform {

enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

class Font {
public:
    static Font system(double size, Weight weight = Weight::regular) { return Font(size, weight); }

    double pointSize() const { return size_; }
    Weight weight() const { return weight_; }

    // The Qt font for drawing on `device`, sized so that it spans pointSize() logical pixels
    // whatever the device's dots per inch; null means the layer's 72-dpi measuring device.
    QFont qt(const QPaintDevice* device = nullptr) const;

    // The family name in use ("DejaVu Sans" or "Noto Sans"); empty when neither is installed
    // and Qt's default sans serif stands in.
    static QString family();
    // The device text is measured on: 72 dpi, so one point is one pixel.
    static const QPaintDevice* measuringDevice();

    bool operator==(const Font&) const = default;

private:
    Font(double size, Weight weight) : size_(size), weight_(weight) {}
    double size_;
    Weight weight_;
};

}  // namespace platform
