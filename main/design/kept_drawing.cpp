#include "main/design/kept_drawing.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ui/graphics.h"

namespace {

struct Kept {
    std::string key;
    QRect pixels;  // in the target image
    QImage found, left;
};

// The drawings used last on this thread, newest first. A drawer's card at scale 2 is about
// 1.7 MB twice over.
constexpr size_t keptCount = 4;

bool whole(double value) {
    return std::abs(value - std::round(value)) < 1e-6;
}

bool samePixels(const QImage& target, const QRect& pixels, const QImage& image) {
    size_t row = size_t(pixels.width()) * 4;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* there = target.constScanLine(pixels.y() + y) + size_t(pixels.x()) * 4;
        if (std::memcmp(there, image.constScanLine(y), row) != 0) return false;
    }
    return true;
}

// Copies `image` onto the target's `pixels` as it is, through the painter (which owns the
// target while it paints). False when the painter cannot address the target's pixels exactly.
bool putBack(QPainter& painter, const QRect& pixels, const QImage& image) {
    painter.save();
    painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());
    QTransform device = painter.deviceTransform();
    bool exact = device.type() <= QTransform::TxTranslate && whole(device.dx()) && whole(device.dy());
    if (exact) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(pixels.x() - std::round(device.dx()), pixels.y() - std::round(device.dy())), image);
    }
    painter.restore();
    return exact;
}

}  // namespace

void keyAppend(std::string& key, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
}

void keyAppend(std::string& key, const std::string& text) {
    keyAppend(key, double(text.size()));
    key.append(text);
}

void drawKept(const std::string& key, const platform::Rect& area, const std::function<void()>& drawing) {
    QPainter& painter = platform::currentPainter();
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    QImage* target = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    QTransform transform = painter.deviceTransform();
    double scale = transform.m11();
    QRectF mapped = transform.mapRect(area.qt());
    QRect pixels(int(std::lround(mapped.x())), int(std::lround(mapped.y())), int(std::lround(mapped.width())),
                 int(std::lround(mapped.height())));
    bool plain = target && target->format() == QImage::Format_ARGB32_Premultiplied && !painter.hasClipping() &&
                 painter.opacity() >= 1 && !platform::currentShadow() &&
                 painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                 transform.type() <= QTransform::TxScale && scale > 0 && transform.m22() == scale &&
                 whole(mapped.x()) && whole(mapped.y()) && whole(mapped.width()) && whole(mapped.height()) &&
                 !pixels.isEmpty() && target->rect().contains(pixels);
    if (!plain) {
        drawing();
        return;
    }
    thread_local std::vector<Kept> kept;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->key != key || it->pixels != pixels || !samePixels(*target, pixels, it->found)) continue;
        if (!putBack(painter, pixels, it->left)) break;
        std::rotate(kept.begin(), it, it + 1);
        return;
    }
    // Keeping costs three copies of the area: a drawing is kept only when it comes back the
    // frame after it was first seen, so an animation that changes it on every frame pays nothing.
    thread_local std::string seen;
    if (seen != key) {
        seen = key;
        drawing();
        return;
    }

    // Drawn over a copy of what lies there, under the same transform moved to the copy's corner.
    Kept made{key, pixels, target->copy(pixels), {}};
    made.found.setDevicePixelRatio(1);
    made.left = made.found.copy();
    {
        QPainter inner(&made.left);
        inner.setRenderHints(painter.renderHints());
        inner.setWorldTransform(
            QTransform(scale, 0, 0, scale, transform.dx() - pixels.x(), transform.dy() - pixels.y()));
        platform::GraphicsScope scope(inner);
        drawing();
    }
    if (!putBack(painter, pixels, made.left)) {
        drawing();
        return;
    }
    kept.insert(kept.begin(), std::move(made));
    if (kept.size() > keptCount) kept.pop_back();
}
