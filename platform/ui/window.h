#pragma once
// A decorated window of the desktop, as the Mac's small utility windows are: a title bar with
// only a close button and an empty title, a fixed content size, kept above other windows, a
// dark palette for the controls inside it, and a content view that paints one background
// colour. Closing it only hides it: the object and its controls stay for the next show.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class View;

// The colours of the window and of the native controls inside it (pop-up buttons, push buttons,
// the dialogs opened over it).
struct WindowColors {
    Color background;  // the window and its content view
    Color surface;     // buttons, lists, fields
    Color text;
    Color dimText;  // disabled controls and placeholders
    Color accent;   // selections
};

class Window : public QWidget {
public:
    Window(const Size& contentSize, const WindowColors& colors);

    // Fills the window; controls go inside it. Coordinates as everywhere in the layer: y down.
    View* contentView() const { return content_; }

    // On the screen under the pointer (else the primary one), centred in its free area.
    void center();
    // Shown, raised and given the keyboard, the application activated with it.
    void makeKeyAndOrderFront();
    void orderOut() { hide(); }

    // Return and keypad Enter press this button, whichever control has the keyboard.
    void setDefaultButton(QPushButton* button) { defaultButton_ = button; }

    // After the user closed the window (it is hidden, not destroyed).
    std::function<void()> onClose;

    // A window the user may resize, from `minimum` on, and maximise; it is no longer kept above
    // other windows. The content view takes the new size and `onResize` runs with it.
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
