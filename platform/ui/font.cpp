#include "platform/ui/font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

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

}  // namespace

QString Font::family() {
    static const QString chosen = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* candidate : {"DejaVu Sans", "Noto Sans"}) {
            if (installed.contains(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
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
