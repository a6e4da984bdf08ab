// The assistant's drawer: bubble texts, where its parts lie, the text field's life, sending and
// asking, the suggestions, "Limpar", the typing indicator and scrolling; "Limpar" while an answer
// streams from the stand-in server.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdlib>
#include <numbers>

#include "main/account/prefs.h"
#include "main/panel/panel_view.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "tests/main/panel/panel_drawer_host.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/server/devserver.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using Drawer = PanelView::Drawer;

// The dots' cyan, told apart from text antialiased over the glass.
bool dotCyan(const QColor& c) {
    // White and grey text has red close to green and fails the first test. The second asks for a
    // bright blue, so a dot counts only near the bright part of its pulse.
    return c.green() > c.red() + 60 && c.blue() > 180;
}

class ChatTest : public paneltest::DrawerTest {
protected:
    // The drawer is fully open after two seconds, and the frame is 524 points tall, 6 more than
    // the bottom of the chat card at 518.
    void SetUp() override {
        DrawerTest::SetUp();
        view.setFrame({0, 0, 384, 524});
        view.shownDrawer = Drawer::chat();
        openedAgo(2);
    }
    Assistant& assistant() { return *host->assistant; }
    // Writes the messages straight into the assistant, the user's at even indices, so no request
    // is made and nothing is pending.
    void conversation(size_t count) {
        assistant().msgs.clear();
        for (size_t i = 0; i < count; ++i)
            assistant().msgs.push_back({i % 2 == 0, "Mensagem " + std::to_string(i) + " com **destaque**", i + 1});
    }
    // The registered target whose rectangle is `rect`.
    std::function<void()> target(const Rect& rect) {
        // Rectangles must match exactly, so callers pass one taken from chatLayout. The action is
        // returned as a copy and stays callable even if running it or drawing again replaces the
        // list.
        for (const auto& [r, action] : view.drawerRects)
            if (r == rect) return action;
        // An empty function tells the caller that nothing is registered there.
        return {};
    }
};

TEST(ChatText, MarkersPairUpIntoSemiboldAndCarriageReturnsGo) {
    struct Run {
        std::string text;
        bool bold;
        bool cyan;
    };
    struct Case {
        std::string text;
        bool user;
        std::vector<Run> runs;
    };
    // Text between markers is semibold for both sides, but cyan only in the assistant's messages.
    // A marker without a partner holds to the end of the text, and carriage returns are dropped
    // while line feeds stay.
    const Case cases[] = {
        {"Feche o **Navegador** agora",
         false,
         {{"Feche o ", false, false}, {"Navegador", true, true}, {" agora", false, false}}},
        {"Feche o **Navegador** agora",
         true,
         {{"Feche o ", false, false}, {"Navegador", true, false}, {" agora", false, false}}},
        {"antes **depois sem par", false, {{"antes ", false, false}, {"depois sem par", true, true}}},
        {"linha\r\noutra\r", false, {{"linha\noutra", false, false}}},
        {"**a** e **b**", false, {{"a", true, true}, {" e ", false, false}, {"b", true, true}}},
    };
    for (const auto& c : cases) {
        auto runs = PanelView::chatAttributed(c.text, c.user).runs();
        // A fatal check, because the loop below indexes the expected runs by the actual count.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.runs[i].text) << c.text;
            EXPECT_EQ(runs[i].font.weight() == platform::Weight::semibold, c.runs[i].bold) << c.text << " " << i;
            EXPECT_EQ(runs[i].font.pointSize(), 11.5);
            platform::Color plain = c.user ? Color::hex(0xFFFFFF) : Color::hvText;
            EXPECT_EQ(runs[i].color, c.runs[i].cyan ? platform::Color(Color::hvCyan) : plain) << c.text << " " << i;
        }
    }
}

TEST_F(ChatTest, PartsLieWhereTheDrawerPutsThem) {
    // The parts follow from one another: the message area ends at 466, the box starts 8 points
    // lower at 474, and the field ends at 322, 8 points before the send button.
    auto l = view.chatLayout(18);
    EXPECT_EQ(l.card, (Rect{14, 212, 356, 306}));
    EXPECT_EQ(l.area, (Rect{24, 256, 336, 210}));
    EXPECT_EQ(l.box, (Rect{24, 474, 336, 34}));
    EXPECT_EQ(l.send, (Rect{330, 479, 24, 24}));
    EXPECT_EQ(l.clear, (Rect{304, 222, 54, 20}));
    EXPECT_EQ(view.chatFieldFrame(18), (Rect{26, 478, 296, 24}));
    // The field's place must not depend on the application being there.
    view.app.reset();
    EXPECT_EQ(view.chatFieldFrame(18), (Rect{26, 478, 296, 24}));
}

TEST_F(ChatTest, TheFieldComesOnceTheDrawerIsNearlyOpenAndHidesWhenItIsNot) {
    // The limit itself is still too early: the field is made only above 0.85.
    view.drawerT = 0.85;
    view.syncChatField();
    EXPECT_EQ(view.chatField, nullptr);
    view.drawerT = 0.86;
    view.syncChatField();
    ASSERT_NE(view.chatField, nullptr);
    // Kept to prove that hiding and showing reuse this same widget, and with it whatever the user
    // has typed.
    QLineEdit* field = view.chatField;
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->geometry(), QRect(26, 478, 296, 24));
    EXPECT_EQ(field->placeholderText().toStdString(), "Pergunte qualquer coisa sobre o computador ou a cópia…");

    struct Case {
        const char* what;
        Drawer shown;
        bool compact;
        double drawerT;
        bool visible;
    };
    // The rows run in order on one view, so a visible row also shows that the field comes back
    // after the hidden ones before it.
    const Case cases[] = {
        {"compact", Drawer::chat(), true, 1, false},         {"open again", Drawer::chat(), false, 1, true},
        {"another drawer", Drawer::cafe(), false, 1, false}, {"closing", Drawer::chat(), false, 0.5, false},
        {"open", Drawer::chat(), false, 0.9, true},
    };
    for (const auto& c : cases) {
        view.shownDrawer = c.shown;
        view.compact = c.compact;
        view.drawerT = c.drawerT;
        view.syncChatField();
        EXPECT_EQ(view.chatField, field) << c.what;  // one field for the view's life
        EXPECT_EQ(!field->isHidden(), c.visible) << c.what;
    }
}

TEST_F(ChatTest, SendingTrimsAndSendsNothingBlankOrWhileAnAnswerIsAwaited) {
    view.syncChatField();
    ASSERT_NE(view.chatField, nullptr);
    view.chatField->setText("   \t ");
    view.sendChat();
    EXPECT_TRUE(assistant().msgs.empty());

    // While an answer is awaited the text must stay in the field untouched, spaces included, so
    // the user can send it later.
    assistant().thinking = true;
    view.chatField->setText("  Por que está lento?  ");
    view.sendChat();
    EXPECT_TRUE(assistant().msgs.empty());
    EXPECT_EQ(view.chatField->text().toStdString(), "  Por que está lento?  ");

    assistant().thinking = false;
    view.chatScroll = 40;
    // Raised on the field itself and not by calling sendChat, which also proves that Return is
    // connected to sending.
    emit view.chatField->returnPressed();
    ASSERT_FALSE(assistant().msgs.empty());
    EXPECT_TRUE(assistant().msgs[0].user);
    EXPECT_EQ(assistant().msgs[0].text, "Por que está lento?");
    EXPECT_TRUE(view.chatField->text().isEmpty());
    // Sending goes back to the newest message, whatever the scroll was.
    EXPECT_EQ(view.chatScroll, 0);
    // The answer comes through the update, which redraws.
    ASSERT_TRUE(testsupport::waitUntil([&] { return assistant().pending() == 0; }));
    EXPECT_EQ(assistant().msgs.size(), 2u);
    EXPECT_FALSE(assistant().thinking);
}

TEST_F(ChatTest, SuggestionsFollowTheJob) {
    EXPECT_EQ(view.chatSuggestions().front(), "Por que o computador está lento?");
    model.look = Look::doneIssues;
    EXPECT_EQ(view.chatSuggestions(),
              (std::vector<std::string>{"O que são essas pendências?", "Posso deixar o MIRAL somente online?",
                                        "Por que o computador está lento?"}));
    // The suggestions must also work without a model.
    view.model = nullptr;
    EXPECT_EQ(view.chatSuggestions().back(), "Quanto falta para a cópia terminar?");

    // They slide in one after another and take clicks once mostly in.
    openedAgo(0.07 * 2 + 0.2);
    view.model = &model;
    render(Drawer::chat(), "chat-suggestions");
    size_t chips = 0;
    // Chips are told from the other targets by their height of 26: "Limpar" is 20 high and the
    // send button 24.
    for (const auto& [rect, action] : view.drawerRects) chips += rect.height == 26;
    EXPECT_EQ(chips, 1u);
}

TEST_F(ChatTest, AChipAfterLimparWhileAnAnswerIsAwaitedAsksAtOnce) {
    conversation(2);
    assistant().thinking = true;
    render(Drawer::chat(), "chat-thinking");
    auto clear = target(view.chatLayout(18).clear);
    ASSERT_TRUE(clear);
    clear();
    EXPECT_TRUE(assistant().msgs.empty());
    // Emptying the conversation leaves this flag as it was, since the test set it by hand and no
    // request is behind it.
    EXPECT_TRUE(assistant().thinking);

    render(Drawer::chat());
    EXPECT_FALSE(target(view.chatLayout(18).clear));  // no "Limpar" for an empty conversation
    // Only the top edge is compared, 256 + 26 = 282, because a chip's width depends on its text.
    Rect first{24, 256 + 26, 0, 26};
    std::function<void()> chip;
    for (const auto& [rect, action] : view.drawerRects)
        if (rect.minY() == first.minY()) chip = action;
    ASSERT_TRUE(chip);
    // The flag is still true, the state in which sendChat sends nothing, yet the question of a
    // chip must go through after "Limpar".
    chip();
    ASSERT_FALSE(assistant().msgs.empty());
    EXPECT_EQ(assistant().msgs[0].text, "Por que o computador está lento?");
}

TEST_F(ChatTest, TheTypingDotsAreTheLowestItemWhileAnAnswerIsAwaited) {
    conversation(2);
    // The dots sit in a 28-point bubble at the bottom of the message area: 466 - 28 = 438, then 8
    // points in, so their strip runs from 446 to 454.
    Rect dots{24 + 10, 466 - 28 + 8, 30, 8};
    assistant().thinking = true;
    view.phase = std::numbers::pi / 12;  // the first dot at its brightest
    Canvas waiting = render(Drawer::chat());
    EXPECT_TRUE(paneltest::anyIn(waiting, dots, dotCyan));
    assistant().thinking = false;
    Canvas answered = render(Drawer::chat(), "chat-msgs");
    EXPECT_FALSE(paneltest::anyIn(answered, dots, dotCyan));
}

TEST_F(ChatTest, TheWheelScrollsBackToTheFirstMessageAndANewQuestionJumpsBack) {
    // Twenty messages are far taller than the 210-point area, so there is something to scroll.
    conversation(20);
    render(Drawer::chat());
    platform::ScrollEvent wheel;
    wheel.deltaY = -50;
    view.scrollWheel(wheel);
    EXPECT_EQ(view.chatScroll, 0);  // never below the newest message
    wheel.deltaY = 100000;
    view.scrollWheel(wheel);
    render(Drawer::chat(), "chat-top");
    // Read after a draw. The huge wheel step must have been held to the height of the
    // conversation, and repeating it below must not change the value.
    double top = view.chatScroll;
    EXPECT_GT(top, 200);
    EXPECT_LT(top, 100000);
    view.scrollWheel(wheel);
    render(Drawer::chat());
    EXPECT_EQ(view.chatScroll, top);  // the first message stays at the top

    view.ask("Mais uma?");
    EXPECT_EQ(view.chatScroll, 0);

    // Another drawer lets the wheel go by.
    view.shownDrawer = Drawer::cafe();
    // The wheel event still carries its huge step, so any reaction to it would show as a scroll
    // other than 0.
    view.chatScroll = 0;
    view.scrollWheel(wheel);
    EXPECT_EQ(view.chatScroll, 0);
}

// Signed in at a stand-in server of the test's own whose assistant streams its answer four bytes
// at a time, 40 ms apart: "Limpar" can be pressed while it is on its way.
class ChatStreamTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        // The skip leaves SetUp here, but TearDown still runs. The address is still empty then,
        // which is how TearDown knows there are no tokens to delete.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        ASSERT_GT(server.start(0), 0);
        Prefs::d().set("server", server.base());
        // A new address for each test keeps its stored tokens apart from those of other runs.
        email = "chat." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            // The server answers on its own while the test runs, so the account is added under its
            // mutex. The block releases it before the login below sends a request to that same
            // server.
            std::lock_guard lock(server.mutex());
            auto& seeded = server.addAccount(email, "senha", "Ana");
            seeded.extra["ai"] = true;
            seeded.extra["assistant"] = {{"chunk", 4}, {"gapMs", 40}};
        }
        // A result that tests false means the login worked; otherwise it holds the error.
        ASSERT_FALSE(host->account->login(email, "senha", ""));
        ASSERT_TRUE(host->account->me.ai);
        view.syncChatField();
        ASSERT_NE(view.chatField, nullptr);
    }
    // The preference outlives the fixture and is removed, or later tests would still point at a
    // server that is gone.
    void TearDown() override {
        ChatTest::TearDown();
        if (!email.empty()) platform::deleteAccountTokens(email);
        Prefs::d().remove("server");
    }
    // Typed into the field and sent with Return, as the user does.
    void type(const std::string& question) {
        view.chatField->setText(QString::fromStdString(question));
        emit view.chatField->returnPressed();
    }
    void pressLimpar() {
        // Targets are registered by drawing, so the chat is drawn first and then clicked at the
        // button's centre, the way a user's click arrives. A failed assertion here leaves only
        // this helper, not the test that called it.
        render(Drawer::chat());
        Rect clear = view.chatLayout(18).clear;
        ASSERT_TRUE(target(clear)) << "no \"Limpar\" on the drawn chat";
        click({clear.midX(), clear.midY()});
    }
    void askFirstSuggestion() {
        render(Drawer::chat());
        Rect area = view.chatLayout(18).area;
        // The first suggestion is the target whose top is 26 points below the top of the message
        // area. Reaching the end of the loop means none was drawn.
        for (const auto& [rect, action] : view.drawerRects)
            if (rect.minY() == area.minY() + 26) return click({rect.midX(), rect.midY()});
        ADD_FAILURE() << "no suggestion to click";
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& msg : host->assistant->msgs) all.push_back(msg.text);
        return all;
    }

    devserver::DevServer server;
    std::string email;
};

TEST_F(ChatStreamTest, LimparWhileAnAnswerStreamsEmptiesTheChatForGood) {
    struct Case {
        const char* what;
        bool afterFirstText;  // else while the typing dots still show
        bool askAgain;        // a suggestion clicked after "Limpar", while the first answer is on its way
        std::vector<std::string> conversation;
    };
    // The question of the clicked suggestion and its complete answer, with nothing left of the
    // first exchange.
    const std::vector<std::string> second = {"Por que o computador está lento?",
                                             "Você perguntou: Por que o computador está lento?\nMac de teste"};
    const Case cases[] = {
        {"mid-answer", true, false, {}},
        {"before the first text", false, false, {}},
        {"mid-answer, then a suggestion", true, true, second},
        {"before the first text, then a suggestion", false, true, second},
    };
    for (const auto& c : cases) {
        // Rows that ask again end with two messages, which would break the count awaited below.
        host->assistant->msgs.clear();
        // The answer repeats the question. Its 77 bytes alone take more than 19 pieces of four,
        // over 0.7 s at 40 ms apart, which leaves time to press "Limpar" in between.
        type("primeira pergunta, com uma resposta longa o bastante para ser cortada no meio");
        if (c.afterFirstText) {
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return host->assistant->msgs.size() == 2 && !host->assistant->msgs[1].text.empty();
            })) << c.what;
        }
        // Checks the premise of the row: if the answer were already complete, "Limpar" would
        // interrupt nothing and the rest would prove little.
        ASSERT_GT(host->assistant->pending(), 0u) << c.what << ": the answer is still on its way";
        // The flag falls with the first text of the answer, not with its end.
        EXPECT_EQ(host->assistant->thinking, !c.afterFirstText) << c.what;
        pressLimpar();
        EXPECT_TRUE(host->assistant->msgs.empty()) << c.what;
        if (c.askAgain) askFirstSuggestion();
        // Waits for the abandoned answer as well as the new one, so that late pieces have had
        // their chance to appear before the conversation is compared.
        ASSERT_TRUE(testsupport::waitUntil([&] { return host->assistant->pending() == 0; })) << c.what;

        EXPECT_EQ(texts(), c.conversation) << c.what;
        EXPECT_FALSE(host->assistant->thinking) << c.what;
        Canvas after = render(Drawer::chat());
        EXPECT_FALSE(paneltest::anyIn(after, {24 + 10, 466 - 28 + 8, 30, 8}, dotCyan)) << c.what << ": the dots go";
        // "Limpar" is offered only when there are messages to remove.
        EXPECT_EQ(bool(target(view.chatLayout(18).clear)), !c.conversation.empty()) << c.what;
    }
}

}  // namespace
