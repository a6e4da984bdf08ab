// The signed-in cloud panel of a real application object: the home tab's banner, the footer,
// the search results and what clicks on rows, buttons and tiles open.

#include <gtest/gtest.h>

#include <QWheelEvent>

#include "main/account/cloud_root.h"
#include "main/transfer/look.h"
#include "tests/main/cloud/cloud_fixture.h"
#include "tests/support/fake_opener.h"

namespace {

using cloudtest::fs::path;
using platform::Point;
using testing_ui::runFor;
using testing_ui::waitUntil;
namespace fs = std::filesystem;

// The drive node, as its build connects it.
struct Node : DriveNodeLink {
    // The restart does nothing and no share paths are reported, so the job count is the only thing
    // a test can vary here.
    void restart() override {}
    std::vector<std::string> sharePaths() const override { return {}; }
    // Returns whatever the test last put in jobs; the footer test uses it to switch between "drive
    // busy" and "drive idle".
    int activeJobs() const override { return jobs; }
    int jobs = 0;
};

// Column geometry of the 400 × 560 panel: rows of the home tab start at 180 without a banner.
constexpr double homeRows = 180;
// Both points are in panel coordinates, like the pixels read from render().
constexpr Point bannerButton{130, 148};
constexpr Point plansButton{320, 528};

// Rows are 52 apart, so 24 below the top lands near the middle of a row: rowAt(180) is (150, 204).
// The x stays well left of the copy button, so the click belongs to the row itself.
Point rowAt(double top) {
    return {150, top + 24};
}
// The same height as rowAt, but at the right end of the row, where the copy button appears only
// while the pointer is over it. Without hover this point is still part of the row.
Point copyLinkAt(double top) {
    return {340, top + 24};
}

class CloudHome : public cloudtest::AppPanelTest {
protected:
    void SetUp() override {
        AppPanelTest::SetUp();
        // A skip in the base SetUp only leaves that function, so it has to be asked for here
        // before app is touched.
        if (IsSkipped()) return;
        app->node = node;
        app->updater->app = app;
        email = signInSettled();
        // The flag sits on the shared account object, so each test starts from a known value
        // whatever the sign-in left in it.
        Account::shared().offline = false;
    }
    // The account object is shared between tests, so a refusal or an offline flag left behind
    // would put a banner into the next one. The base TearDown runs even for a skipped test.
    void TearDown() override {
        if (!IsSkipped()) {
            Account::shared().blocked.reset();
            Account::shared().offline = false;
        }
        AppPanelTest::TearDown();
    }

    // The banner's gradient where the banner stands, or the glass.
    bool bannerShown() {
        // One pixel inside the banner's area decides. The gradient is clearly bluer than it is
        // red, so blue 140 over red 50 counts as a banner, while a greyish pixel with nearly equal
        // channels does not.
        QColor pixel = render().pixelColor(300, 90);
        return pixel.blue() > pixel.red() + 60;
    }
    // The colour of the footer's status text: "amber", "green" or "cyan".
    std::string footerColour() {
        // Looks for the most saturated pixel in the strip that holds the status text and names its
        // hue by the order of its channels. Blended glyph edges and grey pixels score low, so they
        // don't decide the result.
        QImage image = render();
        // Stays black when the strip holds no colour at all; black fails the three comparisons
        // below and gives "none".
        QColor best;
        double strongest = 0;
        for (int y = 518; y < 538; ++y) {
            for (int x = 106; x < 250; ++x) {
                QColor pixel = image.pixelColor(x, y);
                // valueF is the largest channel, so this is the spread between largest and
                // smallest channel, weighted by opacity. An opaque (1.0, 0.7, 0.1) scores 0.9, a
                // grey scores 0.
                double strength =
                    pixel.alphaF() * (pixel.valueF() - std::min({pixel.redF(), pixel.greenF(), pixel.blueF()}));
                if (strength > strongest) strongest = strength, best = pixel;
            }
        }
        if (best.red() > best.green() && best.green() > best.blue()) return "amber";
        if (best.green() > best.blue() && best.green() > best.red()) return "green";
        // Blue may equal green here, since a pure cyan has both at the same level.
        if (best.blue() >= best.green() && best.green() > best.red()) return "cyan";
        return "none";
    }
    // Replaces the search field's text as the user would, key by key.
    void type(const std::string& text) {
        // Goes through key events rather than setText, so the field reacts as it does to typing.
        // An empty text sends only the Backspace, which clears the field. sendEvent delivers at
        // once, so the results can be checked right after the call.
        platform::TextField& field = *view().search;
        field.selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(&field, &erase);
        for (QChar c : QString::fromStdString(text)) {
            // The key code is 0 because the character travels in the event's text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&field, &press);
        }
    }
    // Path and body of each request, printed when an expected address never arrives.
    std::vector<std::string> requestPaths() {
        std::vector<std::string> paths;
        for (const auto& request : server->requests()) paths.push_back(request.path + " " + request.body);
        return paths;
    }
    // Compares the whole path, so "me" counts /api/me and nothing that merely starts like it.
    size_t requestsTo(const std::string& api) {
        size_t count = 0;
        for (const auto& request : server->requests()) count += request.path == "/api/" + api ? 1 : 0;
        return count;
    }

    // A release found; with a copy running an install only says it waits, and starts nothing.
    void releaseFound(bool found) {
        // An earlier message would make installAsked() true before anything was clicked.
        app->updater->message.reset();
        if (!found) {
            app->updater->found.reset();
            return;
        }
        Updater::Release release;
        release.version = "2.1";
        app->updater->found = release;
        // Only an idle model is switched to copying; a paused transfer set by the test keeps its
        // look. A running copy does not claim the banner, so the update banner still shows.
        if (app->model->look == Look::none) app->model->look = Look::copying;
    }
    // The message is empty until the banner's button asks for the install, and an empty optional
    // never equals the text.
    bool installAsked() const { return app->updater->message == "Atualizo assim que a cópia terminar."; }
    // A details window that has not been created yet counts as hidden.
    bool detailsShown() { return app->details().window && app->details().window->isVisible(); }

    std::shared_ptr<Node> node = std::make_shared<Node>();
    std::string email;
};

TEST_F(CloudHome, TheBannerShowsWhatNeedsTheUserMostAndItsButtonActsOnIt) {
    struct Case {
        bool transfer, blocked, update, offline;
        const char* shown;  // whose banner, or "" for none
    };
    // Each row drops the condition that won the row before, while those below it stay on. This
    // proves the whole order: transfer, refusal, update, connection, nothing.
    const Case cases[] = {
        {true, true, true, true, "transfer"}, {false, true, true, true, "blocked"},
        {false, false, true, true, "update"}, {false, false, false, true, "offline"},
        {false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        app->model->look = c.transfer ? Look::paused : Look::none;
        if (c.blocked) Account::shared().blocked = "Conta suspensa";
        releaseFound(c.update);
        Account::shared().offline = c.offline;
        // A finished pass hides the connection banner even while the account is offline, so its
        // time has to be cleared for each case.
        app->cloudSync().lastSync.reset();
        server->clearRequests();
        // The window opened by the transfer case would otherwise still be visible in the cases
        // after it.
        if (app->details().window) app->details().window->orderOut();
        EXPECT_EQ(bannerShown(), *c.shown != 0);
        // Also clicked when no banner stands there: then neither the install nor the details may
        // react.
        clickAt(bannerButton);
        std::string which = c.shown;
        if (which == "blocked" || which == "offline") {
            EXPECT_GE(waitUntil([&] { return requestsTo("me") >= 1; }, 5000), 0);
        }
        EXPECT_EQ(installAsked(), which == "update");
        EXPECT_EQ(detailsShown(), which == "transfer");
        // The connection button starts a sync pass. It has to end before the next case, or it
        // could set lastSync again after that case cleared it.
        EXPECT_GE(waitUntil([&] { return app->cloudSync().running == false; }, 10000), 0);
        // The loop sets the refusal but has no branch that clears it, so without this it would win
        // in the next cases too.
        Account::shared().blocked.reset();
    }
    app->model->look = Look::none;
}

TEST_F(CloudHome, TheFourTilesStandSideBySideAndEachOpensItsWindow) {
    // The content column is 298 wide from 84: four tiles of 70 with 6 between, 54 high from 66.
    app->buildPanel();
    struct Case {
        const char* title;
        double left;
        std::function<bool()> reached;
    };
    // The left edges follow from the widths: 84 + 70 + 6 = 160, then 236 and 312, and the last
    // tile ends at 382 = 84 + 298.
    const Case cases[] = {
        {"Transfer", 84,
         [&] {
             return app->view->mode == PanelMode::transfer && app->launcher->window &&
                    app->launcher->window->isVisible();
         }},
        {"Sistema", 160, [&] { return app->view->mode == PanelMode::system; }},
        {"Limpeza", 236, [&] { return app->cleaner->window && app->cleaner->window->isVisible(); }},
        {"Site", 312,
         [&] {
             auto list = opened();
             return !list.empty() && list.back().find(server->base()) != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Starts in a mode other than the one the tile leads to, so reached() can't be true before
        // the click.
        app->view->mode = c.title == std::string("Transfer") ? PanelMode::system : PanelMode::transfer;
        if (app->launcher->window) app->launcher->window->orderOut();
        if (app->cleaner->window) app->cleaner->window->orderOut();
        // The gap before the tile answers nothing; the tile's corners do.
        panel().show(std::nullopt);
        settle();
        if (c.left > 84) {
            // Three left of the tile is the middle of the 6-wide gap, for example 157 between 154
            // and 160. The first tile has no gap before it.
            clickAt({c.left - 3, 93});
            EXPECT_TRUE(panel().isShown()) << "the gap is no tile";
            EXPECT_FALSE(c.reached());
        }
        // Two in from the left and one above the bottom edge at 66 + 54 = 120, so the tile must
        // answer right into its corner.
        clickAt({c.left + 2, 119});
        EXPECT_GE(waitUntil([&] { return !panel().isShown(); }, 3000), 0) << "the tile closes the panel";
        // Waits, because the site address arrives some time after the click.
        EXPECT_GE(waitUntil(c.reached, 10000), 0);
    }
    if (app->launcher->window) app->launcher->window->orderOut();
    if (app->cleaner->window) app->cleaner->window->orderOut();
}

TEST_F(CloudHome, TheBlockedBannerCarriesTheRefusalAndAskesOnceAgain) {
    {
        std::lock_guard lock(server->mutex());
        server->findAccount(email)->extra["meFails"] = {{"status", 403},
                                                        {"message", "Conta suspensa pelo administrador."}};
    }
    Account::shared().refresh();
    ASSERT_GE(waitUntil([] { return Account::shared().blocked.has_value(); }, 5000), 0);
    EXPECT_EQ(Account::shared().blocked, "Conta suspensa pelo administrador.");
    EXPECT_TRUE(bannerShown());
    server->clearRequests();
    clickAt(bannerButton);
    // Waits for the first request only; the pause after it gives a second one, or a sync, time to
    // show up before the counts are checked.
    ASSERT_GE(waitUntil([&] { return requestsTo("me") == 1; }, 5000), 0);
    runFor(300);
    EXPECT_EQ(requestsTo("me"), 1u);
    // Unlike the connection banner's button, this one asks for the account and starts no sync.
    EXPECT_EQ(requestsTo("files"), 0u);
}

TEST_F(CloudHome, OfflineTheConnectionBannerStaysUntilAGoodPassAndItsButtonAsksAndSyncs) {
    {
        std::lock_guard lock(server->mutex());
        // A 500 is taken as a lost connection, where the 403 with a message in the test above is
        // taken as a refusal.
        server->findAccount(email)->extra["meFails"] = {{"status", 500}};
    }
    Account::shared().refresh();
    ASSERT_GE(waitUntil([] { return Account::shared().offline; }, 5000), 0);
    EXPECT_TRUE(bannerShown());
    server->clearRequests();
    clickAt(bannerButton);
    ASSERT_GE(waitUntil([&] { return requestsTo("me") >= 1 && requestsTo("files") >= 1; }, 10000), 0);
    ASSERT_GE(waitUntil([&] { return app->cloudSync().lastSync.has_value(); }, 15000), 0);
    // The account request keeps failing, so the flag stays set. It is the finished pass that takes
    // the banner away.
    EXPECT_TRUE(Account::shared().offline);
    EXPECT_FALSE(bannerShown());
}

TEST_F(CloudHome, TheFooterShowsTheTransferOverDriveJobsOverSync) {
    struct Case {
        bool transfer;
        int jobs;
        bool paused, failed;
        const char* colour;
    };
    // The first row has a transfer and a job together and the transfer's amber wins; the second
    // has a job over both a pause and an error and cyan wins. With neither, a pause or an error
    // each turns the resting green to amber.
    const Case cases[] = {
        {true, 1, false, false, "amber"}, {false, 1, true, true, "cyan"},   {false, 0, false, false, "green"},
        {false, 0, true, false, "amber"}, {false, 0, false, true, "amber"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transfer << " " << c.jobs << " " << c.paused << " " << c.failed);
        app->model->look = c.transfer ? Look::error : Look::none;
        node->jobs = c.jobs;
        if (c.paused) {
            // A pause holds only while its end lies ahead, so an hour keeps it in force for the
            // whole case.
            Prefs::d().set("pauseUntil", platform::Value(std::chrono::system_clock::now() + std::chrono::hours(1)));
        } else {
            Prefs::d().remove("pauseUntil");
        }
        // The explicit optional gives both branches a common type; a bare literal and nullopt have
        // none.
        app->cloudSync().lastError =
            c.failed ? std::optional<std::string>("A pasta da nuvem não foi encontrada") : std::nullopt;
        EXPECT_EQ(footerColour(), c.colour);
    }
    app->model->look = Look::none;
    app->cloudSync().lastError.reset();
}

TEST_F(CloudHome, RecentRowsNewestFirstAndTheEmptyLine) {
    view().reload();
    EXPECT_TRUE(view().items.empty());
    // The second argument is the file's age in seconds: 7200 is the two hours that ago() shows at
    // the end.
    file(cloud / "velho.txt", 7200);
    file(cloud / "Fotos/novo.jpg", 10);
    view().reload();
    ASSERT_EQ(view().items.size(), 2u);
    EXPECT_EQ(view().items[0].path, (cloud / "Fotos/novo.jpg").string());
    EXPECT_EQ(CloudView::folderName(view().items[0].path), "Fotos");
    // A file lying directly in the cloud folder is labelled with that folder's own name.
    EXPECT_EQ(CloudView::folderName(view().items[1].path), "HALVORA Cloud");
    EXPECT_EQ(CloudView::ago(view().items[1].date), "há 2 h");
}

TEST_F(CloudHome, TheWheelScrollsTheListItselfAndTakesTheEvent) {
    // Enough files to make the column longer than the view, so there is something to scroll.
    for (int i = 0; i < 12; ++i) file(cloud / ("arquivo " + std::to_string(i) + ".txt"), i);
    view().reload();
    view().scroll = 0;
    struct Case {
        QPoint pixels, notches;
        double scroll;  // where the column is after it, from the top
    };
    // The cases build on each other. One notch of -120 moves 10 down; the pixel delta of -25 then
    // beats the notch value beside it, giving 35; 600 up would move 50 back, past the top, and
    // stops at 0.
    const Case cases[] = {{{}, {0, -120}, 10}, {{0, -25}, {0, -3}, 35}, {{}, {0, 600}, 0}};
    for (const auto& c : cases) {
        QPointF at(200, 300);
        QWheelEvent event(at, view().mapToGlobal(at), c.pixels, c.notches, Qt::NoButton, Qt::NoModifier,
                          c.pixels.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
        QApplication::sendEvent(&view(), &event);
        // An ignored wheel event would go on to the parent widget.
        EXPECT_TRUE(event.isAccepted()) << "the panel's list keeps the wheel";
        EXPECT_DOUBLE_EQ(view().scroll, c.scroll);
    }
}

TEST_F(CloudHome, TheSearchListsMatchesUntilTheTextIsEmptiedAndStartsAtTheTop) {
    file(cloud / "notas.txt");
    file(cloud / "a/notas antigas.txt");
    // Starts scrolled down, so the jump back to the top can be seen.
    view().scroll = 120;
    type("NOTAS");
    EXPECT_EQ(view().scroll, 0);
    // The case of the text does not matter, and files in subfolders are found too.
    EXPECT_EQ(view().results.size(), 2u);
    // The results replace the tab: the first row is where the tiles would be.
    auto image = render();
    (void)image;
    clickAt({150, 64 + 24 + 24});
    EXPECT_EQ(opened().size(), 1u);
    // Spaces alone count as no search, yet they stay in the field as typed.
    type("   ");
    EXPECT_TRUE(view().results.empty());
    EXPECT_EQ(view().search->text(), "   ");
    type("");
    EXPECT_TRUE(view().results.empty());
}

// The clicks reach the real desktop: xdg-open is ours, and a file manager stands in on the bus.
class CloudClicksOnBus : public CloudHome {
protected:
    void SetUp() override {
        CloudHome::SetUp();
        if (IsSkipped()) return;
        platform::setWorkspaceHook(nullptr);
        // The space, the '#' and the 'ç' each need escaping in a file address, so a missed step
        // would show.
        file(cloud / "a b#ç.txt", 10);
        view().reload();
        panel().show(std::nullopt);
        settle();
    }
    // As a member it is built before SetUp runs, so it is in place before the first click.
    testsupport::FakeOpener opener;
};

TEST_F(CloudClicksOnBus, ARowOpensItsFileAndClosesThePanel) {
    clickAt(rowAt(homeRows));
    // The opener gets the plain path, without any escaping.
    EXPECT_EQ(opener.opened(), (cloud / "a b#ç.txt").string());
    EXPECT_GE(waitUntil([&] { return !panel().isShown(); }), 0);
}

TEST_F(CloudClicksOnBus, AltAndCtrlClicksRevealTheFileByItsEncodedAddress) {
    testsupport::RecordingFileManager fileManager;
    ASSERT_TRUE(fileManager.running()) << fileManager.problem();
    for (auto modifier : {Qt::AltModifier, Qt::ControlModifier}) {
        panel().show(std::nullopt);
        settle();
        // Calls add up over both modifiers, so each round expects exactly one more than before.
        size_t before = fileManager.received().size();
        clickAt(rowAt(homeRows), modifier);
        auto calls = fileManager.waitFor(before + 1);
        ASSERT_EQ(calls.size(), before + 1);
        const std::string& uri = calls.back().uris.at(0);
        EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        // The space becomes %20, '#' becomes %23 and 'ç' its two UTF-8 bytes, %C3%A7.
        EXPECT_NE(uri.find("/HALVORA%20Cloud/a%20b%23%C3%A7.txt"), std::string::npos) << uri;
        // A bare '#' would start a fragment and cut the file name short.
        EXPECT_EQ(uri.find('#'), std::string::npos) << uri;
        EXPECT_GE(waitUntil([&] { return !panel().isShown(); }), 0);
    }
    EXPECT_FALSE(opener.opened(std::chrono::milliseconds(300)));
}

TEST_F(CloudClicksOnBus, WithoutAFileManagerTheRevealOpensTheParentFolder) {
    clickAt(rowAt(homeRows), Qt::AltModifier);
    // The parent folder is opened only after the reveal over the bus has failed, hence the long
    // wait.
    EXPECT_EQ(opener.opened(std::chrono::seconds(30)), cloud.string());
}

TEST_F(CloudClicksOnBus, CopiarLinkShowsOnHoverInsideTheCloudFolderAndOnlyCopies) {
    {
        std::lock_guard lock(server->mutex());
        // Emptied so that the single body expected later can only come from this test's click.
        server->groupState("share")["bodies"] = nlohmann::json::array();
    }
    // Away from the row there is no button: the click there opens the file.
    render();
    // Calls the hit areas directly, without moving a pointer, so nothing is hovered and the point
    // belongs to the row.
    EXPECT_EQ(view().rects.click(copyLinkAt(homeRows)), true);
    ASSERT_TRUE(opener.opened());
    opener.clear();
    panel().show(std::nullopt);
    settle();
    clickAt(copyLinkAt(homeRows));
    ASSERT_GE(waitUntil(
                  [&] {
                      std::lock_guard lock(server->mutex());
                      return server->groupState("share")["bodies"].size() == 1;
                  },
                  5000),
              0);
    EXPECT_TRUE(panel().isShown());
    EXPECT_FALSE(opener.opened(std::chrono::milliseconds(300)));
    {
        std::lock_guard lock(server->mutex());
        // The server is sent the path relative to the cloud folder, unescaped.
        EXPECT_EQ(server->groupState("share")["bodies"][0]["path"], "a b#ç.txt");
    }
    // Once the cloud folder is another one, the listed file is outside it: no button.
    fs::path other = folder / "outra";
    fs::create_directories(other);
    setCloudRoot(email, other.string());
    // The same point that copied a link before now falls through to the row.
    clickAt(copyLinkAt(homeRows));
    EXPECT_EQ(opener.opened(), (cloud / "a b#ç.txt").string());
}

TEST_F(CloudClicksOnBus, TheFoldersTabRevealsFoldersAndItsButtonOpensTheCloudFolder) {
    testsupport::RecordingFileManager fileManager;
    ASSERT_TRUE(fileManager.running()) << fileManager.problem();
    fs::create_directories(cloud / "Projetos");
    view().reload();
    view().tab = CloudView::Tab::folders;
    // Rows from 94: "Projetos" first in byte order, then the file.
    clickAt(rowAt(94));
    auto calls = fileManager.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].uris.at(0).find("/HALVORA%20Cloud/Projetos"), std::string::npos);
    panel().show(std::nullopt);
    settle();
    // Below two rows of 52 and a gap of 6, then 17 into the button: y = 94 + 104 + 6 + 17 = 221.
    clickAt({200, 94 + 2 * 52 + 6 + 17});
    EXPECT_EQ(opener.opened(), cloud.string());
    EXPECT_GE(waitUntil([&] { return !panel().isShown(); }), 0);
}

TEST_F(CloudClicksOnBus, TheWebButtonsOpenTheHandOffAddress) {
    platform::setWorkspaceHook(nullptr);
    struct Case {
        const char* what;
        std::function<void()> click;
        const char* tail;  // what the address ends with
    };
    // The card's position is read only after the menu has been opened and drawn; the click goes 30
    // in from its right edge and 95 below its top.
    auto menuPlans = [&] {
        view().toggleMenu();
        settle();
        render();
        clickAt({view().menuCard.maxX() - 30, view().menuCard.minY() + 88 + 7});
    };
    const Case cases[] = {
        {"Site",
         [&] {
             // The middle of the fourth tile: 312 + 35 = 347.
             clickAt({347, 90});
         },
         ""},
        {"Planos e espaço", [&] { clickAt(plansButton); }, "&ir=conta%2Fplano"},
        {"Ver planos", menuPlans, "&ir=conta%2Fplano"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opener.clear();
        panel().show(std::nullopt);
        settle();
        c.click();
        // The address comes back to the main loop from the hand-off's task.
        waitUntil([&] { return opener.opened(std::chrono::milliseconds(0)).has_value(); }, 10000);
        // Asking with a zero wait returns at once and leaves the address in place, so the poll
        // above keeps the main loop turning and the value can be read again here.
        auto address = opener.opened(std::chrono::milliseconds(0));
        ASSERT_TRUE(address) << testing::PrintToString(requestPaths());
        EXPECT_EQ(address->rfind(server->base(), 0), 0u) << *address;
        EXPECT_NE(address->find("/area/entrar?t="), std::string::npos) << "the hand-off, not the plain area";
        std::string tail = c.tail;
        // An empty tail matches any address, so the site case checks only the start and the
        // hand-off part.
        EXPECT_EQ(
            address->size() >= tail.size() && address->compare(address->size() - tail.size(), tail.size(), tail) == 0,
            true)
            << *address;
    }
}

}  // namespace
