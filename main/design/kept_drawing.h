#pragma once
// A drawing that comes back unchanged frame after frame (a drawer's card and all it holds while
// nothing it shows moves), kept as the pixels it left behind.
//
// A picture drawn apart and laid over what lies beneath blends differently from drawing over it
// directly (a unit or two in the half-transparent pixels), so this keeps both what the drawing
// found under `area` and what it left there: when the same key meets the same pixels again, the
// pixels it left are put back, identical to drawing afresh.

#include <functional>
#include <string>

#include "platform/ui/geometry.h"

// Runs `drawing` inside `area` (in the current coordinates), or puts back what it left there the
// last time `key` met exactly these pixels. `key` must name everything the drawing depends on;
// the drawing must stay inside `area`. Only where the target is an image in memory and the
// current state is plain (no clip, shadow or opacity, source-over, a scale that puts `area` on
// whole pixels inside the image); anywhere else `drawing` simply runs. A drawing is kept from
// the second frame in a row it comes back with the same key; a few are kept per thread, the
// ones used last.
void drawKept(const std::string& key, const platform::Rect& area, const std::function<void()>& drawing);

// The bytes of values for a drawing's key, appended to `key`.
void keyAppend(std::string& key, double value);
void keyAppend(std::string& key, const std::string& text);
