#pragma once
// The current graphics context, as the Mac views draw: a view's draw(rect) and an offscreen
// render make a painter current, and paths, gradients, text and symbols draw into it.
// Save and restore bracket the state: clip, alpha, compositing and shadow.

#include <QPainter>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class Path;

// The painter of the innermost GraphicsScope on this thread. Drawing without one is a
// programming error: it throws std::logic_error.
QPainter& currentPainter();
bool hasCurrentPainter();

// Makes `painter` current for its lifetime (scopes nest).
// A shadow with zero offset: every fill (paths, gradients) drawn while it is set casts a copy
// of its shape, blurred by `blurRadius` points, in `color` underneath. Zero offset is the only
// kind the system draws, which makes it a glow.
struct Shadow {
    Color color;
    double blurRadius = 0;
};

class GraphicsScope {
public:
    explicit GraphicsScope(QPainter& painter);
    ~GraphicsScope();
    GraphicsScope(const GraphicsScope&) = delete;
    GraphicsScope& operator=(const GraphicsScope&) = delete;

private:
    friend QPainter& currentPainter();
    friend void saveGState();
    friend void restoreGState();
    friend void setShadow(std::optional<Shadow>);
    friend std::optional<Shadow> currentShadow();
    QPainter* painter_;
    std::vector<std::optional<Shadow>> shadows_{std::nullopt};
    GraphicsScope* previous_;
};

void saveGState();
void restoreGState();

// Part of the saved state, like the clip.
void setShadow(std::optional<Shadow> shadow);
std::optional<Shadow> currentShadow();
// The opacity that everything drawn next is multiplied by (0...1).
void setAlpha(double alpha);
enum class Compositing { sourceOver, sourceAtop, copy, clear };
void setCompositing(Compositing operation);

// Saves on construction, restores on destruction.
class GStateScope {
public:
    GStateScope() { saveGState(); }
    ~GStateScope() { restoreGState(); }
    GStateScope(const GStateScope&) = delete;
    GStateScope& operator=(const GStateScope&) = delete;
};

// Fills a whole rectangle (source-over).
void fillRect(const Rect& rect, const Color& color);

// A glow: a copy of `shape` filled with `color` and blurred by `blurRadius` points, drawn
// under what follows; this is the Mac's shadow with zero offset cast by a filled shape.
void drawGlow(const Path& shape, const Color& color, double blurRadius);

// What `drawing` draws inside `area` (in the current coordinates), drawn first into an image of
// its own at the context's pixel scale and then laid down at `alpha`: overlapping parts fade as
// one picture instead of showing through each other. `drawing` runs also at alpha 0.
void drawAsOneImage(const Rect& area, double alpha, const std::function<void()>& drawing);

// Draws what `drawing` draws inside `area` from a picture kept per thread under `key` (which must
// name everything the drawing depends on), made the first time at the context's pixel scale.
// Only where laying the picture down looks the same as drawing afresh: no clip, shadow or
// opacity, plain source-over, and a device transform that is a scale putting `area` on whole
// pixels; anywhere else `drawing` simply runs.
void drawRemembered(const std::string& key, const Rect& area, const std::function<void()>& drawing);

namespace detail {
// Device pixels per point of the current context, transforms included (a 2× render of a view
// reports the view as its device, so the device's own ratio cannot tell).
double pixelScale();
// Fills `shape` with `brush`, intersected with the current clip path, antialiased on the
// clip's edge too (the raster engine's own path clip is not).
void fillWithinClip(const QPainterPath& shape, const QBrush& brush);
}  // namespace detail

}  // namespace platform
