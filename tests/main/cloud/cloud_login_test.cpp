// The sign-in form against the stand-in server over HTTP with the real keyring: what is sent,
// what the user sees after it, and what lands in the data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <fstream>
#include <sstream>

#include "main/cloud/cloud_view.h"
#include "tests/main/cloud/cloud_fixture.h"

namespace {

using namespace std::chrono_literals;
using cloudtest::json;
namespace fs = std::filesystem;

// A signed-out panel with its form laid out. Tests fill the fields and press Return, then compare
// what the view shows with the bodies the server received.
class CloudLogin : public cloudtest::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        if (IsSkipped()) return;
        // Bodies from earlier tests would otherwise be counted by logins() and authBodies().
        forgetAuthBodies();
        view().layoutLogin();
    }
    void TearDown() override {
        // The keyring is real and outlives the test, so each account's tokens are removed by
        // address. After a skip the list is empty and the loop does nothing.
        for (const auto& address : created) platform::deleteAccountTokens(address);
        PanelTest::TearDown();
    }

    // Leaving out the code empties that field, so nothing from an earlier attempt is sent along.
    void fill(const std::string& mail, const std::string& password, const std::string& code = "") {
        view().mail->setText(mail);
        view().pass->setText(password);
        view().code->setText(code);
    }
    // Return in `field`, then waits for the request to end.
    void enter(platform::TextField* field) {
        // The key press sets logging before it returns, so the wait can't end ahead of the
        // request. If the form refuses to send, it ends at once. The assertion leaves only this
        // helper; a timeout is recorded and the test goes on.
        key(*field, Qt::Key_Return);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !view().logging; }, 20000));
    }
    // The "auth" requests that reached the server, answered or not (a fault's answer leaves
    // the body unread).
    static size_t authRequests() {
        size_t count = 0;
        for (const auto& request : server->requests())
            if (request.path == "/api/auth") ++count;
        return count;
    }
    // Keeps only bodies whose action is "login"; one without an action reads as empty and is
    // passed over.
    std::vector<json> logins() {
        std::vector<json> list;
        for (const auto& body : authBodies())
            if (body.value("action", "") == "login") list.push_back(body);
        return list;
    }
    std::string account(const std::string& password = "senha1", const std::string& code = "") {
        // Noted at creation, so TearDown clears its tokens even when the test stops early.
        created.push_back(newAccount(password, code));
        return created.back();
    }
    std::vector<std::string> created;
};

TEST_F(CloudLogin, AnIncompleteFormSendsNothing) {
    struct Case {
        const char* what;
        std::string mail, password, code;
        bool codeStep;
    };
    // In the last case the e-mail and password are valid, so only the missing code can hold the
    // request back.
    const Case cases[] = {
        {"no e-mail", "", "senha1", "", false},
        {"an e-mail of spaces", "  \t ", "senha1", "", false},
        {"no @", "ana.halvora.local", "senha1", "", false},
        {"no password", "ana@halvora.local", "", "", false},
        {"no code in the code step", "ana@halvora.local", "senha1", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that the message can only come from this attempt.
        view().loginError.clear();
        view().ask2fa = c.codeStep;
        view().layoutLogin();
        fill(c.mail, c.password, c.code);
        view().doLogin();
        EXPECT_FALSE(view().logging);
        EXPECT_EQ(view().loginError, "Preencha os campos.");
        EXPECT_EQ(view().mail->text(), c.mail);
        EXPECT_EQ(view().pass->text(), c.password);
        EXPECT_EQ(view().ask2fa, c.codeStep);
    }
    // A condition that is never true simply runs the event loop for 100 ms, giving a wrongly sent
    // request time to arrive.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(authBodies().empty());
    EXPECT_FALSE(Account::shared().signedIn());
}

TEST_F(CloudLogin, FailuresShowTheirMessageAndKeepWhatWasTyped) {
    std::string email = account();
    struct Case {
        const char* what;
        std::string password;
        std::optional<json> fault;  // on /api/auth
        std::string server;         // another server address; empty: the stand-in
        std::string message;
        size_t sent;
    };
    const Case cases[] = {
        {"a wrong password", "errada", std::nullopt, "", "E-mail ou senha incorretos.", 1},
        {"an error page", "senha1", json{{"path", "/api/auth"}, {"status", 500}, {"body", "<html>erro</html>"}}, "",
         "O servidor respondeu com erro 500.", 1},
        {"a cut connection", "senha1", json{{"path", "/api/auth"}, {"cut_after", 3}}, "", "Sem conexão com o servidor.",
         1},
        {"a server that is down", "senha1", std::nullopt, "http://localhost:1", "Sem conexão com o servidor.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->clearRequests();
        // A fault left from the case before would answer this one as well.
        server->clearFaults();
        if (c.fault) server->addFault(devserver::Fault::fromJson(*c.fault));
        if (!c.server.empty()) Prefs::d().set("server", c.server);
        fill(email, c.password);
        enter(view().pass);
        Prefs::d().set("server", server->base());
        EXPECT_EQ(view().loginError, c.message);
        EXPECT_EQ(authRequests(), c.sent);
        EXPECT_EQ(view().mail->text(), email);
        EXPECT_EQ(view().pass->text(), c.password);
        EXPECT_FALSE(view().ask2fa);
        EXPECT_TRUE(view().showLogin());
        EXPECT_FALSE(Account::shared().signedIn());
    }
}

TEST_F(CloudLogin, TheAccountLandsInTheListAndTheKeyringAndTheFormEmpties) {
    // The spaces around the password show that it is not trimmed the way the e-mail is.
    std::string email = account(" a senha ");
    // An old message is put there to see that a successful sign-in removes it.
    view().loginError = "Preencha os campos.";
    fill("  " + email + "\t", " a senha ");
    enter(view().pass);
    ASSERT_EQ(view().loginError, "");
    // The e-mail went trimmed, the password as typed.
    auto sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["email"], email);
    EXPECT_EQ(sent[0]["password"], " a senha ");
    EXPECT_FALSE(sent[0].contains("code"));

    EXPECT_TRUE(Account::shared().signedIn());
    EXPECT_FALSE(view().showLogin());
    for (auto* field : {view().mail, view().pass, view().code}) {
        EXPECT_EQ(field->text(), "");
        EXPECT_TRUE(field->isHidden());
    }
    EXPECT_FALSE(view().search->isHidden());
    // Signing in counts as opening the panel, so the time must be a fresh one.
    EXPECT_GT(view().openedAt, std::chrono::system_clock::now() - 10s);

    fs::path list = fs::path(baseDir) / "account.json";
    struct stat status {};
    ASSERT_EQ(::stat(list.c_str(), &status), 0);
    // The mask keeps the permission bits; 0600 means only the owner may read or write the list.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Parsing does not throw: a missing file becomes "null" and broken text a discarded value, and
    // both fail the array check below.
    json saved = json::parse(platform::readFile(list).value_or("null"), nullptr, false);
    ASSERT_TRUE(saved.is_array());
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved[0]["email"], email);
    EXPECT_FALSE(saved[0].contains("token"));
    // The token is kept in the keyring under server and e-mail, and it matches the one the account
    // is using.
    EXPECT_EQ(platform::accountToken(server->base(), email), Account::shared().token());

    // The password is in no file of the data and settings folders.
    for (const std::string& root : {baseDir, std::string(std::getenv("XDG_CONFIG_HOME"))}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            // Searches without the outer spaces, which finds the password whether it was stored
            // trimmed or as typed.
            EXPECT_EQ(platform::readFile(entry.path()).value_or("").find("a senha"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(CloudLogin, TheTwoStepAccountAsksForItsCodeAndBackKeepsIt) {
    std::string email = account("senha1", "123456");
    fill(email, "senha1");
    // The first try goes without a code; the server's request for one opens the code step and is
    // not shown as an error.
    enter(view().pass);
    EXPECT_TRUE(view().ask2fa);
    EXPECT_EQ(view().loginError, "");
    EXPECT_FALSE(view().code->isHidden());
    EXPECT_TRUE(view().mail->isHidden());
    EXPECT_TRUE(view().pass->isHidden());
    EXPECT_TRUE(view().code->isFirstResponder());
    EXPECT_FALSE(Account::shared().signedIn());

    // A wrong code stays in the code step.
    view().code->setText("000000");
    enter(view().code);
    EXPECT_EQ(view().loginError, "Código inválido.");
    EXPECT_TRUE(view().ask2fa);

    // "Voltar": the e-mail and the password come back with their text, the code is kept.
    render();
    clickAt({200, 446});
    EXPECT_FALSE(view().ask2fa);
    EXPECT_FALSE(view().mail->isHidden());
    EXPECT_EQ(view().mail->text(), email);
    EXPECT_EQ(view().code->text(), "000000");
    EXPECT_EQ(view().loginError, "Código inválido.");
    // The next try from the password step sends the kept code with it.
    enter(view().pass);
    auto sent = logins();
    // One login without a code and two with the wrong one, the second of those sent from the
    // password step.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].contains("code"));
    EXPECT_EQ(sent[1]["code"], "000000");
    EXPECT_EQ(sent[2]["code"], "000000");
    EXPECT_EQ(view().loginError, "Código inválido.");

    // Puts the form into the code step directly; layoutLogin() then shows the field that belongs
    // to it.
    view().ask2fa = true;
    view().layoutLogin();
    view().code->setText("123456");
    enter(view().code);
    EXPECT_EQ(view().loginError, "");
    EXPECT_TRUE(Account::shared().signedIn());
    EXPECT_EQ(Account::shared().me.email, email);
    EXPECT_FALSE(view().ask2fa);
    EXPECT_EQ(view().code->text(), "");
}

TEST_F(CloudLogin, WhileTheAnswerIsOnItsWayItSaysSoAndAReturnSendsNothing) {
    std::string email = account();
    // The delay keeps the request open long enough to draw the button and press Return again.
    server->addFault(devserver::Fault::fromJson({{"path", "/api/auth"}, {"delay_ms", 800}}));
    fill(email, "senha1");
    key(*view().pass, Qt::Key_Return);
    ASSERT_TRUE(view().logging);
    QImage during = render();
    key(*view().pass, Qt::Key_Return);
    // Calls the sign-in directly too, so the guard is shown to hold in doLogin() and not just in
    // the key handling.
    view().doLogin();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view().logging; }, 20000));
    EXPECT_EQ(logins().size(), 1u);
    EXPECT_TRUE(Account::shared().signedIn());
    // "Entrando…" is wider than "Entrar": the label reaches further left on the button.
    view().adding = true;
    view().layoutLogin();
    QImage after = render();
    // Goes column by column from the left over the button and returns the first with a near-white
    // pixel. Without one it gives 400, the panel's width.
    auto leftmostWhite = [](const QImage& image) {
        for (int x = 44; x < 356; ++x)
            for (int y = 392; y < 414; ++y)
                if (image.pixelColor(x, y).red() > 240 && image.pixelColor(x, y).green() > 240) return x;
        return 400;
    };
    // The margin of 8 keeps a pixel or two of antialiasing from deciding the result.
    EXPECT_LT(leftmostWhite(during) + 8, leftmostWhite(after));
}

TEST_F(CloudLogin, ReturnInTheEmailFieldWithoutAPasswordGoesToThePassword) {
    std::string email = account();
    fill(email, "");
    view().mail->becomeFirstResponder();
    key(*view().mail, Qt::Key_Return);
    EXPECT_FALSE(view().logging);
    EXPECT_TRUE(view().pass->isFirstResponder());
    // Moving on to the password is no failed attempt, so the message for an incomplete form stays
    // away.
    EXPECT_EQ(view().loginError, "");
    // With the password there, Return in the e-mail field signs in.
    view().pass->setText("senha1");
    enter(view().mail);
    EXPECT_TRUE(Account::shared().signedIn());
    EXPECT_EQ(logins().size(), 1u);
}

TEST_F(CloudLogin, AddingAnAccountAndCancellingKeepsTheActiveOne) {
    std::string first = signIn();
    // This account did not come from account(), so it is added by hand for TearDown to clear its
    // tokens.
    created.push_back(first);
    // Opened first so that startAdding() can be seen to close it.
    view().menuOpen = true;
    view().startAdding();
    EXPECT_TRUE(view().adding);
    EXPECT_FALSE(view().menuOpen);
    EXPECT_TRUE(view().showLogin());
    EXPECT_TRUE(view().mail->isFirstResponder());
    EXPECT_TRUE(view().search->isHidden());
    view().mail->setText("outra@halvora.local");
    render();
    clickAt({200, 474});  // "Cancelar"
    EXPECT_FALSE(view().adding);
    EXPECT_FALSE(view().showLogin());
    EXPECT_EQ(view().mail->text(), "");
    EXPECT_EQ(Account::shared().me.email, first);
    EXPECT_EQ(Account::shared().saved().size(), 1u);
    // Neither opening the form nor cancelling it sent a login.
    EXPECT_TRUE(logins().empty());

    // Adding a second one puts it first.
    std::string second = account();
    view().startAdding();
    fill(second, "senha1");
    enter(view().pass);
    EXPECT_FALSE(view().adding);
    ASSERT_EQ(Account::shared().saved().size(), 2u);
    EXPECT_EQ(Account::shared().saved()[0].email, second);
    EXPECT_EQ(Account::shared().saved()[1].email, first);
}

TEST_F(CloudLogin, TheLinksOpenTheAreaAndTheServerLineNamesAnotherServer) {
    render();
    clickAt({200, 446});  // "Esqueci minha senha"
    clickAt({200, 474});  // "Criar uma conta"
    clickAt({200, 530});  // the server line takes no click
    // The list is compared whole, so an address opened by the third click would fail it.
    EXPECT_EQ(opened(), (std::vector<std::string>{"url " + server->base() + "/area#esqueci",
                                                  "url " + server->base() + "/area#criar"}));
    EXPECT_TRUE(view().showLogin()) << "the panel stays";

    // The line is there for the stand-in server and gone for the default one.
    auto lineInk = [&] {
        QImage image = render();
        int ink = 0;
        for (int y = 526; y < 540; ++y)
            for (int x = 100; x < 300; ++x)
                if (image.pixelColor(x, y).blue() > 120) ++ink;
        return ink;
    };
    EXPECT_GT(lineInk(), 20);
    Prefs::d().set("server", std::string(Account::defaultServer));
    EXPECT_EQ(lineInk(), 0);
    Prefs::d().set("server", server->base());
}

}  // namespace
