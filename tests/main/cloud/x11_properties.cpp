/*
 * Reads window properties over X connections opened and closed within each call, so callers need
 * no Display of their own. Both public functions fetch raw items through one helper, naming the
 * type they require, then resolve atoms to names or take the first value. A display that cannot be
 * opened gives an empty result.
 */
#include "tests/main/cloud/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace cloudtest {

namespace {

// The property's 32-bit items as Xlib hands them over (as longs).
std::vector<unsigned long> items(unsigned long window, const char* property, Atom wanted) {
    std::vector<unsigned long> values;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, wanted, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32) {
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    XCloseDisplay(display);
    return values;
}

}  // namespace

std::vector<std::string> windowAtoms(unsigned long window, const char* property) {
    std::vector<std::string> names;
    auto atoms = items(window, property, XA_ATOM);
    // Atoms belong to the server, not to a connection, so those read over the helper's closed
    // connection still resolve here.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return names;
    for (unsigned long atom : atoms) {
        if (char* name = XGetAtomName(display, atom)) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    XCloseDisplay(display);
    return names;
}

std::optional<unsigned long> windowCardinal(unsigned long window, const char* property) {
    auto values = items(window, property, XA_CARDINAL);
    if (values.empty()) return std::nullopt;
    // Where long has 64 bits, only the low 32 carry the item; the mask drops any sign extension.
    return values.front() & 0xFFFFFFFFul;
}

}  // namespace cloudtest
