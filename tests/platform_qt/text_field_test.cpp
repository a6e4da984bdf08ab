// Text fields over hand-drawn views, the keys a view receives, its redraw mark, and text
// centred in a rectangle.

#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>
#include <string>
#include <vector>

#include "platform/ui/panel.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Color;
using platform::Rect;

// Records the keys that reach it; takes only Escape, as a panel's view does.
class KeyProbe : public platform::View {
public:
    explicit KeyProbe(const Rect& frame) : platform::View(frame) {}
    std::vector<int> keys;

protected:
    bool keyDown(const platform::KeyEvent& event) override {
        // Recorded before the answer is given, so keys the view refuses are listed too.
        keys.push_back(event.key);
        // False for the other keys lets them travel on to the view around this one.
        return event.key == Qt::Key_Escape;
    }
};

// Sends the press straight to the widget and returns once it has been handled, so the caller can
// check results at once without focus or an event loop. Letters need their text as well as their
// key code, because a line edit inserts the event's text.
void key(QWidget& to, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&to, &press);
}

TEST(TextField, ReturnAndEnterReportTheFieldAndEscapeGoesToTheViewUnderIt) {
    KeyProbe view({0, 0, 300, 100});
    auto* field = new platform::TextField(&view);
    int returns = 0, edits = 0;
    field->onReturn = [&] { ++returns; };
    field->onEdit = [&] { ++edits; };
    key(*field, Qt::Key_A, "a");
    key(*field, Qt::Key_Return);
    key(*field, Qt::Key_Enter);  // the keypad's
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(returns, 2);
    // Only the letter counts as an edit; the two return keys leave the text and this counter
    // alone.
    EXPECT_EQ(edits, 1);
    key(*field, Qt::Key_Escape);
    // Comparing the whole list also proves that the letter and both return keys stopped at the
    // field.
    EXPECT_EQ(view.keys, std::vector<int>{Qt::Key_Escape});
    EXPECT_EQ(field->text(), "a");
    // Set by the program, the text is no edit.
    field->setText("olá");
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(field->text(), "olá");
}

TEST(TextField, TheClearButtonCountsAsAnEditAndASecureFieldShowsNoText) {
    platform::View view({0, 0, 300, 100});
    auto* field = new platform::TextField(&view);
    field->setClearButton(true);
    int edits = 0;
    field->onEdit = [&] { ++edits; };
    // Gives the button something to clear. Text set by the program is no edit, so the single edit
    // counted below comes from the click alone.
    field->setText("busca");
    // The clear button is a child that the line edit makes for itself, so it is found by its type.
    // The ASSERT below guards front(), which is undefined on an empty list.
    auto buttons = field->findChildren<QToolButton*>();
    ASSERT_FALSE(buttons.empty());
    buttons.front()->click();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(edits, 1);

    field->setSecure(true);
    field->setText("segredo");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // A password field's displayText holds the mask characters, while text() would still give the
    // real content.
    EXPECT_NE(field->displayText().toStdString(), "segredo");
}

TEST(TextField, IsDrawnByTheViewBehindItWithTheKitsColours) {
    platform::View view({0, 0, 300, 40});
    auto* field = new platform::TextField(&view);
    field->setFrame({10, 10, 200, 20});
    field->setPlaceholder("E-mail", Color(0.5, 0.6, 0.8));
    // The outer parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(field->frame(), (Rect{10, 10, 200, 20}));
    EXPECT_FALSE(field->hasFrame());
    EXPECT_EQ(field->palette().color(QPalette::Base).alpha(), 0);
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), Color(0.5, 0.6, 0.8).qt());
    // Empty, nothing but the placeholder's ink: the view under it shows through.
    QImage image(300, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before an alpha of 0 can mean
    // that nothing was painted.
    image.fill(Qt::transparent);
    // With DrawChildren alone the window background is left out, so only what the view and the
    // field paint themselves can reach the image.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The point lies inside the field's frame, which spans 10 to 210 across and 10 to 30 down, but
    // well to the right of the short placeholder.
    EXPECT_EQ(image.pixelColor(150, 15).alpha(), 0);
}

TEST(TextField, TheFirstResponderStaysWhileItsWindowIsInactive) {
    platform::Panel window({0, 0, 300, 100}, true);
    auto* view = new platform::View({0, 0, 300, 100});
    window.setContentView(view);
    auto* first = new platform::TextField(view);
    auto* second = new platform::TextField(view);
    // The test never shows or activates the window, so the responder has to be known without real
    // keyboard focus.
    second->becomeFirstResponder();
    EXPECT_TRUE(second->isFirstResponder());
    EXPECT_FALSE(first->isFirstResponder());
    first->becomeFirstResponder();
    EXPECT_TRUE(first->isFirstResponder());
    // Making one field the first responder must also end the other's turn; a window has one at a
    // time.
    EXPECT_FALSE(second->isFirstResponder());
}

TEST(Panel, OffscreenTheAlphaFadesAsAValueAndTheCardNeedsNoShape) {
    // Offscreen counts as compositing: fades keep their states there, and a rounded card draws
    // its own clear corners.
    EXPECT_TRUE(platform::Panel::compositing());
    platform::Panel window({0, 0, 100, 100}, true);
    window.setCornerRadius(20);
    EXPECT_TRUE(window.mask().isEmpty());
    bool done = false;
    window.setAlphaValue(0);
    window.animateAlpha(1, 0.05, [&] { done = true; });
    // No event loop runs after the animation is started, so this fails if the completion is called
    // at once or the alpha jumps straight to its target.
    EXPECT_FALSE(done);
    EXPECT_LT(window.alphaValue(), 1);
}

TEST(View, KeysAViewDoesNotTakeGoOnToTheViewAroundIt) {
    KeyProbe outer({0, 0, 200, 100});
    auto* inner = new KeyProbe({0, 0, 100, 50});
    outer.addSubview(inner);
    key(*inner, Qt::Key_A, "a");
    key(*inner, Qt::Key_Escape);
    // The inner view sees both keys, as it records before answering. It refuses the letter and
    // takes Escape, so the outer view gets the letter alone.
    EXPECT_EQ(inner->keys, (std::vector<int>{Qt::Key_A, Qt::Key_Escape}));
    EXPECT_EQ(outer.keys, std::vector<int>{Qt::Key_A});
}

TEST(View, TheRedrawMarkStaysUntilTheViewDraws) {
    platform::View view({0, 0, 20, 20});
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    // The first render clears any mark a new view starts with, so the mark seen later can only
    // come from setNeedsDisplay.
    view.render(&image);
    EXPECT_FALSE(view.needsDisplay());
    view.setNeedsDisplay();
    EXPECT_TRUE(view.needsDisplay());
    view.render(&image);
    EXPECT_FALSE(view.needsDisplay());
}

TEST(Text, CentredInARectangleEachLineSitsInTheMiddle) {
    const Rect box{0, 0, 200, 60};
    platform::AttributedText text("Sem conexão com o servidor de teste agora mesmo", platform::Font::system(12),
                                  Color::white());
    testing_ui::Canvas left(200, 60), centred(200, 60);
    left.draw([&] { text.drawIn(box); });
    centred.draw([&] { text.drawIn(box, platform::TextAlignment::center); });
    QRectF leftInk = left.ink(), centredInk = centred.ink();
    ASSERT_FALSE(centredInk.isEmpty());
    // The default alignment serves as the contrast: its ink starts at the left edge, so the
    // centring below comes from the argument.
    EXPECT_LT(leftInk.left(), 2);
    EXPECT_GT(centredInk.height(), 20) << "wrapped onto two lines";
    // Ink running from 20 to 180, say, would leave 20 on the left and 200 - 180 = 20 on the right.
    EXPECT_NEAR(centredInk.left(), 200 - centredInk.right(), 3) << "as much room on both sides";
}

}  // namespace
