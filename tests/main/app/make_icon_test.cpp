// "--make-icon" through the real program.

#include "main/app/make_icon.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MakeIcon, WritesTheTenSizesOfTheIconSet) {
    testsupport::TempFolder folder;
    fs::path out = folder / "novo" / "icones";  // parents made too
    testsupport::Child program;
    ASSERT_TRUE(program.start({HLV_APP_BIN, "--make-icon", out.string()}, {"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(program.wait(60s), 0);

    const std::pair<int, const char*> expected[] = {
        {16, "16x16"},       {32, "16x16@2x"}, {32, "32x32"},       {64, "32x32@2x"}, {128, "128x128"},
        {256, "128x128@2x"}, {256, "256x256"}, {512, "256x256@2x"}, {512, "512x512"}, {1024, "512x512@2x"},
    };
    ASSERT_EQ(iconTable().size(), std::size(expected));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 10);
    for (const auto& [pixels, name] : expected) {
        fs::path file = out / (std::string("icon_") + name + ".png");
        QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_EQ(image.width(), pixels) << name;
        EXPECT_EQ(image.height(), pixels) << name;
        if (pixels < 64) continue;  // the small ones are mostly edge
        // Outside the card nothing is drawn; the logo sits blue in the middle.
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << name;
        QColor centre = image.pixelColor(pixels / 2, pixels / 2);
        EXPECT_NEAR(centre.red(), 0x3F, 2) << name;
        EXPECT_NEAR(centre.green(), 0x63, 2) << name;
        EXPECT_NEAR(centre.blue(), 0xDE, 2) << name;
        // The blue glow starts at the upper left: the card is lighter there than at the lower right.
        int near = pixels * 16 / 100, far = pixels - 1 - near;
        QColor upperLeft = image.pixelColor(near, near), lowerRight = image.pixelColor(far, far);
        EXPECT_EQ(upperLeft.alpha(), 255) << name;
        EXPECT_GT(upperLeft.lightness(), lowerRight.lightness() + 10) << name;
    }
}

TEST(MakeIcon, AFolderThatCannotBeMadeStillEndsWell) {
    testsupport::TempFolder folder;
    std::ofstream(folder / "arquivo") << "x";
    EXPECT_EQ(makeIcon((folder / "arquivo" / "icones").string()), 0);
    EXPECT_FALSE(fs::exists(folder / "arquivo" / "icones"));
}

}  // namespace
