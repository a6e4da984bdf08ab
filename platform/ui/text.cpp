/*
 * Lays out runs of styled text with Qt, then measures, truncates and draws them. Runs, width and
 * alignment form a cache key; laidOut returns the stored layout for it or has layOut build one, so
 * measuring and drawing the same text share their lines. Drawing goes to the painter
 * currentPainter returns at that moment. If a recorder is set, the drawn text is also reported
 * with its box and limit; methods that draw through drawAt mute the recorder meanwhile, so a text
 * is reported once.
 */
#include "platform/ui/text.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/ui/graphics.h"

namespace platform {

namespace {

// Kern goes into the font as letter spacing, so layouts and the metrics used for truncating count
// the same extra width.
QFont runFont(const TextRun& run) {
    QFont font = run.font.qt();
    if (run.kern != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, run.kern);
    return font;
}

// A laid-out paragraph set; `width` < 0 means no wrapping.
struct Layout {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    double width = 0;
    double height = 0;
};

// Runs are joined, then cut at newlines, and their formats shifted to match. Runs "ab\nc" and "d"
// join to five characters: paragraphs cover 0 to 2 and 3 to 5, and in the second one the first run
// formats position 0, the second run position 1.
Layout layOut(const std::vector<TextRun>& runs, double wrapWidth, TextAlignment alignment = TextAlignment::left) {
    // Split the whole text at line breaks; each paragraph keeps the runs that fall into it.
    QString whole;
    struct Span {
        // Positions count UTF-16 units of the joined text, not bytes of the run's UTF-8.
        int start, length;
        const TextRun* run;
    };
    std::vector<Span> spans;
    for (const auto& run : runs) {
        QString piece = QString::fromStdString(run.text);
        spans.push_back({int(whole.size()), int(piece.size()), &run});
        whole += piece;
    }
    Layout layout;
    int paragraphStart = 0;
    double y = 0;
    const QFont baseFont = runs.empty() ? Font::system(13).qt() : runFont(runs.front());
    // The end position itself still counts, so an empty text gets one paragraph and a trailing
    // newline adds one: for "a\n", of size 2, the second round starts at 2 and adds an empty
    // paragraph.
    while (paragraphStart <= whole.size()) {
        int paragraphEnd = int(whole.indexOf(QChar('\n'), paragraphStart));
        if (paragraphEnd < 0) paragraphEnd = int(whole.size());
        auto paragraph =
            std::make_unique<QTextLayout>(whole.mid(paragraphStart, paragraphEnd - paragraphStart), baseFont);
        QList<QTextLayout::FormatRange> formats;
        for (const auto& span : spans) {
            int from = std::max(span.start, paragraphStart), to = std::min(span.start + span.length, paragraphEnd);
            if (to <= from) continue;
            QTextLayout::FormatRange range;
            range.start = from - paragraphStart;
            range.length = to - from;
            range.format.setFont(runFont(*span.run));
            range.format.setForeground(span.run->color.qt());
            formats.append(range);
        }
        paragraph->setFormats(formats);
        QTextOption option;
        option.setWrapMode(wrapWidth >= 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        if (alignment == TextAlignment::center) option.setAlignment(Qt::AlignHCenter);
        paragraph->setTextOption(option);
        // Kept layouts are drawn again and again: without this, every draw shapes the text anew.
        paragraph->setCacheEnabled(true);
        paragraph->beginLayout();
        for (;;) {
            QTextLine line = paragraph->createLine();
            if (!line.isValid()) break;
            if (wrapWidth >= 0) {
                line.setLineWidth(wrapWidth);
            } else {
                line.setNumColumns(std::numeric_limits<int>::max() / 2);
            }
            // y is not reset between paragraphs, so positions count from the top of the whole
            // text; drawing can give every paragraph the same origin and they still stack.
            line.setPosition(QPointF(0, y));
            y += line.height();
            layout.width = std::max(layout.width, line.naturalTextWidth());
        }
        paragraph->endLayout();
        layout.paragraphs.push_back(std::move(paragraph));
        paragraphStart = paragraphEnd + 1;
    }
    layout.height = y;
    return layout;
}

void appendBytes(std::string& key, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
}

// Views measure and draw the same texts on every frame, and laying a text out costs far more
// than drawing it: each layout is made once per thread and kept while the same runs, width
// and alignment ask for it again. The cache starts over when it grows large (counters and
// clocks make new texts all the time).
std::shared_ptr<const Layout> laidOut(const std::vector<TextRun>& runs, double wrapWidth,
                                      TextAlignment alignment = TextAlignment::left) {
    thread_local std::unordered_map<std::string, std::shared_ptr<const Layout>> cache;
    thread_local std::string key;
    key.clear();
    for (const auto& run : runs) {
        // The length in front marks where the text ends, so digits or colons inside it cannot pass
        // for the fields that follow: "ab" goes in as "2:ab", then seven doubles as raw bytes.
        key.append(std::to_string(run.text.size())).append(1, ':').append(run.text);
        for (double value : {run.font.pointSize(), double(run.font.weight()), run.color.red, run.color.green,
                             run.color.blue, run.color.alpha, run.kern})
            appendBytes(key, value);
    }
    appendBytes(key, wrapWidth);
    key.append(1, char(alignment));
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    // Emptying the cache does not destroy a layout that a caller still holds, as ownership is
    // shared.
    if (cache.size() >= 1024) cache.clear();
    auto layout = std::make_shared<const Layout>(layOut(runs, wrapWidth, alignment));
    cache.emplace(key, layout);
    return layout;
}

std::function<void(const DrawnText&)>& recorder() {
    static std::function<void(const DrawnText&)> kept;
    return kept;
}

// The rectangle the painter can still reach: its clip, within its device.
Rect reachable(QPainter& painter) {
    QPaintDevice* device = painter.device();
    qreal ratio = device && device->devicePixelRatioF() > 0 ? device->devicePixelRatioF() : 1;
    QRectF whole = device ? QRectF(0, 0, device->width() / ratio, device->height() / ratio) : QRectF();
    // Takes the device's rectangle into the painter's coordinates: with the painter moved by (10,
    // 20), a 100 by 50 device becomes (-10, -20, 100, 50).
    whole = painter.transform().inverted().mapRect(whole);
    QRectF shown = painter.hasClipping() ? painter.clipBoundingRect().intersected(whole) : whole;
    return {shown.x(), shown.y(), shown.width(), shown.height()};
}

// The box is passed on unclipped while the limit is narrowed, so a listener can compare the two: a
// box 120 wide with a limit of 100 sticks out. A null `given` leaves the reachable area as the
// limit.
void record(QPainter& painter, std::string text, const Rect& box, const Rect* given, bool cut) {
    if (!recorder()) return;
    Rect limit = reachable(painter);
    if (given) {
        QRectF both = limit.qt().intersected(given->qt());
        limit = {both.x(), both.y(), both.width(), both.height()};
    }
    recorder()(DrawnText{std::move(text), box, limit, cut});
}

}  // namespace

void setTextRecorder(std::function<void(const DrawnText&)> kept) {
    recorder() = std::move(kept);
}

AttributedText::AttributedText(std::string text, Font font, Color color, double kern)
    : runs_{TextRun{std::move(text), font, color, kern}} {}

AttributedText& AttributedText::append(const AttributedText& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    return *this;
}

std::string AttributedText::string() const {
    std::string whole;
    for (const auto& run : runs_) whole += run.text;
    return whole;
}

// No runs give a zero size, but a run with empty text still takes the height of one line.
Size AttributedText::size() const {
    if (runs_.empty()) return {};
    auto layout = laidOut(runs_, -1);
    return {layout->width, layout->height};
}

double AttributedText::heightFor(double width) const {
    if (runs_.empty()) return 0;
    // Negative widths become 0 because layOut reads a negative width as no wrapping.
    return laidOut(runs_, std::max(width, 0.0))->height;
}

void AttributedText::drawAt(Point at) const {
    if (runs_.empty()) return;
    QPainter& painter = currentPainter();
    auto layout = laidOut(runs_, -1);
    for (const auto& paragraph : layout->paragraphs) paragraph->draw(&painter, at.qt());
    // Tested here although record tests it too, so that string() is not built on ordinary draws.
    if (recorder()) record(painter, string(), {at.x, at.y, layout->width, layout->height}, nullptr, false);
}

void AttributedText::drawIn(const Rect& in, TextAlignment alignment) const {
    if (runs_.empty() || in.isEmpty()) return;
    QPainter& painter = currentPainter();
    auto layout = laidOut(runs_, in.width, alignment);
    painter.save();
    // Narrows a clip that is already set instead of replacing it, so the text stays inside the
    // caller's clip as well; restore brings that one back.
    painter.setClipRect(in.qt(), painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    for (const auto& paragraph : layout->paragraphs) paragraph->draw(&painter, in.origin().qt());
    painter.restore();
    if (recorder()) record(painter, string(), {in.x, in.y, layout->width, layout->height}, &in, false);
}

std::string AttributedText::truncated(double width, Truncation where) const {
    if (runs_.empty()) return "";
    QFontMetricsF metrics(runFont(runs_.front()));
    QString whole = QString::fromStdString(string());
    return metrics
        .elidedText(whole, where == Truncation::middle ? Qt::ElideMiddle : Qt::ElideRight, std::max(width, 0.0))
        .toStdString();
}

void AttributedText::drawLine(const Rect& in, Truncation where) const {
    if (runs_.empty() || in.isEmpty()) return;
    AttributedText line = *this;
    bool cut = size().width > in.width;
    if (cut) {
        // A cut line is one new run in the first run's style, as the cut text no longer maps to
        // the runs; a line that fits keeps all its styles.
        const TextRun& first = runs_.front();
        line = AttributedText(truncated(in.width, where), first.font, first.color, first.kern);
    }
    QPainter& painter = currentPainter();
    painter.save();
    painter.setClipRect(in.qt(), painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // drawAt would report this text too, without the limit of `in` or the cut flag. The recorder
    // is taken out for the call and must be back before the record below.
    auto recording = std::exchange(recorder(), nullptr);
    line.drawAt(in.origin());
    recorder() = std::move(recording);
    painter.restore();
    if (recorder()) record(painter, line.string(), {in.x, in.y, line.size().width, line.size().height}, &in, cut);
}

void AttributedText::drawWrappedTruncating(const Rect& in) const {
    if (runs_.empty() || in.isEmpty()) return;
    // Hold this pointer to the end: `lines` points into its paragraphs, and drawAt below calls
    // laidOut, which may clear the cache.
    auto layout = laidOut(runs_, in.width);
    // The lines in reading order, and how many fit the height.
    std::vector<std::pair<QTextLayout*, QTextLine>> lines;
    for (const auto& paragraph : layout->paragraphs) {
        for (int i = 0; i < paragraph->lineCount(); ++i) lines.emplace_back(paragraph.get(), paragraph->lineAt(i));
    }
    // Half a point of slack absorbs rounding. With line bottoms at 15, 30 and 45, a height of 44.6
    // fits three lines (45 is within 45.1), a height of 44 only two.
    size_t fitting = 0;
    while (fitting < lines.size() && lines[fitting].second.rect().bottom() <= in.height + 0.5) ++fitting;
    // A rectangle lower than one line still shows the first line, clipped.
    fitting = std::max<size_t>(fitting, 1);
    QPainter& painter = currentPainter();
    painter.save();
    painter.setClipRect(in.qt(), painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    auto recording = std::exchange(recorder(), nullptr);
    std::string shownText;
    double bottom = 0;
    for (size_t i = 0; i < std::min(fitting, lines.size()); ++i) {
        auto [paragraph, line] = lines[i];
        bool cut = i + 1 == fitting && fitting < lines.size();
        bottom = line.rect().bottom();
        if (!cut) {
            line.draw(&painter, in.origin().qt());
            shownText += paragraph->text().mid(line.textStart(), line.textLength()).toStdString();
            continue;
        }
        // The rest of the paragraph from this line on, on one line that ends in "…" (also when
        // it is a later paragraph that does not fit).
        QString rest = paragraph->text().mid(line.textStart()).trimmed() + QString(u'\u2026');
        // The "…" was added before measuring, so a line that fits still shows that text follows:
        // "three" becomes "three…". If it is too wide, elidedText cuts the end, the added mark
        // included, and puts its own.
        const TextRun& first = runs_.front();
        std::string shown = QFontMetricsF(runFont(first)).elidedText(rest, Qt::ElideRight, in.width).toStdString();
        AttributedText(shown, first.font, first.color, first.kern).drawAt({in.x, in.y + line.position().y()});
        shownText += shown;
    }
    recorder() = std::move(recording);
    painter.restore();
    if (recorder())
        record(painter, shownText, {in.x, in.y, std::min(layout->width, in.width), bottom}, &in,
               fitting < lines.size());
}

}  // namespace platform
