// Rendering a view into a PNG file.

#include "main/design/save_png.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/ui/symbol.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/temp_folder.h"

namespace {

// A white square in the top-left quarter, a red child in the bottom-right one.
class Quarters : public platform::View {
public:
    // The view paints one quarter and its child another, so a render that skipped subviews would
    // lose the red one. The other two quarters stay unpainted to show that the background is
    // transparent.
    Quarters() : platform::View({0, 0, 100, 50}) {
        auto* child = new Filled({50, 25, 50, 25});
        addSubview(child);
    }

protected:
    void draw(const platform::Rect&) override { platform::Path::rect({0, 0, 50, 25}).fill(platform::Color::white()); }

private:
    struct Filled : platform::View {
        explicit Filled(const platform::Rect& frame) : platform::View(frame) {}
        // Paints in the child's own coordinates, so the red reaches the bottom-right quarter only
        // if the render applies the child's position.
        void draw(const platform::Rect&) override { platform::Path::rect(bounds()).fill(platform::Color(1, 0, 0)); }
    };
};

class SavePNG : public ::testing::Test {
protected:
    testsupport::TempFolder folder{"hlv-png"};
};

TEST_F(SavePNG, BoundsTimesScalePixelsWithSubviews) {
    struct Case {
        double scale;
        QSize pixels;
    };
    // Offscreen the backing scale is 1, so 0 and below mean 1.
    for (Case c :
         {Case{2, {200, 100}}, Case{1, {100, 50}}, Case{0, {100, 50}}, Case{-1, {100, 50}}, Case{3, {300, 150}}}) {
        Quarters view;
        auto path = (folder / "view.png").string();
        // savePNG returns an empty string on success and a message on failure. Each case writes to
        // the same path, so a later save must also replace an existing file.
        ASSERT_EQ(savePNG(view, path, c.scale), "") << c.scale;
        QImage image(QString::fromStdString(path));
        ASSERT_EQ(image.size(), c.pixels) << c.scale;
        // Taken from the expected size and not from c.scale, because 0 and -1 are drawn at 1. At
        // scale 3 the point (75, 40) is read at pixel (225, 120).
        double s = c.pixels.width() / 100.0;
        EXPECT_EQ(image.pixelColor(int(10 * s), int(10 * s)), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(int(75 * s), int(40 * s)), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(int(75 * s), int(10 * s)).alpha(), 0);  // the rest stays transparent
    }
}

TEST_F(SavePNG, AFailedWriteIsReportedAndLeavesTheOldFile) {
    Quarters view;
    // A plain file stands where the target path needs a folder, so the write fails on any system
    // without changing permissions.
    auto blocked = folder / "file";
    platform::atomicWrite(blocked, "not a folder");
    std::string failure = savePNG(view, (blocked / "view.png").string());
    EXPECT_NE(failure, "");
    // The message must name the file that could not be written.
    EXPECT_NE(failure.find("view.png"), std::string::npos) << failure;
    EXPECT_EQ(platform::readFile(blocked), "not a folder");
}

// Symbols and glows are rasterised for the render's own density, not the view's screen.
TEST_F(SavePNG, ScaledRendersAreAsSharpAsDirectDrawing) {
    struct Glyphs : platform::View {
        Glyphs() : platform::View({0, 0, 40, 30}) {}
        void draw(const platform::Rect&) override {
            platform::drawGlow(platform::Path::rect({24, 8, 8, 8}), platform::Color(0, 1, 1), 6);
            if (auto symbol = platform::Symbol::named("cup.and.saucer.fill", 13)) {
                symbol->drawAt({4, 4}, platform::Color(1, 0.7, 0.3));
            }
        }
    } view;
    auto path = (folder / "glyphs.png").string();
    ASSERT_EQ(savePNG(view, path, 2), "");
    // QImage counts images of different formats as unequal, so the loaded PNG is first brought to
    // the premultiplied format expected of the canvas.
    QImage saved = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    testing_ui::Canvas direct(40, 30, 2);
    direct.draw([&] {
        platform::drawGlow(platform::Path::rect({24, 8, 8, 8}), platform::Color(0, 1, 1), 6);
        platform::Symbol::named("cup.and.saucer.fill", 13)->drawAt({4, 4}, platform::Color(1, 0.7, 0.3));
    });
    QImage expected = direct.image();
    // An image read from this file has a ratio of 1. Setting the same here leaves the pixels
    // untouched and puts both images on the same terms.
    expected.setDevicePixelRatio(1);
    EXPECT_EQ(saved, expected);
}

}  // namespace
