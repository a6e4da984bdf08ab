#include "platform/ui/symbol.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainterPathStroker>
#include <QRawFont>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/ui/graphics.h"

namespace platform {

namespace {

constexpr double sidePerPoint = 1.2;

struct IconFont {
    QRawFont font;
    std::string path;
};

const IconFont& iconFont() {
    static const IconFont loaded = [] {
        IconFont icon;
        for (const char* candidate :
             {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
              "/usr/local/share/fonts/truetype/material-design-icons-iconfont/"
              "MaterialIcons-Regular.ttf"}) {
            if (!QFile::exists(QString::fromLatin1(candidate))) continue;
            QRawFont font(QString::fromLatin1(candidate), 100);
            if (font.isValid()) {
                icon.font = font;
                icon.path = candidate;
                return icon;
            }
        }
        // Installed somewhere else: the font database knows it by its family name.
        if (QFontDatabase::families().contains(QStringLiteral("Material Icons"))) {
            QFont family(QStringLiteral("Material Icons"));
            family.setPixelSize(100);
            QRawFont font = QRawFont::fromFont(family);
            if (font.isValid() && font.familyName() == QStringLiteral("Material Icons")) {
                icon.font = font;
                icon.path = "Material Icons";
            }
        }
        return icon;
    }();
    return loaded;
}

double strokeFor(Weight weight) {
    switch (weight) {
        case Weight::medium:
            return 0.015;
        case Weight::semibold:
            return 0.028;
        case Weight::bold:
            return 0.04;
        case Weight::heavy:
            return 0.052;
        case Weight::black:
            return 0.064;
        default:
            return 0;
    }
}

}  // namespace

std::string symbolFontPath() {
    return iconFont().path;
}

namespace {

// The glyph's outline in a 1 × 1 box; empty when the font lacks it.
QPainterPath unitOutline(const QRawFont& font, char32_t codepoint) {
    QString character = QString::fromUcs4(&codepoint, 1);
    QList<quint32> indexes = font.glyphIndexesForString(character);
    if (indexes.size() != 1 || indexes.front() == 0) return {};
    QPainterPath outline = font.pathForGlyph(indexes.front());
    if (outline.isEmpty()) return {};
    // The em box: one advance wide, from the ascent above the baseline to the descent below.
    QList<QPointF> advances = font.advancesForGlyphIndexes(indexes);
    double width = advances.front().x(), height = font.ascent() + font.descent();
    double box = std::max(width, height);
    if (box <= 0) return {};
    QTransform toUnit;
    toUnit.scale(1 / box, 1 / box);
    toUnit.translate((box - width) / 2, font.ascent() + (box - height) / 2);
    return toUnit.map(outline);
}

}  // namespace

std::optional<Symbol> Symbol::named(std::string_view name, double pointSize, Weight weight) {
    const SymbolGlyph* glyph = findSymbol(name);
    if (!glyph || pointSize <= 0) return std::nullopt;
    const QRawFont& font = iconFont().font;
    if (!font.isValid()) return std::nullopt;
    // Views look their symbols up on every draw: each outline is made once.
    static std::mutex guard;
    static std::map<char32_t, QPainterPath> outlines;
    QPainterPath outline;
    {
        std::lock_guard lock(guard);
        auto found = outlines.find(glyph->codepoint);
        if (found == outlines.end())
            found = outlines.emplace(glyph->codepoint, unitOutline(font, glyph->codepoint)).first;
        outline = found->second;
    }
    if (outline.isEmpty()) return std::nullopt;
    return Symbol(glyph, outline, std::ceil(pointSize * sidePerPoint), strokeFor(weight));
}

QImage Symbol::tinted(const Color& tint, double scale) const {
    if (scale <= 0) scale = 1;
    int pixels = std::max(1, int(std::ceil(side_ * scale)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(pixels, pixels);
    painter.fillPath(outline_, Qt::black);
    if (extraStroke_ > 0) {
        QPainterPathStroker stroker;
        stroker.setWidth(extraStroke_);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(stroker.createStroke(outline_), Qt::black);
    }
    painter.resetTransform();
    // Source-atop with a translucent tint would mix it with the glyph's own colour and keep
    // the glyph opaque; a translucent tint means a fainter symbol, so its alpha is applied
    // when the image is drawn (draw), and here the tint goes on opaque.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(image.rect(), tint.withAlpha(1).qt());
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

namespace {

// Views draw the same few symbols in the same few tints on every frame: each tinted image is
// rendered once per thread. The images are small; the cache starts over when it grows large
// (a tint animating through many colours).
using TintKey = std::tuple<char32_t, double, double, quint64, double>;

std::map<TintKey, QImage>& tintCache() {
    thread_local std::map<TintKey, QImage> cache;
    return cache;
}

}  // namespace

void Symbol::draw(const Rect& rect, const Color& tint, double fraction) const {
    QPainter& painter = currentPainter();
    double scale = detail::pixelScale() * std::max(rect.width, rect.height) / side_;
    auto& cache = tintCache();
    TintKey key{glyph_->codepoint, side_, extraStroke_, quint64(tint.withAlpha(1).qt().rgba64()), scale};
    auto found = cache.find(key);
    if (found == cache.end()) {
        if (cache.size() >= 512) cache.clear();
        found = cache.emplace(key, tinted(tint, scale)).first;
    }
    const QImage& image = found->second;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(painter.opacity() * fraction * tint.alpha);
    painter.drawImage(rect.qt(), image);
    painter.restore();
}

}  // namespace platform
