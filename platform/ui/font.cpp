#include "platform/ui/font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>
#include <cmath>

namespace platform {

namespace {

QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
        case Weight::ultraLight:
            return QFont::ExtraLight;
        case Weight::thin:
            return QFont::Thin;
        case Weight::light:
            return QFont::Light;
        case Weight::regular:
            return QFont::Normal;
        case Weight::medium:
            return QFont::Medium;
        case Weight::semibold:
            return QFont::DemiBold;
        case Weight::bold:
            return QFont::Bold;
        case Weight::heavy:
            return QFont::ExtraBold;
        case Weight::black:
            return QFont::Black;
    }
    return QFont::Normal;
}

// The width of `text` as the text layer sets it: unhinted, kerned, in design metrics.
qreal laidOutWidth(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    return line.naturalTextWidth();
}

// Counters and clocks must not shift as their digits change, and Qt cannot ask a font for its
// tabular figures: a family serves only when every digit sets as wide as every other, measured
// the way texts are drawn and at every size the windows use (a family may give one digit an
// advance of its own at small sizes only).
bool digitsFixedWidth(const QString& family) {
    QFont font(family);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    for (int pixels = 8; pixels <= 40; ++pixels) {
        font.setPointSizeF(pixels * 0.75);
        const qreal zeros = laidOutWidth(font, QStringLiteral("0000"));
        for (char digit = '1'; digit <= '9'; ++digit)
            if (std::abs(laidOutWidth(font, QString(4, QLatin1Char(digit))) - zeros) > 0.001) return false;
    }
    return true;
}

}  // namespace

QString Font::family() {
    static const QString chosen = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* candidate : {"Noto Sans", "DejaVu Sans"}) {
            QString name = QString::fromLatin1(candidate);
            if (installed.contains(name) && digitsFixedWidth(name)) return name;
        }
        return QString();
    }();
    return chosen;
}

QFont Font::qt() const {
    QFont font;
    if (!family().isEmpty()) {
        font.setFamily(family());
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    // DejaVu's condensed faces share the family name; never let the matcher pick them.
    font.setStretch(QFont::Unstretched);
    font.setWeight(qtWeight(weight_));
    QScreen* screen = QGuiApplication::primaryScreen();
    int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    font.setPointSizeF(size_ * 72.0 / (dpi > 0 ? dpi : 96));
    // Unhinted outlines keep fractional advances, so a text measures the same at any scale.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

}  // namespace platform
