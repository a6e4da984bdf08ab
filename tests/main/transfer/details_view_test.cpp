// The transfer details window as drawn: the final check read from the worker's real reports,
// the colours that carry meaning, the ready section's card and reveal button, the height the
// view asks for, and clicks on rows.

#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <functional>

#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"
#include "tests/main/transfer/details_fixture.h"
#include "tests/support/main_loop.h"

namespace {

using namespace detailstest;

// ---- Reading the report

TEST(FinalCheckReading, NumbersComeFromTheFirstMatchAndTheMissingListFromItsOwnSection) {
    struct Case {
        const char* what;
        std::string report;
        // One vector in this fixed order lets a single comparison cover all six numbers.
        std::vector<int64_t> numbers;  // source files, source bytes, drive files, drive bytes, missing, size differs
        std::vector<std::string> rows;
        bool list;
    };
    // The source line holds three numbers: the 12 files and the 3000 bytes are wanted, the 11
    // between them must be skipped.
    const std::string counts =
        "Arquivos na origem: 12  |  conferidos com tamanho conhecido: 11 (3000 bytes = 0.0 GB)\n"
        "No destino: 10 arquivos (2900 bytes = 0.0 GB)\n";
    // Rows are read from at most 8 lines after the heading. A line of blanks gives no row but uses
    // up one of the 8, so "1" to "7" remain in the fourth case; a truly empty line ends the list.
    // In the third case the oversized count becomes 0, yet the list is read because 4 size
    // differences mean the check is not clean.
    const Case cases[] = {
        {"a clean report",
         counts + "Faltando no destino: 0  |  Tamanho diferente: 0  |  Sobrando no destino: 3\n",
         {12, 3000, 10, 2900, 0, 0},
         {},
         false},
        {"missing files: trimmed rows up to the empty line; the size list below is not read",
         counts + "Faltando no destino: 2  |  Tamanho diferente: 1  |  Sobrando no destino: 0\n\nFaltando (até 100):\n"
                  "  A/a.txt\n\t A/b c.txt \t\n\nTamanho diferente (até 100):\n  A/d.txt\n",
         {12, 3000, 10, 2900, 2, 1},
         {"A/a.txt", "A/b c.txt"},
         true},
        {"the first match wins; a number too long for its type is 0",
         "Faltando no destino: 99999999999999999999999  |  Tamanho diferente: 4\nTamanho diferente: 9\n"
         "Faltando (até 100):\n  x",
         {0, 0, 0, 0, 0, 4},
         {"x"},
         true},
        {"at most 8 rows, blank lines among them left out",
         "Faltando no destino: 10  |  Tamanho diferente: 0\nFaltando (até 100):\n  1\n  2\n   \n  3\n  4\n  5\n  6\n"
         "  7\n  8\n  9\n",
         {0, 0, 0, 0, 10, 0},
         {"1", "2", "3", "4", "5", "6", "7"},
         true},
        {"a clean check lists nothing even with a heading",
         "Faltando (até 100):\n  x\n",
         {0, 0, 0, 0, 0, 0},
         {},
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        FinalCheck check = FinalCheck::read(test.report);
        EXPECT_EQ((std::vector<int64_t>{check.sourceFiles, check.sourceBytes, check.driveFiles, check.driveBytes,
                                        check.missing, check.sizeDiffers}),
                  test.numbers);
        EXPECT_EQ(check.missingRows, test.rows);
        EXPECT_EQ(check.hasMissingList, test.list);
    }
}

TEST(FinalCheckReading, CountsAreGroupedAsTheUsersLocaleWritesThem) {
    const std::pair<const char*, const char*> cases[] = {{"pt_BR", "12.345"}, {"en_US", "12,345"}};
    for (const auto& [locale, text] : cases) {
        // groupedDigits follows the default locale, which belongs to the whole process; it is set
        // back after the loop so later tests do not inherit it.
        QLocale::setDefault(QLocale(locale));
        EXPECT_EQ(groupedDigits(12345), text) << locale;
    }
    QLocale::setDefault(QLocale::system());
}

// ---- Drawing

bool amber(QRgb pixel) {
    // The distance to blue tells amber from white or grey text, whose channels lie close together.
    return qRed(pixel) > 150 && qRed(pixel) - qBlue(pixel) > 80;
}
bool green(QRgb pixel) {
    // Green must stand well above red, which rules out amber and white.
    return qGreen(pixel) > 150 && qGreen(pixel) - qRed(pixel) > 80;
}
// One matching pixel is enough, since thin, smoothed text has few pixels in its full colour.
bool anyPixel(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    // QRect's bottom and right are the last row and column inside the rectangle, hence the
    // inclusive comparison.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixel(x, y))) return true;
    return false;
}

// Gives each drawing test an active job and a built details view, and lets it read pixels from a
// picture of fixed size.
class DetailsDrawing : public DetailsTest {
protected:
    void SetUp() override {
        DetailsTest::SetUp();
        // A skip or fatal failure in the base SetUp ends that function alone; without this return
        // the lines below would use an application that may not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        activate();
        // Well above the 80 GB limit, so the free-space figure starts without its warning colour.
        app->model->macFree = 2e11;
        details().build();
    }
    // Draws the view at a fixed 720 by 1100, on which the pixel positions in the tests rely. Tests
    // call it after changing the model or the parts, before they look at the buttons or click.
    QImage render() {
        DetailsView& view = *details().content;
        view.setFrame({0, 0, 720, 1100});
        QImage image(720, 1100, QImage::Format_ARGB32);
        image.fill(Qt::black);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // The card's fill, left of its first cell and clear of text: 7 % of its colour over the
    // window's (7, 11, 26) lifts red by some 17 for amber and by 4 for green.
    static bool amberCard(const QImage& image) { return qRed(image.pixel(34, 300)) > 18; }
    // By the sums above, red comes to about 7 + 4 = 11 for green and 7 + 17 = 24 for amber, so the
    // limits 15 and 18 keep them apart. The bare window, with red 7 and green 11, passes neither
    // test.
    static bool greenCard(const QImage& image) {
        QRgb pixel = image.pixel(34, 300);
        return qRed(pixel) < 15 && qGreen(pixel) > 20;
    }
    // Sends both events straight to the view, so their effect can be checked as soon as this
    // returns.
    void click(double x, double y) {
        DetailsView& view = *details().content;
        QPointF point(x, y);
        QMouseEvent press(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // A release reports the buttons still held down, which are none once the left one is up.
        QMouseEvent release(QEvent::MouseButtonRelease, point, view.mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &release);
    }
};

TEST_F(DetailsDrawing, FreeSpaceIsAmberBelow80GB) {
    // The limit is 80 decimal gigabytes and exclusive: one byte below it warns, exactly 8e10 does
    // not.
    const std::pair<double, bool> cases[] = {{79'999'999'999, true}, {8e10, false}};
    const QRect value(528, 181, 90, 16);  // the sixth figure's value
    for (const auto& [free, warned] : cases) {
        SCOPED_TRACE(free);
        app->model->macFree = free;
        QImage image = render();
        EXPECT_EQ(anyPixel(image, value, amber), warned);
        // Exactly one of the two colours may appear. An amber pixel cannot pass as text, since its
        // blue is below 255 - 80 = 175.
        EXPECT_TRUE(anyPixel(image, value, [](QRgb p) { return qBlue(p) > 200; }) != warned)
            << "else in the text colour";
    }
}

TEST_F(DetailsDrawing, AReadyFolderAtExactly50MBIsTaggedAsOccupyingAndTheCardNeedsMoreThan1GB) {
    struct Case {
        std::vector<double> local;  // of the verified parts A/x, B/x...
        bool occupying;             // the first row's tag
        bool card;
    };
    // The two limits treat equality differently: 5e7 bytes already count as occupying, whereas the
    // card needs more than 1e9 in all, so 6e8 + 4e8 gives none and one byte more does.
    const Case cases[] = {
        {{5e7}, true, false},
        {{4.9e7}, false, false},
        {{6e8, 4e8}, true, false},  // exactly 1e9 in all
        {{6e8, 4e8 + 1}, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.local.front());
        details().parts.clear();
        for (size_t i = 0; i < test.local.size(); ++i) {
            // Each part gets its own top folder, A, B and so on, so that each forms a ready row of
            // its own.
            std::string top(1, char('A' + i));
            details().parts.push_back({top + "/x", (src / top / "x").string(), "conferida", 1e9, 1, test.local[i]});
        }
        QImage image = render();
        // The card takes 76 pixels above the rows and pushes the first one from 260 down to 336.
        double rowTop = test.card ? 260 + 76 : 260;
        QRect tagArea(300, int(rowTop) + 6, 330, 18);
        EXPECT_EQ(anyPixel(image, tagArea, amber), test.occupying);
        EXPECT_EQ(anyPixel(image, tagArea, green), !test.occupying);
        // This point lies inside the card's band, from 260 to 336, and left of the text.
        EXPECT_EQ(qGreen(image.pixel(34, 290)) > 20, test.card) << "the card's green fill";
        EXPECT_EQ(details().content->revealBtn->isHidden(), !test.card);
    }
}

TEST_F(DetailsDrawing, AClickOnAReadyRowSelectsItsFolderAndOtherRowsDoNothing) {
    std::vector<std::string> revealed;
    // Catches the request to show a folder in place of carrying it out. The hook refers to a local
    // variable; the fixture's TearDown removes it.
    platform::setWorkspaceHook(
        [&](const std::string& verb, const std::string& target) { revealed.push_back(verb + " " + target); });
    details().parts = {{"A/x", (src / "A/x").string(), "conferida", 1, 1, 0},
                       {"B/y", (src / "B/y").string(), "fila", 0, 1, -1}};
    render();
    // No local bytes means no card, so the first row starts at 260 and 275 falls inside it.
    click(100, 275);  // the ready row
    // The row stands for the top folder: the part is A/x, but A is what gets selected.
    EXPECT_EQ(revealed, std::vector<std::string>{"reveal " + (src / "A").string()});
    // Below: the copying section (title and "—"), then the queue's title and its row.
    click(100, 260 + 34 + 40 + 22 + 40 + 15);
    click(100, 255);  // the section title
    // Still the one entry from the ready row, so neither the queued row nor the title reacted.
    EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(DetailsDrawing, ALongListGrowsTheViewAndScrollsAShortOneFillsTheWindow) {
    details().window->makeKeyAndOrderFront();  // no refresh: the list stays the test's
    auto& view = *details().content;
    auto& scroll = *details().scroll;
    details().parts.clear();
    // Forty waiting parts at 34 pixels a row need at least 1360 pixels, more than the window
    // shows.
    for (int i = 0; i < 40; ++i) details().parts.push_back({"A/" + std::to_string(100 + i), "", "fila", 0, 1, -1});
    view.needsLayoutRefresh();
    // The new height may arrive later through the main loop, so the test lets the loop run for up
    // to 5 seconds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.height() > 40 * 34; }, 5000)) << view.height();
    EXPECT_GT(scroll.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.width(), int(scroll.contentSize().width)) << "the window's width";
    details().parts.resize(1);
    view.needsLayoutRefresh();
    // With one row left the view must shrink again, but no further than the visible area.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.height() == int(scroll.contentSize().height); }, 5000))
        << view.height() << " for " << scroll.contentSize().height;
    details().window->close();
}

// ---- The final check from reports the real worker wrote

class FinalCheckDrawing : public DetailsDrawing {
protected:
    // The tree copied once; then `damage` on the drive, and the worker run again.
    FinalCheck runWith(const std::function<void()>& damage) {
        // 25 files here and one in A/s2 make the 26 source files that the tests count on.
        for (int i = 0; i < 25; ++i) writeFile(src / "A/s1" / ("f" + std::to_string(100 + i) + ".txt"), "conteúdo");
        writeFile(src / "A/s2/g.txt", "outro");
        EXPECT_EQ(runWorker(), 0);
        damage();
        // The same job folder again: files already copied are checked, not copied afresh, so the
        // damage ends up in the report.
        EXPECT_EQ(runWorker(), 0);
        auto st = JobStatus::decode(platform::readFile(job / "status.json").value_or(""));
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value; the next line therefore tests st itself.
        EXPECT_TRUE(st);
        if (st) app->model->st = *st;
        app->model->jobDir = job.string();
        app->model->look = st && st->state == "concluido" ? Look::done : Look::doneIssues;
        return FinalCheck::read(report());
    }
    void deleteOnDrive(int count) {
        for (int i = 0; i < count; ++i) fs::remove(dst / "A/s1" / ("f" + std::to_string(100 + i) + ".txt"));
    }
    // Cuts files to 1 byte: they still exist, so they count as a size difference and not as
    // missing.
    void truncateOnDrive(int first, int count) {
        for (int i = first; i < first + count; ++i)
            fs::resize_file(dst / "A/s1" / ("f" + std::to_string(100 + i) + ".txt"), 1);
    }
};

TEST_F(FinalCheckDrawing, ACleanRunStaysCleanWithExtraFilesOnTheDrive) {
    FinalCheck check = runWith([&] {
        for (const char* name : {"x1", "x2", "x3"}) writeFile(dst / "A/s1" / name, "extra");
    });
    // The extra files are counted in the report, yet they do not spoil a clean check: 26 files in
    // the source, 26 + 3 = 29 on the drive.
    EXPECT_NE(report().find("Sobrando no destino: 3"), std::string::npos) << report();
    EXPECT_TRUE(check.clean());
    EXPECT_EQ(check.sourceFiles, 26);
    EXPECT_EQ(check.driveFiles, 29);
    EXPECT_GT(check.sourceBytes, 0);
    QImage image = render();
    EXPECT_TRUE(greenCard(image));
    EXPECT_FALSE(amberCard(image));
    EXPECT_TRUE(details().content->retryBtn->isHidden());
}

TEST_F(FinalCheckDrawing, MissingFilesGiveTheirRowsAndTheRetryButton) {
    FinalCheck check = runWith([&] {
        deleteOnDrive(2);
        // Starts at f105, clear of the deleted f100 and f101, so the two kinds of damage do not
        // overlap.
        truncateOnDrive(5, 1);
    });
    EXPECT_EQ(check.missing, 2);
    EXPECT_EQ(check.sizeDiffers, 1);
    EXPECT_EQ(check.missingRows, (std::vector<std::string>{"A/s1/f100.txt", "A/s1/f101.txt"}));
    QImage image = render();
    EXPECT_TRUE(amberCard(image));
    ASSERT_FALSE(details().content->retryBtn->isHidden());
    // The button sits below the rows: 360 + 2 * 34 + 4 = 432.
    EXPECT_EQ(details().content->retryBtn->frame(), (platform::Rect{28, 360 + 2 * 34 + 4, 200, 30}));

    // Without its source line the report gives 0 files and 0 bytes for the cloud.
    std::string text = report();
    size_t line = text.find("Arquivos na origem: ");
    ASSERT_NE(line, std::string::npos);
    // The + 1 takes the line break along, so no empty line is left behind in the report.
    text.erase(line, text.find('\n', line) - line + 1);
    FinalCheck without = FinalCheck::read(text);
    EXPECT_EQ(without.sourceFiles, 0);
    EXPECT_EQ(without.sourceBytes, 0);
    EXPECT_EQ(without.missing, 2);
}

TEST_F(FinalCheckDrawing, TwentyMissingShowEightRows) {
    FinalCheck check = runWith([&] { deleteOnDrive(20); });
    EXPECT_EQ(check.missing, 20);
    // The count stays at 20 while the rows stop at 8, which puts the button at 360 + 272 + 4 =
    // 636.
    EXPECT_EQ(check.missingRows.size(), 8u);
    render();
    EXPECT_EQ(details().content->retryBtn->frame().y, 360 + 8 * 34 + 4);
}

// Files of the wrong size keep the check from being clean, but the button depends on missing files
// and stays hidden.
TEST_F(FinalCheckDrawing, OnlySizeDifferencesGiveNoRowsAndNoRetryButton) {
    FinalCheck check = runWith([&] { truncateOnDrive(0, 2); });
    EXPECT_EQ(check.missing, 0);
    EXPECT_EQ(check.sizeDiffers, 2);
    EXPECT_FALSE(check.hasMissingList);
    QImage image = render();
    EXPECT_TRUE(amberCard(image)) << "amber all the same";
    EXPECT_TRUE(details().content->retryBtn->isHidden());
}

}  // namespace
