// The cloud view: its drawing helpers, its input (click targets, scrolling, Escape) and the
// "--preview-cloud" mode.

#include "main/cloud/cloud_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "main/account/activity_log.h"
#include "main/design/design.h"
#include "platform/ui/graphics.h"
#include "tests/main/cloud/cloud_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Point;
using platform::Rect;
using namespace std::chrono_literals;

TEST(CloudViewAgo, CountsWholeMinutesHoursAndDays) {
    auto now = std::chrono::system_clock::now();
    struct Case {
        double secondsAgo;
        const char* text;
    };
    for (Case c : {Case{59.9, "agora"}, Case{60, "há 1 min"}, Case{3599, "há 59 min"}, Case{3600, "há 1 h"},
                   Case{86399, "há 23 h"}, Case{86400, "ontem"}, Case{172799, "ontem"}, Case{172800, "há 2 dias"},
                   Case{86400 * 40.5, "há 40 dias"}, Case{-3600, "agora"}}) {
        auto date = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(c.secondsAgo));
        EXPECT_EQ(CloudView::ago(date, now), c.text) << c.secondsAgo;
    }
}

TEST(CloudViewSize, DecimalUnitsWithADecimalCommaAndNoTrailingZeros) {
    struct Case {
        double bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},  // 1 000 KB reads as the next unit
        {1'048'576, "1 MB"},
        {1'260'000, "1,3 MB"},
        {5'368'709'120, "5,37 GB"},
        {5'300'000'000, "5,3 GB"},
        {2'000'000'000'000, "2 TB"},
        {1e300, "9223372,04 TB"},  // held at 2^63 − 1 bytes
        {std::numeric_limits<double>::infinity(), "9223372,04 TB"},
        {std::nan(""), "0 bytes"},
        {-5, "0 bytes"},
        {0.9, "0 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudView::size(c.bytes), c.text) << c.bytes;
}

TEST(CloudViewBadge, NoneAtZeroTheCountUpToNineThenNinePlus) {
    EXPECT_EQ(CloudView::badgeText(0), std::nullopt);
    EXPECT_EQ(CloudView::badgeText(-2), std::nullopt);
    EXPECT_EQ(CloudView::badgeText(3), "3");
    EXPECT_EQ(CloudView::badgeText(9), "9");
    EXPECT_EQ(CloudView::badgeText(10), "9+");
}

QImage avatar(const Account::Me& me) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    platform::GraphicsScope scope(painter);
    CloudView::drawAvatar(me, {2, 2, 36, 36});
    return image;
}

TEST(CloudViewAvatar, APhotoCutToTheOvalElseInitialsOnTheGradient) {
    Account::Me photo;
    QImage green(4, 4, QImage::Format_ARGB32);
    green.fill(QColor(0, 200, 0));
    photo.photo = green;
    photo.name = "Ana Souza";
    QImage withPhoto = avatar(photo);
    EXPECT_EQ(withPhoto.pixelColor(20, 20), QColor(0, 200, 0));
    EXPECT_EQ(withPhoto.pixelColor(20, 3).green(), 200) << "the oval reaches the top edge";
    EXPECT_EQ(withPhoto.pixelColor(4, 4).alpha(), 0) << "the photo's corner is cut away";
    EXPECT_EQ(withPhoto.pixelColor(0, 20).alpha(), 0);

    Account::Me named;
    named.name = "Ana Souza";
    QImage initials = avatar(named);
    EXPECT_EQ(initials.pixelColor(4, 4).alpha(), 0);
    // The gradient runs from the accent blue at the bottom left to cyan at the top right.
    QColor low = initials.pixelColor(10, 32), high = initials.pixelColor(30, 8);
    EXPECT_LT(high.red() + 20, high.green());
    EXPECT_GT(high.green(), low.green() + 40);
    auto whiteIn = [](const QImage& image) {
        int count = 0;
        for (int y = 12; y < 28; ++y)
            for (int x = 8; x < 32; ++x)
                if (image.pixelColor(x, y).red() > 240 && image.pixelColor(x, y).green() > 240) ++count;
        return count;
    };
    EXPECT_GT(whiteIn(initials), 10) << "the initials in white";
    EXPECT_EQ(whiteIn(withPhoto), 0);

    // Neither photo nor name nor e-mail: "HL", as a name with those initials draws it.
    Account::Me nobody;
    Account::Me hl;
    hl.name = "Hugo Lima";
    EXPECT_EQ(avatar(nobody), avatar(hl));
    EXPECT_NE(avatar(nobody), initials);
}

// The view in its panel, signed in unless a test signs out.
class CloudViewInput : public cloudtest::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        if (IsSkipped()) return;
        email = signIn();
        view().layoutLogin();
    }
    void wheel(double notches) {
        QPointF at(200, 300);
        QWheelEvent event(at, view().mapToGlobal(at), QPoint(), QPoint(0, int(notches * 120)), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &event);
    }
    std::string email;
};

TEST_F(CloudViewInput, TheLastTargetDrawnTakesTheClickOnceAndNoTargetDoesNothing) {
    std::vector<std::string> ran;
    view().rects.clear();
    view().target({0, 0, 100, 100}, [&] { ran.push_back("under"); });
    view().target({50, 50, 100, 100}, [&] { ran.push_back("over"); });
    view().target({50, 50, 100, 100}, [&] { ran.push_back("on top"); });
    clickAt({75, 75});
    EXPECT_EQ(ran, std::vector<std::string>{"on top"});
    clickAt({10, 10});
    EXPECT_EQ(ran, (std::vector<std::string>{"on top", "under"}));
    clickAt({300, 300});
    clickAt({100, 160});  // the max edges are outside
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(CloudViewInput, ARowScrolledUnderTheFooterTakesNoClick) {
    render();
    std::vector<std::string> ran;
    QImage image(400, 560, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    {
        platform::GraphicsScope scope(painter);
        CloudView::ColumnClip column(view());
        view().target({84, 480, 298, 52}, [&] { ran.push_back("row under the footer"); });
        view().target({84, 10, 298, 52}, [&] { ran.push_back("row under the search box"); });
        view().target({84, 540, 298, 52}, [&] { ran.push_back("row out of sight"); });
    }
    view().target({84, 520, 298, 20}, [&] { ran.push_back("footer"); });
    EXPECT_EQ(CloudView::columnRect(view().bounds()), (Rect{78, 58, 312, 444}));
    clickAt({200, 510});  // below the column: the row's part there is gone
    clickAt({200, 40});   // on the search box's rim
    clickAt({200, 545});  // a row wholly outside registers nothing
    EXPECT_TRUE(ran.empty());
    clickAt({200, 490});
    clickAt({200, 530});
    clickAt({200, 60});
    EXPECT_EQ(ran, (std::vector<std::string>{"row under the footer", "footer", "row under the search box"}));
}

TEST_F(CloudViewInput, ScrollingStopsAtTheTopAndATabClickStartsAgain) {
    render();
    wheel(-3);  // towards the end of the column
    EXPECT_EQ(view().scroll, 30);
    wheel(1);
    EXPECT_EQ(view().scroll, 20);
    wheel(5);
    EXPECT_EQ(view().scroll, 0);
    wheel(-100);
    EXPECT_EQ(view().scroll, 1000) << "no limit at the end";
    // Ignored with the menu open and while adding an account.
    view().menuOpen = true;
    wheel(-1);
    view().menuOpen = false;
    view().adding = true;
    wheel(-1);
    view().adding = false;
    EXPECT_EQ(view().scroll, 1000);
    // The "Pastas" tab: the column starts at its top again and the rows fade in again.
    view().openedAt = CloudView::distantPast;
    render();
    clickAt({36, 170});
    EXPECT_EQ(view().tab, CloudView::Tab::folders);
    EXPECT_EQ(view().scroll, 0);
    EXPECT_GT(view().openedAt, std::chrono::system_clock::now() - 5s);
    // Signed out, nothing scrolls.
    signOutEveryone();
    wheel(-1);
    EXPECT_EQ(view().scroll, 0);
}

TEST_F(CloudViewInput, EscapeClosesTheMenuFirstThenThePanel) {
    panel->show(std::nullopt);
    ASSERT_TRUE(panel->isShown());
    view().toggleMenu();
    ASSERT_TRUE(view().menuOpen);
    EXPECT_TRUE(view().search->isHidden());
    // From the search field, which passes Escape on to the view.
    key(*view().search, Qt::Key_Escape);
    EXPECT_FALSE(view().menuOpen);
    EXPECT_FALSE(view().search->isHidden());
    EXPECT_TRUE(panel->isShown());
    EXPECT_TRUE(panel->monitor);
    key(view(), Qt::Key_Escape);
    EXPECT_FALSE(panel->monitor);
    EXPECT_GE(testing_ui::waitUntil([&] { return !panel->isShown(); }), 0);
    // Other keys are not the view's.
    view().menuOpen = true;
    key(view(), Qt::Key_A);
    EXPECT_TRUE(view().menuOpen);
}

TEST_F(CloudViewInput, TheMenuTogglesWithoutRestartingTheContentsFade) {
    auto now = std::chrono::system_clock::now();
    view().openedAt = now - 100ms;  // just opened
    view().toggleMenu();
    EXPECT_TRUE(view().menuOpen);
    EXPECT_EQ(view().openedAt, now - 100ms);
    EXPECT_GE(view().menuAt, now);
    view().openedAt = now - 10s;  // long open: the timer draws the menu's animation
    view().snoozeOpen = true;
    view().toggleMenu();
    EXPECT_FALSE(view().menuOpen);
    EXPECT_FALSE(view().snoozeOpen);
    EXPECT_GE(view().openedAt, now - 400ms);
    EXPECT_LE(view().openedAt, std::chrono::system_clock::now() - 400ms);
}

TEST_F(CloudViewInput, TheRedrawClockSleepsWhenNothingMovesAndEachOpeningWakesIt) {
    ASSERT_TRUE(view().timer);
    QTimer& clock = *view().timer;
    // Built and never shown: nothing wakes the app.
    EXPECT_FALSE(clock.isActive());
    panel->show(std::nullopt);
    ASSERT_GE(testing_ui::waitUntil([&] { return panel->panel->alphaValue() == 1; }), 0);
    // Each opening animation is over once its start lies long past: the next tick finds nothing
    // moving and the clock sleeps.
    auto settle = [&] {
        view().openedAt = std::chrono::system_clock::now() - 10s;
        view().menuAt = view().openedAt;
        return testing_ui::waitUntil([&] { return !clock.isActive(); }, 10000) >= 0;
    };
    struct Case {
        const char* event;
        std::function<void()> happen;  // followed by the drawing it asks for
    };
    const Case cases[] = {
        {"the panel is shown again", [&] { panel->show(std::nullopt); }},
        {"a tab is clicked",
         [&] {
             clickAt({36, 170});
         }},
        {"the account menu opens", [&] { view().toggleMenu(); }},
        {"the account menu closes", [&] { view().toggleMenu(); }},
        {"a sign-in ends", [&] { view().endLogin(); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settle()) << "before: " << c.event;
        render();  // a redraw of a still panel, as a hover or a new activity entry asks for
        EXPECT_FALSE(clock.isActive()) << c.event;
        c.happen();
        render();
        EXPECT_TRUE(clock.isActive()) << c.event;
        EXPECT_GT(view().openedAt, std::chrono::system_clock::now() - 1s) << c.event;
    }
    // An animation that does not end keeps it ticking while the panel shows, and hidden it
    // stops all the same.
    view().openedAt = std::chrono::system_clock::now() + 1h;
    render();
    testing_ui::runFor(150);
    EXPECT_TRUE(clock.isActive());
    panel->close();
    EXPECT_GE(testing_ui::waitUntil([&] { return !clock.isActive(); }, 10000), 0);
    render();  // drawn while hidden, as a preview or a test draws
    EXPECT_GE(testing_ui::waitUntil([&] { return !clock.isActive(); }, 10000), 0);
}

TEST_F(CloudViewInput, TheWebsiteButtonOpensTheAreaAndClosesThePanel) {
    panel->show(std::nullopt);
    render();
    clickAt({35, 472});
    EXPECT_FALSE(panel->monitor) << "closing";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !opened().empty(); }, 10000));
    testsupport::waitUntil([] { return false; }, 50);  // a second opening would show by now
    auto pages = opened();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rfind("url " + server->base() + "/area/entrar?t=h", 0), 0u) << pages[0];
}

// Pixels of the rendered preview.
class PreviewCloud : public cloudtest::CloudTest {
protected:
    QImage preview(const std::string& tab) {
        auto path = (folder / ("preview-" + tab + ".png")).string();
        EXPECT_EQ(previewCloud(path, tab), 0);
        QImage image(QString::fromStdString(path));
        if (const char* keep = std::getenv("HLV_TEST_PNG"))
            image.save(QString::fromStdString(std::string(keep) + "/preview-cloud-" + tab + ".png"));
        return image.convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(PreviewCloud, SignedOutItIsTheSignInForm) {
    QImage image = preview("home");
    ASSERT_EQ(image.size(), QSize(400, 560));
    // The button's gradient: the accent blue at its left end, lighter towards the right.
    QColor left = image.pixelColor(50, 403), right = image.pixelColor(350, 403);
    EXPECT_NEAR(left.red(), 0x3F, 12);
    EXPECT_NEAR(left.blue(), 0xDE, 12);
    EXPECT_NEAR(right.red(), 0x6E, 12);
    EXPECT_NEAR(right.green(), 0x8B, 12);
    // The field boxes, darker than the card around them; the corner is the host's colour.
    EXPECT_LT(image.pixelColor(50, 261).lightness(), image.pixelColor(30, 261).lightness());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x1B, 0x22, 0x33));
}

TEST_F(PreviewCloud, SignedInTheRailWithTheTabSelectedAndAnyOtherWordIsHome) {
    signIn();
    QImage home = preview("home"), folders = preview("folders"), activity = preview("activity");
    ASSERT_EQ(home.size(), QSize(400, 560));
    EXPECT_EQ(home.pixelColor(0, 0), QColor(0x1B, 0x22, 0x33));
    // The rail is darker than the column beside it.
    EXPECT_LT(home.pixelColor(36, 320).lightness(), home.pixelColor(200, 320).lightness());
    // The selected tab's pill: lighter than the same place of an unselected tab.
    struct Case {
        const QImage& image;
        int selected;
    };
    for (Case c : {Case{home, 0}, Case{folders, 1}, Case{activity, 2}}) {
        for (int i = 0; i < 3; ++i) {
            QColor pill = c.image.pixelColor(20, 90 + 74 * i);
            QColor other = c.image.pixelColor(20, 90 + 74 * ((i + 1) % 3));
            if (i == c.selected) {
                EXPECT_GT(pill.lightness(), other.lightness()) << c.selected << " " << i;
            }
        }
    }
    for (const char* word : {"banana", "", "Home"}) EXPECT_EQ(preview(word), home) << word;
    EXPECT_NE(folders, home);
    EXPECT_NE(activity, folders);
}

TEST_F(PreviewCloud, OnFixturesTheRowsTheDashedButtonAndTheFeedsDotsAndDiscs) {
    std::string email = signIn();
    // The folder the preview's application picks for the account.
    pickCloudRoot(email);
    fs::path cloud = cloudRoot();
    platform::atomicWrite(cloud / "Relatório.pdf", "x");
    fs::create_directories(cloud / "Fotos");
    platform::atomicWrite(cloud / "Fotos" / "praia.jpg", "x");
    fs::remove(cloudtest::dataFolder() / "activity.json");
    {
        ActivityLog feed((cloudtest::dataFolder() / "activity.json").string());
        feed.add("link", "Link copiado: Relatório.pdf", "Cole onde quiser compartilhar",
                 (cloud / "Relatório.pdf").string());
    }
    QImage home = preview("home"), folders = preview("folders"), activity = preview("activity");
    fs::remove(cloudtest::dataFolder() / "activity.json");
    auto inked = [](const QImage& image, QRect area, auto test) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixelColor(x, y)) ? 1 : 0;
        return count;
    };
    auto light = [](const QColor& pixel) { return pixel.lightness() > 140; };
    // Two recent rows: an icon and a name each, nothing in a third.
    for (int row = 0; row < 2; ++row) EXPECT_GT(inked(home, QRect(84, 188 + 52 * row, 32, 32), light), 20) << row;
    EXPECT_GT(inked(home, QRect(128, 188, 120, 16), light), 20);
    EXPECT_EQ(inked(home, QRect(84, 188 + 104, 200, 40), light), 0);
    // The folders tab's button under its two rows: its top edge dashed, 4 points on and 3 off.
    int top = 94 + 2 * 52 + 6;
    std::string edge;
    for (int x = 120; x < 148; ++x) {
        // The 1-point line straddles the edge: the brighter of the two pixel rows.
        int blue = std::max(folders.pixelColor(x, top - 1).blue(), folders.pixelColor(x, top).blue());
        edge += blue > folders.pixelColor(x, top + 8).blue() + 14 ? '#' : '.';
    }
    EXPECT_NE(edge.find("####...####"), std::string::npos) << edge;
    EXPECT_EQ(edge.find("########"), std::string::npos) << edge;
    // The feed's unread dot in amber and the disc behind the symbol in blue.
    QColor dot = activity.pixelColor(85, 121), disc = activity.pixelColor(100, 112);
    EXPECT_GT(dot.red(), 200);
    EXPECT_LT(dot.blue(), 140);
    EXPECT_GT(disc.blue(), disc.red() + 40);
}

TEST_F(PreviewCloud, AnUnwritableImageFailsWithStatusOne) {
    auto path = (folder / "no" / "such" / "folder" / "cloud.png").string();
    EXPECT_EQ(previewCloud(path, "home"), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(runMode(Mode::PreviewCloud, {"HalvoraCloud", "--preview-cloud", "", "home"}), 1);
}

// The real program at a backing scale of 2, as a user would run it.
TEST_F(PreviewCloud, AtBackingScaleTwoTheImageHasTwiceThePixels) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HLV_BASE", QString::fromStdString((folder / "base").string()));
    environment.insert("HOME", QString::fromStdString((folder / "home").string()));
    program.setProcessEnvironment(environment);
    auto path = (folder / "twice.png").string();
    program.start(HLV_APP_BIN, {"--preview-cloud", QString::fromStdString(path), "activity"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(800, 1120));
    program.start(HLV_APP_BIN, {"--preview-cloud", QString::fromStdString((folder / "x" / "y.png").string()), "home"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.readAllStandardError().toStdString().find("--preview-cloud: não consegui gravar a imagem"),
              std::string::npos);
}

}  // namespace
