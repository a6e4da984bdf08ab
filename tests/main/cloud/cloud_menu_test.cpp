// The activity tab and the account menu of the signed-in cloud panel, over a real application
// object, the stand-in server and the real keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "main/prefs/prefs_window.h"
#include "main/sync/cloud_sync.h"
#include "platform/task/task.h"
#include "tests/main/cloud/cloud_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Point;
using platform::Rect;
using testing_ui::waitUntil;
using namespace std::chrono_literals;

// The alpha floor drops nearly transparent pixels, and the loose channel limits let antialiased or
// blended drawing still count. Amber needs blue below 120 and cyan needs it above 200, so no pixel
// can pass both tests.
bool amber(const QColor& pixel) {
    return pixel.alpha() > 100 && pixel.red() > 200 && pixel.green() > 140 && pixel.blue() < 120;
}
bool cyan(const QColor& pixel) {
    return pixel.alpha() > 100 && pixel.red() < 140 && pixel.green() > 180 && pixel.blue() > 200;
}

// A date as the settings file keeps it: in whole milliseconds.
platform::Date stored(platform::Date date) {
    // The sentinel is returned as it is, so it still compares equal to distantPast. Other dates
    // lose what is finer than a millisecond, without which a date read back from the settings
    // would differ from the one computed in the test.
    if (date == platform::distantPast) return date;
    return std::chrono::time_point_cast<std::chrono::milliseconds>(date);
}

// Signs in and turns the view to the activity tab before each test, so the tests only fill the
// log, draw and click. The points are fixed panel coordinates: rows are 60 high from y = 96, and
// row() aims 29 below a row's top, so row 0 is clicked at y = 125.
class CloudActivity : public cloudtest::AppPanelTest {
protected:
    void SetUp() override {
        AppPanelTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before signing in.
        if (IsSkipped()) return;
        signInSettled();
        view().tab = CloudView::Tab::activity;
    }
    ActivityLog& log() { return panel().activity; }
    // Row i of the feed, the column scrolled by `scroll`.
    static Point row(int i, double scroll = 0) { return {200, 96 + 60.0 * i - scroll + 29}; }
    // Lies above the first row, which starts at y = 96, so this click cannot land on an event.
    static constexpr Point markAll{377, 75};
    static constexpr Point badge{44, 226};  // inside the circle, beside the count
};

// The log keeps all 41 events while the feed draws 40 rows, so the last event is stored and
// counted as unread but cannot be clicked.
TEST_F(CloudActivity, FortyOneEventsGiveFortyRowsThatRevealTheirPathAndClose) {
    // Counts down because the newest event comes first: "Evento 0" is added last and lands at
    // index 0, so row i shows "Evento i" and its path ends in i.
    for (int i = 40; i >= 0; --i)
        log().add("link", "Evento " + std::to_string(i), "", "/srv/arquivo " + std::to_string(i));
    ASSERT_EQ(log().events().size(), 41u);
    ASSERT_EQ(log().events()[0].title, "Evento 0");
    panel().show(std::nullopt);
    settle();
    // Scrolls 2280 points, which brings row 39 to y = 96 + 2340 - 2280 + 29 = 185, inside the
    // 560-point panel.
    view().scroll = 60 * 38;
    clickAt(row(39, view().scroll));
    EXPECT_EQ(opened(), (std::vector<std::string>{"reveal /srv/arquivo 39"}));
    // waitUntil gives a negative number when the time runs out, so at least 0 means the condition
    // came true.
    EXPECT_GE(waitUntil([&] { return !panel().isShown(); }), 0);
    clickAt(row(40, view().scroll));  // never drawn
    EXPECT_EQ(opened().size(), 1u);
    // A click never marks an event read.
    EXPECT_EQ(log().unread(), 41);
}

// The path argument is left out of the added event, so the click has nothing to reveal, and the
// panel must stay open instead of closing as it does after a reveal.
TEST_F(CloudActivity, ARowWithoutAPathDoesNothing) {
    log().add("exclamationmark.triangle", "Não criei o link", "Este arquivo não está na nuvem");
    panel().show(std::nullopt);
    settle();
    clickAt(row(0));
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(panel().isShown());
}

TEST_F(CloudActivity, MarkingAllReadTakesTheDotsTheLinkAndTheBadgeAway) {
    log().add("link", "Link copiado: a.txt", "Cole onde quiser compartilhar", "/srv/a.txt");
    log().add("arrow.down.circle.fill", "Baixado", "b.txt");
    // Taken before the click to prove that both sampled points are amber at first; otherwise the
    // checks after it could pass on points that never show a mark.
    QImage before = render();
    EXPECT_TRUE(amber(before.pixelColor(85, 121))) << "the unread dot of the first row";
    EXPECT_TRUE(amber(before.pixelColor(badge.x, badge.y)));
    clickAt(markAll);
    EXPECT_EQ(log().unread(), 0);
    // With exceptions turned off, broken JSON gives a discarded value that fails is_array(). A
    // file that can't be read becomes an empty array, which the size check then catches.
    auto saved = nlohmann::json::parse(platform::readFile(log().file()).value_or("[]"), nullptr, false);
    ASSERT_TRUE(saved.is_array());
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& event : saved) EXPECT_EQ(event["read"], true);
    QImage after = render();
    EXPECT_FALSE(amber(after.pixelColor(85, 121)));
    EXPECT_FALSE(amber(after.pixelColor(badge.x, badge.y)));
    // Without unread events the link is gone: its place opens nothing and changes nothing.
    auto file = platform::readFile(log().file());
    clickAt(markAll);
    // Compares the whole contents, so a click that added, dropped or changed an event in the file
    // would show.
    EXPECT_EQ(platform::readFile(log().file()), file);
}

TEST_F(CloudActivity, AnEmptyFeedShowsOnlyItsLine) {
    QImage image = render();
    // No disc, no dot, no mark-all link: the row area below the line stays glass.
    for (Point at : {Point{128, 150}, Point{85, 150}, Point{360, 75}}) {
        QColor pixel = image.pixelColor(int(at.x), int(at.y));
        // A pixel that cyan() accepts has blue above 200 and red below 140, a difference of more
        // than 60, so this limit rules out a cyan disc or link without fixing the exact shade of
        // the glass.
        EXPECT_LT(pixel.blue() - pixel.red(), 60) << at.x << "," << at.y;
    }
    clickAt(row(0));
    clickAt(markAll);
    EXPECT_TRUE(opened().empty());
}

// The menu opened and settled over a signed-in account.
class CloudMenu : public cloudtest::AppPanelTest {
protected:
    void SetUp() override {
        AppPanelTest::SetUp();
        if (IsSkipped()) return;
        email = signInSettled();
        // Keeps the administration entry out of the menu, so the expected lists and heights start
        // from a known set of entries.
        Account::shared().me.admin = false;
    }
    void TearDown() override {
        // Tests install a FakeClock that lives on the test body's stack. It is taken out here,
        // before the base class cleans up, so the pointer is not used after the clock is gone,
        // even when an ASSERT ends the body early.
        platform::setClock(nullptr);
        AppPanelTest::TearDown();
    }
    void open() {
        // toggleMenu() would close a menu that is already open, so tests can call open()
        // repeatedly. The drawing at the end brings menuCard up to date for code that reads it
        // next.
        if (!view().menuOpen) view().toggleMenu();
        settle();
        render();
    }
    // "title/hint" of every entry in order, "—" for a separator.
    std::vector<std::string> entries() {
        std::vector<std::string> titles;
        for (const auto& entry : view().menuEntries()) {
            // A null entry stands for a separator. The slash appears only when the entry has text
            // on its right, so a plain entry compares as its title alone.
            titles.push_back(!entry ? "—" : entry->right.empty() ? entry->title : entry->title + "/" + entry->right);
        }
        return titles;
    }
    // The middle of an entry in the card as last drawn.
    Point entry(const std::string& title) {
        render();  // the card as the entries stand now
        // The card's header takes 124 points. From there the walk adds 29 for an entry and 11 for
        // a separator: with "Adicionar conta" first and a separator after it, the next entry's
        // middle is 124 + 29 + 11 + 14.5 = 178.5 below the card's top.
        double y = view().menuCard.minY() + 124;
        for (const auto& item : view().menuEntries()) {
            if (!item) {
                y += 11;
                continue;
            }
            // Matches the title without the text on the right, so "Preferências" finds the entry
            // listed as "Preferências/Ctrl+,". If two entries share a title, the first one is
            // taken.
            if (item->title == title) return {view().menuCard.midX(), y + 14.5};
            y += 29;
        }
        // Records the failure without ending the test; the point returned lies outside the view,
        // so the click that follows hits no entry.
        ADD_FAILURE() << "no entry " << title;
        return {-1, -1};
    }
    void choose(const std::string& title) {
        open();
        clickAt(entry(title));
    }
    std::string email;
};

// The first part runs the states in order on one account and checks the entries against the card's
// height. The second part signs in two more accounts and checks the switch entries, the
// administration entry and the switch itself.
TEST_F(CloudMenu, TheEntriesFollowTheAccountAndTheStateAndSetTheCardsHeight) {
    const std::vector<std::string> tail{
        "—", "Configurações da conta", "Preferências/Ctrl+,", "Sincronização e armazenamento", "Ajuda",
        "—", "Sair desta conta",       "Encerrar o HALVORA"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* state;
        std::function<void()> set;
        std::vector<std::string> expected;
    };
    std::string second, third;
    const Case cases[] = {
        {"one account", [] {},
         with({"Adicionar conta", "—", "Soneca nas notificações/›", "Pausar sincronização por 1 hora"})},
        {"unfolded", [&] { view().snoozeOpen = true; },
         with({"Adicionar conta", "—", "Soneca nas notificações/⌃", "30 minutos", "1 hora", "Até amanhã às 8h",
               "Pausar sincronização por 1 hora"})},
        {"snoozed and unfolded",
         [&] {
             // This date stays in the settings after the case ends, so the "paused" case has to
             // remove it before it expects the unsnoozed title.
             Prefs::d().set("snoozeUntil", platform::Value(std::chrono::system_clock::now() + 1h));
             view().snoozeOpen = true;
         },
         with({"Adicionar conta", "—", "Notificações em soneca/⌃", "30 minutos", "1 hora", "Até amanhã às 8h",
               "Desligar soneca", "Pausar sincronização por 1 hora"})},
        {"paused",
         [&] {
             Prefs::d().remove("snoozeUntil");
             Prefs::d().set("pauseUntil", platform::Value(std::chrono::system_clock::now() + 1h));
         },
         with({"Adicionar conta", "—", "Soneca nas notificações/›", "Retomar sincronização"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        open();
        // Folds the choices left open by the case before, so that only c.set() decides whether
        // they show.
        view().snoozeOpen = false;
        c.set();
        auto titles = entries();
        EXPECT_EQ(titles, c.expected);
        render();
        double separators = double(std::count(titles.begin(), titles.end(), "—"));
        // The 138 is the 124-point header plus 14 below the last entry. With one account there are
        // 9 entries and 3 separators: 261 + 33 + 138 = 432.
        EXPECT_DOUBLE_EQ(view().menuCard.height, 29 * (titles.size() - separators) + 11 * separators + 138);
        // The bottom edge is fixed at 542, so a longer list makes the card grow upwards.
        EXPECT_DOUBLE_EQ(view().menuCard.maxY(), 560 - 18);
    }
    Prefs::d().remove("pauseUntil");

    // Three saved accounts: the other two in saved order, one without a name by its e-mail;
    // an administrator gets the administration entry.
    std::string nameless = "sem.nome." + platform::uuidText().substr(0, 8) + "@halvora.local";
    {
        // The lock covers only the change to the server's accounts and is released before login(),
        // whose request the server has to answer.
        std::lock_guard lock(server->mutex());
        server->addAccount(nameless, "senha1", "");
    }
    Account::shared().login(nameless, "senha1", "");
    std::string active = newAccount();
    {
        std::lock_guard lock(server->mutex());
        // Set before the login, so the account data that comes back already carries the flag and
        // me.admin can become true.
        server->findAccount(active)->extra["admin"] = true;
    }
    Account::shared().login(active, "senha1", "");
    ASSERT_GE(
        waitUntil([&] { return Account::shared().me.email == active && Account::shared().saved().size() == 3; }, 10000),
        0);
    // The latest login stands first in saved(), so index 2 is the account from SetUp. Its name is
    // awaited because an account without one is listed by its e-mail.
    ASSERT_GE(waitUntil([&] { return Account::shared().saved()[2].name == "Ana Souza" && Account::shared().me.admin; },
                        10000),
              0);
    view().snoozeOpen = false;
    auto titles = entries();
    ASSERT_GE(titles.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 3),
              (std::vector<std::string>{nameless + "/Trocar", "Ana Souza/Trocar", "Adicionar conta"}));
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Administração"), 1);
    EXPECT_EQ(*(std::find(titles.begin(), titles.end(), "Administração") + 1), "Configurações da conta");
    render();
    // Two switch entries, three more in the head, the administration entry and six in the tail
    // make 12, with 3 separators: 348 + 33 + 138 = 519.
    EXPECT_DOUBLE_EQ(view().menuCard.height, 29 * 12 + 11 * 3 + 138);

    // "Trocar" makes that account the active one.
    clickAt(entry("Ana Souza"));
    // Switching moves the chosen account to the front of the saved list.
    EXPECT_EQ(Account::shared().saved()[0].email, email);
    EXPECT_FALSE(view().menuOpen);
}

TEST_F(CloudMenu, AddingAnAccountOpensTheFormAtTheEmailField) {
    panel().show(std::nullopt);
    choose("Adicionar conta");
    EXPECT_FALSE(view().menuOpen);
    EXPECT_TRUE(view().adding);
    // Nothing has signed the first account out here, yet the form has to show.
    EXPECT_TRUE(view().showLogin());
    EXPECT_FALSE(view().mail->isHidden());
    EXPECT_TRUE(view().mail->isFirstResponder());
}

TEST_F(CloudMenu, PauseForAnHourThenResumeAndSync) {
    // With the clock held by the test, the end of the pause can be compared exactly instead of
    // within a tolerance.
    platform::FakeClock clock;
    platform::setClock(&clock);
    choose("Pausar sincronização por 1 hora");
    EXPECT_EQ(Prefs::d().dateFor("pauseUntil"), stored(clock.now() + 3600s));
    // Taken out before paused() is asked and the sync is awaited, so both run without the test's
    // clock.
    platform::setClock(nullptr);
    EXPECT_FALSE(view().menuOpen);
    EXPECT_TRUE(Prefs::paused());
    EXPECT_EQ(app->cloudSync().statusText(), "Sincronização pausada");
    QImage image = render();
    bool amberText = false;
    // Looks for a single amber pixel in the area of the status line, since the exact place of the
    // letters' strokes depends on the font. Both loops stop at the first match.
    for (int x = 106; x < 250 && !amberText; ++x)
        for (int y = 518; y < 538 && !amberText; ++y) amberText = amber(image.pixelColor(x, y));
    EXPECT_TRUE(amberText);

    // Drops the requests made since sign-in, so a later "/api/files" can only come from after this
    // point.
    server->clearRequests();
    choose("Retomar sincronização");
    // Resuming reads back as distantPast, a date that paused() takes as no pause.
    EXPECT_EQ(Prefs::d().dateFor("pauseUntil"), platform::distantPast);
    EXPECT_FALSE(Prefs::paused());
    EXPECT_GE(waitUntil(
                  [&] {
                      for (const auto& request : server->requests())
                          if (request.path == "/api/files") return true;
                      return false;
                  },
                  10000),
              0);
    // Lets the sync that resuming started finish before the fixture is torn down.
    EXPECT_GE(waitUntil([&] { return !app->cloudSync().running; }, 10000), 0);
}

TEST_F(CloudMenu, SnoozeChoicesKeepTheMenuOpenAndDesligarEndsTheSnooze) {
    platform::FakeClock clock;
    platform::setClock(&clock);
    struct Case {
        const char* choice;
        std::optional<platform::Date> until;
    };
    // The order matters: "Desligar soneca" is listed only during a snooze, so it has to follow a
    // choice that starts one.
    const Case cases[] = {
        {"30 minutos", clock.now() + 1800s},
        {"1 hora", clock.now() + 3600s},
        {"Até amanhã às 8h", CloudView::tomorrowAtEight(clock.now())},
        {"Desligar soneca", platform::distantPast},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        // The row's title changes once a snooze runs: the first round clicks "Soneca nas
        // notificações", the later ones "Notificações em soneca". Each click unfolds the choices,
        // which the previous choice folded again.
        clickAt(entry(std::string(Prefs::snoozed() ? "Notificações em soneca" : "Soneca nas notificações")));
        ASSERT_TRUE(view().snoozeOpen);
        clickAt(entry(c.choice));
        EXPECT_EQ(Prefs::d().dateFor("snoozeUntil"), c.until ? std::optional(stored(*c.until)) : std::nullopt);
        EXPECT_TRUE(view().menuOpen);
        EXPECT_FALSE(view().snoozeOpen);
    }
    EXPECT_FALSE(Prefs::snoozed());
}

TEST(CloudMenuSnooze, TomorrowAtEightIsTheNextCalendarDaysMorning) {
    struct Case {
        const char* zone;
        int year, month, day, hour, minute;  // local time of the click
        int toDay, toHour, toMinute;         // local time of the end
        double hours;                        // how long from the click
    };
    // The last two zones are POSIX rules with standard time 3 hours behind UTC and changes on the
    // last Sunday of March and October. In the first, 08:00 jumps to 09:00, so noon to 09:00 is 21
    // hours on the clock but 20 in real time. In the second, 09:00 falls back to 08:00, and the
    // first 08:00 comes 20 hours after noon.
    const Case cases[] = {
        {"Europe/Berlin", 2026, 6, 10, 15, 0, 11, 8, 0, 17},
        {"Europe/Berlin", 2026, 6, 10, 0, 30, 11, 8, 0, 31.5},
        // The night the clocks go forward has 23 hours: still the next morning.
        {"Europe/Berlin", 2026, 3, 28, 23, 30, 29, 8, 0, 7.5},
        // The day the clocks go back has 25 hours: not that same morning.
        {"Europe/Berlin", 2026, 10, 25, 0, 30, 26, 8, 0, 32.5},
        // 08:00 skipped by the clock: the first time after it; 08:00 twice: the first.
        {"XST3XDT,M3.5.0/8,M10.5.0/10", 2026, 3, 28, 12, 0, 29, 9, 0, 20},
        {"XST3XDT,M3.5.0/2,M10.5.0/9", 2026, 10, 24, 12, 0, 25, 8, 0, 20},
    };
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the text that getenv points to. Afterwards the pointer
    // itself only tells whether TZ was set at all.
    std::string previous = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.month << "-" << c.day << " " << c.hour << ":"
                                        << c.minute);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        struct tm local {};
        local.tm_year = c.year - 1900, local.tm_mon = c.month - 1, local.tm_mday = c.day;
        // A tm_isdst of -1 makes mktime work out from the zone whether summer time applies; a
        // fixed value could shift the click by an hour.
        local.tm_hour = c.hour, local.tm_min = c.minute, local.tm_isdst = -1;
        auto now = std::chrono::system_clock::from_time_t(mktime(&local));
        auto until = CloudView::tomorrowAtEight(now);
        time_t end = std::chrono::system_clock::to_time_t(until);
        struct tm shown {};
        localtime_r(&end, &shown);
        EXPECT_EQ(shown.tm_mday, c.toDay);
        EXPECT_EQ(shown.tm_hour, c.toHour);
        EXPECT_EQ(shown.tm_min, c.toMinute);
        // Measures real elapsed time, which the local fields can't show: from 23:30 to 08:00 is
        // 8.5 hours on the clock but 7.5 on the night the clocks go forward.
        EXPECT_DOUBLE_EQ(std::chrono::duration<double>(until - now).count() / 3600, c.hours);
    }
    // TZ belongs to the whole process, so it is put back for the tests that run later, and removed
    // if it was not set before. The loop uses only EXPECT checks, so a failed one still reaches
    // this point.
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(CloudMenu, TheBackdropClosesOnlyTheMenuAndTheCardsEmptyPartsDoNothing) {
    panel().show(std::nullopt);
    open();
    Rect card = view().menuCard;
    clickAt({card.minX() + 200, card.minY() + 50});  // the header, beside the name
    EXPECT_TRUE(view().menuOpen);
    // With the snooze choices folded, the 432-point card ends at 542 and starts at 110, so y = 40
    // is above it. The click must be used up by closing the menu, without reaching the search box
    // or closing the panel.
    clickAt({200, 40});  // the backdrop over the search box
    EXPECT_FALSE(view().menuOpen);
    EXPECT_TRUE(panel().isShown());
    EXPECT_TRUE(opened().empty());
}

TEST_F(CloudMenu, NothingOfTheListBehindShowsThroughTheCard) {
    // The same card over a busy list of recent files and over the empty line.
    auto cardOver = [&](int files) {
        for (const auto& entry : fs::directory_iterator(cloud)) fs::remove_all(entry.path());
        for (int i = 0; i < files; ++i) file(cloud / ("Relatório de vendas " + std::to_string(i) + ".txt"), i);
        // Makes the view read the changed folder before it is drawn. On the second call the menu
        // is still open and open() leaves it so, which keeps the card the same in both pictures.
        view().reload();
        open();
        return render().copy(view().menuCard.qt().toRect());
    };
    QImage busy = cardOver(12), bare = cardOver(0);
    ASSERT_EQ(busy.size(), bare.size());
    int differing = 0;
    for (int y = 0; y < busy.height(); ++y) {
        for (int x = 0; x < busy.width(); ++x) {
            QColor a = busy.pixelColor(x, y), b = bare.pixelColor(x, y);
            // Sums the three channel differences and lets up to 6 pass, so slight blending
            // differences of 2 per channel don't count.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 6)
                ++differing;
        }
    }
    // Only the antialiased edge of the rounded corners may differ.
    EXPECT_LT(differing, 40) << "the list shows through the card";
}

TEST_F(CloudMenu, TheUsageBarAndItsLine) {
    struct Case {
        double used, quota;
        bool amberBar, cyanBar;
        // Used as a share of the track's width: 0.5 ends the bar at its middle. A negative value
        // marks the case where the share is too small to measure and the minimum length is checked
        // instead.
        double barEnd;  // points from the track's left where the bar ends (0: no bar)
    };
    const Case cases[] = {
        {95, 100, true, false, 0.95}, {50, 100, false, true, 0.5}, {1, 1e12, false, true, -6},
        {0, 100, false, false, 0},    {1e6, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " of " << c.quota);
        // Written straight into the account, so the bar can be checked without the server. A quota
        // of 0 must draw no bar, whatever has been used.
        Account::shared().me.used = c.used;
        Account::shared().me.quota = c.quota;
        open();
        QImage image = render();
        Rect card = view().menuCard;
        double left = card.minX() + 14, width = card.width - 28, y = card.minY() + 77;
        // Three points in is inside even the shortest bar, so this one sample tells both whether
        // there is a bar and its colour.
        QColor start = image.pixelColor(int(left + 3), int(y));
        EXPECT_EQ(amber(start), c.amberBar);
        EXPECT_EQ(cyan(start), c.cyanBar);
        if (c.barEnd < 0) {  // a tiny share still draws 6 points
            EXPECT_FALSE(cyan(image.pixelColor(int(left + 9), int(y))));
        } else if (c.barEnd > 0) {
            // Samples 3 points before the expected end and 4 after it, leaving room for a rounded
            // or antialiased tip.
            EXPECT_TRUE(amber(image.pixelColor(int(left + width * c.barEnd - 3), int(y))) ||
                        cyan(image.pixelColor(int(left + width * c.barEnd - 3), int(y))));
            EXPECT_FALSE(amber(image.pixelColor(int(left + width * c.barEnd + 4), int(y))) ||
                         cyan(image.pixelColor(int(left + width * c.barEnd + 4), int(y))));
        }
    }
    // Sizes use decimal units and a decimal comma: 1048576 bytes are 1.05 MB, shown as 1, and
    // 5368709120 bytes are 5.369 GB, shown as 5,37.
    EXPECT_EQ(CloudView::size(1048576) + " de " + CloudView::size(5368709120.0), "1 MB de 5,37 GB");
}

TEST_F(CloudMenu, SigningOutBringsTheFormAndForgetsTheAccountHereAndOnTheServer) {
    // Clears the bodies recorded during sign-in, so the wait below looks only at what signing out
    // sends.
    forgetAuthBodies();
    choose("Sair desta conta");
    EXPECT_FALSE(view().menuOpen);
    EXPECT_TRUE(view().showLogin());
    ASSERT_GE(waitUntil(
                  [&] {
                      for (const auto& body : authBodies())
                          if (body.value("action", "") == "logout") return true;
                      return false;
                  },
                  5000),
              0);
    // The address must not appear anywhere in the saved accounts file; a file that can't be read
    // counts as empty and passes.
    EXPECT_EQ(platform::readFile(Account::shared().file()).value_or("").find(email), std::string::npos);
    EXPECT_FALSE(platform::accountToken(Account::server(), email));
}

// The storage entry has to move the window to its own page even if another was shown last, while
// the plain preferences entry keeps the last page.
TEST_F(CloudMenu, PreferencesEntriesCloseThePanelAndOpenTheWindowOnTheirPage) {
    struct Case {
        const char* entry;
        const char* lastPage;  // the page the window showed before
        const char* page;      // the page it opens on
    };
    const Case cases[] = {
        {"Sincronização e armazenamento", "geral", "sync"},
        {"Preferências", "backups", "backups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        app->prefs().open(c.lastPage);
        // Opening has set the last page; hiding the window again makes the later isVisible() check
        // prove that the menu entry opened it.
        app->prefs().window()->hide();
        panel().show(std::nullopt);
        settle();
        choose(c.entry);
        EXPECT_FALSE(view().menuOpen);
        EXPECT_GE(waitUntil([&] { return !panel().isShown(); }, 5000), 0) << "the panel closes";
        ASSERT_NE(app->prefs().window(), nullptr);
        EXPECT_TRUE(app->prefs().window()->isVisible());
        EXPECT_EQ(app->prefs().tab(), c.page);
    }
    app->prefs().window()->hide();
}

TEST_F(CloudMenu, EncerrarQuitsTheApplication) {
    QEventLoop loop;
    // Queued so that the choice is made once the loop is running, since quitting has no effect on
    // a loop that has not started. Quitting ends it with 0, while the 5-second limit ends it with
    // 7 and fails the test.
    QTimer::singleShot(0, [&] { choose("Encerrar o HALVORA"); });
    QTimer::singleShot(5000, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 0);
}

}  // namespace
