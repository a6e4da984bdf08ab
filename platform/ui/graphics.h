#pragma once
// The current graphics context, as the Mac views draw: a view's draw(rect) and an offscreen
// render make a painter current, and paths, gradients, text and symbols draw into it.
// Save and restore bracket clips and other state changes.

#include <QPainter>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class Path;

// The painter of the innermost GraphicsScope on this thread. Drawing without one is a
// programming error: it throws std::logic_error.
QPainter& currentPainter();
bool hasCurrentPainter();

// Makes `painter` current for its lifetime (scopes nest).
class GraphicsScope {
public:
    explicit GraphicsScope(QPainter& painter);
    ~GraphicsScope();
    GraphicsScope(const GraphicsScope&) = delete;
    GraphicsScope& operator=(const GraphicsScope&) = delete;

private:
    QPainter* previous_;
};

void saveGState();
void restoreGState();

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

namespace detail {
// Device pixels per point of the current context, transforms included (a 2× render of a view
// reports the view as its device, so the device's own ratio cannot tell).
double pixelScale();
// Fills `shape` with `brush`, intersected with the current clip path, antialiased on the
// clip's edge too (the raster engine's own path clip is not).
void fillWithinClip(const QPainterPath& shape, const QBrush& brush);
}  // namespace detail

}  // namespace platform
