#pragma once
// A decorated window of the desktop, as the Mac's small utility windows are: a title bar with
// only a close button and an empty title, a fixed content size, kept above other windows, a
// dark palette for the controls inside it, and a content view that paints one background
// colour. Closing it only hides it: the object and its controls stay for the next show.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class View;

// Where a window the user opened goes: its whole frame (title bar included) moved inside the
// screen's free area `visible` (its top-left corner kept there when it is the larger), then, when
// it overlaps `avoid` (the shown main panel), beside it on the nearest side that has room; where
// no side has, it stays where it is, above the panel. Desktop coordinates, y down.
Rect placeWindowFrame(const Rect& frame, const Rect& visible, const std::optional<Rect>& avoid);
// The frame the windows the user opens keep clear of, asked at each showing (none: nothing to
// avoid). The application gives the main panel's while it shows.
void setAvoidedFrame(std::function<std::optional<Rect>()> frame);
// Shows `window` as a window the user asked for: placed as above on its screen, raised above the
// app's panels, given the keyboard. Escape and Ctrl+W close it (its close event runs) once
// `closeOnEscape` was called for it.
void presentWindow(QWidget& window);
void closeOnEscape(QWidget& window);

// The colours of the window and of the native controls inside it (pop-up buttons and their
// lists, menus, push buttons, the scroller, the dialogs opened over it).
struct WindowColors {
    Color background;  // the window and its content view
    Color surface;     // buttons, lists, fields
    Color text;
    Color dimText;  // disabled controls and placeholders
    Color accent;   // selections
};
// Gives `widget` and what opens from it these colours.
void applyWindowColors(QWidget& widget, const WindowColors& colors);

class Window : public QWidget {
public:
    Window(const Size& contentSize, const WindowColors& colors);

    // Fills the window; controls go inside it. Coordinates as everywhere in the layer: y down.
    View* contentView() const { return content_; }

    // On the screen under the pointer (else the primary one), centred in its free area.
    void center();
    // Shown where the user sees all of it, raised above the app's panels and given the keyboard,
    // the application activated with it (`presentWindow`).
    void makeKeyAndOrderFront();
    void orderOut() { hide(); }

    // Return and keypad Enter press this button, whichever control has the keyboard.
    void setDefaultButton(QPushButton* button) { defaultButton_ = button; }

    // After the user closed the window (it is hidden, not destroyed).
    std::function<void()> onClose;

    // A window the user may resize, from `minimum` on, and maximise. The content view takes the
    // new size and `onResize` runs with it.
    void setResizable(const Size& minimum);
    std::function<void(const Size&)> onResize;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    View* content_;
    QPointer<QPushButton> defaultButton_;
};

}  // namespace platform
