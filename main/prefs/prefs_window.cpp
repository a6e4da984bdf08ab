/*
 * Builds the preferences window on first use and puts a newly built page into its scroll view at
 * every selection. The window, the sidebar and the status label persist, while a page and its
 * controls are discarded when the next one opens. open() resets the cursor `y`, writes the
 * heading, lets fill() pick the page's builder and then sizes the page from where the cursor
 * ended. Rows, sections and notes are placed at the cursor and move it down, so the order of calls
 * is the order on screen.
 */
#include "main/prefs/prefs_window.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <algorithm>

#include "main/account/prefs.h"
#include "main/design/design.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_views.h"
#include "platform/ui/controls.h"
#include "platform/ui/graphics.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"

namespace {

using platform::Weight;

// The window's content: what the Mac's blur behind it would give, a fixed dark translucent
// base, so that the page stays readable over a white desktop even at the most transparent
// glass. Only a compositor shows the desktop through it.
class Backing : public platform::View {
public:
    using platform::View::View;

protected:
    void draw(const platform::Rect&) override { platform::fillRect(bounds(), Color::hvBacking); }
};

// The hairline under every row, on the row's bottom edge.
class Separator : public platform::View {
public:
    using platform::View::View;

protected:
    void draw(const platform::Rect&) override { platform::fillRect(bounds(), platform::Color::white(0.08)); }
};

class Window : public QWidget {
public:
    Window() {
        // CustomizeWindowHint drops the default title bar buttons, leaving those named here: there
        // is no maximise button, in keeping with the fixed size.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinimizeButtonHint);
        setWindowTitle(QString::fromUtf8("Preferências"));
        setFixedSize(int(PrefsWindow::windowWidth), int(PrefsWindow::windowHeight));
        setAttribute(Qt::WA_TranslucentBackground);
        // The pop-up lists and the dialogs opened from the pages wear the window's dark colours.
        platform::applyWindowColors(
            *this, {Color::hex(0x1B2233), Color::hex(0x1B2233), Color::hvText, Color::hvDim, Color::hvBlue});
        platform::closeOnEscape(*this);
    }

protected:
    // Closing only hides: the window and its page stay for the next show.
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps the widget alive, so build() finds it again. Once hidden, it
        // also makes accountChanged() skip its rebuild.
        event->ignore();
        hide();
    }
};

// The fitting height of `text` wrapped to `width`, at most the 400 points a label is offered.
double fittingHeight(const platform::AttributedText& text, double width) {
    // Rounded up so that a fraction of a point does not cut the last line: 31.2 becomes 32, while
    // 431.5 becomes 432 and is then held to 400.
    return std::min(std::ceil(text.heightFor(width)), 400.0);
}

// Makes a label that is as tall as its text when `frame` comes with height 0; a positive height is
// kept as given. Callers read the resulting height back from the label's frame to advance the
// cursor.
platform::Label* wrappingLabel(QWidget* parent, const std::string& text, const platform::Font& font,
                               const platform::Color& color, platform::Rect frame) {
    auto* label = new platform::Label(frame, parent, platform::Label::Lines::wrapping);
    label->setFont(font);
    label->setTextColor(color);
    label->setText(text);
    if (frame.height <= 0) {
        frame.height = fittingHeight(txt(text, font, color), frame.width);
        label->setFrame(frame);
    }
    // Qt leaves a child added to an already visible parent hidden until it is shown explicitly.
    label->show();
    return label;
}

}  // namespace

// The order here is the sidebar's order. Each id must also match its branch in fill(), where
// "sync" is the fallback, and the title doubles as the page's heading.
const std::vector<PrefsWindow::Tab>& PrefsWindow::tabs() {
    static const std::vector<Tab> list = {
        {"geral", "gearshape", "Geral"},
        {"contas", "person.crop.circle", "Contas"},
        {"backups", "arrow.counterclockwise.icloud", "Backups"},
        {"hd", "externaldrive.badge.wifi", "HD na nuvem"},
        {"shots", "camera.viewfinder", "Capturas de tela"},
        {"rede", "network", "Rede"},
        {"notif", "bell", "Notificações"},
        {"sync", "arrow.triangle.2.circlepath", "Sincronização"},
    };
    return list;
}

PrefsWindow::PrefsWindow() = default;
PrefsWindow::~PrefsWindow() = default;

void PrefsWindow::build() {
    // Makes repeated calls harmless to the existing widgets: show() and open() both call this
    // first.
    if (window_) return;
    window_ = std::make_unique<Window>();
    auto* content = new Backing({0, 0, windowWidth, windowHeight}, window_.get());
    glass_ = new GlassView(content->bounds(), content);
    // The object must already be owned by a shared_ptr, otherwise this is empty and the rows do
    // nothing; that rules out calling build() from the constructor. A strong capture would form a
    // cycle, since the window owned here holds the rows.
    std::weak_ptr<PrefsWindow> weak = weak_from_this();
    const auto& list = tabs();
    for (size_t i = 0; i < list.size(); ++i) {
        std::string id = list[i].id;
        auto* item = new SideItem(id, list[i].symbol, list[i].title, [weak, id] {
            if (auto self = weak.lock()) self->open(id);
        });
        item->setParent(content);
        // Rows are 34 high at a pitch of 40, from 58 for the first to 338 for the eighth. The
        // margins of 12 around 192 add up to the sidebar's 216.
        item->setFrame({12, 58 + 40.0 * double(i), 192, 34});
        side_.push_back(item);
    }
    auto* scroll = new platform::ScrollView(
        {GlassView::sidebarWidth, 0, windowWidth - GlassView::sidebarWidth, windowHeight}, content);
    scroll_ = scroll;
    status_ = new platform::Label({0, 0, 0, 0}, content, platform::Label::Lines::truncatingMiddle);
    status_->setFont(platform::Font::system(12, Weight::medium));
    status_->setTextColor(Color::hvCyan);
    // note() may have stored a text before the label existed.
    status_->setText(statusText_);
    status_->hide();
    // Centres within the part of the screen not taken by desktop panels. It runs once, at the
    // build, so later shows do not recentre the window here.
    window_->move(window_->screen()->availableGeometry().center() - window_->rect().center());
}

// Without a page the last one opened comes back. The page is rebuilt even then, so it shows the
// current settings, and it is ready before the window is presented.
void PrefsWindow::show(const std::optional<std::string>& page) {
    build();
    open(page.value_or(tab_));
    platform::presentWindow(*window_);
}

// open() clears the text, so a message meant for a page must be set after that page has been
// opened.
void PrefsWindow::note(const std::string& text) {
    statusText_ = text;
    if (status_) status_->setText(text);
}

std::string PrefsWindow::statusText() const {
    return statusText_;
}

void PrefsWindow::accountChanged() {
    // A hidden window needs no refresh, because show() rebuilds the page anyway.
    if (!window_ || !window_->isVisible()) return;
    open(tab_, true);
}

// Replaces the page shown by a new one for `id`. With `keepScroll` it acts as a refresh in place:
// the scroll position is restored and the fade is left out.
void PrefsWindow::open(const std::string& id, bool keepScroll) {
    build();
    // Read before the old page is taken out, since the bar's range and value depend on the
    // document.
    int origin = scroll_->verticalScrollBar()->value();
    tab_ = id;
    for (SideItem* item : side_) item->setOn(item->id == id);

    // The old page may hold the control whose action got here: it goes once that action
    // has returned, and the status line is taken off it first.
    status_->setParent(glass_->parentWidget());
    status_->hide();
    // takeWidget() hands the ownership over, so the old page has to be deleted here.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    note("");
    page_ = new FlipView({0, 0, windowWidth - GlassView::sidebarWidth, windowHeight});
    // Must precede every helper that places something, as they all start from the cursor.
    y = 44;
    std::string heading;
    // An unknown id leaves the heading empty, and fill() then shows the sync page.
    for (const auto& entry : tabs())
        if (id == entry.id) {
            heading = entry.title;
            break;
        }
    auto* title = wrappingLabel(page_, heading, platform::Font::system(25, Weight::bold), platform::Color::white(),
                                {30, y, W, 0});
    y += title->frame().height + 18;
    fill(id);
    // Leaves 40 points under the last row, and fills at least the window's height: a cursor ending
    // at 900 asks for 940.
    page_->setFrame({0, 0, windowWidth - GlassView::sidebarWidth, std::max(y + 40, windowHeight)});
    static_cast<platform::ScrollView*>(scroll_.data())->setDocumentView(page_);
    // The scroll area fills its document with the palette's colour: the glass must show through.
    page_->setAutoFillBackground(false);
    page_->show();
    // Set once the new page is in place with its final height; the bar clamps the value to its
    // range, so a shorter page ends up at its bottom.
    scroll_->verticalScrollBar()->setValue(keepScroll ? origin : 0);
    if (keepScroll) return;
    auto* fade = new QGraphicsOpacityEffect(page_);
    fade->setOpacity(0);
    page_->setGraphicsEffect(fade);
    // Both the effect and the animation belong to the page, so choosing another page during the
    // 200 ms destroys them with it.
    auto* animation = new QPropertyAnimation(fade, "opacity", page_);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // An effect renders the whole page offscreen on every paint: it goes once the fade is done.
    QPointer<FlipView> faded = page_;
    QObject::connect(animation, &QPropertyAnimation::finished, page_, [faded] {
        if (faded) faded->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PrefsWindow::fill(const std::string& id) {
    // Keeps the application alive while the page is built. Once it is gone, the page has its
    // heading alone.
    auto strong = app.lock();
    if (!strong) return;
    if (id == "geral")
        generalPage(*strong);
    else if (id == "contas")
        accountsPage(*strong);
    else if (id == "backups")
        backupsPage(*strong);
    else if (id == "shots")
        prefspages::shotsPage(*this, *strong);
    else if (id == "rede")
        prefspages::networkPage(*this, *strong);
    else if (id == "notif")
        prefspages::notificationsPage(*this, *strong);
    else if (id == "hd")
        prefspages::drivesPage(*this, *strong);
    else
        prefspages::syncPage(*this, *strong);
}

// Returns the label's height and leaves the cursor where it was.
double PrefsWindow::textAt(const std::string& text, const platform::Font& font, const platform::Color& color,
                           platform::Rect frame) {
    return wrappingLabel(page_, text, font, color, frame)->frame().height;
}

// Places the text at the cursor without advancing it, so several labels can share a line; the
// caller adds the returned height.
double PrefsWindow::label(const std::string& text, double size, const platform::Color& color, Weight weight, double x,
                          double w) {
    return textAt(text, platform::Font::system(size, weight), color, {x, y, w, 0});
}

// Lays out a title, an optional detail and an optional control at the right. The control needs its
// final size beforehand, because its width narrows the texts and its height centres it.
void PrefsWindow::row(const std::string& title, const std::string& detail, QWidget* control) {
    double cw = control ? control->width() + 18 : 0;
    double y0 = y;
    y += 12;
    auto* heading =
        wrappingLabel(page_, title, platform::Font::system(13, Weight::medium), Color::hvText, {30, y, W - cw, 0});
    y += heading->frame().height;
    if (!detail.empty()) {
        y += 2;
        auto* below = wrappingLabel(page_, detail, platform::Font::system(11.5), Color::hvDim, {30, y, W - cw, 0});
        y += below->frame().height;
    }
    // Counts 12 points above and below the texts, with a minimum of 46: a title of 16 alone gives
    // 40, raised to 46, while a detail of 14 under it gives 56.
    double h = std::max(46.0, y + 12 - y0);
    y = y0 + h;
    if (control) {
        control->setParent(page_);
        // The right edge lands on W + 30, where the separator ends too. A control 26 high in a row
        // of 46 sits 10 below its top.
        control->move(int(W + 30 - control->width()), int(std::round(y0 + (h - control->height()) * 0.5)));
        control->show();
    }
    (new Separator({30, y - 1, W, 1}, page_))->show();
}

// A switch bound to the setting `key`. The value is stored before `then` runs, so `then` can
// already read the new state. The caller passes the switch to row(), which positions it.
HVSwitch* PrefsWindow::sw(const std::string& key, std::function<void(bool)> then) {
    auto* control = new HVSwitch(Prefs::on(key), [key, then = std::move(then)](bool on) {
        Prefs::d().set(key, platform::Value(on));
        if (then) then(on);
    });
    control->setParent(page_);
    return control;
}

// Each option pairs the title shown with the value handed to `change`.
platform::PopUpButton* PrefsWindow::pop(const std::vector<std::pair<std::string, std::string>>& options,
                                        const std::string& selected, std::function<void(const std::string&)> change) {
    auto* control = new platform::PopUpButton(page_);
    control->setFrame({0, 0, 190, 26});
    std::vector<std::string> titles;
    for (const auto& option : options) titles.push_back(option.first);
    control->addItems(titles);
    auto match =
        std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.second == selected; });
    // A stored value that matches no option shows the first one. The action is attached
    // afterwards, so this initial selection does not reach `change`.
    control->selectItem(match == options.end() ? 0 : int(match - options.begin()));
    QPointer<platform::PopUpButton> self(control);
    // The options are copied because the list outlives this call, and the control is held weakly
    // because the closure is stored inside it.
    control->action = [self, options, change = std::move(change)] {
        if (!self || !change) return;
        int chosen = self->indexOfSelectedItem();
        if (chosen >= 0 && size_t(chosen) < options.size()) change(options[size_t(chosen)].second);
    };
    return control;
}

void PrefsWindow::section(const std::string& title) {
    y += 14;
    auto* heading = wrappingLabel(page_, title, platform::Font::system(14.5, Weight::semibold),
                                  platform::Color::white(), {30, y, W, 0});
    y += heading->frame().height + 4;
}

void PrefsWindow::noteLine(const std::string& text) {
    // label() leaves the cursor alone, so its height is added here with a gap of 10: a line of 15
    // advances it by 25.
    y += label(text, 12, Color::hvDim, Weight::regular, 30, W) + 10;
}

// Lends the window's single status label to the page, where it scrolls with the rows, so a page
// can hold it in one place only. open() takes it back before the page is deleted.
void PrefsWindow::statusLine() {
    status_->setParent(page_);
    status_->setFrame({30, y + 12, W, 18});
    status_->show();
    // 12 above, 18 for the label and 4 below.
    y += 34;
}
