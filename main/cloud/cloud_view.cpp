/*
 * Draws the cloud view by hand and handles its input. Each drawing clears the click targets and
 * registers new ones next to what it paints, and mouseDown looks the point up among them, so
 * drawing and clicking share one layout. Actions change state such as the tab, the scroll offset
 * or the open menu and ask for a redraw. A one-shot timer keeps redrawing for 0.8 seconds after
 * openedAt, for the opening animations. The panel and the host are reached through the weak owner,
 * so without a panel those calls do nothing. build must run once before the search field and the
 * timer exist.
 */
#include "main/cloud/cloud_view.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "main/account/cloud_root.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/design.h"
#include "main/design/save_png.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/ui/symbol.h"

using platform::Point;
using platform::Rect;

namespace {

using Clock = std::chrono::system_clock;

// Integer division makes this 33 ms, slightly faster than 30 steps a second.
constexpr qint64 tickMs = 1000 / 30;  // the redraw clock's step, in whole milliseconds as ever

double secondsSince(CloudView::Date date) {
    return std::chrono::duration<double>(Clock::now() - date).count();
}

// The text with its top edge at `top`, centred on `midX`.
void drawCentred(const platform::AttributedText& text, double midX, double top) {
    text.drawAt({midX - text.size().width / 2, top});
}

struct TabButton {
    CloudView::Tab tab;
    const char* symbol;
    const char* title;
};

// The array's order is the order in the rail, and drawRail counts to 3 by hand, so a new entry
// needs that loop changed too. For the selected tab ".fill" is added to the symbol's name, so the
// filled variant must exist as well.
constexpr TabButton tabButtons[] = {
    {CloudView::Tab::home, "house", "Início"},
    {CloudView::Tab::folders, "folder", "Pastas"},
    {CloudView::Tab::activity, "bell", "Atividade"},
};

// The opaque host of the preview image.
class PreviewHost : public platform::View {
public:
    explicit PreviewHost(const Rect& frame) : platform::View(frame) {}

protected:
    void draw(const Rect&) override { platform::fillRect(bounds(), Color::hex(0x1B2233)); }
};

}  // namespace

// The three login fields exist from the start, hidden, while the search field is made by build.
// Code that may run earlier therefore tests search for null.
CloudView::CloudView(const Rect& frame)
    : platform::View(frame),
      menuAt(Clock::now()),
      mail(new platform::TextField(this)),
      pass(new platform::TextField(this)),
      code(new platform::TextField(this)),
      openedAt(Clock::now()) {
    for (auto* field : {mail, pass, code}) field->hide();
    // Clicks on the drawing leave the keyboard with the field being edited.
    setFocusPolicy(Qt::NoFocus);
}

CloudView::~CloudView() = default;

// ---- Building

void CloudView::build() {
    // The timer doubles as the mark that the view is built, so when the panel is set up a second
    // time the fields are not created twice.
    if (timer) return;
    QPointer<CloudView> self(this);
    search = new platform::TextField(this);
    search->setFrame(searchFrame());
    search->setPlaceholder("Buscar no HALVORA Cloud", Color::hvDim);
    search->setTextFont(platform::Font::system(13));
    search->setClearButton(true);
    search->onEdit = [self] {
        if (self) self->searchChanged();
    };
    search->show();

    struct Field {
        platform::TextField* field;
        const char* placeholder;
    };
    for (auto [field, placeholder] :
         {Field{mail, "E-mail"}, Field{pass, "Senha"}, Field{code, "Código de 6 dígitos"}}) {
        field->setPlaceholder(placeholder, Color::hvDim);
        field->setTextFont(platform::Font::system(13.5));
        field->onReturn = [self, field] {
            if (self) self->loginEnter(field);
        };
        field->hide();
    }
    pass->setSecure(true);
    // The boxes behind the fields show which one is being edited.
    for (auto* field : {search, mail, pass, code}) {
        field->onFocusChange = [self] {
            if (self) self->setNeedsDisplay();
        };
    }

    setTracksMouseMoves(true);
    timer = new QTimer(this);
    // Single-shot, so the clock stops by itself unless tick starts it again.
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    clockStart_.start();
}

platform::Rect CloudView::searchFrame() const {
    return {86, 24, bounds().width - 110, 22};
}

void CloudView::resizeEvent(QResizeEvent* event) {
    platform::View::resizeEvent(event);
    // The search field follows the view's width.
    if (search) search->setFrame(searchFrame());
}

void CloudView::tick() {
    // Only the opening animations redraw on a clock: everything else redraws when it changes.
    QWidget* panel = window();
    // A view that is its own window has not been placed in a panel. In these cases the timer is
    // not restarted, and the next drawing wakes it if an animation is due.
    if (panel == this || !panel->isVisible() || secondsSince(openedAt) >= 0.8) return;  // asleep
    setNeedsDisplay();
    wakeClock();
}

void CloudView::wakeClock() {
    if (!timer || timer->isActive() || secondsSince(openedAt) >= 0.8) return;
    // Aims at the next multiple of 33 ms since build, so delays in drawing do not add up. With 100
    // ms elapsed the remainder is 1 and the wait 32 ms; the result lies between 1 and 33, so it is
    // never a zero wait.
    timer->start(int(tickMs - clockStart_.elapsed() % tickMs));
}

void CloudView::reload() {
    cloudwalk::Listing listing = cloudwalk::list(cloudRoot());
    items = std::move(listing.items);
    folders = std::move(listing.folders);
    setNeedsDisplay();
}

void CloudView::searchChanged() {
    results = cloudwalk::find(cloudRoot(), cloudwalk::NameQuery(search ? search->text() : ""));
    // The old offset belongs to another list and could lie beyond the end of a shorter one.
    scroll = 0;
    setNeedsDisplay();
}

bool CloudView::showLogin() const {
    // Adding an account shows the form even though another account is signed in.
    return !Account::shared().signedIn() || adding;
}

double CloudView::appear() const {
    return appearProgress(secondsSince(openedAt));
}

void CloudView::toggleMenu() {
    menuOpen = !menuOpen;
    snoozeOpen = false;
    auto now = Clock::now();
    // The clock runs until 0.8 seconds after openedAt, so moving it to 400 ms ago leaves 0.4
    // seconds, enough for the menu's 0.2. A view opened 100 ms ago keeps its own later time, and
    // its entrance goes on undisturbed.
    menuAt = now;
    // Keeps the timer drawing the menu's animation without starting the content's again.
    openedAt = std::max(openedAt, now - std::chrono::milliseconds(400));
    layoutLogin();
}

void CloudView::closeOwner() {
    if (auto panel = owner.lock()) panel->close();
}

// Both links are weak, from the view to the panel and from the panel to the application, so
// callers must test the result for null.
std::shared_ptr<CloudHost> CloudView::host() const {
    auto panel = owner.lock();
    return panel ? panel->app.lock() : nullptr;
}

void CloudView::closeAll() {
    menuOpen = false;
    layoutLogin();
    closeOwner();
}

int CloudView::unread() const {
    auto panel = owner.lock();
    return panel ? panel->activity.unread() : 0;
}

// ---- Input

void CloudView::mouseMoved(const platform::MouseEvent& event) {
    mouse = event.location;
    setNeedsDisplay();
}

void CloudView::mouseExited(const platform::MouseEvent&) {
    mouse = outside;
    setNeedsDisplay();
}

void CloudView::mouseDown(const platform::MouseEvent& event) {
    // The modifiers are kept in a member because the actions take no arguments; they are cleared
    // afterwards so that a later call does not see the keys of an old click.
    clickModifiers_ = event.modifiers;
    rects.click(event.location);
    clickModifiers_ = {};
}

bool CloudView::scrollWheel(const platform::ScrollEvent& event) {
    // The panel is the whole window: nothing around it scrolls, so the wheel ends here.
    if (menuOpen || !Account::shared().signedIn() || adding) return true;
    scroll = std::max(0.0, scroll - event.deltaY);
    setNeedsDisplay();
    return true;
}

bool CloudView::keyDown(const platform::KeyEvent& event) {
    if (event.key != Qt::Key_Escape) return View::keyDown(event);
    // The first Escape closes the menu and the next one the panel.
    if (menuOpen) {
        toggleMenu();
    } else {
        closeOwner();
    }
    return true;
}

// ---- Click targets and the column

void CloudView::target(const Rect& rect, std::function<void()> action) {
    Rect area = rect;
    // Inside the column the target is cut to what can be seen, so a row scrolled under the search
    // box takes no clicks there. With the column starting at y 58, a row from 30 to 70 answers
    // from 58 to 70, and one that ends above 58 gets no target.
    if (columnClip_) {
        area = rect.intersection(*columnClip_);
        if (area.isEmpty()) return;
    }
    rects.add(area, std::move(action));
}

Rect CloudView::columnRect(const Rect& bounds) {
    // In a 400 by 560 view this is 312 by 444 points, from (78, 58) to (390, 502): right of the
    // rail, below the search box that ends at 52, and above the footer.
    return {78, 58, bounds.width - 88, bounds.height - 116};
}

// Limits both the painting and the click targets to the column for as long as the object lives.
// The destructor clears the view's clip instead of bringing back an earlier one, so these objects
// must not be nested.
CloudView::ColumnClip::ColumnClip(CloudView& view) : view_(view) {
    platform::saveGState();
    Rect clip = columnRect(view.bounds());
    platform::Path::rect(clip).addClip();
    view.columnClip_ = clip;
}

CloudView::ColumnClip::~ColumnClip() {
    view_.columnClip_.reset();
    platform::restoreGState();
}

// ---- Drawing

void CloudView::draw(const Rect&) {
    // Every opening (the panel, a tab, the menu) is drawn at once; its animation goes on by the clock.
    wakeClock();
    rects.clear();
    Rect frame = bounds();
    drawGlass(frame, 20);
    // The form replaces everything else, so the rail, the footer and the menu are not drawn and
    // have no targets.
    if (showLogin()) {
        drawLogin(frame);
        return;
    }
    drawRail(frame);
    platform::Path box = platform::Path::roundedRect({80, 18, frame.width - 96, 34}, 11, 11);
    box.fill(platform::Color::black(0.24));
    box.stroke(platform::Color::white(0.12), 1);
    {
        // The enclosing braces end the clip before drawFooter, which paints outside the column.
        ColumnClip column(*this);
        double x = 84, w = frame.width - 102, y = 64 - scroll;
        if (search && !search->text().empty()) {
            drawResults(y, x, w);
        } else {
            double t = appear();
            switch (tab) {
                case Tab::home:
                    drawHome(x, w, y, t);
                    break;
                case Tab::folders:
                    drawFolders(y, x, w, t);
                    break;
                case Tab::activity:
                    drawActivity(y, x, w, t);
                    break;
            }
        }
    }
    drawFooter(84, frame.width - 102);
    // Comes last because the menu covers the rest and discards the targets registered up to here.
    if (menuOpen) drawMenu(frame);
}

void CloudView::drawRail(const Rect& frame) {
    platform::Path::roundedRect({8, 8, 56, frame.height - 16}, 15, 15).fill(platform::Color::black(0.16));
    drawLogo({24, 24, 24, 24}, Color::hvBlueLight);
    for (int i = 0; i < 3; ++i) drawTabButton(i);

    QPointer<CloudView> self(this);
    Rect globe{19, frame.height - 104, 32, 32};
    sym("globe", 15, globe.contains(mouse) ? Color::hvText : Color::hvDim, {globe.midX(), globe.midY()});
    target(globe, [self] {
        if (!self) return;
        Account::shared().openWeb();
        self->closeOwner();
    });

    Rect avatar{18, frame.height - 58, 36, 36};
    drawAvatar(Account::shared().me, avatar);
    // The ring stays on while the menu is open, wherever the pointer is.
    if (avatar.contains(mouse) || menuOpen) {
        platform::Path::oval(avatar.insetBy(-2, -2)).stroke(platform::Color::white(0.8), 1.5);
    }
    target(avatar, [self] {
        if (self) self->toggleMenu();
    });
}

void CloudView::drawTabButton(int index) {
    const TabButton& button = tabButtons[index];
    // The buttons start 74 points apart, at y 70, 144 and 218, and are 62 high, so 12 points
    // between them do not react.
    Rect rect{9, 70 + 74.0 * index, 54, 62};
    bool selected = tab == button.tab;
    bool hovered = rect.contains(mouse);
    if (selected || hovered) {
        platform::Path::roundedRect({rect.midX() - 22, rect.minY(), 44, 40}, 12, 12)
            .fill(Color::hvText.withAlpha(selected ? 0.10 : 0.05));
    }
    std::string symbol = selected ? std::string(button.symbol) + ".fill" : button.symbol;
    sym(symbol, 16, selected ? Color::hvCyan : hovered ? Color::hvText : Color::hvDim, {rect.midX(), rect.minY() + 20});
    if (button.tab == Tab::activity) {
        if (auto badge = badgeText(unread())) {
            auto count = txt(*badge, platform::Font::system(9, platform::Weight::bold), Color::hex(0x1A1205));
            platform::Size size = count.size();
            // The circle, or a capsule from the same place where the count is wider than it
            // leaves room for ("9+" in this desktop's font).
            Rect circle{rect.midX() + 5, rect.minY() + 4, std::max(16.0, std::ceil(size.width) + 6), 16};
            platform::Path::roundedRect(circle, 8, 8).fill(Color::hvAmber);
            count.drawAt({circle.midX() - size.width / 2, circle.midY() - size.height / 2});
        }
    }
    auto title =
        txt(button.title, platform::Font::system(9.5, selected ? platform::Weight::semibold : platform::Weight::medium),
            selected ? Color::hvText : Color::hvDim);
    drawCentred(title, rect.midX(), rect.minY() + 44);
    QPointer<CloudView> self(this);
    target(rect, [self, chosen = button.tab] {
        if (!self) return;
        self->tab = chosen;
        self->scroll = 0;
        // Restarts the entrance animation for the new content; the drawing that follows wakes the
        // clock. The search text is left alone, so results stay in view while the field has text.
        self->openedAt = Clock::now();
        self->setNeedsDisplay();
    });
}

// ---- Helpers

void CloudView::sym(const std::string& name, double size, const platform::Color& color, Point center,
                    platform::Weight weight) {
    auto symbol = platform::Symbol::named(name, size, weight);
    // A symbol that cannot be found is left out and the rest of the drawing goes on.
    if (!symbol) return;
    platform::Size own = symbol->size();
    symbol->drawAt({center.x - own.width / 2, center.y - own.height / 2}, color);
}

std::string CloudView::ago(Date date, Date now) {
    // In floating point: the distant past is further from now than a date's counter reaches.
    double seconds = std::chrono::duration<double>(now.time_since_epoch()).count() -
                     std::chrono::duration<double>(date.time_since_epoch()).count();
    // Cuts off instead of rounding: 3599 seconds give 59 min and 172800 give 2 dias.
    auto count = [&](double unit) { return std::to_string(static_cast<long long>(seconds / unit)); };
    // A date in the future gives a negative number and also lands here.
    if (seconds < 60) return "agora";
    if (seconds < 3600) return "há " + count(60) + " min";
    if (seconds < 86400) return "há " + count(3600) + " h";
    // Means an age of 24 to 48 hours, not the previous calendar day.
    if (seconds < 172800) return "ontem";
    return "há " + count(86400) + " dias";
}

// Writes a byte count in decimal units with a comma, dropping needless zeros: 2500000000 becomes
// 2,5 GB.
std::string CloudView::size(double bytes) {
    // The profile's "used" and "quota" come from the server: anything outside 0 ... 2^63 − 1
    // is held at the nearer end first (a NaN counts as nothing), never converted as it is.
    long long count = 0;
    // As a double this constant is rounded to 2^63, so whatever passes to the branch below fits a
    // long long and the cast is defined. Negative numbers, fractions below 1 and NaN fail both
    // tests and leave 0.
    if (bytes >= 9223372036854775807.0) {
        count = LLONG_MAX;
    } else if (bytes >= 1) {
        count = static_cast<long long>(bytes);
    }
    if (count < 1000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        double scale;
        int decimals;
    };
    constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}};
    std::string number;
    const Unit* unit = units;
    // 999999 bytes would round to 1000 KB, so the loop goes on to MB and ends with 1 MB. If even
    // TB does not bring the number below 1000, the loop runs out and the large number stays in TB.
    for (const Unit& candidate : units) {
        unit = &candidate;
        double value = double(count) / candidate.scale;
        number = fixedText(value, candidate.decimals);
        // Rounded up to 1 000 of this unit, it reads as 1 of the next.
        if (std::round(value * std::pow(10, candidate.decimals)) < 1000 * std::pow(10, candidate.decimals)) break;
    }
    // Zeros are trimmed only behind a decimal point, as 100 KB must not turn into 1 KB. 3.00 loses
    // the point too and becomes 3, and 2.50 becomes 2,5; the position found stays valid because
    // only characters after it are removed.
    if (auto point = number.find('.'); point != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') {
            number.pop_back();
        } else {
            number[point] = ',';
        }
    }
    return number + " " + unit->name;
}

void CloudView::drawAvatar(const Account::Me& me, const Rect& rect) {
    platform::Path oval = platform::Path::oval(rect);
    if (me.photo && !me.photo->isNull()) {
        // The photo stretched into the rectangle and cut to the oval, edge smoothed.
        const QImage& photo = *me.photo;
        QBrush brush(photo);
        QTransform stretch;
        // The translation is set before the scale because Qt applies the later call to the points
        // first: pixels are shrunk, then moved to the rectangle's corner. Without this transform
        // the brush would start at the painter's origin and repeat.
        stretch.translate(rect.x, rect.y);
        stretch.scale(rect.width / photo.width(), rect.height / photo.height());
        brush.setTransform(stretch);
        QPainter& painter = platform::currentPainter();
        // The render hints belong to the shared painter, so they are put back for the drawing that
        // follows.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillPath(oval.qt(), brush);
        painter.restore();
        return;
    }
    platform::Gradient(Color::hvBlue, Color::hvCyan).draw(oval, -45);
    std::string initials = me.initials();
    if (initials.empty()) initials = "HL";
    auto text =
        txt(initials, platform::Font::system(0.34 * rect.width, platform::Weight::bold), platform::Color::white());
    platform::Size size = text.size();
    text.drawAt({rect.midX() - size.width / 2, rect.midY() - size.height / 2});
}

std::optional<std::string> CloudView::badgeText(int unread) {
    if (unread <= 0) return std::nullopt;
    if (unread > 9) return "9+";
    return std::to_string(unread);
}

// ---- The preview

std::string CloudView::renderPreview(const std::string& path, const std::string& tabWord) {
    // An unknown word gives the home tab. The chosen tab and the old opening time stay set after
    // the call.
    tab = tabWord == "folders" ? Tab::folders : tabWord == "activity" ? Tab::activity : Tab::home;
    // The fields as they would stand in the open panel: the form's, or the search field.
    layoutLogin();
    reload();
    // Puts the opening far in the past, so the image shows the animations finished.
    openedAt = distantPast;
    QWidget* previous = parentWidget();
    Rect frame = this->frame();
    std::string failure;
    {
        PreviewHost host(bounds());
        setParent(&host);
        setFrame(bounds());
        show();
        failure = savePNG(host, path);
        // Must happen before host goes out of scope, because a Qt widget deletes its children and
        // would take the view along.
        setParent(previous);
    }
    setFrame(frame);
    // The change of parent hid the view. Without a former parent it stays hidden, as showing it
    // would open it as a window of its own.
    if (previous) show();
    return failure;
}
