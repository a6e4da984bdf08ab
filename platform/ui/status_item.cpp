/*
 * Puts an icon in the desktop's tray and passes its clicks on. The drawing function given to
 * setImage() is wrapped in an icon engine, which Qt calls back whenever it needs pixels, so the
 * function runs long after setImage() has returned and whatever it captures must still be valid
 * then. Clicks travel the other way, from the tray icon's signal to onClick, with the icon's
 * rectangle where one is known.
 */
#include "platform/ui/status_item.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "platform/ui/graphics.h"
#include "platform/ui/menu.h"

namespace platform {

namespace {

using Drawing = std::function<void(const Rect&)>;

// An icon drawn on demand: every size a tray asks for is drawn afresh, never scaled from
// another. The sizes listed are what D-Bus hosts receive as pixmaps.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(std::shared_ptr<const Drawing> draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // The constructor's placeholder icon carries an empty function, which would throw if
        // called; it paints nothing instead.
        if (!draw_ || !*draw_) return;
        painter->save();
        {
            // The inner block ends the scope while the painter's saved state is still in force,
            // before restore().
            GraphicsScope scope(*painter);
            (*draw_)(Rect::from(QRectF(rect)));
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the drawing may not cover them all.
        image.fill(Qt::transparent);
        {
            // The painter must be gone before the image is moved from below, hence the block.
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return QPixmap::fromImage(std::move(image));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : StatusItem::imageSizes()) sizes.append(QSize(side, side));
        return sizes;
    }

    // Copies share one drawing function, so state it captures is shared between them too.
    QIconEngine* clone() const override { return new DrawnIconEngine(draw_); }
    QString key() const override { return QStringLiteral("hlv-drawn"); }

private:
    std::shared_ptr<const Drawing> draw_;
};

QIcon drawnIcon(Drawing draw) {
    return QIcon(new DrawnIconEngine(std::make_shared<const Drawing>(std::move(draw))));
}

}  // namespace

StatusItem::StatusItem(const std::string& displayName) {
    QCoreApplication::setApplicationName(QString::fromStdString(displayName));
    // Never without an icon: Qt warns about showing an empty one.
    icon_.setIcon(drawnIcon(nullptr));
    // The lambda keeps `this`, which stays valid because the item can be neither copied nor moved.
    // Double clicks and the context menu request are dropped here; Qt opens the menu itself.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::MiddleClick) return;
        // Read at the moment of the click, so onClick may be set or replaced at any time after
        // construction.
        if (onClick) onClick(geometry());
    });
}

std::optional<Rect> StatusItem::geometry() const {
    QRect rectangle = icon_.geometry();
    if (rectangle.isEmpty()) return std::nullopt;
    return Rect::from(QRectF(rectangle));
}

StatusItem::~StatusItem() = default;

const std::vector<int>& StatusItem::imageSizes() {
    static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 128};
    return sizes;
}

void StatusItem::setImage(std::function<void(const Rect& rect)> draw) {
    icon_.setIcon(drawnIcon(std::move(draw)));
}

void StatusItem::setToolTip(const std::string& text) {
    icon_.setToolTip(QString::fromStdString(text));
}

std::string StatusItem::toolTip() const {
    return icon_.toolTip().toStdString();
}

void StatusItem::setMenu(Menu& menu) {
    icon_.setContextMenu(menu.qt());
}

void StatusItem::show() {
    icon_.show();
}

bool StatusItem::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace platform
