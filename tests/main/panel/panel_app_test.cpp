// The full panel in the application, end to end: a real copy worker that waits for room on
// this machine turns the panel to its transfer card with the amber alert and its buttons.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/panel/panel_frame.h"
#include "platform/process/process.h"
#include "tests/main/app/app_fixture.h"
#include "tests/platform_qt/canvas.h"
#include "tests/platform_qt/events.h"

namespace {

namespace fs = std::filesystem;

class PanelInTheApp : public apptest::AppFixture {
protected:
    PanelInTheApp() : AppFixture({"origin", "compact", "mode", "hidden"}) {}
    void beforeApp() override {
        savedPointer_ = activeJobFile;
        activeJobFile = baseDir + "/active_job.txt";
    }
    void TearDown() override {
        for (int pid : platform::processesWith({"--job", job.string()})) ::kill(pid, SIGKILL);
        AppFixture::TearDown();
        activeJobFile = savedPointer_;
    }

    fs::path job;

private:
    std::string savedPointer_;
};

TEST_F(PanelInTheApp, AWorkerWaitingForRoomOpensTheAlertWithItsThreeButtons) {
    fs::path src = fs::path(home) / "Fotos", dst = fs::path(home) / "HD";
    fs::create_directories(src / "2024");
    fs::create_directories(dst);
    std::ofstream(src / "2024/a.jpg") << "uma foto";
    job = fs::path(baseDir) / "jobs/Fotos-20260301-1200";
    fs::create_directories(job);
    std::ofstream(job / "stdout.txt").flush();
    // A floor far above any disk's free space: the worker waits for room from the start, in the
    // test's home, where a destination on the system's own disk must be.
    auto worker = platform::spawnSession(
        {"/usr/bin/env", "HOME=" + home, HLV_TRANSFER_BIN, "--src", src.string(), "--dst", dst.string(), "--name",
         "Fotos", "--floor-gb", "1000000", "--real-floor-gb", "1000000", "--job", job.string()},
        job / "stdout.txt");
    ASSERT_TRUE(worker);
    platform::atomicWrite(activeJobFile, job.string());

    app->loadJob();
    app->buildPanel();
    app->view->mode = PanelView::Mode::system;
    ASSERT_GE(testing_ui::waitUntil(
                  [&] {
                      app->tick();  // one poll as the 3 s timer makes it
                      return app->model->look == Look::waitingSpace;
                  },
                  30000),
              0)
        << "the worker never waited for room";
    testing_ui::runFor(400);  // the 240 ms resize
    EXPECT_EQ(app->view->mode, PanelView::Mode::transfer);
    EXPECT_EQ(app->panel->frame().height, panel_frame::fullSize.height + panel_frame::alertHeight);
    EXPECT_EQ(app->view->bounds().height, 338);

    // The drawer slides open over the next ticks; drawn, the alert registers its buttons.
    for (int i = 0; i < 60; ++i) app->view->step();
    testing_ui::Canvas canvas(384, 338, 2);
    canvas.draw([&] { app->view->draw(app->view->bounds()); });
    canvas.keep("app-waiting-space");
    ASSERT_EQ(app->view->buttonRects.size(), 3u);
    std::vector<std::string> titles;
    for (const auto& button : app->view->alertButtons()) titles.push_back(button.title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Ver o que ocupa espaço no computador", "Usar margem menor", "Armazenamento"}));
}

}  // namespace
