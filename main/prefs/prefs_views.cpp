/*
 * Paints the sidebar rows, the glass, the account's picture and the storage bar, and presents each
 * row to assistive technologies as a button. A row's setters store a flag and ask for a redraw,
 * and the next draw reads it back. A mouse press and an accessibility press both end in the row's
 * `act`. The first row built registers the accessibility factory for all later ones.
 */
#include "main/prefs/prefs_views.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/cloud/cloud_view.h"
#include "main/design/design.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/ui/symbol.h"

namespace {

// A button named by the row's title whose press opens the row's page.
class SideItemAccessible : public QAccessibleWidget {
public:
    explicit SideItemAccessible(SideItem* item) : QAccessibleWidget(item, QAccessible::Button) {}
    // The cast holds because the constructor accepts nothing but a SideItem.
    SideItem* item() const { return static_cast<SideItem*>(widget()); }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QString::fromStdString(item()->title);
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selected = item()->on();
        return state;
    }
    // Replaces the base class's list, so press is the one action offered; doAction() ignores other
    // names.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && item()->act) item()->act();
    }
};

// Qt asks the factories by class name, which a view without a meta-object of its own does not
// carry: the object's type is asked instead.
QAccessibleInterface* sideItemAccessible(const QString&, QObject* object) {
    // Null for other objects lets Qt go on to its remaining factories.
    if (auto* item = dynamic_cast<SideItem*>(object)) return new SideItemAccessible(item);
    return nullptr;
}

}  // namespace

SideItem::SideItem(std::string id, std::string symbol, std::string title, std::function<void()> act)
    : platform::View({0, 0, 0, 0}),
      id(std::move(id)),
      symbol(std::move(symbol)),
      title(std::move(title)),
      act(std::move(act)) {
    // A static local is initialised once, so eight rows still register a single factory; a second
    // registration would only repeat the lookup.
    static const bool installed = [] {
        QAccessible::installFactory(sideItemAccessible);
        return true;
    }();
    (void)installed;
}

void SideItem::setOn(bool on) {
    on_ = on;
    setNeedsDisplay();
}

void SideItem::setOver(bool over) {
    over_ = over;
    setNeedsDisplay();
}

// Acts on the press, without waiting for the release.
void SideItem::mouseDown(const platform::MouseEvent&) {
    if (act) act();
}

void SideItem::draw(const platform::Rect&) {
    platform::Rect r = bounds();
    // Selected wins over hovered: the row of the page shown never looks merely hovered.
    if (on_)
        platform::Path::roundedRect(r, 10, 10).fill(Color::hvBlue.withAlpha(0.85));
    else if (over_)
        platform::Path::roundedRect(r, 10, 10).fill(platform::Color::white(0.07));
    // Without a symbol the title still starts at x = 40, so the titles stay aligned. Icons are
    // centred on x = 21: one 16 wide starts at 13.
    if (auto icon = platform::Symbol::named(symbol, 13, platform::Weight::medium)) {
        platform::Size size = icon->size();
        icon->draw({21 - size.width * 0.5, r.midY() - size.height * 0.5, size.width, size.height},
                   on_ ? platform::Color::white() : platform::Color(Color::hvBlueLight));
    }
    txt(title, platform::Font::system(13, on_ ? platform::Weight::semibold : platform::Weight::regular),
        on_ ? platform::Color::white() : platform::Color(Color::hvText))
        .drawAt({40, r.midY() - 8});
}

void GlassView::draw(const platform::Rect&) {
    platform::Rect r = bounds();
    // The setting is read here, so a change needs just a redraw: glass 0 gives alpha 0.82, 0.5
    // gives 0.47 and 1 gives 0.12.
    platform::fillRect(r, Color::hex(0x070B1A, fillAlpha(Prefs::glass())));
    platform::fillRect({0, 0, sidebarWidth, r.height}, platform::Color::black(0.2));
}

void AvatarView::draw(const platform::Rect&) {
    // `host` serves as a guard alone; the picture comes from the shared account.
    if (!host) return;
    CloudView::drawAvatar(Account::shared().me, bounds());
}

void BarView::draw(const platform::Rect&) {
    platform::Rect r = bounds();
    platform::Path::roundedRect(r, 3, 3).fill(platform::Color::white(0.12));
    if (frac <= 0) return;
    // The minimum of 6 is twice the corner radius, room for both round ends: 1% of a 200-point bar
    // would be 2 and is drawn as 6.
    platform::Path::roundedRect({0, 0, std::max(r.width * frac, 6.0), r.height}, 3, 3).fill(Color::hvCyan);
}
