// "--preview PNG [flags]" of the real program: the main panel of an empty data folder in the
// state the flag words ask for, offscreen; and how the flag words are read.

#include "main/app/panel_preview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/main/app/preview_program.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the program with "--preview" in a temporary home and judges it by exit status, error text
// and the pixels of the PNG it wrote, while the reading of the flag words is tested by calling
// panelPreviewFlags() directly. preview() gathers one run into an Outcome, bluePixels() measures
// an area of its picture, and settings() reads the configuration file as the run left it. Pictures
// are compared by size and a few telling pixels, not whole.
struct Outcome {
    int status = -1;  // -1 when it did not end by itself in time
    std::string errors;
    QImage png;
};

Outcome preview(const fs::path& home, const std::string& image, const QStringList& flags, int seconds = 60) {
    apptest::PreviewOutcome run = apptest::runPreview("--preview", image, home, flags, seconds);
    // The picture is loaded after the run has ended. If no file was written the QImage is null
    // with size 0x0, so a size check fails instead of the load.
    return {run.status, run.errors, QImage(QString::fromStdString(image))};
}

nlohmann::json settings(const fs::path& home) {
    std::ifstream file(home / ".config/HALVORA/HalvoraCloud.json");
    // Parsing without exceptions gives a discarded value for a missing or broken file. It equals
    // no real settings, and contains() is false on it.
    return nlohmann::json::parse(file, nullptr, false);
}

// How many pixels of the area are of the user's bubble's blue.
int bluePixels(const QImage& png, const QRect& area) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence <=. A
    // QRect{250, 230, 120, 140} covers x 250 to 369 and y 230 to 369.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += paneltest::bluish(QColor(png.pixel(x, y)));
    return n;
}

TEST(PanelPreviewFlags, DrawerWordsRankChatOverKeepAwakeOverDetailAndBadNumbersGiveTheProcessor) {
    struct Case {
        std::vector<std::string> words;
        std::optional<PanelDrawer> drawer;
    };
    // A number out of range, negative, followed by letters or absent gives drawer 0. "details"
    // counts as "detail" with the bad number "s". The order of the words does not matter: "cafeon"
    // before "detail1" wins just as "cafe" after it does.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"detail2"}, PanelDrawer::detail(2)},
        {{"detail3"}, PanelDrawer::detail(3)},
        {{"detail9"}, PanelDrawer::detail(0)},
        {{"detail-1"}, PanelDrawer::detail(0)},
        {{"detailx"}, PanelDrawer::detail(0)},
        {{"detail2x"}, PanelDrawer::detail(0)},
        {{"detail"}, PanelDrawer::detail(0)},
        {{"detail1", "cafe"}, PanelDrawer::cafe()},
        {{"cafeon", "detail1"}, PanelDrawer::cafe()},
        {{"cafe", "chat", "detail2"}, PanelDrawer::chat()},
        {{"details"}, PanelDrawer::detail(0)},
    };
    for (const auto& c : cases) {
        // The words follow the program name, the option and the path, as on a real command line.
        // The checks after the loop pass the words alone.
        std::vector<std::string> arguments{"HalvoraCloud", "--preview", "/tmp/a.png"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        auto flags = panelPreviewFlags(arguments);
        // Must stop the test on a mismatch, as the comparison below dereferences both drawers.
        ASSERT_EQ(flags.drawer.has_value(), c.drawer.has_value()) << testing::PrintToString(c.words);
        if (c.drawer) {
            EXPECT_TRUE(*flags.drawer == *c.drawer) << testing::PrintToString(c.words);
        }
    }
    EXPECT_FALSE(panelPreviewFlags({"msgs"}).msgs) << "only with the chat";
    EXPECT_TRUE(panelPreviewFlags({"chat", "msgs"}).msgs);
    EXPECT_TRUE(panelPreviewFlags({"cafeon"}).cafeOn);
}

TEST(PanelPreview, FlagsChooseTheSizeOfThePicture) {
    struct Case {
        QStringList flags;
        QSize size;
    };
    // "compact" ignores the drawer asked for, "msgs" without "chat" leaves the plain 384x204, and
    // "detail9" opens drawer 0, 306 pixels taller than the plain panel. "alert" with "hover" adds
    // 134 (338 - 204).
    const Case cases[] = {
        {{}, {384, 204}},       {{"compact", "detail2"}, {300, 52}}, {{"chat", "msgs"}, {384, 524}},
        {{"msgs"}, {384, 204}}, {{"detail9"}, {384, 510}},           {{"alert", "hover"}, {384, 338}},
    };
    testsupport::TempFolder home{"hlv-preview"};
    for (const auto& c : cases) {
        // Each case has its own file name, so a picture left by an earlier case cannot pass for
        // this one. Without flags the name is just ".png".
        auto image = (home / (c.flags.join("_").toStdString() + ".png")).string();
        Outcome run = preview(home, image, c.flags);
        EXPECT_EQ(run.status, 0) << c.flags.join(" ").toStdString() << run.errors;
        EXPECT_EQ(run.png.size(), c.size) << c.flags.join(" ").toStdString();
        if (c.size == QSize(384, 204)) {
            // Row 203 is the last of the 204, so this is the bottom left corner.
            EXPECT_EQ(run.png.pixel(0, 203), 0xFF1B2233u) << "the backdrop in the corner the card rounds off";
        }
    }
}

TEST(PanelPreview, TheChatShowsTheTwoMessagesOnlyWhenAsked) {
    testsupport::TempFolder home{"hlv-preview"};
    Outcome empty = preview(home, (home / "empty.png").string(), {"chat"});
    Outcome talk = preview(home, (home / "talk.png").string(), {"chat", "msgs"});
    // Both sizes are checked first, since the pixels of a missing picture could not be counted.
    ASSERT_EQ(talk.png.size(), QSize(384, 524)) << talk.errors;
    ASSERT_EQ(empty.png.size(), QSize(384, 524)) << empty.errors;
    // The question's blue bubble on the right above the answer; the empty chat offers its
    // suggestions on the left.
    const QRect question{250, 230, 120, 140};
    // The area has 120 x 140 = 16800 pixels. The bubble must fill more than 1000 of them, and the
    // limit of 200 leaves the empty chat room for a little blue of its own.
    EXPECT_GT(bluePixels(talk.png, question), 1000);
    EXPECT_LT(bluePixels(empty.png, question), 200);
}

TEST(PanelPreview, KeepAwakeShowsItsDrawerAndLeavesTheSettingsAsTheyWere) {
    testsupport::TempFolder home{"hlv-preview"};
    fs::create_directories(home / ".config/HALVORA");
    // A period that ended long ago, as a past keep-awake leaves it.
    const auto before = nlohmann::json{{"caffeineStart", {{"$date", 1000}}}, {"caffeineUntil", {{"$date", 2000}}}};
    std::ofstream(home / ".config/HALVORA/HalvoraCloud.json") << before.dump();
    Outcome run = preview(home, (home / "cafe.png").string(), {"cafeon", "detail1"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.png.size(), QSize(384, 336)) << "the drawer with keep-awake on";
    // Parsed values are compared, so a rewrite with other spacing or key order would still pass,
    // but a changed or added key would not.
    EXPECT_EQ(settings(home), before);

    // Now with no settings to restore: the keys must be absent, not left with the values used for
    // the picture. No file at all also passes.
    fs::remove(home / ".config/HALVORA/HalvoraCloud.json");
    run = preview(home, (home / "cafe.png").string(), {"cafeon"});
    EXPECT_EQ(run.status, 0) << run.errors;
    auto after = settings(home);
    EXPECT_FALSE(after.contains("caffeineUntil")) << after;
    EXPECT_FALSE(after.contains("caffeineStart")) << after;
}

TEST(PanelPreview, TheDiskDrawerUnderTheTilesWaitsForTheJunk) {
    testsupport::TempFolder home{"hlv-preview"};
    // Twice the usual time limit, because the picture is taken only after the search for junk.
    Outcome run = preview(home, (home / "disco.png").string(), {"system", "detail3"}, 120);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.png.size(), QSize(384, 576));
}

TEST(PanelPreview, AnUnwritablePathIsReportedWithAFailingStatus) {
    testsupport::TempFolder home{"hlv-preview"};
    Outcome run = preview(home, (home / "no such folder/x.png").string(), {"system"});
    // The program ended by itself with a failure; a run that timed out would give -1.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("--preview: "), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(home / "no such folder"));
}

}  // namespace
