#pragma once
// Offscreen drawing for the tests: run some drawing in a fresh transparent image and read its
// pixels back in points. With HLV_TEST_PNG set to a folder, every canvas is also saved there
// under its name, for a person to look at.

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui/graphics.h"

namespace testing_ui {

class Canvas {
public:
    Canvas(double width, double height, double scale = 1) : scale_(scale) {
        image_ = QImage(int(std::lround(width * scale)), int(std::lround(height * scale)),
                        QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        image_.setDevicePixelRatio(scale);
    }

    Canvas& draw(const std::function<void()>& drawing) {
        QPainter painter(&image_);
        platform::GraphicsScope scope(painter);
        drawing();
        return *this;
    }

    // The colour at point (x, y), unpremultiplied.
    QColor at(double x, double y) const {
        return image_.pixelColor(int(std::floor(x * scale_)), int(std::floor(y * scale_)));
    }
    double alpha(double x, double y) const { return at(x, y).alphaF(); }

    // The bounding box in points of pixels with alpha above `threshold`; empty when none.
    QRectF ink(double threshold = 0.1) const {
        int left = image_.width(), top = image_.height(), right = -1, bottom = -1;
        for (int y = 0; y < image_.height(); ++y) {
            for (int x = 0; x < image_.width(); ++x) {
                if (image_.pixelColor(x, y).alphaF() <= threshold) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        if (right < 0) return {};
        return QRectF(left / scale_, top / scale_, (right - left + 1) / scale_, (bottom - top + 1) / scale_);
    }
    // The summed alpha of all pixels, a measure of how much was painted.
    double coverage() const {
        double sum = 0;
        for (int y = 0; y < image_.height(); ++y)
            for (int x = 0; x < image_.width(); ++x) sum += image_.pixelColor(x, y).alphaF();
        return sum / (scale_ * scale_);
    }

    void keep(const std::string& name) const {
        if (const char* folder = std::getenv("HLV_TEST_PNG"))
            image_.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
    const QImage& image() const { return image_; }

private:
    QImage image_;
    double scale_;
};

}  // namespace testing_ui
