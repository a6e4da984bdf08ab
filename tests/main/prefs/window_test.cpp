// The preferences window: its sidebar, the page heading and row layout, page heights, reopening
// and rebuilding.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QWheelEvent>

#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_views.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/support/xvfb.h"

namespace {

using prefstest::labelWith;
using prefstest::render;

// Drives the preferences window through the fixture and checks its geometry, painted pixels and
// widget lifetimes. show() brings the window up on a given page or the last one, and open()
// rebuilds the page, with a second argument of true keeping the scroll position. Rows are laid out
// from the running position y, which each row() call moves down by its own height. Replaced pages
// are deleted only when the event loop runs, so the lifetime cases flush deletions before they
// look at their guarded pointers.
class PrefsWindowTest : public prefstest::PrefsTest {};

TEST_F(PrefsWindowTest, SidebarRowsFromTheTopWithTheSelectedOneBlueAndTheHeadingAt30By44) {
    prefs().show(std::string("backups"));
    // The fade is a graphics effect on the page, so its absence marks the end. Pixels read before
    // that would be mixed with the effect. waitUntil must not return a negative value here.
    ASSERT_GE(testing_ui::waitUntil([&] { return !prefs().page()->graphicsEffect(); }, 3000), 0) << "the fade ends";
    QWidget* window = prefs().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(780, 580));
    EXPECT_EQ(window->windowTitle().toStdString(), "Preferências");
    ASSERT_EQ(prefs().side().size(), 8u);
    QImage image = render(*window);
    for (size_t i = 0; i < 8; ++i) {
        SideItem* item = prefs().side()[i];
        // Rows are 34 high on a pitch of 40, which leaves 6 between them: row 0 covers 58 to 92
        // and row 7 starts at 338.
        EXPECT_EQ(item->frame(), (platform::Rect{12, 58 + 40.0 * double(i), 192, 34})) << i;
        EXPECT_EQ(item->id, PrefsWindow::tabs()[i].id);
        EXPECT_EQ(item->on(), item->id == "backups");
        // The sample is at half the row's height and 12 short of its right edge at 204, away from
        // the title's start.
        QColor seen = image.pixelColor(12 + 180, int(58 + 40 * i + 17));
        // Blue minus red measures the tint and not the brightness, so a grey or white pixel gives
        // about 0 however light it is.
        if (item->on())
            EXPECT_GT(seen.blue() - seen.red(), 100) << "the selected row is blue";
        else
            EXPECT_LT(seen.blue() - seen.red(), 60) << i;
    }
    platform::Label* heading = labelWith(page(), "Backups");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->pos(), QPoint(30, 44));
    EXPECT_EQ(heading->width(), 504);
    // Its white letters start right there.
    QImage shown = render(*page());
    // One bright, nearly opaque pixel within the first 30 columns is enough. It shows that the
    // text itself begins near the margin, which the label's frame alone would not prove.
    bool white = false;
    for (int x = 30; x < 60 && !white; ++x)
        for (int y = 44; y < 44 + heading->height(); ++y)
            if (shown.pixelColor(x, y).lightness() > 230 && shown.pixelColor(x, y).alpha() > 200) white = true;
    EXPECT_TRUE(white);
}

TEST_F(PrefsWindowTest, RowHeightsControlFramesAndSeparators) {
    prefs().show(std::string("shots"));  // the page takes the window's width once shown
    prefs().open("shots", true);         // a short page, without the fade
    ASSERT_GE(page()->width(), 554);
    const std::string longDetail =
        "Uma linha longa o bastante para quebrar em várias linhas dentro da largura da linha, que é a largura da "
        "página menos o controle, e assim por diante até passar de três linhas de texto.";
    struct Case {
        const char* name;
        std::string detail;
        bool control;
    };
    const Case cases[] = {
        {"no detail", "", false},
        {"short detail", "Só uma linha.", false},
        {"long detail", longDetail, false},
        {"long detail with a switch", longDetail, true},
        {"with a button", "Só uma linha.", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string title = "Linha " + std::to_string(n++);
        // Each row's own detail, so that its label is found.
        std::string detail = c.detail.empty() ? "" : c.detail + " (" + title + ")";
        QWidget* control = nullptr;
        if (c.control)
            control = c.detail == longDetail ? static_cast<QWidget*>(new HVSwitch(false, nullptr))
                                             : static_cast<QWidget*>(new HVButton("Abrir"));
        // The button gets its natural size before row() is called, since the control's width and
        // height decide the title's width and the control's own place.
        if (auto* button = dynamic_cast<HVButton*>(control)) {
            auto size = button->intrinsicContentSize();
            button->setFrame({0, 0, size.width, size.height});
        }
        // y is where the next row starts, so its change across the call is the height of the row
        // just added. The rows pile up on one page, and each is checked relative to its own y0.
        double y0 = prefs().y;
        prefs().row(title, detail, control);
        double h = prefs().y - y0;
        platform::Label* top = labelWith(page(), title);
        ASSERT_NE(top, nullptr);
        // The texts give up the control's width and a gap of 18. Without a control the title takes
        // the full 504.
        double cw = control ? control->width() + 18 : 0;
        EXPECT_EQ(top->geometry(), QRect(30, int(y0 + 12), int(PrefsWindow::W - cw), top->height()));
        double texts = top->height();
        if (!c.detail.empty()) {
            platform::Label* below = labelWith(page(), detail);
            ASSERT_NE(below, nullptr);
            EXPECT_EQ(below->y(), int(y0 + 12 + top->height() + 2));
            texts += 2 + below->height();
        }
        // There are 12 points above and below the texts, with a floor of 46. Texts 20 high would
        // need only 44 and get 46, while texts 60 high give 84.
        EXPECT_DOUBLE_EQ(h, std::max(46.0, texts + 24));
        // The formula above would also hold for a detail that stayed on one line, so this makes
        // sure the long one really wrapped and pushed the row past its minimum.
        if (c.detail == longDetail) {
            EXPECT_GT(h, 46);
        }
        if (c.detail.empty()) {
            EXPECT_EQ(h, 46);
        }
        if (control) {
            // Right-aligned at 534, centred in the row.
            EXPECT_EQ(control->x() + control->width(), 534);
            // Widgets sit on whole pixels, so an odd remainder is rounded: a control 27 high in a
            // row of 46 belongs at 9.5.
            EXPECT_NEAR(control->y(), y0 + (h - control->height()) / 2, 0.5);
            EXPECT_EQ(control->parentWidget(), page());
        }
        // The hairline on the row's bottom edge.
        QImage image = render(*page());
        // The page itself is transparent, so any alpha here comes from the line. The pixel just
        // above lies in the row's bottom margin and must stay empty, which makes the line one
        // pixel thick, and column 20 lies left of the margin at 30.
        EXPECT_GT(image.pixelColor(300, int(y0 + h - 1)).alpha(), 0);
        EXPECT_EQ(image.pixelColor(300, int(y0 + h - 2)).alpha(), 0);
        EXPECT_EQ(image.pixelColor(20, int(y0 + h - 1)).alpha(), 0) << "from the margin on";
    }
}

TEST_F(PrefsWindowTest, PopUpSelectsByValueAndReportsTheChosenValue) {
    prefs().open("shots", true);
    const std::vector<std::pair<std::string, std::string>> options = {
        {"Baixar", "download"}, {"Só online", "online"}, {"Perguntar", "ask"}};
    struct Case {
        const char* selected;
        int index;  // the item shown
    };
    // "nada" matches none of the values, and the list then shows its first item.
    for (Case c : {Case{"online", 1}, Case{"ask", 2}, Case{"nada", 0}}) {
        std::vector<std::string> changes;
        platform::PopUpButton* pop =
            prefs().pop(options, c.selected, [&](const std::string& value) { changes.push_back(value); });
        EXPECT_EQ(pop->size(), QSize(190, 26));
        EXPECT_EQ(pop->numberOfItems(), 3);
        EXPECT_EQ(pop->itemTitle(1), "Só online");
        EXPECT_EQ(pop->indexOfSelectedItem(), c.index) << c.selected;
        // A choice by the user reports the value of the item chosen.
        pop->selectItem(2);
        // Qt sends activated for a choice by the user and not for an index set from code, so the
        // test emits it. The list of changes must then hold one entry, which also proves that
        // neither building the control nor selectItem reported anything.
        emit pop->activated(2);
        EXPECT_EQ(changes, std::vector<std::string>{"ask"}) << c.selected;
    }
}

TEST_F(PrefsWindowTest, PageHeightIsTheWindowsOrFortyBelowTheContent) {
    prefs().open("shots");
    // Without this the next check could pass or fail for the wrong reason: a page whose content
    // needs more than 580 is meant to grow.
    ASSERT_LT(prefs().y + 40, 580);
    EXPECT_EQ(page()->height(), 580) << "a short page fills the window";
    prefs().open("backups");
    ASSERT_GT(prefs().y + 40, 580) << "the backups page is longer than the window";
    EXPECT_EQ(page()->height(), int(prefs().y + 40));
    // Scrolled down, a rebuild that keeps the place stays there; one that does not, at the top.
    prefs().show(std::nullopt);
    auto* bar = prefs().scroll()->verticalScrollBar();
    // With no range to scroll, the bar would stay at 0 in both cases below and the comparison
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    int bottom = bar->value();
    prefs().open("backups", true);
    EXPECT_EQ(bar->value(), bottom);
    prefs().open("backups");
    EXPECT_EQ(bar->value(), 0);
}

// The wheel as the desktop delivers it (a real event is passed on to the views around the one
// under the pointer, a made-up one is not): the test runs itself again on a private Xvfb display.
class PrefsWindowOnX11 : public PrefsWindowTest {};

TEST_F(PrefsWindowOnX11, TheWheelScrollsAPageFromOverItsControlsAndATouchpadByItsPixels) {
    if (testsupport::rerunOnXvfb()) return;
    prefs().show(std::string("backups"));
    prefs().open("backups", true);
    auto* bar = prefs().scroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the backups page is longer than the window";
    // The thin scroller lies over the page, which keeps the window's width beside the sidebar.
    EXPECT_EQ(page()->width(), int(PrefsWindow::windowWidth - GlassView::sidebarWidth));
    auto* scroller = static_cast<platform::ScrollView*>(prefs().scroll())->scroller();
    EXPECT_TRUE(scroller->isVisible());
    EXPECT_LE(scroller->width(), 8);
    testing_ui::runFor(300);
    // Over a switch, a view that has no use for the wheel: a notch down, then back up.
    auto switches = page()->findChildren<HVSwitch*>();
    ASSERT_FALSE(switches.empty());
    QPoint at = switches.front()->mapToGlobal(QPoint(switches.front()->width() / 2, switches.front()->height() / 2));
    // Buttons 4 and 5 are the wheel's up and down on X11. execute() returns when xdotool ends, but
    // the event still has to come through the loop, so each step waits for the bar to move.
    auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    bar->setValue(0);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "5"});
    EXPECT_GE(testing_ui::waitUntil([&] { return bar->value() > 0; }, 3000), 0) << "the page did not scroll";
    xdotool({"click", "4"});
    // One notch up must undo one notch down and end exactly at the top.
    EXPECT_GE(testing_ui::waitUntil([&] { return bar->value() == 0; }, 3000), 0);
    // Two fingers: exactly the pixels given, without notches.
    ASSERT_GE(bar->maximum(), 11);
    QWidget* viewport = prefs().scroll()->viewport();
    QPointF inside(100, 100);
    // Only the pixel delta is set and the angle delta is zero, so there are no notches to count. A
    // negative y moves the content up and the bar down by 11.
    QWheelEvent pad(inside, viewport->mapToGlobal(inside), {0, -11}, {}, Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate,
                    false);
    QApplication::sendEvent(viewport, &pad);
    EXPECT_EQ(bar->value(), 11);
}

TEST_F(PrefsWindowTest, APopUpListOpensInTheWindowsDarkColours) {
    prefs().show(std::string("notif"));
    prefs().open("notif", true);
    auto pops = page()->findChildren<platform::PopUpButton*>();
    ASSERT_FALSE(pops.empty());
    platform::PopUpButton* pop = pops.front();
    pop->showPopup();
    // The popup is a window of its own around the list view, so the grab takes in its frame and
    // ground as well as the rows.
    QWidget* list = pop->view()->window();
    ASSERT_TRUE(testing_ui::waitUntil([&] { return list->isVisible(); }, 3000) >= 0);
    QImage shown = list->grab().toImage();
    ASSERT_FALSE(shown.isNull());

    // The list's ground, away from the highlighted row and the text: the window's surface.
    int dark = 0, all = 0;
    // Every second pixel in both directions is read, about a quarter of the image. More than six
    // in ten must be dark, which leaves the rest for the text and the highlighted row.
    for (int y = 0; y < shown.height(); y += 2) {
        for (int x = 0; x < shown.width(); x += 2) {
            ++all;
            if (shown.pixelColor(x, y).lightness() < 90) ++dark;
        }
    }
    EXPECT_GT(dark, all * 6 / 10) << "a light system list";
    pop->hidePopup();
}

TEST_F(PrefsWindowTest, ShowReopensTheLastPageAndTheStatusLineEmptiesOnEveryOpen) {
    prefs().show(std::string("rede"));
    prefs().window()->hide();
    prefs().show(std::nullopt);
    EXPECT_EQ(prefs().tab(), "rede");
    EXPECT_TRUE(labelWith(page(), "Rede"));
    prefs().open("geral");
    prefs().note("Você já está na versão mais nova (1.0).");
    EXPECT_EQ(prefs().statusText(), "Você já está na versão mais nova (1.0).");
    // Rebuilding the same page in place must also clear the line, not only a change of page.
    prefs().open("geral", true);
    EXPECT_EQ(prefs().statusText(), "");
    prefs().note("Conferindo…");
    prefs().open("contas");
    EXPECT_EQ(prefs().statusText(), "");
    // An id not in the table: no heading text.
    prefs().open("nada");
    EXPECT_EQ(prefstest::texts(page()).front(), "");
}

TEST_F(PrefsWindowTest, AccountChangeBuildsNothingWithoutAVisibleWindow) {
    prefs().accountChanged();
    EXPECT_EQ(prefs().window(), nullptr) << "the window is never made here";
    prefs().show(std::string("contas"));
    prefs().window()->hide();
    // A QPointer turns null when its object is deleted. Once the deferred deletions have run, a
    // page that was replaced could no longer hide behind an unchanged address.
    QPointer<FlipView> before = prefs().page();
    prefs().accountChanged();
    prefstest::flushDeletes();
    EXPECT_EQ(prefs().page(), before.data());
    EXPECT_TRUE(before);
    // Shown, it builds the page again at its scroll position.
    prefs().show(std::nullopt);
    before = prefs().page();
    prefs().accountChanged();
    EXPECT_NE(prefs().page(), before.data());
    EXPECT_EQ(prefs().tab(), "contas");
}

TEST_F(PrefsWindowTest, AControlRebuildingItsOwnPageLeavesNoOldPage) {
    prefs().show(std::string("shots"));
    // The callback is kept by a control inside the window, so a shared_ptr here would make the
    // window keep itself alive.
    std::weak_ptr<PrefsWindow> weak = prefs().shared_from_this();
    int rebuilds = 0;
    prefs().row("Reconstrói", "", prefs().sw("camera", [weak, &rebuilds](bool) {
        // The rebuild runs inside the click handler of a switch on the page being replaced. The
        // old page therefore has to outlive this call, and its deletion waits for the event loop.
        ++rebuilds;
        if (auto self = weak.lock()) self->open(self->tab(), true);
    }));
    auto* control = prefstest::controlOf<HVSwitch>(page(), "Reconstrói");
    ASSERT_NE(control, nullptr);
    QPointer<FlipView> old = prefs().page();
    QPointer<HVSwitch> sender = control;
    testing_ui::click(*control);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(Prefs::on("camera"));
    // The new page is in place as soon as the click returns. The old page and the switch that sent
    // the click are only required to be gone after the flush.
    EXPECT_NE(prefs().page(), old.data());
    prefstest::flushDeletes();
    EXPECT_FALSE(old) << "the old page is gone once the loop ran";
    EXPECT_FALSE(sender);
    // The sidebar's own rows rebuild the page shown, at the top.
    prefs().scroll()->verticalScrollBar()->setValue(50);
    QPointer<FlipView> shown = prefs().page();
    prefs().side()[3]->act();
    prefstest::flushDeletes();
    EXPECT_FALSE(shown);
    EXPECT_EQ(prefs().scroll()->verticalScrollBar()->value(), 0);
}

}  // namespace
