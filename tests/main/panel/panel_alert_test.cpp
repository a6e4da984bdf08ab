// The alert drawer: which buttons each job state gets from its control file and verified
// folders, where they are drawn, and when they take clicks.

#include <gtest/gtest.h>

#include <fstream>

#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using A = PanelAction;

// Puts the view straight into a fully open alert for lack of space, with no animation to wait for.
// Tests then change the model, the control file or the opening and ask the view again.
class AlertTest : public testing::Test {
protected:
    void SetUp() override {
        model.jobDir = job.path().string();
        model.look = Look::waitingSpace;
        model.macFree = 8e9;
        view.model = &model;
        view.app = host;
        view.mode = PanelView::Mode::transfer;
        view.shownDrawer = PanelDrawer::alert();
        view.drawerT = 1;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> list;
        for (const auto& button : view.alertButtons()) list.push_back(button.title);
        return list;
    }
    // Drawing has a side effect the tests rely on: it registers the rectangles of the buttons that
    // take clicks.
    Canvas draw(const std::string& name = "") {
        Canvas canvas(384, view.bounds().height, 2);
        canvas.draw([&] { view.drawDrawer(model, 18, 1); });
        if (!name.empty()) canvas.keep(name);
        return canvas;
    }
    nlohmann::json control() const {
        std::ifstream in(job / "control.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    testsupport::TempFolder job{"hlv-alert-job"};
    Model model;
    std::shared_ptr<paneltest::RecordingHost> host = std::make_shared<paneltest::RecordingHost>();
    PanelView view{Rect{0, 0, 384, 338}};
};

TEST_F(AlertTest, NoRoomGetsTheButtonsOfItsControlFileAndVerifiedFolders) {
    const std::string look = "Ver o que ocupa espaço no computador";
    const std::string reveal = "Liberar do computador o que já está no HD · 33 GB";
    struct Case {
        std::optional<std::string> control;  // none: no file
        bool verified;
        std::vector<std::string> titles;
    };
    // Only a numeric real floor of 15 takes the smaller margin away and brings in the pause. A
    // floor of 50, the text "15", broken JSON or no file at all leave the margin on offer. In the
    // last case the real floor of 15 decides and not the 20 beside it.
    const Case cases[] = {
        {std::nullopt, false, {look, "Usar margem menor", "Armazenamento"}},
        {R"({"real_floor_gb": 15})", false, {look, "Armazenamento", "Pausar"}},
        {R"({"real_floor_gb": 50})", false, {look, "Usar margem menor", "Armazenamento"}},
        {R"({"real_floor_gb": "15"})", false, {look, "Usar margem menor", "Armazenamento"}},
        {"not json", false, {look, "Usar margem menor", "Armazenamento"}},
        {std::nullopt, true, {reveal, "Usar margem menor", "Armazenamento"}},
        {R"({"real_floor_gb": 15, "floor_gb": 20})", true, {reveal, "Armazenamento", "Pausar"}},
    };
    for (const auto& c : cases) {
        // Each case starts without the file of the one before. Removing a file that is not there
        // is no error.
        std::filesystem::remove(job / "control.json");
        if (c.control) platform::atomicWrite(job / "control.json", *c.control);
        model.st.tops_done.reset();
        model.st.tops_done_gb.reset();
        if (c.verified) {
            model.st.tops_done = std::vector<std::string>{"/x/A"};
            model.st.tops_done_gb = 33.0;
        }
        EXPECT_EQ(titles(), c.titles) << c.control.value_or("no file") << " " << c.verified;
    }
    auto buttons = view.alertButtons();
    EXPECT_EQ(buttons[0].action, A::revealDone);
    EXPECT_EQ(buttons[1].action, A::openStorage);
    EXPECT_EQ(buttons[2].action, A::pauseCopy);
    // An empty list of verified folders is none.
    model.st.tops_done = std::vector<std::string>{};
    // The size of 33 is still set from the last case, so it is the empty list that brings back the
    // plain button.
    EXPECT_EQ(view.alertButtons()[0], (PanelButton{look, A::openStorage}));
    std::filesystem::remove(job / "control.json");
    // Nothing but the file has changed, so the buttons follow its present state on every call.
    EXPECT_EQ(view.alertButtons()[1].action, A::lowerMargin);
}

TEST_F(AlertTest, OtherStatesGetTheirFixedButtons) {
    struct Case {
        Look look;
        std::vector<PanelButton> buttons;
    };
    const Case cases[] = {
        {Look::waitingHD, {{"Abrir Discos", A::openDiskUtility}}},
        {Look::paused, {{"Retomar cópia", A::unpause}}},
        {Look::doneIssues, {{"Refazer pendências", A::resume}, {"Ver relatório", A::openReport}}},
        {Look::error, {{"Retomar cópia", A::resume}, {"Abrir andamento", A::openLog}}},
        {Look::stopped, {{"Retomar cópia", A::resume}, {"Abrir andamento", A::openLog}}},
        {Look::copying, {}},
        {Look::verifying, {}},
        {Look::done, {}},
        {Look::starting, {}},
        {Look::none, {}},
    };
    for (const auto& c : cases) {
        model.look = c.look;
        EXPECT_EQ(view.alertButtons(), c.buttons) << int(c.look);
    }
    // A view without a model has no buttons, whatever its drawer shows.
    view.model = nullptr;
    EXPECT_TRUE(view.alertButtons().empty());
}

TEST_F(AlertTest, ButtonsSitInTheCardAndRegisterOnlyWhenMostlyOpen) {
    Canvas open = draw("alert-waiting-space");
    ASSERT_EQ(view.buttonRects.size(), 3u);
    // The first button takes the whole width of 336. The two below share it with a gap of 8
    // between them: 164 + 8 + 164 = 336.
    EXPECT_EQ(view.buttonRects[0].first, (Rect{24, 262, 336, 26}));
    EXPECT_EQ(view.buttonRects[1].first, (Rect{24, 294, 164, 24}));
    EXPECT_EQ(view.buttonRects[2].first, (Rect{196, 294, 164, 24}));
    // The card runs from 14 to 370 and from 212 to 326: its amber edge, nothing outside.
    QRectF ink = open.ink(0.02);
    // The half point is the part of the edge's line that falls outside the card.
    EXPECT_NEAR(ink.left(), 14 - 0.5, 1);
    EXPECT_NEAR(ink.right(), 370 + 0.5, 1);
    EXPECT_NEAR(ink.top(), 212 - 0.5, 1);
    EXPECT_NEAR(ink.bottom(), 326.5, 1);
    // A point inside the top edge's line and well away from the corners. Amber has much red and
    // clearly less blue.
    QColor edge = open.at(100, 212.2);
    EXPECT_GT(edge.red(), 200);
    EXPECT_GT(edge.red(), edge.blue() + 60);

    for (Look look : {Look::waitingHD, Look::paused}) {
        model.look = look;
        draw(look == Look::paused ? "alert-paused" : "alert-waiting-hd");
        ASSERT_EQ(view.buttonRects.size(), 1u);
        // A single button takes the place of the first one and leaves the row below empty.
        EXPECT_EQ(view.buttonRects[0].first, (Rect{24, 262, 336, 26}));
    }

    // Not yet: eased 0.8 or less, a window not yet grown, or hardly open.
    model.look = Look::waitingSpace;
    // The draws before left a button registered, so an empty list also shows that each draw starts
    // by forgetting the old ones.
    for (double t : {0.7, 0.005}) {
        view.drawerT = t;
        draw();
        EXPECT_TRUE(view.buttonRects.empty()) << t;
    }
    view.drawerT = 0.005;
    EXPECT_TRUE(draw().ink(0).isEmpty());
    view.drawerT = 1;
    // The drawer counts as open, but the window ends at 224, well above the card's lower edge at
    // 326. Nothing is drawn or registered until it has grown.
    view.setFrame({0, 0, 384, 224});
    EXPECT_TRUE(draw().ink(0).isEmpty());
    EXPECT_TRUE(view.buttonRects.empty());
}

TEST_F(AlertTest, AClickActsOnlyWhileTheDrawerIsMoreThanPointEightOpen) {
    // With the floor at 15 the third button is the pause, whose effect can be read back from the
    // same file.
    platform::atomicWrite(job / "control.json", R"({"real_floor_gb": 15})");
    draw();
    ASSERT_EQ(view.buttonRects.size(), 3u);
    Rect pause = view.buttonRects[2].first;
    platform::MouseEvent click;
    click.location = {pause.midX(), pause.midY()};
    // There is no new draw here, so the rectangles from the open drawer are still registered. It
    // is the click itself that must check how far the drawer is open.
    view.drawerT = 0.7;
    view.mouseDown(click);
    view.mouseUp(click);
    EXPECT_EQ(control(), (nlohmann::json{{"real_floor_gb", 15}}));
    view.drawerT = 0.9;
    view.mouseDown(click);
    view.mouseUp(click);
    EXPECT_EQ(control(), (nlohmann::json{{"real_floor_gb", 15}, {"paused", true}}));
    // The primary button goes through the application.
    host->calls.clear();
    Rect primary = view.buttonRects[0].first;
    click.location = {primary.midX(), primary.midY()};
    model.st.tops_done = std::vector<std::string>{"/x/A"};
    // The buttons are registered by drawing, so the one for the verified folders needs a new draw
    // before it can be clicked. At 0.9 the drawer is open enough for that.
    draw();
    view.mouseDown(click);
    view.mouseUp(click);
    EXPECT_EQ(host->calls, std::vector<std::string>{"revealDone"});
}

}  // namespace
