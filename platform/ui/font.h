#pragma once
// The system font: one installed sans family (Noto Sans, else DejaVu Sans) whose digits are
// all one width by default, so counters and clocks do not jitter as they change.
// Sizes are in points; one point is one device-independent pixel, as on the Mac.

#include <QFont>
#include <QString>

namespace platform {

enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

class Font {
public:
    static Font system(double size, Weight weight = Weight::regular) { return Font(size, weight); }

    double pointSize() const { return size_; }
    Weight weight() const { return weight_; }

    // The Qt font, sized so that it spans pointSize() device-independent pixels. Qt resolves
    // fonts without a paint device at the screens' logical dots per inch, and so do we: a
    // font resolved for a device loses its letter spacing.
    QFont qt() const;

    // The family name in use ("Noto Sans" or "DejaVu Sans"); empty when neither is installed
    // and Qt's default sans serif stands in.
    static QString family();

    bool operator==(const Font&) const = default;

private:
    Font(double size, Weight weight) : size_(size), weight_(weight) {}
    double size_;
    Weight weight_;
};

}  // namespace platform
