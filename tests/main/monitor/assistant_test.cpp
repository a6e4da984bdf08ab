// The assistant against the stand-in server over real HTTP (signed in through the real keyring)
// and against a stand-in `claude` tool: a shell script in the test's own home folder that
// records its arguments, working folder and PATH and answers as each case asks.

#include "main/monitor/assistant.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "platform/fs/fs.h"
#include "platform/fs/temporary_folder.h"
#include "platform/fs/unicode_text.h"
#include "platform/secret/secret.h"
#include "tests/server/fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

const char* const signInText = "Entre na sua conta para usar o assistente.";
const char* const noAnswerText = "O assistente não respondeu.";
// What installTool()'s default script prints, without the spaces and line feed around it, so a
// match also shows the output was trimmed.
const char* const toolAnswer = "resposta local";

// A text shorter than the prefix compares as different, so it gives false without a length check.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A variable of the process environment for the life of a test.
class EnvironmentValue {
public:
    // A null value removes the variable. The old value is copied first, because setenv may
    // invalidate the pointer getenv returned.
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentValue() {
        // An empty saved_ means the variable did not exist, which differs from an empty value and
        // is restored as such. Nested objects for one name unwind in reverse order, so each brings
        // back what it found.
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // A copy would restore the variable a second time, at the wrong moment.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// What one question produced: each text the answer showed, when, and the conversation at the end.
struct Outcome {
    // Runs parallel to `at`: entry i of one belongs to entry i of the other, and ask() appends to
    // both together.
    std::vector<std::string> shown;
    std::vector<Clock::time_point> at;
    std::vector<Assistant::Msg> msgs;
    bool thinking = true;
};

// A home folder of the test's own with no tool in it, PATH without one, a stand-in server and an
// account service over a list file of its own. Test processes share the keyring, so every test
// signs in with an e-mail of its own.
class AssistantTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The skip leaves SetUp before the account and assistant exist, and TearDown still runs.
        // That is why TearDown must cope with empty pointers and an unset e-mail.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        Prefs::d().set("server", server->base());
        fs::create_directories(home / ".local/bin");
        fs::create_directories(records);
        account = std::make_shared<Account>((folder / "account.json").string());
        assistant = std::make_shared<Assistant>(*account);
        // Folders of the test's own stand in for the machine-wide places.
        assistant->toolFolders = {(folder / "usr-local-bin").string(), (folder / "opt-homebrew-bin").string()};
    }
    void TearDown() override {
        // The assistant was given a reference to the account, so it is released first.
        assistant.reset();
        waitUntil([] { return false; }, 50);  // lets the account's refreshes publish first
        // Only signIn() sets the e-mail. The keyring outlasts the process, and without this step
        // the tokens of every signed-in test would stay in it.
        if (email) platform::deleteAccountTokens(*email);
        Prefs::d().remove("server");
    }

    // Signs in with an account that may (or may not) use the assistant, and the assistant's
    // switches of the stand-in server.
    void signIn(bool ai = true, const json& switches = json::object()) {
        email = "assistente." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            // The lock covers only the seeding of the account. It must be released before login(),
            // whose request the server has to handle while this thread waits.
            std::lock_guard lock(server->mutex());
            auto& seeded = server->addAccount(*email, "senha", "Ana");
            seeded.extra["ai"] = ai;
            seeded.extra["assistant"] = switches;
        }
        // login() gives back an error or nothing, so false means success. A failed ASSERT returns
        // from this helper only, which is why callers check HasFatalFailure() before going on.
        ASSERT_FALSE(account->login(*email, "senha", ""));
        ASSERT_EQ(account->me.ai, ai);
    }

    // The stand-in tool at `place` (its folder made): records what it was given into `records`,
    // then runs `body`.
    fs::path installTool(const std::string& body = "printf '  resposta local \\n'",
                         std::optional<fs::path> place = std::nullopt) {
        fs::path tool = place.value_or(home / ".local/bin/claude");
        fs::create_directories(tool.parent_path());
        // The stream is a temporary and closes at the end of the statement. Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(tool) << "#!/bin/sh\n"
                            << "d='" << records.string() << "'\n"
                            << "printf '%s\\0' \"$@\" > \"$d/argv\"\n"
                            << "pwd > \"$d/cwd\"\n"
                            << "printf '%s' \"$PATH\" > \"$d/path\"\n"
                            << "echo \"$0\" >> \"$d/runs\"\n"
                            << body << "\n";
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }
    bool toolRan() const { return fs::exists(records / "runs"); }
    std::vector<std::string> toolArguments() const {
        // A tool that never ran gives an empty list, so a test's size check fails before it
        // indexes the arguments.
        std::string text = platform::readFile(records / "argv").value_or("");
        std::vector<std::string> arguments;
        size_t at = 0;
        // Every argument has its own terminator, so each zero byte closes one piece, even an empty
        // one: "-p\0\0" gives "-p" and "". Text after the last terminator would be ignored.
        for (size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
            arguments.push_back(text.substr(at, end - at));
        }
        return arguments;
    }

    // Asks and waits until the answer is complete; records each text the answer message showed.
    Outcome ask(const std::string& question,
                const std::string& context = "Mac de teste\nCafé (não dormir): desligado.") {
        // Shared with the callback, which may be kept longer than this call lasts.
        auto outcome = std::make_shared<Outcome>();
        // The question goes to this index and its answer to the next, so ask() also works on a
        // conversation that already has messages.
        size_t before = assistant->msgs.size();
        // The assistant holds the callback while it answers. A strong pointer inside it would make
        // the assistant keep itself alive.
        std::weak_ptr<Assistant> weak = assistant;
        assistant->ask(question, context, [weak, outcome, before] {
            auto self = weak.lock();
            // The callback can also run when the answer message is not there yet or the
            // conversation has been emptied, and indexing would then go past the end.
            if (!self || self->msgs.size() < before + 2) return;
            const auto& answer = self->msgs[before + 1];
            // Updates that leave the text unchanged are not recorded, so `shown` has one entry per
            // visible change and its times can be compared.
            if (outcome->shown.empty() || outcome->shown.back() != answer.text) {
                outcome->shown.push_back(answer.text);
                outcome->at.push_back(Clock::now());
            }
        });
        // An EXPECT, so that after a timeout the caller still gets an outcome to report on.
        EXPECT_TRUE(waitUntil([&] { return assistant->pending() == 0; }));
        outcome->msgs = assistant->msgs;
        outcome->thinking = assistant->thinking;
        return *outcome;
    }

    std::vector<json> bodies() const {
        // The server works on its own threads, so the list is copied out under its lock. It is not
        // an array until a first question has been recorded, which counts as no bodies.
        std::lock_guard lock(server->mutex());
        const json& list = server->groupState("assistant")["bodies"];
        return list.is_array() ? list.get<std::vector<json>>() : std::vector<json>{};
    }
    size_t assistantRequests() const {
        size_t count = 0;
        // The comparison adds 0 or 1. Requests answered by an injected fault count as well, so a
        // retry would show as 2.
        for (const auto& request : server->requests()) count += request.path == "/api/assistant";
        return count;
    }

    // Declared first because the paths and the HOME value below are made from it. Destruction goes
    // the other way, so the environment is restored before the folder is deleted.
    testsupport::TempFolder folder{"hlv-assistant"};
    fs::path home = folder / "home";
    fs::path records = folder / "records";
    EnvironmentValue homeValue{"HOME", home.c_str()};
    EnvironmentValue pathValue{"PATH", "/usr/bin:/bin"};
    std::shared_ptr<Account> account;
    std::shared_ptr<Assistant> assistant;
    std::optional<std::string> email;
};

// ---- The server path

struct ServerCase {
    const char* name;
    json switches;                          // the account's "assistant" switches
    std::optional<devserver::Fault> fault;  // on /api/assistant
    // Installed in most streaming rows too, so that a needless fallback would show up in toolRuns.
    bool tool = true;                       // the stand-in tool is installed
    std::optional<std::string> first;       // the first text shown; none: no text streamed at all
    std::string reply;                      // the answer's final text
    bool replyIsPart = false;               // the reply is a non-empty beginning of `reply` instead
    bool toolRuns = false;
};
// googletest finds this by its name and namespace and prints the row's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const ServerCase& row, std::ostream* out) {
    *out << row.name;
}

// The path limits the fault to the assistant, so signing in still works. The default of -1 leaves
// the answer uncut, while 0 cuts it before the first byte.
devserver::Fault fault(int status, const std::string& body = "", long long cutAfter = -1) {
    devserver::Fault made;
    made.path = "/api/assistant";
    made.status = status;
    made.body = body;
    made.cutAfter = cutAfter;
    return made;
}

// Forty bytes of it are ten chunks of four, sent over about 300 ms, so some text is visible before
// the cut. Byte 40 ends at "o dis", which splits no character.
const std::string longAnswer = "Seu Mac está bem: a cópia segue, o disco tem espaço e nada pesa no processador agora.";

// The rows pin down who answers. Refusals (400, 429) end the question without the tool. A server
// error, an empty answer or a cut before any text goes to the tool, and without one shows the
// server's message or a fixed text. Once text has been shown it stays, and the tool is not asked.
// Chunks are counted in bytes: with chunks of 2, the three bytes of "✓" arrive in two pieces, and
// nothing may show before the second.
const ServerCase serverCases[] = {
    {"ChunkedAnswer",
     {{"answer", "Resposta em partes: tudo certo com o seu Mac."}, {"chunk", 4}, {"gapMs", 30}},
     std::nullopt,
     true,
     "R",
     "Resposta em partes: tudo certo com o seu Mac."},
    {"ChunksSplitTwoByteCharacters",
     {{"answer", "ãã✓ e ã"}, {"chunk", 1}, {"gapMs", 20}},
     std::nullopt,
     true,
     "ã",
     "ãã✓ e ã"},
    {"ChunksSplitThreeByteCharacters",
     {{"answer", "✓ã✓✓ ok"}, {"chunk", 2}, {"gapMs", 40}},
     std::nullopt,
     true,
     "✓",
     "✓ã✓✓ ok"},
    {"TooManyQuestionsShowsTheServersMessage", json::object(),
     fault(429, R"({"message":"Você fez perguntas demais. Espere um minuto."})"), true, std::nullopt,
     "Você fez perguntas demais. Espere um minuto."},
    {"BadRequestWithoutBody", json::object(), fault(400), true, std::nullopt, noAnswerText},
    {"ServerErrorAsksTheTool", json::object(), fault(500, "<html><body>erro</body></html>"), true, std::nullopt,
     toolAnswer, false, true},
    {"ServerErrorWithMessageAndNoTool", json::object(), fault(500, R"({"message":"Assistente em manutenção."})"), false,
     std::nullopt, "Assistente em manutenção."},
    {"ServerErrorAsHTMLAndNoTool", json::object(), fault(500, "<html><body>erro</body></html>"), false, std::nullopt,
     noAnswerText},
    {"EmptyAnswerAsksTheTool", {{"answer", ""}}, std::nullopt, true, std::nullopt, toolAnswer, false, true},
    {"EmptyAnswerAndNoTool", {{"answer", ""}}, std::nullopt, false, std::nullopt, noAnswerText},
    {"InvalidByteKeepsWhatCameBefore",
     {{"answer", "abcdefghijklmnopqrstuvwxyz0123456789"}, {"chunk", 4}, {"gapMs", 30}, {"badUtf8", true}},
     std::nullopt,
     true,
     "a",
     "abcdefghijklmnopqr",
     true},
    {"CutAfterSomeTextKeepsThePart",
     {{"answer", longAnswer}, {"chunk", 4}, {"gapMs", 30}},
     fault(0, "", 40),
     true,
     "S",
     longAnswer.substr(0, 40),
     true},
    {"CutBeforeAnyTextAsksTheTool", json::object(), fault(0, "", 0), true, std::nullopt, toolAnswer, false, true},
    {"CutBeforeAnyTextAndNoTool", json::object(), fault(0, "", 0), false, std::nullopt, "Sem conexão com o servidor."},
};

class AssistantServer : public AssistantTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(AssistantServer, ShowsTheRepliesOfTheFailureTable) {
    const ServerCase& row = GetParam();
    signIn(true, row.switches);
    if (HasFatalFailure()) return;
    if (row.fault) server->addFault(*row.fault);
    if (row.tool) installTool();

    Outcome outcome = ask("Como está o Mac?");

    // Must be fatal, because the lines below index both messages.
    ASSERT_EQ(outcome.msgs.size(), 2u) << "one question, one reply";
    EXPECT_TRUE(outcome.msgs[0].user);
    EXPECT_FALSE(outcome.msgs[1].user);
    EXPECT_FALSE(outcome.thinking);
    const std::string& reply = outcome.msgs[1].text;
    // How much arrived before the break depends on timing, so any non-empty beginning of the
    // expected text is accepted.
    if (row.replyIsPart) {
        EXPECT_FALSE(reply.empty());
        EXPECT_TRUE(startsWith(row.reply, reply)) << reply;
    } else {
        EXPECT_EQ(reply, row.reply);
    }
    EXPECT_EQ(toolRan(), row.toolRuns);
    // Exactly one request, even in the failing rows: the assistant does not retry.
    EXPECT_EQ(assistantRequests(), 1u);

    if (!row.first) {
        // Nothing streamed: the reply came whole, once.
        EXPECT_EQ(outcome.shown, std::vector<std::string>{reply});
        return;
    }
    ASSERT_FALSE(outcome.shown.empty());
    EXPECT_EQ(outcome.shown.front(), *row.first) << "the first decodable beginning shows at once";
    EXPECT_EQ(outcome.shown.back(), reply);
    for (size_t i = 0; i < outcome.shown.size(); ++i) {
        EXPECT_TRUE(platform::isUTF8(outcome.shown[i])) << "never half a character: " << i;
        // Each text must extend the one before, so the answer only grows and is never rewritten on
        // the way.
        if (i > 0) {
            EXPECT_TRUE(startsWith(outcome.shown[i], outcome.shown[i - 1])) << i;
        }
    }
    // The last text comes whatever the time; every earlier one keeps the gap.
    for (size_t i = 1; i + 1 < outcome.shown.size(); ++i) {
        EXPECT_GE(outcome.at[i] - outcome.at[i - 1], std::chrono::milliseconds(80)) << i;
    }
    // The first row sends 45 bytes in chunks of 4, twelve chunks over some 330 ms, which leaves
    // room for several texts 80 ms apart. An answer that broke off may have shown fewer.
    if (!row.replyIsPart) {
        EXPECT_GT(outcome.shown.size(), 2u) << "a slow stream shows its text as it comes";
    }
}

// googletest builds each test's name from the row's, so the names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, AssistantServer, ::testing::ValuesIn(serverCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AccountCase {
    const char* name;
    bool signedIn;
    // Read only when signedIn is true.
    bool ai;
    bool tool;
    std::string reply;
};
void PrintTo(const AccountCase& row, std::ostream* out) {
    *out << row.name;
}

// Being signed out and having an account without the assistant lead to the same result: the tool
// answers if there is one, otherwise the request to sign in appears.
const AccountCase accountCases[] = {
    {"SignedOutAsksTheTool", false, false, true, toolAnswer},
    {"SignedOutWithoutTool", false, false, false, signInText},
    {"AccountWithoutAssistantAsksTheTool", true, false, true, toolAnswer},
    {"AccountWithoutAssistantWithoutTool", true, false, false, signInText},
};

class AssistantAccount : public AssistantTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AssistantAccount, NeverAsksTheServer) {
    const AccountCase& row = GetParam();
    if (row.signedIn) signIn(row.ai);
    if (HasFatalFailure()) return;
    if (row.tool) installTool();

    Outcome outcome = ask("Oi");

    ASSERT_EQ(outcome.msgs.size(), 2u);
    EXPECT_EQ(outcome.msgs[1].text, row.reply);
    EXPECT_FALSE(outcome.thinking);
    // In these rows the tool runs exactly when it is installed.
    EXPECT_EQ(toolRan(), row.tool);
    EXPECT_EQ(assistantRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantAccount, ::testing::ValuesIn(accountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssistantTest, SendsTheLastTwelveMessagesTheContextAndTheToken) {
    signIn(true, {{"gapMs", 0}});
    if (HasFatalFailure()) return;

    Outcome first = ask("Oi", "Mac: teste\nCafé (não dormir): desligado.");
    ASSERT_EQ(first.msgs.size(), 2u);
    EXPECT_EQ(first.msgs[1].text, "Você perguntou: Oi\nMac: teste");
    ASSERT_EQ(bodies().size(), 1u);
    EXPECT_EQ(bodies()[0], (json{{"messages", json::array({{{"user", true}, {"text", "Oi"}}})},
                                 {"context", "Mac: teste\nCafé (não dormir): desligado."}}));
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    // A missing token becomes "?", which fails the comparison instead of reading an empty
    // optional.
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + account->token().value_or("?"));
    EXPECT_EQ(requests.back().header("Content-Type"), "application/json");

    // Twenty messages with the next question: the server gets the last twelve, the question last.
    for (int i = 2; i < 19; ++i) assistant->msgs.push_back(Assistant::Msg{i % 2 == 0, "m" + std::to_string(i)});
    ask("última", "contexto");
    ASSERT_EQ(bodies().size(), 2u);
    json expected = json::array();
    // The last twelve of indexes 0 to 19 are 8 to 19: eleven messages from "m8" to "m18", then the
    // question.
    for (int i = 8; i < 19; ++i) expected.push_back({{"user", i % 2 == 0}, {"text", "m" + std::to_string(i)}});
    expected.push_back({{"user", true}, {"text", "última"}});
    EXPECT_EQ(bodies()[1]["messages"], expected);
    EXPECT_EQ(bodies()[1]["context"], "contexto");
}

TEST_F(AssistantTest, ClearingTheConversationWhileAnAnswerStreamsChangesNoOtherMessage) {
    // The first answer is 38 bytes, so in chunks of 2 it takes some 900 ms, long enough to clear
    // the conversation halfway through.
    signIn(true, {{"chunk", 2}, {"gapMs", 50}});
    if (HasFatalFailure()) return;
    assistant->ask("primeira", "Mac de teste", [] {});
    // Waits for visible text, so the clearing happens in the middle of the stream and not before
    // it.
    ASSERT_TRUE(waitUntil([&] { return assistant->msgs.size() == 2 && !assistant->msgs[1].text.empty(); }));
    EXPECT_TRUE(assistant->pending() > 0) << "the first answer is still streaming";

    // "Limpar", then a second question while the first answer still streams.
    assistant->msgs.clear();
    // The new question and answer take indexes 0 and 1, the places of the old ones. An answer that
    // found its message by position would write the rest of the first stream into the second
    // reply.
    assistant->ask("segunda", "Outro Mac", [] {});
    // pending() counts both questions, so the checks run only after the abandoned stream has ended
    // as well and had its chance to do harm.
    ASSERT_TRUE(waitUntil([&] { return assistant->pending() == 0; }));

    ASSERT_EQ(assistant->msgs.size(), 2u);
    EXPECT_EQ(assistant->msgs[0].text, "segunda");
    EXPECT_EQ(assistant->msgs[1].text, "Você perguntou: segunda\nOutro Mac");
    EXPECT_FALSE(assistant->thinking);
}

// "Limpar" before the first text: the question is gone, and whatever way its answer comes (the
// stream, a refusal, the tool after a failure) it shows nowhere, while the typing dots still end.
TEST_F(AssistantTest, AQuestionClearedBeforeItsAnswerGetsNone) {
    struct Case {
        const char* what;
        std::optional<devserver::Fault> fault;
    };
    const Case cases[] = {
        {"streamed answer", std::nullopt},
        {"refusal", fault(429, R"({"message":"Limite de perguntas atingido."})")},
        {"failure, then the tool", fault(500)},
    };
    signIn(true, {{"chunk", 2}, {"gapMs", 10}});
    if (HasFatalFailure()) return;
    installTool();
    for (const auto& c : cases) {
        // Faults stay on the server between cases, and the previous one must not answer this
        // question.
        server->clearFaults();
        if (c.fault) server->addFault(*c.fault);
        // The callback writes to this local by reference, so the case waits for pending() to reach
        // zero before moving on.
        int updates = 0;
        assistant->ask("Oi", "Mac de teste", [&] { ++updates; });
        // Cleared before the main loop runs again, so no part of the answer can have been shown.
        assistant->msgs.clear();
        ASSERT_TRUE(waitUntil([&] { return assistant->pending() == 0; })) << c.what;
        EXPECT_TRUE(assistant->msgs.empty()) << c.what;
        EXPECT_FALSE(assistant->thinking) << c.what;
        // A single update could be the question appearing. The second is needed to show the typing
        // dots gone.
        EXPECT_GE(updates, 2) << c.what << ": the end of the wait is shown";
    }
    // Checked once for the three cases, as the records add up: a question that was cleared does
    // not start the tool, even after a server failure.
    EXPECT_FALSE(toolRan());
}

TEST_F(AssistantTest, LeavingWhileAnAnswerStreamsEndsItQuietly) {
    // 32 bytes one at a time, 200 ms apart, take over six seconds. Finishing within two therefore
    // means the stream was broken off and not waited out.
    signIn(true, {{"chunk", 1}, {"gapMs", 200}});
    if (HasFatalFailure()) return;
    assistant->ask("Oi", "Mac de teste", [] {});
    ASSERT_TRUE(waitUntil([&] { return assistant->msgs.size() == 2; }));
    auto started = Clock::now();
    // Drops the fixture's own pointer during the stream. TearDown resets it again, which does
    // nothing on an empty pointer.
    assistant.reset();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "the stream ends at once";
}

// The 120 s of the request hold over the 45 s of the JSON calls' session. Takes 50 s: labelled
// "slow" for ctest -LE slow.
class AssistantSlow : public AssistantTest {};

TEST_F(AssistantSlow, AnswerAfterFiftySecondsOfSilenceStillArrives) {
    signIn(true, {{"answer", "Demorou, mas chegou."}});
    if (HasFatalFailure()) return;
    devserver::Fault silent;
    silent.path = "/api/assistant";
    silent.delayMs = 50000;
    server->addFault(silent);
    // Present so that giving up early would show: the tool would answer and toolRan() would be
    // true.
    installTool();

    auto start = Clock::now();
    // ask() waits with the default limit of waitUntil, which has to be longer than the fifty
    // seconds of silence.
    Outcome outcome = ask("Oi");
    // Proves the delay took effect. Without it the test could pass on a quick answer.
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(50));
    ASSERT_EQ(outcome.msgs.size(), 2u);
    EXPECT_EQ(outcome.msgs[1].text, "Demorou, mas chegou.");
    EXPECT_FALSE(toolRan());
}

// ---- The local path

TEST_F(AssistantTest, ToolGetsTenArgumentsThePrivateFolderAndTheWiderPath) {
    // Nobody is signed in, so the question goes straight to the tool.
    installTool();
    // The quotes in the context must reach the tool unchanged, which shows the argument was not
    // taken apart by a shell.
    Outcome outcome = ask("Posso limpar o cache?", "Mac: teste \"aspas\"");
    ASSERT_EQ(outcome.msgs.size(), 2u);
    EXPECT_EQ(outcome.msgs[1].text, toolAnswer);

    auto arguments = toolArguments();
    ASSERT_EQ(arguments.size(), 10u);
    EXPECT_EQ(arguments[0], "-p");
    EXPECT_EQ(arguments[1], "--model");
    EXPECT_EQ(arguments[2], "sonnet");
    EXPECT_EQ(arguments[3], "--tools");
    EXPECT_EQ(arguments[4], "") << "no tools of its own";
    EXPECT_EQ(arguments[5], "--strict-mcp-config");
    EXPECT_EQ(arguments[6], "--no-session-persistence");
    EXPECT_EQ(arguments[7], "--system-prompt");
    const std::string& prompt = arguments[8];
    const std::string context = "Mac: teste \"aspas\"";
    // Guards the subtraction below: with a shorter prompt the unsigned difference would wrap
    // round.
    ASSERT_GT(prompt.size(), context.size());
    EXPECT_EQ(prompt.substr(prompt.size() - context.size()), context);
    std::string fixed = prompt.substr(0, prompt.size() - context.size());
    // Three quoted terms in the fixed text, a pair of quotes each. The context has been cut off
    // before, so its own two do not count.
    EXPECT_EQ(std::count(fixed.begin(), fixed.end(), '"'), 6);
    EXPECT_TRUE(startsWith(fixed, "Você é o assistente do app HALVORA Cloud, no computador do usuário."));
    EXPECT_NE(fixed.find("armazenamento. \"Pendências\" = arquivos que falharam na cópia e são refeitos pelo botão "
                         "\"Refazer pendências\". \"Somente online\" no Dropbox"),
              std::string::npos);
    EXPECT_TRUE(fixed.ends_with(
        " no Dropbox libera espaço no computador sem apagar nada da nuvem.\nSituação atual do computador e do app:\n"));
    EXPECT_EQ(arguments[9], "Pergunta: Posso limpar o cache?") << "no history before the first question";

    // Its own folder, closed to other users, never the shared /tmp.
    std::string cwd = platform::readFile(records / "cwd").value_or("");
    // pwd ends its output with a line feed, which has to go before the paths are compared.
    EXPECT_EQ(fs::path(platform::trimWhiteSpace(cwd)), platform::privateTemporaryFolder());
    struct stat info;
    ASSERT_EQ(::stat(platform::privateTemporaryFolder().c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: all for the owner, none for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());

    // The inherited PATH comes first and the extra folders follow. These are the fixed
    // machine-wide names even here, where toolFolders points the search elsewhere.
    EXPECT_EQ(platform::readFile(records / "path"),
              "/usr/bin:/bin:" + home.string() + "/.local/bin:/usr/local/bin:/opt/homebrew/bin");
}

TEST_F(AssistantTest, ToolWithoutPathGetsTheShortestOne) {
    installTool();
    {
        // Lives only in this block. Its end brings back the fixture's PATH, not the one the
        // process started with.
        EnvironmentValue noPath("PATH", nullptr);
        ask("Oi");
    }
    EXPECT_EQ(platform::readFile(records / "path"),
              "/usr/bin:/bin:" + home.string() + "/.local/bin:/usr/local/bin:/opt/homebrew/bin");
}

TEST_F(AssistantTest, ToolGetsTheSevenMessagesBeforeTheQuestion) {
    installTool();
    // Of "m0" to "m18" the tool gets the last seven, "m12" to "m18". Even numbers are the user's,
    // so the excerpt begins and ends with a user message.
    for (int i = 0; i < 19; ++i) assistant->msgs.push_back(Assistant::Msg{i % 2 == 0, "m" + std::to_string(i)});
    ask("e agora?");
    auto arguments = toolArguments();
    ASSERT_EQ(arguments.size(), 10u);
    EXPECT_EQ(arguments[9],
              "Conversa até aqui:\nUsuário: m12\nAssistente: m13\nUsuário: m14\nAssistente: m15\nUsuário: m16\n"
              "Assistente: m17\nUsuário: m18\n\nPergunta: e agora?");
}

struct PlaceCase {
    const char* name;
    // Keys of the `places` map in the test. A name missing there would give an empty path.
    std::vector<std::string> installed;  // "home", "local", "homebrew", "path", "relative", "current"
    std::string found;                   // which one runs; "" none
};
void PrintTo(const PlaceCase& row, std::ostream* out) {
    *out << row.name;
}

// Each of the first four rows drops the winner of the row before, so together they fix the whole
// order of the search. The fifth installs the tool only where the search must not look.
const PlaceCase placeCases[] = {
    {"HomeFirst", {"home", "local", "homebrew", "path"}, "home"},
    {"ThenUsrLocalBin", {"local", "homebrew", "path"}, "local"},
    {"ThenOptHomebrew", {"homebrew", "path"}, "homebrew"},
    {"ThenAFolderOfPath", {"path"}, "path"},
    {"NeverARelativeOrEmptyFolderOfPath", {"relative", "current"}, ""},
    {"NoneAnywhere", {}, ""},
};

class AssistantPlaces : public AssistantTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(AssistantPlaces, FindsTheToolInOrder) {
    const PlaceCase& row = GetParam();
    std::map<std::string, fs::path> places = {
        {"home", home / ".local/bin"},  {"local", assistant->toolFolders[0]}, {"homebrew", assistant->toolFolders[1]},
        {"path", folder / "elsewhere"}, {"relative", folder / "relative"},    {"current", folder.path()},
    };
    // A directory and a file that cannot run, both named "claude", where nothing is installed.
    fs::create_directories(home / ".local/bin/claude");
    // Together with the directory above, this makes the search pass over names that exist but
    // cannot run, rather than stop at the first "claude".
    fs::create_directories(assistant->toolFolders[0]);
    std::ofstream(fs::path(assistant->toolFolders[0]) / "claude") << "not installed";
    for (const auto& name : row.installed) {
        // The place may hold the directory standing in for a missing tool, which has to be removed
        // with its contents before a file can take its name.
        fs::remove_all(places[name] / "claude");
        // The script prints the key of its place, so the reply itself tells which copy ran.
        installTool("echo " + name, places[name] / "claude");
    }
    // Holds a relative folder, the one proper place, and an empty entry between the two colons,
    // which by Unix custom means the current folder.
    std::string path = "relative:" + (folder / "elsewhere").string() + "::/usr/bin:/bin";
    EnvironmentValue searched("PATH", path.c_str());
    auto previous = fs::current_path();
    // Makes both doubtful entries real: "relative" and the empty one now lead to folders where the
    // fifth row has installed a working tool. Finding nothing then shows they were refused, not
    // merely absent.
    fs::current_path(folder);

    auto found = assistant->claudePath();
    Outcome outcome = ask("Oi");
    // Restored before the checks, and before the fixture deletes the folder the process would
    // otherwise stand in.
    fs::current_path(previous);

    if (row.found.empty()) {
        EXPECT_EQ(found, std::nullopt);
        // No tool and nobody signed in leaves only the request to sign in.
        EXPECT_EQ(outcome.msgs.back().text, signInText);
    } else {
        EXPECT_EQ(found, (places[row.found] / "claude").string());
        EXPECT_EQ(outcome.msgs.back().text, row.found);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantPlaces, ::testing::ValuesIn(placeCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

struct ToolCase {
    const char* name;
    std::string body;  // the tool's answer, after recording
    std::string reply;
};
void PrintTo(const ToolCase& row, std::ostream* out) {
    *out << row.name;
}

// 150 characters of two code points each ("é" as e + combining acute accent), after white space.
const std::string decomposed = repeated("e\xCC\x81", 150);

// Exit status and output decide the wording. Success shows the trimmed output, or a request to try
// again when it is empty or not UTF-8. Failure puts the output in parentheses, which stay empty
// when it cannot be decoded. The cut at 140 counts what the user sees: 140 accented letters are
// 280 code points and 420 bytes, and no accent is separated from its letter.
const ToolCase toolCases[] = {
    {"TrimsUnicodeWhiteSpaceAndLineBreaks", "printf '\\342\\200\\203\\n resposta\\302\\240\\r\\n\\343\\200\\200'",
     "resposta"},
    {"ErrorsShareThePipe", "echo 'só no erro' >&2", "só no erro"},
    {"FailureShowsTheFirst140Characters", "printf '\\n  " + decomposed + "  \\n'; exit 3",
     "Não consegui responder agora (" + repeated("e\xCC\x81", 140) + ")."},
    {"NoOutput", "exit 0", "Não consegui responder agora. Tente de novo."},
    {"OutputThatIsNotUTF8", "printf 'resposta \\377\\376'", "Não consegui responder agora. Tente de novo."},
    {"FailureWithOutputThatIsNotUTF8", "printf '\\377'; exit 1", "Não consegui responder agora ()."},
};

class AssistantTool : public AssistantTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(AssistantTool, WordsTheReply) {
    installTool(GetParam().body);
    Outcome outcome = ask("Oi");
    ASSERT_EQ(outcome.msgs.size(), 2u);
    EXPECT_EQ(outcome.msgs[1].text, GetParam().reply);
    EXPECT_FALSE(outcome.thinking);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantTool, ::testing::ValuesIn(toolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssistantTest, ToolThatCannotStartGivesTheSystemsReason) {
    fs::path tool = home / ".local/bin/claude";
    // Executable by its permissions, so the search accepts it, but with neither a "#!" line nor a
    // program format the system refuses to start it with ENOEXEC.
    std::ofstream(tool) << "isto não é um programa\n";
    fs::permissions(tool, fs::perms::owner_all);
    Outcome outcome = ask("Oi");
    ASSERT_EQ(outcome.msgs.size(), 2u);
    EXPECT_EQ(outcome.msgs[1].text, "Não consegui abrir o assistente: " + platform::errnoText(ENOEXEC));
}

bool processGone(const std::string& pid) {
    auto stat = platform::readFile("/proc/" + pid + "/stat");
    // No stat file means the process has ended and been collected.
    if (!stat) return true;
    // The line reads like "123 (sleep) S 1 ...". The name in parentheses may itself contain spaces
    // or a ")", so only the last one marks its end, and the state letter stands two places after
    // it.
    auto close = stat->rfind(')');
    // A zombie counts as gone: it has ended and only waits for its parent to collect it.
    return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

struct HungCase {
    const char* name;
    std::string body;
    double atMost;  // seconds the reply may take
};
void PrintTo(const HungCase& row, std::ostream* out) {
    *out << row.name;
}

// The tool writes, starts a child that ignores the request to end and holds the pipe, and waits.
const HungCase hungCases[] = {
    // Ends at the request; its child would hold the pipe open for a minute.
    {"ToolEndsItsChildHoldsThePipe", "echo parcial; (trap '' TERM; exec sleep 60) & echo $! > \"$d/child\"; wait", 1.9},
    // Ignores the request too: killed after the grace time.
    {"ToolAndChildIgnoreTheRequest", "trap '' TERM; echo parcial; (exec sleep 60) & echo $! > \"$d/child\"; sleep 60",
     2.9},
};

class AssistantHungTool : public AssistantTest, public ::testing::WithParamInterface<HungCase> {};

TEST_P(AssistantHungTool, ReplyComesAndNothingIsLeftRunning) {
    // One second until the tool is asked to end and one more until it is killed, in place of the
    // normal limits, which set the times in the table. 1.9 s is under the sum of both, so the
    // first row proves that a tool which obeys does not cost the full grace time.
    assistant->toolLimit = 1;
    assistant->toolGrace = 1;
    installTool(GetParam().body);
    auto start = Clock::now();
    Outcome outcome = ask("Oi");
    std::chrono::duration<double> took = Clock::now() - start;

    ASSERT_EQ(outcome.msgs.size(), 2u);
    // What the tool wrote before it was stopped is kept and worded like any other failure.
    EXPECT_EQ(outcome.msgs[1].text, "Não consegui responder agora (parcial).");
    EXPECT_FALSE(outcome.thinking);
    // A reply before the limit would mean the tool ended by itself and nothing was tested.
    EXPECT_GE(took.count(), 1.0);
    EXPECT_LE(took.count(), GetParam().atMost);
    std::string child = platform::trimWhiteSpace(platform::readFile(records / "child").value_or(""));
    // Without a process number there would be nothing to look for below.
    ASSERT_FALSE(child.empty());
    // The child sleeps for 60 seconds, so disappearing within five means it was ended along with
    // the tool. It ignores the polite request in both rows, in the second because an ignored
    // signal is inherited.
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }, 5000)) << "the child " << child << " still runs";
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantHungTool, ::testing::ValuesIn(hungCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
