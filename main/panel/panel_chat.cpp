// The assistant's drawer: the conversation as bubbles with a typing indicator, suggestions while
// it is empty, and an input box over which a real single-line text field lies.

#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <cmath>

#include "main/design/kept_drawing.h"
#include "main/monitor/assistant.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Weight;

namespace {

// The height depends on whether keep-awake is on. Without a host, 320 stands in so that the layout
// still has usable sizes.
double chatHeight(const std::shared_ptr<PanelHost>& host) {
    return host ? panel_frame::drawerHeight(PanelDrawer::chat(), host->caffeineOn()) : 320;
}

}  // namespace

// Drawing and click targets both take their rectangles from here, so they cannot drift apart. With
// D = 320 the card is 306 high: the messages take 44 to 254 from its top and the box 262 to 296,
// which leaves 8 between them and 10 below.
PanelView::ChatLayout PanelView::chatLayout(double pad) const {
    double W = bounds().width, H = panel_frame::fullSize.height;
    double D = chatHeight(app.lock());
    ChatLayout l;
    l.card = {pad - 4, H + 8, W - 2 * (pad - 4), D - 14};
    l.area = {l.card.minX() + 10, l.card.minY() + 44, l.card.width - 20, l.card.height - 96};
    l.box = {l.card.minX() + 10, l.card.maxY() - 44, l.card.width - 20, 34};
    l.send = {l.box.maxX() - 30, l.box.minY() + 5, 24, 24};
    l.clear = {l.card.maxX() - 66, l.card.minY() + 10, 54, 20};
    return l;
}

// Repeats the box's position from chatLayout in its own numbers, so a change to one needs the
// other. With pad 18 the field starts at x = 26, 2 inside the box, and ends at W - 62, 8 short of
// the send button at W - 54.
Rect PanelView::chatFieldFrame(double pad) const {
    double W = bounds().width, H = panel_frame::fullSize.height;
    return {pad + 8, H + chatHeight(app.lock()) - 46, W - 2 * pad - 52, 24};
}

// Reads "**" as a switch between regular and bold and drops the marks: "a **b** c" becomes a
// regular "a ", a bold "b" and a regular " c". A mark that is never closed leaves the rest bold.
// Bold is also cyan in the assistant's messages, while the user's stay white.
platform::AttributedText PanelView::chatAttributed(const std::string& text, bool user) {
    std::string clean;
    clean.reserve(text.size());
    // Carriage returns go, so that Windows line ends count as a single break.
    for (char c : text)
        if (c != '\r') clean += c;
    platform::Color base = user ? Color::hex(0xFFFFFF) : Color::hvText;
    platform::AttributedText result;
    size_t start = 0;
    bool bold = false;
    while (true) {
        size_t marker = clean.find("**", start);
        std::string stretch = clean.substr(start, marker == std::string::npos ? std::string::npos : marker - start);
        // Empty stretches arise when the text starts or ends with a mark, or when two marks meet.
        if (!stretch.empty())
            result.append(platform::AttributedText(stretch,
                                                   Font::system(11.5, bold ? Weight::semibold : Weight::regular),
                                                   bold && !user ? platform::Color(Color::hvCyan) : base));
        if (marker == std::string::npos) break;
        start = marker + 2;
        bold = !bold;
    }
    return result;
}

// These strings are sent as the question itself when their chip is clicked, so the wording is more
// than a label.
std::vector<std::string> PanelView::chatSuggestions() const {
    if (model && model->look == Look::doneIssues)
        return {"O que são essas pendências?", "Posso deixar o MIRAL somente online?",
                "Por que o computador está lento?"};
    return {"Por que o computador está lento?", "O que posso limpar com segurança?",
            "Quanto falta para a cópia terminar?"};
}

// Brings the real text field in line with the drawer. It is created the first time it is wanted,
// then hidden, shown and moved, not rebuilt. It waits until the drawer is 0.85 open, because the
// widget does not slide or fade with the drawn card.
void PanelView::syncChatField() {
    bool want = shownDrawer == Drawer::chat() && drawerT > 0.85 && !compact;
    Rect frame = chatFieldFrame(18);
    // Widget geometry is in whole pixels. Rounding here lets the comparison at the end tell a real
    // move from a fraction.
    QRect wanted(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                 int(std::lround(frame.height)));
    if (want && !chatField) {
        // The view is the parent, so Qt deletes the field together with it.
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        // 10.5 points, not 12: set in the desktop's font, the placeholder naming "o computador"
        // is wider than the field, and the field cannot grow past the send button.
        field->setFont(Font::system(10.5).qt());
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Color::hvText.qt());
        palette.setColor(QPalette::PlaceholderText, Color::hvDim.qt());
        field->setPalette(palette);
        field->setAutoFillBackground(false);
        field->setStyleSheet("QLineEdit { background: transparent; border: none; }");
        field->setPlaceholderText("Pergunte qualquer coisa sobre o computador ou a cópia…");
        field->setGeometry(wanted);
        connect(field, &QLineEdit::returnPressed, this, [this] { sendChat(); });
        field->show();
        chatField = field;
        // The focus asked for 0.3 s after the drawer came precedes the field at this easing: the
        // first opening takes the keyboard here.
        focusChat();
        return;
    }
    if (!chatField) return;
    // Focus is taken when the field reappears, not on each call, so syncing does not pull the
    // keyboard back from elsewhere. Hiding leaves the text in place, and a half-written question
    // is still there at the next opening.
    if (chatField->isHidden()) {
        if (!want) return;
        chatField->show();
        focusChat();
    } else if (!want) {
        chatField->hide();
        return;
    }
    if (chatField->geometry() != wanted) chatField->setGeometry(wanted);
}

// The window is activated first, since a focused field in an inactive window gets no keys.
void PanelView::focusChat() {
    if (!chatField || chatField->isHidden()) return;
    if (QWidget* win = window()) win->activateWindow();
    chatField->setFocus(Qt::OtherFocusReason);
}

void PanelView::sendChat() {
    auto host = app.lock();
    if (!chatField || !host) return;
    std::string question = chatField->text().trimmed().toStdString();
    Assistant* assistant = host->chatAssistant();
    // These checks precede the clearing of the field, so a question typed while the assistant is
    // still thinking stays there to be sent later.
    if (question.empty() || !assistant || assistant->thinking) return;
    chatField->clear();
    ask(question);
}

// Shared by the text field and the suggestion chips. The scroll goes back to 0, the newest
// message, both when asking and when the callback runs. The callback holds a QPointer because the
// view may be gone by then.
void PanelView::ask(const std::string& question) {
    auto host = app.lock();
    Assistant* assistant = host ? host->chatAssistant() : nullptr;
    if (!assistant) return;
    chatScroll = 0;
    assistant->ask(question, host->chatContext(), [view = QPointer<PanelView>(this)] {
        if (!view) return;
        view->chatScroll = 0;
        view->setNeedsDisplay();
    });
}

// The scroll is the distance from the newest message, so it stops at 0 here. Its upper limit
// depends on the height of the messages and is applied in drawChat. With another drawer open the
// event goes to the base class.
bool PanelView::scrollWheel(const platform::ScrollEvent& event) {
    if (shownDrawer != Drawer::chat()) return platform::View::scrollWheel(event);
    chatScroll = std::max(chatScroll + event.deltaY, 0.0);
    setNeedsDisplay();
    return true;
}

namespace {

// One message's bubble where the conversation puts it, newest at the bottom.
struct Bubble {
    // Points into the assistant's own messages, so a bubble must not be kept beyond the drawing
    // pass that made it.
    const Assistant::Msg* msg;
    platform::AttributedText text;
    Rect rect;
};

}  // namespace

// Works in a fixed order: lay out the chips or bubbles, make the key, draw the kept card, draw the
// typing dots over it, then register the click targets. The targets are added in each pass, since
// drawDrawer has emptied the list and the kept card may not be redrawn.
void PanelView::drawChat(double pad) {
    auto host = app.lock();
    if (!host) return;
    Assistant* assistant = host->chatAssistant();
    ChatLayout l = chatLayout(pad);
    double age = drawerAge();
    // The product of two fades, one for the drawer's opening and one for the first 0.35 s of its
    // age, so the card is fully visible only when both have finished.
    double a = ease(std::clamp(drawerT, 0.0, 1.0)) * ease(std::clamp(age / 0.35, 0.0, 1.0));
    // A missing assistant counts as an empty conversation, which is why the later uses of its
    // messages need no null check of their own.
    bool empty = !assistant || assistant->msgs.empty();
    bool thinking = !empty && assistant->thinking;

    // What the card shows, worked out first: its key is made of these values, and the card is
    // drawn again only when one of them changes. The typing dots pulse on every frame and lie
    // apart from everything else, so they are drawn over the kept card.
    struct Chip {
        std::string question;
        double a;
        Rect rect;
    };
    std::vector<Chip> chips;
    std::vector<Bubble> bubbles;
    double bottom = l.area.maxY() + chatScroll;  // of the newest item
    if (empty) {
        std::vector<std::string> questions = chatSuggestions();
        for (size_t i = 0; i < questions.size(); ++i) {
            double ai = stagger(int(i) + 1, 0.07, 0.35);
            double width =
                txt(questions[i], Font::system(11, Weight::medium), Color::hvText.withAlpha(ai)).size().width;
            // Each chip slides in 10 from the right as ai reaches 1. Rows are 32 apart and chips
            // 26 high, so the third starts at 26 + 64 = 90 below the area's top. Long questions
            // are capped at the area's width.
            chips.push_back({questions[i],
                             ai,
                             {l.area.minX() + 10 * (1 - ai), l.area.minY() + 26 + 32 * double(i),
                              std::min(width + 28, l.area.width), 26}});
        }
    } else {
        // Leaves room for the typing bubble, whose top is at bottom - 28, so 6 remain between it
        // and the newest message.
        double y = bottom - (thinking ? 34 : 0);
        double maxWidth = l.area.width * 0.84;
        // Goes from newest to oldest, stacking upwards. Both loops over the bubbles rely on this
        // order when they stop at the first one above the area.
        for (auto it = assistant->msgs.rbegin(); it != assistant->msgs.rend(); ++it) {
            platform::AttributedText text = chatAttributed(it->text, it->user);
            double inner = maxWidth - 22;
            // Rounded up so that a fraction of a pixel cannot force a line break. In an area 350
            // wide a bubble is at most 294 and its text 272; a text 99.3 wide gets 100, and its
            // bubble 122.
            double width = std::min(std::ceil(text.size().width), inner);
            double w = std::min(width + 22, maxWidth);
            double h = std::ceil(text.heightFor(inner)) + 14;
            bubbles.push_back({&*it, std::move(text), {it->user ? l.area.maxX() - w : l.area.minX(), y - h, w, h}});
            y -= h + 8;
        }
        // Scrolled no further than the first message at the top.
        double content = l.area.maxY() + chatScroll - y;
        // `bottom` and y move together with the scroll, so the content's height does not depend on
        // it. Content of 500 in an area of 210 allows 290; content that fits allows 0.
        chatScroll = std::min(chatScroll, std::max(content - l.area.height, 0.0));
    }

    std::string key = "chat";
    // Whatever changes the card's look must be in the key, or the old picture stays. Hovering goes
    // in as yes or no instead of as the mouse position, so moving within one button does not
    // redraw the card. The scroll is contained in `bottom`.
    for (double value : {l.card.x, l.card.y, l.card.width, l.card.height, a, double(empty), double(thinking), bottom,
                         double(l.clear.contains(mouse)), double(l.send.contains(mouse)), double(chips.size())})
        keyAppend(key, value);
    for (const Chip& chip : chips) {
        for (double value : {chip.a, chip.rect.x, double(chip.rect.contains(mouse))}) keyAppend(key, value);
        keyAppend(key, chip.question);
    }
    // Positions are left out because they follow from the card, `bottom`, `thinking` and the
    // texts, which are in the key.
    for (const Bubble& bubble : bubbles) {
        if (bubble.rect.maxY() <= l.area.minY() - 4) break;  // wholly above the area, like all older ones
        keyAppend(key, double(bubble.msg->user));
        keyAppend(key, bubble.msg->text);
    }

    // The card's stroke reaches half its width past the card.
    drawKept(key, l.card.insetBy(-1, -1), [&] {
        card(l.card, Color::hvCyan, a);
        drawSymbol(symbol("sparkles", 11, Color::hvCyan.withAlpha(a)), {l.card.minX() + 20, l.card.minY() + 17});
        txt("Assistente HALVORA", Font::system(12, Weight::semibold), Color::hvText.withAlpha(a))
            .drawAt({l.card.minX() + 32, l.card.minY() + 9});
        txt("sabe o que está acontecendo no seu computador agora", Font::system(9.5), Color::hvDim.withAlpha(a))
            .drawAt({l.card.minX() + 32, l.card.minY() + 25});
        // Draws the face alone; the click comes from pillTarget further down, outside the kept
        // drawing.
        if (!empty) pillFace(l.clear, "Limpar", false, Color::hvBlue, a, {});

        Path box = Path::roundedRect(l.box, 17, 17);
        box.fill(Color::hvText.withAlpha(0.06 * a));
        box.stroke(Color::hvCyan.withAlpha(0.35 * a), 0.8);
        Path::oval(l.send).fill(Color::hvBlue.withAlpha((l.send.contains(mouse) ? 1 : 0.8) * a));
        drawSymbol(symbol("arrow.up", 10, Color::hex(0xFFFFFF, a), Weight::bold), {l.send.midX(), l.send.midY()});

        if (!empty) {
            // The clip keeps half-scrolled bubbles off the title and the input box.
            platform::GStateScope state;
            Path::rect(l.area).addClip();
            for (const Bubble& bubble : bubbles) {
                // The same test as for the key. A bubble drawn here but absent from the key could
                // change without the card being redrawn.
                if (bubble.rect.maxY() <= l.area.minY() - 4) break;
                Path shape = Path::roundedRect(bubble.rect, 12, 12);
                if (bubble.msg->user) {
                    platform::Gradient(Color::hvBlue.withAlpha(0.9), Color::hex(0x4E6FE8, 0.9)).draw(shape, 0);
                } else {
                    shape.fill(Color::hvText.withAlpha(0.07));
                    shape.stroke(Color::hvCyan.withAlpha(0.18), 0.8);
                }
                const Rect& r = bubble.rect;
                bubble.text.drawIn({r.minX() + 11, r.minY() + 7, r.width - 22, r.height});
            }
            // Leaves only this lambda, skipping the suggestions; the dots and targets still
            // follow.
            return;
        }
        txt("Experimente perguntar:", Font::system(10), Color::hvDim.withAlpha(a))
            .drawAt({l.area.minX() + 4, l.area.minY() + 6});
        for (const Chip& chip : chips) {
            auto label = txt(chip.question, Font::system(11, Weight::medium), Color::hvText.withAlpha(chip.a));
            bool hovered = chip.rect.contains(mouse);
            Path shape = Path::roundedRect(chip.rect, 13, 13);
            shape.fill(Color::hvCyan.withAlpha((hovered ? 0.18 : 0.07) * chip.a));
            shape.stroke(Color::hvCyan.withAlpha((hovered ? 0.7 : 0.3) * chip.a), 0.8);
            label.drawAt({chip.rect.minX() + 14, chip.rect.midY() - label.size().height / 2});
        }
    });

    if (thinking) {
        platform::GStateScope state;
        Path::rect(l.area).addClip();
        Rect bubble{l.area.minX(), bottom - 28, 56, 24};
        Path::roundedRect(bubble, 12, 12).fill(Color::hvText.withAlpha(0.07));
        for (int k = 0; k < 3; ++k) {
            // Opacity runs between 0.3 and 1, and each dot trails the one before by 0.8 of phase,
            // so the pulse travels from left to right.
            double alpha = std::max(std::sin(6 * phase - 0.8 * k), 0.0) * 0.7 + 0.3;
            Path::oval({bubble.minX() + 14 + 10 * k, bubble.midY() - 2.5, 5, 5}).fill(Color::hvCyan.withAlpha(alpha));
        }
    }

    if (!empty)
        pillTarget(l.clear, a, [view = QPointer<PanelView>(this)] {
            if (!view) return;
            // The host is looked up at the click, not captured, so the callback does not keep it
            // alive. With the messages gone, the next drawing shows the suggestions again.
            if (auto h = view->app.lock())
                if (Assistant* chat = h->chatAssistant()) chat->msgs.clear();
            view->setNeedsDisplay();
        });
    // The send circle lies inside the box, so a click on it falls in both rectangles; its target
    // is added to the list ahead of the box's.
    drawerRects.emplace_back(l.send, [view = QPointer<PanelView>(this)] {
        if (view) view->sendChat();
    });
    drawerRects.emplace_back(l.box, [view = QPointer<PanelView>(this)] {
        if (view) view->focusChat();
    });
    // The list is empty once there is a conversation. The question is copied because the chips are
    // local to this call.
    for (const Chip& chip : chips)
        if (chip.a > 0.8)
            drawerRects.emplace_back(chip.rect, [view = QPointer<PanelView>(this), question = chip.question] {
                if (view) view->ask(question);
            });
}
