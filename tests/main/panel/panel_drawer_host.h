#pragma once
// The panel's recording application with the process sampler and the junk summary the drawers
// read, over a home of the test's own: its XDG folders (the Trash among them) and temporary
// folder lie in the fixture tree while the host lives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/account/account.h"
#include "main/app/entry.h"
#include "main/monitor/assistant.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/main_loop.h"

namespace paneltest {

struct DrawerHost : RecordingHost {
    DrawerHost() {
        savedHome = home;
        home = tree.path().string();
        for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CACHE_HOME", (tree / ".cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tree / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (tree / ".local/state").c_str(), 1);
        ::setenv("TMPDIR", (tree / "tmp").c_str(), 1);
        std::filesystem::create_directories(tree / "proc");
        std::filesystem::create_directories(tree / "tmp");
    }
    ~DrawerHost() override {
        home = savedHome;
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    ProcSampler* processSampler() override { return procs.get(); }
    CareScan* junkScan() override { return care.get(); }
    Caffeine* caffeineControl() override { return &caffeine; }
    Assistant* chatAssistant() override { return assistant.get(); }
    std::string chatContext() const override { return "Mac de teste"; }

    std::shared_ptr<ProcSampler> procs =
        std::make_shared<ProcSampler>(tree / "proc", std::vector<std::filesystem::path>{tree / "share"});
    std::shared_ptr<CareScan> care = std::make_shared<CareScan>();
    // Signed out and without the local tool: an answer is the assistant's own short sentence.
    std::shared_ptr<Account> account = std::make_shared<Account>((tree / "account.json").string());
    std::shared_ptr<Assistant> assistant = [this] {
        auto made = std::make_shared<Assistant>(*account);
        made->toolFolders = {(tree / "bin").string()};
        return made;
    }();
    std::string savedHome;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// A full panel in system mode over that application, on a clock of the test's own, with its
// drawer open.
class DrawerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        view.model = &model;
        view.app = host;
        view.mode = PanelView::Mode::system;
        view.drawerT = 1;
    }
    void TearDown() override {
        // A scan or an answer still under way publishes into this test's objects, not the next's.
        testsupport::waitUntil([&] { return !host->care->scanning && host->assistant->pending() == 0; });
        platform::setClock(nullptr);
    }
    void openedAgo(double seconds) { view.drawerOpenedAt = clock.now() - secs(seconds); }
    // The whole panel with `drawer` shown, in a window as high as the drawer makes it.
    testing_ui::Canvas render(PanelDrawer drawer, const std::string& name = "") {
        view.shownDrawer = drawer;
        view.setUserDrawer(drawer);
        double height = panel_frame::fullSize.height + panel_frame::drawerHeight(drawer, host->caffeineOn());
        view.setFrame({0, 0, 384, height});
        testing_ui::Canvas canvas(384, height, 2);
        canvas.draw([&] { view.draw(view.bounds()); });
        if (!name.empty()) canvas.keep(name);
        return canvas;
    }
    void click(platform::Point at) {
        platform::MouseEvent press;
        press.location = at;
        view.mouseDown(press);
    }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<DrawerHost> host = std::make_shared<DrawerHost>();
    PanelView view{platform::Rect{0, 0, 384, 584}};
};

}  // namespace paneltest
