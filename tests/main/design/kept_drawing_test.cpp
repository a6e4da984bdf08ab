// Kept drawings put back exactly the pixels drawing afresh gives, over any backdrop, and draw
// afresh whenever the key or what lies beneath differs.

#include "main/design/kept_drawing.h"

#include <gtest/gtest.h>

#include "main/design/design.h"
#include "platform/ui/gradient.h"
#include "platform/ui/path.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Path;
using platform::Rect;
using testing_ui::Canvas;

const Rect area{10, 10, 150, 60};

// Overlapping half-transparent shapes and text: where a picture laid over the backdrop would
// blend differently.
void card(int* runs = nullptr) {
    if (runs) ++*runs;
    Path shape = Path::roundedRect(area.insetBy(1, 1), 12, 12);
    shape.fill(Color::hvText.withAlpha(0.04));
    shape.stroke(Color::hvCyan.withAlpha(0.22), 0.8);
    platform::Gradient(Color::hvBlue.withAlpha(0.7), Color::hvBlueLight.withAlpha(0.3))
        .draw(Path::roundedRect({20, 40, 90, 20}, 10, 10), 0);
    txt("Limpar com segurança", platform::Font::system(10.5), Color::hvText.withAlpha(0.85)).drawAt({24, 18});
}

// A half-transparent backdrop that differs from pixel to pixel.
void backdrop(double alpha) {
    platform::Gradient(Color::hex(0x1B2233, alpha), Color::hex(0x6E8BFF, alpha / 2)).draw(Rect{0, 0, 170, 80}, -70);
}

struct Frame {
    Canvas canvas;
    int runs = 0;
};

Frame kept(const std::string& key, double alpha, int frames, double scale = 2) {
    Frame frame{Canvas(170, 80, scale)};
    for (int i = 0; i < frames; ++i) {
        frame.canvas = Canvas(170, 80, scale);
        frame.canvas.draw([&] {
            backdrop(alpha);
            drawKept(key, area, [&] { card(&frame.runs); });
        });
    }
    return frame;
}

Canvas direct(double alpha, double scale = 2) {
    Canvas canvas(170, 80, scale);
    canvas.draw([&] {
        backdrop(alpha);
        card();
    });
    return canvas;
}

TEST(KeptDrawing, PutsBackThePixelsOfDrawingAfreshOverAnyBackdrop) {
    struct Case {
        const char* what;
        double alpha;
        double scale;
    };
    const Case cases[] = {
        {"transparent", 0, 2},
        {"half-transparent", 0.5, 2},
        {"opaque", 1, 2},
        {"opaque at scale 1", 1, 1},
    };
    for (const auto& c : cases) {
        std::string key = std::string("card ") + c.what;
        Frame frame = kept(key, c.alpha, 4, c.scale);
        EXPECT_EQ(frame.runs, 2) << c.what << ": kept from the second frame, the third and fourth put back";
        EXPECT_TRUE(frame.canvas.image() == direct(c.alpha, c.scale).image()) << c.what;
    }
}

TEST(KeptDrawing, DrawsAfreshForAnotherKeyOrOtherPixelsBeneath) {
    int runs = 0;
    auto frame = [&](const std::string& key, double alpha) {
        Canvas canvas(170, 80, 2);
        canvas.draw([&] {
            backdrop(alpha);
            drawKept(key, area, [&] { card(&runs); });
        });
        return canvas;
    };
    for (int i = 0; i < 3; ++i) frame("beneath a", 0.5);
    EXPECT_EQ(runs, 2);
    // What lies beneath changed under the same key: never the pixels left over the old backdrop.
    Canvas changed = frame("beneath a", 0.6);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(changed.image() == direct(0.6).image());
    frame("beneath b", 0.6);
    frame("beneath b", 0.6);
    EXPECT_EQ(runs, 5);
    // Both stay kept, the one used last first.
    frame("beneath a", 0.6);
    frame("beneath b", 0.6);
    EXPECT_EQ(runs, 5);
}

// An animation changes the drawing on every frame: each frame is drawn once, straight on.
TEST(KeptDrawing, AKeyThatChangesOnEveryFrameIsDrawnStraightOn) {
    int runs = 0;
    for (int i = 0; i < 5; ++i) {
        Canvas canvas(170, 80, 2);
        canvas.draw([&] { drawKept("entrance " + std::to_string(i), area, [&] { card(&runs); }); });
        EXPECT_TRUE(canvas.image() == direct(0).image()) << i;
    }
    EXPECT_EQ(runs, 5);
}

TEST(KeptDrawing, UnderAClipOrOffWholePixelsItSimplyDraws) {
    int runs = 0;
    for (int i = 0; i < 2; ++i) {
        Canvas canvas(170, 80, 2);
        canvas.draw([&] {
            platform::GStateScope state;
            Path::rect({0, 0, 100, 80}).addClip();
            drawKept("clipped", area, [&] { card(&runs); });
        });
        Canvas offset(170, 80, 2);
        offset.draw([&] { drawKept("offset", {10.25, 10, 150, 60}, [&] { card(&runs); }); });
    }
    EXPECT_EQ(runs, 4);
}

}  // namespace
