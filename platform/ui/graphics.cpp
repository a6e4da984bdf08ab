#include "platform/ui/graphics.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/path.h"

namespace platform {

namespace {

thread_local GraphicsScope* current = nullptr;

// One horizontal and one vertical box pass over the alpha-premultiplied pixels. Every glow of
// every frame comes through here: the rows are walked through raw pointers, since QImage's
// per-pixel accessors check for sharing on every call.
void boxBlur(QImage& image, int radius) {
    if (radius < 1) return;
    const int width = image.width(), height = image.height();
    uchar* bits = image.bits();  // detaches once
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    std::vector<QRgb> line(size_t(std::max(width, height)));
    const int window = 2 * radius + 1;
    // Dividing by the window is a multiply and a shift: (sum × ⌈2²⁴ / window⌉) >> 24 is the
    // quotient or one less, never above 255, and the same for every channel, so no colour
    // exceeds its alpha.
    const uint32_t reciprocal = ((uint32_t(1) << 24) + uint32_t(window) - 1) / uint32_t(window);
    auto average = [&](int sum) { return int((uint32_t(sum) * reciprocal) >> 24); };
    // A run of `length` pixels `step` apart from `first`.
    auto pass = [&](QRgb* first, qsizetype step, int length) {
        for (int j = 0; j < length; ++j) line[size_t(j)] = first[j * step];
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int j, int sign) {
            if (j < 0 || j >= length) return;
            QRgb c = line[size_t(j)];
            sum[0] += sign * qAlpha(c);
            sum[1] += sign * qRed(c);
            sum[2] += sign * qGreen(c);
            sum[3] += sign * qBlue(c);
        };
        for (int j = -radius; j < radius; ++j) add(j, 1);
        for (int j = 0; j < length; ++j) {
            add(j + radius, 1);
            first[j * step] = qRgba(average(sum[1]), average(sum[2]), average(sum[3]), average(sum[0]));
            add(j - radius, -1);
        }
    };
    auto* pixels = reinterpret_cast<QRgb*>(bits);
    for (int row = 0; row < height; ++row) pass(pixels + row * stride, 1, width);
    for (int column = 0; column < width; ++column) pass(pixels + column, stride, height);
}

}  // namespace

QPainter& currentPainter() {
    if (!current) throw std::logic_error("drawing outside of a graphics context");
    return *current->painter_;
}

bool hasCurrentPainter() {
    return current != nullptr;
}

GraphicsScope::GraphicsScope(QPainter& painter) : painter_(&painter), previous_(current) {
    current = this;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

GraphicsScope::~GraphicsScope() {
    current = previous_;
}

void saveGState() {
    currentPainter().save();
    current->shadows_.push_back(current->shadows_.back());
}

void restoreGState() {
    currentPainter().restore();
    // An unbalanced restore keeps the outermost state, as the painter does.
    if (current->shadows_.size() > 1) current->shadows_.pop_back();
}

void setShadow(std::optional<Shadow> shadow) {
    currentPainter();
    current->shadows_.back() = shadow;
}

std::optional<Shadow> currentShadow() {
    currentPainter();
    return current->shadows_.back();
}

void setAlpha(double alpha) {
    currentPainter().setOpacity(std::clamp(alpha, 0.0, 1.0));
}

void setCompositing(Compositing operation) {
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (operation) {
        case Compositing::sourceOver:
            mode = QPainter::CompositionMode_SourceOver;
            break;
        case Compositing::sourceAtop:
            mode = QPainter::CompositionMode_SourceAtop;
            break;
        case Compositing::copy:
            mode = QPainter::CompositionMode_Source;
            break;
        case Compositing::clear:
            mode = QPainter::CompositionMode_Clear;
            break;
    }
    currentPainter().setCompositionMode(mode);
}

void fillRect(const Rect& rect, const Color& color) {
    QPainterPath shape;
    shape.addRect(rect.qt());
    detail::fillWithinClip(shape, QBrush(color.qt()));
}

namespace {

// The blurred picture of `shape` filled with `color` at full opacity, `scale` pixels per point.
// The same glows come back on every frame (an edge, a pill, a bar), often with only their
// opacity pulsing, so each picture is made once per thread and kept: keyed by the exact path,
// the colour without its alpha, the radius and the scale, started over when full. The blur is
// linear, so the colour's alpha becomes the opacity the picture is laid down at.
const QImage& blurredShape(const QPainterPath& shape, const Color& color, double blurRadius, double scale,
                           const QRectF& bounds, const QSize& pixels) {
    thread_local std::unordered_map<std::string, QImage> cache;
    thread_local std::string key;
    key.clear();
    auto append = [](std::string& to, double value) { to.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (double value : {color.red, color.green, color.blue, blurRadius, scale, double(shape.fillRule())})
        append(key, value);
    for (int i = 0; i < shape.elementCount(); ++i) {
        QPainterPath::Element element = shape.elementAt(i);
        key.append(1, char(element.type));
        append(key, element.x);
        append(key, element.y);
    }
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    if (cache.size() >= 64) cache.clear();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter offscreen(&image);
        offscreen.setRenderHint(QPainter::Antialiasing, true);
        offscreen.scale(scale, scale);
        offscreen.translate(-bounds.topLeft());
        offscreen.fillPath(shape, color.withAlpha(1).qt());
    }
    // Three box passes approximate a Gaussian; the Mac's blur radius spans about two
    // standard deviations, and three boxes of radius r give a deviation of about r.
    int radius = int(std::lround(blurRadius * scale / 2));
    for (int i = 0; i < 3; ++i) boxBlur(image, radius);
    return cache.emplace(key, std::move(image)).first->second;
}

void glow(const QPainterPath& shape, const Color& color, double blurRadius) {
    QPainter& painter = currentPainter();
    if (color.alpha <= 0) return;
    // Rendered at the device's pixel density so the blur is as fine as the shape, but no finer
    // than a blur of two pixels per box needs: a wide glow has no sharp detail, and the card
    // edge's glow at full density cost a frame ten times its budget. Laid down smoothly scaled.
    double scale = std::min(detail::pixelScale(), blurRadius > 0 ? 4 / blurRadius : 1e9);
    QRectF bounds = shape.boundingRect().adjusted(-blurRadius, -blurRadius, blurRadius, blurRadius);
    QSize pixels(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)));
    if (pixels.isEmpty()) return;
    const QImage& image = blurredShape(shape, color, blurRadius, scale, bounds, pixels);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * std::min(color.alpha, 1.0));
    painter.drawImage(QRectF(bounds.topLeft(), QSizeF(pixels) / scale), image);
    painter.restore();
}

}  // namespace

void drawGlow(const Path& shape, const Color& color, double blurRadius) {
    glow(shape.qt(), color, blurRadius);
}

void drawAsOneImage(const Rect& area, double alpha, const std::function<void()>& drawing) {
    if (area.isEmpty()) return;
    double scale = detail::pixelScale();
    QSize pixels(int(std::ceil(area.width * scale)), int(std::ceil(area.height * scale)));
    // A card redrawn on every frame of its animation takes the same size each time: its
    // megabytes are allocated once per thread, not per frame. A drawing nested inside
    // another gets an image of its own.
    thread_local QImage scratch;
    thread_local bool scratchInUse = false;
    QImage fresh;
    QImage& image = scratchInUse ? fresh : scratch;
    if (image.size() != pixels) image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    bool ownsScratch = &image == &scratch;
    if (ownsScratch) scratchInUse = true;
    struct Release {
        bool active;
        ~Release() {
            if (active) scratchInUse = false;
        }
    } release{ownsScratch};
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter inner(&image);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.setRenderHint(QPainter::TextAntialiasing);
        inner.translate(-area.x, -area.y);
        GraphicsScope scope(inner);
        drawing();
    }
    QPainter& painter = currentPainter();
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(alpha, 1.0));
    painter.drawImage(area.qt(), image);
    painter.restore();
}

void drawRemembered(const std::string& key, const Rect& area, const std::function<void()>& drawing) {
    QPainter& painter = currentPainter();
    QTransform device = painter.deviceTransform();
    double scale = device.m11();
    QPointF origin = device.map(QPointF(area.x, area.y));
    auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-6; };
    bool plain = !painter.hasClipping() && painter.opacity() >= 1 && !currentShadow() &&
                 painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                 device.type() <= QTransform::TxScale && scale > 0 && device.m22() == scale && whole(origin.x()) &&
                 whole(origin.y()) && whole(area.width * scale) && whole(area.height * scale);
    if (!plain || area.isEmpty()) {
        drawing();
        return;
    }
    thread_local std::unordered_map<std::string, QImage> cache;
    thread_local std::string full;
    full = key;
    for (double value : {area.x, area.y, area.width, area.height, scale})
        full.append(reinterpret_cast<const char*>(&value), sizeof value);
    auto found = cache.find(full);
    if (found == cache.end()) {
        if (cache.size() >= 32) cache.clear();
        QImage image(int(std::lround(area.width * scale)), int(std::lround(area.height * scale)),
                     QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            drawing();
            return;
        }
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            QPainter inner(&image);
            inner.translate(-area.x, -area.y);
            GraphicsScope scope(inner);
            drawing();
        }
        found = cache.emplace(full, std::move(image)).first;
    }
    painter.drawImage(area.qt(), found->second);
}

namespace detail {

double pixelScale() {
    double scale = std::sqrt(std::abs(currentPainter().deviceTransform().determinant()));
    return scale > 0 ? scale : 1;
}

void fillWithinClip(const QPainterPath& shape, const QBrush& brush) {
    QPainter& painter = currentPainter();
    if (auto shadow = currentShadow(); shadow && shadow->color.alpha > 0) {
        // A shape casts a shadow as strong as it is opaque.
        double opacity = brush.color().alphaF();
        if (const QGradient* gradient = brush.gradient(); gradient && !gradient->stops().isEmpty()) {
            opacity = 0;
            for (const auto& stop : gradient->stops()) opacity += stop.second.alphaF();
            opacity /= gradient->stops().size();
        }
        Color cast = shadow->color.withAlpha(shadow->color.alpha * opacity);
        glow(shape, cast, shadow->blurRadius);
    }
    if (!painter.hasClipping()) {
        painter.fillPath(shape, brush);
        return;
    }
    QPainterPath clipped = shape.intersected(painter.clipPath());
    painter.save();
    painter.setClipping(false);
    painter.fillPath(clipped, brush);
    painter.restore();
}

}  // namespace detail

}  // namespace platform
