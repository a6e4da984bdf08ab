// The standard controls of control-built windows and their dialogs: the window that only hides,
// Return on the default button, labels that keep both ends of a path, pop-up buttons that answer
// the user only, and alerts that give back the button chosen while timers go on.

#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"
#include "tests/support/main_loop.h"

namespace {

const platform::WindowColors dark{platform::Color(0.03, 0.04, 0.1), platform::Color(0.1, 0.13, 0.2),
                                  platform::Color(0.9, 0.93, 1), platform::Color(0.54, 0.59, 0.76),
                                  platform::Color(0.25, 0.39, 0.87)};

TEST(ControlWindow, ClosingOnlyHidesItAndReturnPressesTheDefaultButton) {
    platform::Window window({300, 200}, dark);
    EXPECT_EQ(window.size(), QSize(300, 200));
    EXPECT_EQ(window.contentView()->size(), QSize(300, 200));
    int closed = 0, started = 0, cancelled = 0;
    window.onClose = [&] { ++closed; };
    auto* go = new platform::Button("Iniciar", window.contentView());
    go->action = [&] { ++started; };
    window.setDefaultButton(go);
    auto* cancel = new platform::Button("Cancelar", window.contentView());
    cancel->action = [&] { ++cancelled; };
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isVisible(); }, 2000));

    // The key goes where the keyboard is, and whatever the control leaves alone reaches the window.
    auto* popup = new platform::PopUpButton(window.contentView());
    popup->addItems({"Computador — Pasta pessoal"});
    for (QWidget* focused : std::initializer_list<QWidget*>{cancel, popup, window.contentView()}) {
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(focused, &press);
        }
    }
    EXPECT_EQ(started, 6) << "Return and Enter press the default button";
    EXPECT_EQ(cancelled, 0);
    go->setEnabled(false);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cancel, &press);
    EXPECT_EQ(started, 6) << "not while it is disabled";

    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(go->parentWidget(), window.contentView()) << "the window and its controls stay";
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.isVisible(); }, 2000));
}

TEST(ControlWindow, AWindowTheUserOpensLiesWhollyOnScreenAndBesideThePanelWhereThereIsRoom) {
    using platform::Rect;
    const Rect screen{0, 28, 1600, 972};   // the free area under a top panel
    const Rect panel{1204, 40, 384, 204};  // the main panel at the top right
    struct Case {
        const char* what;
        Rect frame;
        std::optional<Rect> avoid;
        Rect placed;
    };
    const Case cases[] = {
        {"already clear", {100, 300, 400, 300}, panel, {100, 300, 400, 300}},
        {"title bar above the screen", {100, 0, 400, 300}, std::nullopt, {100, 28, 400, 300}},
        {"past the right and bottom edges", {1400, 900, 400, 300}, std::nullopt, {1200, 700, 400, 300}},
        {"larger than the screen: its top left stays", {-50, -50, 1700, 1100}, std::nullopt, {0, 28, 1700, 1100}},
        {"under the panel, too tall to go below: moved left of it", {1000, 60, 400, 800}, panel, {792, 60, 400, 800}},
        {"under the panel: the nearest side with room, below", {1000, 60, 400, 300}, panel, {1000, 256, 400, 300}},
        {"under the panel, no room left or right: below it", {100, 60, 1300, 300}, panel, {100, 256, 1300, 300}},
        {"nowhere beside it: stays on screen, over it", {100, 40, 1500, 900}, panel, {100, 40, 1500, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::placeWindowFrame(c.frame, screen, c.avoid), c.placed);
    }
}

TEST(ControlLabel, ALongPathLosesItsMiddleAndKeepsBothEnds) {
    platform::Label label({0, 0, 200, 16}, nullptr);
    label.setFont(platform::Font::system(11));
    const std::string path = "/media/ana/HD Fotos/Dropbox/Fotos de família/2019/Viagem ao Nordeste/dia 3";
    label.setText(path);
    std::string shown = label.shownText();
    EXPECT_NE(shown, path);
    EXPECT_EQ(shown.rfind("/media", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 3), "a 3") << shown;
    EXPECT_NE(shown.find("…"), std::string::npos) << shown;
    label.setText("/media/ana");
    EXPECT_EQ(label.shownText(), "/media/ana") << "what fits stays whole";

    platform::Label wrapping({0, 0, 120, 60}, nullptr, platform::Label::Lines::wrapping);
    wrapping.setText(path);
    EXPECT_EQ(wrapping.shownText(), path) << "a wrapping label never cuts";
}

TEST(ControlPopUp, OnlyTheUsersPickRunsTheAction) {
    platform::PopUpButton popup(nullptr);
    int picked = 0;
    popup.action = [&] { ++picked; };
    popup.addItems({"Dropbox — Dropbox", "Computador — Pasta pessoal"});
    popup.selectItem(1);
    popup.removeAllItems();
    popup.addItems({"Nenhum HD externo encontrado"});
    EXPECT_EQ(picked, 0) << "filled and selected from code";
    EXPECT_EQ(popup.indexOfSelectedItem(), 0);
    emit popup.activated(0);
    EXPECT_EQ(picked, 1);
}

// A modal alert turns the event loop: the chosen button comes back by its place in the list,
// Escape answers "Cancelar", and a timer fires meanwhile.
TEST(ControlAlert, TheButtonChosenComesBackByItsPlace) {
    struct Case {
        std::vector<std::string> buttons;
        int key;      // pressed in the box, or 0 to click the button below
        int clicked;  // the button clicked
        int expected;
    };
    const Case cases[] = {
        {{"Usar margem menor", "Cancelar"}, 0, 0, 0},
        {{"Usar margem menor", "Cancelar"}, 0, 1, 1},
        {{"Usar margem menor", "Cancelar"}, Qt::Key_Escape, 0, 1},
        {{"Usar margem menor", "Cancelar"}, Qt::Key_Return, 0, 0},
        {{}, Qt::Key_Return, 0, 0},
    };
    for (const auto& c : cases) {
        platform::Alert alert;
        alert.messageText = "Usar margem menor de espaço?";
        alert.informativeText = "Hoje a cópia pausa…";
        alert.buttons = c.buttons;
        int ticks = 0;
        QTimer ticking;
        // The box is answered from the sixth tick of a timer: however busy the machine, an
        // answer proves that timers went on while it waited.
        bool answered = false;
        auto answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;  // not up yet: the next tick
            answered = true;
            EXPECT_EQ(box->text().toStdString(), "Usar margem menor de espaço?");
            if (c.key) {
                QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
                QApplication::sendEvent(box, &key);
            } else {
                for (auto* button : box->buttons()) {
                    if (button->text().toStdString() == c.buttons[size_t(c.clicked)]) button->click();
                }
            }
        };
        QObject::connect(&ticking, &QTimer::timeout, [&] {
            if (++ticks >= 6 && !answered) answer();
        });
        ticking.start(10);
        EXPECT_EQ(alert.runModal(), c.expected) << (c.buttons.empty() ? "OK" : c.buttons[0]) << " " << c.key;
        EXPECT_GT(ticks, 5) << "timers go on while it waits";
    }
}

}  // namespace
