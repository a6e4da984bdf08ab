#pragma once
// Attributed text: runs of UTF-8 text, each with its font, foreground colour and kern (extra
// points after every character, always present, 0 when none). Measured and drawn as the Mac
// draws attributed strings: at a point (one line box whose top-left is the point) or inside a
// rectangle (wrapped at word boundaries to its width, each line on the left or centred, and
// clipped to it).

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace platform {

struct TextRun {
    std::string text;
    Font font;
    Color color;
    double kern = 0;
};

enum class TextAlignment { left, center };
// Where one line too wide for its width gives way to "…".
enum class Truncation { tail, middle };

class AttributedText {
public:
    AttributedText() = default;
    AttributedText(std::string text, Font font, Color color, double kern = 0);

    AttributedText& append(const AttributedText& other);
    const std::vector<TextRun>& runs() const { return runs_; }
    std::string string() const;

    // The size of the text set on one line (lines break only at "\n").
    Size size() const;
    // The height the text takes when wrapped to `width`.
    double heightFor(double width) const;

    void drawAt(Point at) const;
    void drawIn(const Rect& in, TextAlignment alignment = TextAlignment::left) const;

    // The text on one line, cut with "…" where `where` says so that it fits `width`; the whole
    // text when it fits. Measured in the first run's font.
    std::string truncated(double width, Truncation where) const;
    // One line from `in`'s top-left corner, truncated to its width and clipped to it.
    void drawLine(const Rect& in, Truncation where) const;
    // Wrapped to `in`'s width; of the lines that fit its height (at least one), the last one
    // ends in "…" when text remains below it.
    void drawWrappedTruncating(const Rect& in) const;

private:
    std::vector<TextRun> runs_;
};

// One text as a drawing pass put it down, for checks that read every text a window shows: in
// the painter's coordinates, `box` is where its lines lie and `limit` the rectangle it had (the
// one it was given, within the painter's clip). `cut` says the text itself was shortened with
// "…" or lost lines to fit, as drawLine and drawWrappedTruncating do where names may be long.
struct DrawnText {
    std::string text;
    Rect box;
    Rect limit;
    bool cut = false;
};
// Called on the drawing thread with every text drawn from now on; an empty function stops it.
void setTextRecorder(std::function<void(const DrawnText&)> recorder);

}  // namespace platform
