#include "main/account/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "main/account/prefs.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "tests/server/fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::waitUntil;

// Keeps the order of the list, so comparing the result also checks which account comes first. The
// first one is the active account.
std::vector<std::string> emailsOf(const std::vector<Account::Saved>& list) {
    std::vector<std::string> emails;
    for (const auto& account : list) emails.push_back(account.email);
    return emails;
}

// A stand-in server, a list file of its own, the real keyring. Test processes share the keyring,
// so every test uses e-mails of its own.
class AccountTest : public devserver::ServerTest {
protected:
    // The base SetUp has to run first because server->base() is read below. The skip returns at
    // once, leaving the preference unset and no address in use, so TearDown then has no keyring
    // entry to delete.
    void SetUp() override {
        ServerTest::SetUp();
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        file = (folder / "account.json").string();
        tag = platform::uuidText().substr(0, 8);
        Prefs::d().set("server", server->base());
    }
    void TearDown() override {
        // Comes first so that a refusal set up by the test cannot reach the deletions below. It
        // also covers tests that never clear their hook or stop early at an ASSERT.
        platform::setSecretFaultHook(nullptr);
        waitUntil([] { return false; }, 50);  // lets refreshes still running publish first
        // Goes through every address handed out by email(), whether or not the test stored a token
        // for it.
        for (const auto& email : used) platform::deleteAccountTokens(email);
        Prefs::d().remove("server");
    }

    // Records each address for TearDown and returns a copy, because a reference into the vector
    // would dangle once it grows. Within one test the same name gives the same address again. The
    // dot after the name is where signedIn() cuts, so "ana" must not itself contain one.
    std::string email(const std::string& name) {
        used.push_back(name + "." + tag + "@exemplo.com");
        return used.back();
    }
    // An account on the server, password "senha".
    void seed(const std::string& email, const std::string& name, const json& extra = json::object()) {
        // The reference points into the server's own data, so the lock is held until the extra
        // keys are written and a request cannot meet a half-seeded account.
        std::lock_guard lock(server->mutex());
        auto& account = server->addAccount(email, "senha", name);
        for (auto it = extra.begin(); it != extra.end(); ++it) account.extra[it.key()] = it.value();
    }
    // Replaces the extra keys instead of merging them, so a "meFails" or "name" set earlier is
    // gone after the next call. The address must already be seeded, since the lookup result is
    // used without a check.
    void setExtra(const std::string& email, const json& extra) {
        std::lock_guard lock(server->mutex());
        auto& profile = server->findAccount(email)->extra;
        profile = json::object();
        for (auto it = extra.begin(); it != extra.end(); ++it) profile[it.key()] = it.value();
    }
    std::shared_ptr<Account> make() { return std::make_shared<Account>(file); }
    // Signs in one address after another on the same object. Each login moves its account to the
    // front, so the last address given ends up active: signedIn({bia, ana}) leaves ana active. The
    // name is built from the part before the first dot, giving "Nome de ana".
    std::shared_ptr<Account> signedIn(const std::vector<std::string>& emails) {
        auto account = make();
        for (const auto& address : emails) {
            seed(address, "Nome de " + address.substr(0, address.find('.')));
            EXPECT_FALSE(account->login(address, "senha", ""));
        }
        return account;
    }
    // A missing file reads as JSON null, and broken text gives a discarded value instead of an
    // exception, so a comparison with the expected list fails cleanly in both cases.
    json onDisk() const { return json::parse(platform::readFile(file).value_or("null"), nullptr, false); }
    // Returns one server address per keyring entry of this e-mail, whatever server it was stored
    // under. An empty result therefore rules out leftovers under another address too.
    std::vector<std::string> keyringServersOf(const std::string& email) const {
        std::vector<std::string> servers;
        for (const auto& entry : platform::accountTokenEntries()) {
            if (entry.email == email) servers.push_back(entry.server);
        }
        return servers;
    }
    // The body of the last "auth" request.
    json lastAuth() const {
        // The result is copied out while the lock is still held, so the caller can read it after
        // the server has moved on to other requests.
        std::lock_guard lock(server->mutex());
        auto& bodies = server->groupState("auth")["bodies"];
        return bodies.empty() ? json() : bodies.back();
    }
    // Matches the exact path and keeps the recorded order, so back() is the latest such request
    // and at(0) the first since the last clearRequests().
    std::vector<devserver::Recorded> requestsTo(const std::string& path) const {
        std::vector<devserver::Recorded> found;
        for (const auto& request : server->requests()) {
            if (request.path == path) found.push_back(request);
        }
        return found;
    }
    // Makes one keyring operation, such as "store" or "lookup", throw while the others go on
    // working. The name is captured by value because the hook outlives this call. It stays in
    // force until the hook is set to nullptr. The message contains "chaveiro", which a test below
    // looks for in keyringProblem().
    static void refuse(std::string operation) {
        platform::setSecretFaultHook([operation](std::string_view asked) {
            if (asked == operation) throw platform::SecretError("O chaveiro do sistema não respondeu (bloqueado).");
        });
    }

    testsupport::TempFolder folder{"hlv-account"};
    std::string file, tag;
    std::vector<std::string> used;
};

// ---- Sign-in, two-step code, switching and sign-out

TEST_F(AccountTest, SignInKeepsTheTokenInTheKeyringAndOnlyTheAccountInTheFile) {
    auto ana = email("ana");
    seed(ana, "Ana Lima");
    auto account = make();
    int changes = 0;
    account->onChange = [&] { ++changes; };
    // False means the sign-in is complete; true would mean that the server wants a two-step code
    // first.
    EXPECT_FALSE(account->login(ana, "senha", ""));
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->me.email, ana);
    EXPECT_GT(account->me.quota, 0);  // the refresh ran before login returned
    // The sign-in and the refresh inside it are announced together, as one change.
    EXPECT_EQ(changes, 1);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions plus the setuid, setgid and
    // sticky bits. Only the owner may read or write the list.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(onDisk(), json::parse(R"([{"email":")" + ana + R"(","name":"Ana Lima"}])"));
    auto token = account->token();
    ASSERT_TRUE(token);
    EXPECT_EQ(platform::readFile(file)->find(*token), std::string::npos);
    EXPECT_EQ(platform::accountToken(server->base(), ana), token);
    EXPECT_FALSE(account->keyringProblem());
    // The request names this machine and sends no token.
    EXPECT_FALSE(requestsTo("/api/auth").back().hasHeader("Authorization"));
    auto body = lastAuth();
    EXPECT_EQ(body["password"], "senha");
    EXPECT_EQ(body["app"], (json{{"name", macName()}, {"ver", appVersion()}, {"os", osName()}}));
}

TEST_F(AccountTest, AWrongPasswordFailsWithTheServersMessage) {
    auto ana = email("ana");
    seed(ana, "Ana");
    auto account = make();
    // Caught by hand because EXPECT_THROW would not let the test look at the status and the
    // message.
    try {
        account->login(ana, "errada", "");
        FAIL() << "signed in with a wrong password";
    } catch (const APIError& error) {
        EXPECT_EQ(error.status, 401);
        EXPECT_EQ(error.message, "E-mail ou senha incorretos.");
    }
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AccountTest, TheTwoStepCodeIsAskedForThenSignsIn) {
    auto ana = email("ana");
    seed(ana, "Ana", {{"code", "123456"}});
    auto account = make();
    // A missing code is an ordinary result, reported by returning true with nothing saved. A wrong
    // code, tried below, throws instead.
    EXPECT_TRUE(account->login(ana, "senha", ""));
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(lastAuth().contains("code"));  // an empty code is not sent
    EXPECT_THROW(account->login(ana, "senha", "000000"), APIError);
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->login(ana, "senha", "123456"));
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(lastAuth()["code"], "123456");
}

TEST_F(AccountTest, AnIncompleteSignInReplyIsUnexpectedAndChangesNothing) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({ana});
    auto before = account->saved();
    // Four replies with status 200 that cannot be used: a token without an e-mail, an e-mail
    // without a token, a token that is a number, and a need2fa that is not a boolean. Each pass
    // adds one fault for its one login.
    for (const auto& body :
         {json{{"token", "t"}}, json{{"email", bia}}, json{{"token", 5}, {"email", bia}}, json{{"need2fa", "yes"}}}) {
        devserver::Fault fault;
        fault.path = "/api/auth";
        fault.status = 200;
        fault.body = body.dump();
        server->addFault(fault);
        try {
            account->login(bia, "senha", "");
            ADD_FAILURE() << body.dump();
        } catch (const APIError& error) {
            // Status 0 marks an error found on this side, since the server itself answered 200.
            EXPECT_EQ(error.status, 0) << body.dump();
            EXPECT_EQ(error.message, "Resposta inesperada do servidor.") << body.dump();
        }
        EXPECT_EQ(account->saved(), before) << body.dump();
    }
}

TEST_F(AccountTest, SigningInAgainLeavesOneEntryAtTheFront) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({ana, bia});
    EXPECT_EQ(emailsOf(account->saved()), (std::vector<std::string>{bia, ana}));
    // The list goes from bia, ana to ana, bia: the existing entry is moved to the front, not added
    // a second time. The keyring check at the end shows that the token of the new sign-in replaced
    // the old one.
    EXPECT_FALSE(account->login(ana, "senha", ""));
    EXPECT_EQ(emailsOf(account->saved()), (std::vector<std::string>{ana, bia}));
    auto list = onDisk();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["email"], ana);
    EXPECT_EQ(platform::accountToken(server->base(), ana), account->token());
}

TEST_F(AccountTest, SigningOutTheLastAccountLeavesAnEmptyListAndNoKeyringEntry) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    // Copied before the sign-out, because afterwards there is no active account for token() to
    // answer for.
    auto token = *account->token();
    account->logout(ana);
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(account->me.email, "");
    EXPECT_EQ(onDisk(), json::array());
    EXPECT_TRUE(keyringServersOf(ana).empty());
    // The server hears of it with that account's token, which it then refuses.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Taken anew at each poll and released in between, so that the request being waited
            // for can reach the same server state.
            std::lock_guard lock(server->mutex());
            return server->accountForToken(token) == nullptr;
        },
        10000));
    auto logout = requestsTo("/api/auth").back();
    EXPECT_EQ(logout.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(lastAuth(), (json{{"action", "logout"}}));
}

TEST_F(AccountTest, ASignOutGoesToTheServerOfItsMomentEvenWhenTheAddressChangesRightAfter) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    auto token = *account->token();
    devserver::DevServer other;
    ASSERT_GT(other.start(0), 0);
    account->logout(ana);
    // The logout request may still be on its way when the preference changes. It must keep the
    // address and token it had when logout() was called: the first server drops the token and the
    // second one sees no request at all.
    Prefs::d().set("server", other.base());
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(server->mutex());
            return server->accountForToken(token) == nullptr;
        },
        10000));
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(AccountTest, SigningOutWithTheServerDownIsStillImmediate) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    // Nothing is expected to listen on port 1, so the logout request cannot be delivered. The
    // local part must not wait for it: list, file and keyring are checked right after the call,
    // with no waitUntil.
    Prefs::d().set("server", std::string("http://localhost:1"));
    int changes = 0;
    account->onChange = [&] { ++changes; };
    account->logout(ana);
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(onDisk(), json::array());
    // The token was stored under the address of the test server, not the one set now, and its
    // entry has to go all the same.
    EXPECT_TRUE(keyringServersOf(ana).empty());
}

TEST_F(AccountTest, SigningOutTheActiveOfTwoMakesTheOtherActiveAtOnce) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({ana, bia});
    // bia signed in last and is therefore active. Removing her moves ana to the front, and me is
    // filled from ana's saved entry, which has a name but no quota. The quota arrives later, from
    // a refresh in the background.
    account->logout(bia);
    EXPECT_EQ(emailsOf(account->saved()), std::vector<std::string>{ana});
    EXPECT_EQ(account->me.email, ana);
    EXPECT_EQ(account->me.name, "Nome de ana");  // before its refresh completes
    EXPECT_EQ(account->me.quota, 0);
    EXPECT_TRUE(waitUntil([&] { return account->me.quota > 0; }, 10000));
    EXPECT_TRUE(keyringServersOf(bia).empty());
    EXPECT_EQ(keyringServersOf(ana), std::vector<std::string>{server->base()});
}

TEST_F(AccountTest, ChoosingAnAccountMovesItFirstStoresAnnouncesAndRefreshes) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({ana, bia});
    int changes = 0;
    account->onChange = [&] { ++changes; };
    // Set by hand so the test can see that switching clears a state belonging to the previous
    // account.
    account->blocked = "Conta suspensa.";
    account->use(ana);
    EXPECT_EQ(emailsOf(account->saved()), (std::vector<std::string>{ana, bia}));
    EXPECT_EQ(account->me.email, ana);
    EXPECT_EQ(account->me.name, "Nome de ana");
    EXPECT_FALSE(account->blocked);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(onDisk()[0]["email"], ana);
    // use() announces twice: once at once, with the saved name, and again when the refresh it
    // started has finished.
    EXPECT_TRUE(waitUntil([&] { return changes == 2; }, 10000));
    EXPECT_GT(account->me.quota, 0);

    // Already first: still stored, announced and refreshed.
    platform::privateWrite(file, "marca");
    account->use(ana);
    EXPECT_EQ(onDisk()[0]["email"], ana);
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(waitUntil([&] { return changes == 4; }, 10000));

    // An address that is not in the list is ignored, without an announcement.
    account->use("ninguem@exemplo.com");
    EXPECT_EQ(changes, 4);
}

// ---- Loading and storing

TEST_F(AccountTest, TokensOfAnEarlierVersionMoveIntoTheKeyring) {
    auto ana = email("ana"), bia = email("bia");
    platform::privateWrite(
        file, json::array({{{"email", ana}, {"token", "t-ana"}}, {{"email", bia}, {"name", "Bia"}, {"token", "t-bia"}}})
                  .dump());
    auto account = make();
    // An entry without a name loads as nullopt, and the file written next has no "name" key for
    // it. Making the object is enough to move both tokens into the keyring and rewrite the file
    // without them.
    EXPECT_EQ(account->saved(), (std::vector<Account::Saved>{{ana, "t-ana", std::nullopt}, {bia, "t-bia", "Bia"}}));
    EXPECT_EQ(account->me.email, ana);
    EXPECT_EQ(onDisk(), json::parse(R"([{"email":")" + ana + R"("},{"email":")" + bia + R"(","name":"Bia"}])"));
    EXPECT_EQ(platform::accountToken(server->base(), ana), "t-ana");
    EXPECT_EQ(platform::accountToken(server->base(), bia), "t-bia");
}

TEST_F(AccountTest, ATokenOfAnEarlierVersionStaysInTheFileUntilTheKeyringTakesIt) {
    auto ana = email("ana");
    const auto legacy = json::array({{{"email", ana}, {"token", "t-ana"}}});
    platform::privateWrite(file, legacy.dump());
    // Set before make(), since the constructor is what tries to move the token. With the store
    // refused, the file is the only lasting copy, so it must stay as it was. The next store,
    // caused by use() below, moves the token and clears the reported problem.
    refuse("store");
    auto account = make();
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(onDisk(), legacy);
    EXPECT_TRUE(account->keyringProblem());
    platform::setSecretFaultHook(nullptr);
    account->use(ana);
    EXPECT_EQ(onDisk(), json::parse(R"([{"email":")" + ana + R"("}])"));
    EXPECT_EQ(platform::accountToken(server->base(), ana), "t-ana");
    EXPECT_FALSE(account->keyringProblem());
}

TEST_F(AccountTest, ASignInOverAnOldFilesTokenNeverPutsTheNewTokenInTheFile) {
    auto ana = email("ana");
    seed(ana, "Ana");
    platform::privateWrite(file, json::array({{{"email", ana}, {"token", "t-ana"}}}).dump());
    refuse("store");
    auto account = make();
    EXPECT_FALSE(account->login(ana, "senha", ""));
    auto content = *platform::readFile(file);
    EXPECT_EQ(content.find(*account->token()), std::string::npos);
    // The first search rules out the new token. This one shows that the old "t-ana" went too, so a
    // refused store leaves the new token in memory only.
    EXPECT_EQ(content.find("\"token\""), std::string::npos);
}

TEST_F(AccountTest, AnAccountWithoutTokenIsLeftOutButKeptInTheFileUntilTheNextStore) {
    auto ana = email("ana"), bia = email("bia"), cai = email("cai");
    // Only ana and cai get a token, so bia is the entry that cannot be loaded. Loading leaves all
    // three in the file; use(cai) then stores the list in memory, cai followed by ana, and bia
    // disappears from the file.
    platform::storeAccountToken(server->base(), ana, "t-ana");
    platform::storeAccountToken(server->base(), cai, "t-cai");
    const auto three = json::array({{{"email", ana}}, {{"email", bia}}, {{"email", cai}}});
    platform::privateWrite(file, three.dump());
    auto account = make();
    EXPECT_EQ(emailsOf(account->saved()), (std::vector<std::string>{ana, cai}));
    EXPECT_EQ(onDisk(), three);
    account->use(cai);
    EXPECT_EQ(onDisk(), json::parse(R"([{"email":")" + cai + R"("},{"email":")" + ana + R"("}])"));
}

TEST_F(AccountTest, AKeyringUnreadableAtStartLosesNothing) {
    auto ana = email("ana");
    platform::storeAccountToken(server->base(), ana, "t-ana");
    const auto one = json::array({{{"email", ana}}});
    platform::privateWrite(file, one.dump());
    refuse("lookup");
    // With lookups failing, the account is left out just as if it had no token, but the problem is
    // reported and the file is not touched.
    auto blind = make();
    EXPECT_FALSE(blind->signedIn());
    EXPECT_TRUE(blind->keyringProblem());
    EXPECT_EQ(onDisk(), one);
    platform::setSecretFaultHook(nullptr);
    // A store while the account is left out rewrites the file but keeps its token.
    auto bia = email("bia");
    seed(bia, "Bia");
    blind->login(bia, "senha", "");
    EXPECT_EQ(platform::accountToken(server->base(), ana), "t-ana");
    // A new sign-in goes to the front, so finding bia at the back as well means she is alone in
    // the list. Only ana's keyring entry outlived that store.
    EXPECT_EQ(make()->saved().back().email, bia);
}

TEST_F(AccountTest, AMalformedFileMeansSignedOutAndIsLeftAlone) {
    // Covers an empty file, broken JSON, an object in place of the list, an entry without an
    // e-mail, a wrong type for each key, and an entry that is not an object. None counts as a
    // keyring problem, and the content stays exactly as it was until a sign-in replaces it.
    const std::string cases[] = {
        "",
        "{[",
        R"({"email":"a@b"})",
        R"([{"name":"x"}])",
        R"([{"email":1}])",
        R"([{"email":"a@b","name":2}])",
        R"([{"email":"a@b","token":false}])",
        R"([1])",
    };
    for (const auto& content : cases) {
        platform::privateWrite(file, content);
        auto account = make();
        EXPECT_FALSE(account->signedIn()) << content;
        EXPECT_EQ(account->me.email, "") << content;
        EXPECT_FALSE(account->keyringProblem()) << content;
        EXPECT_EQ(platform::readFile(file), content) << content;
    }
    auto ana = email("ana");
    seed(ana, "Ana");
    make()->login(ana, "senha", "");
    EXPECT_EQ(onDisk()[0]["email"], ana);
}

TEST_F(AccountTest, AKeyringThatRefusesASignInIsReportedAndNoTokenReachesTheFile) {
    auto ana = email("ana");
    seed(ana, "Ana");
    refuse("store");
    auto account = make();
    // A refused store does not fail the sign-in. The account works from the token in memory, and
    // the keyring's own message is passed on through keyringProblem().
    EXPECT_FALSE(account->login(ana, "senha", ""));
    EXPECT_TRUE(account->signedIn());
    ASSERT_TRUE(account->keyringProblem());
    EXPECT_NE(account->keyringProblem()->find("chaveiro"), std::string::npos);
    EXPECT_EQ(platform::readFile(file)->find(*account->token()), std::string::npos);
}

// ---- Server address and calls

TEST(AccountServer, ValidAddresses) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"https://nuvem.exemplo.com", true},
        {"https://nuvem.exemplo.com:8443", true},
        {"https://nuvem.exemplo.com/base/path", true},
        {"https://user@nuvem.exemplo.com", true},
        {"https://[::1]:8443", true},
        {"http://localhost", true},
        {"http://localhost:8080", true},
        {"http://localhost:8080/api", true},
        {"http://nuvem.exemplo.com", false},
        {"http://127.0.0.1:8080", false},
        {"http://localhost.evil.example", false},
        {"http://localhost@evil.example", false},
        {"HTTPS://nuvem.exemplo.com", false},
        {"ftp://nuvem.exemplo.com", false},
        {"nuvem.exemplo.com", false},
        {"https://", false},
        {"https:///path", false},
        {"https://nuvem.exemplo.com:porta", false},
        {"https://nuvem exemplo.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Account::valid(c.address), c.valid) << c.address;
    // The default address has to pass the same check, as server() falls back to it.
    EXPECT_TRUE(Account::valid(Account::defaultServer));
}

TEST(AccountServer, TheSettingIsCheckedAtEveryRead) {
    struct Case {
        const char* setting;
        std::string server;
    };
    const Case cases[] = {
        {"", Account::defaultServer},
        {"https://outra.exemplo.com", "https://outra.exemplo.com"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://intruso.exemplo.com", Account::defaultServer},
        {"lixo", Account::defaultServer},
    };
    for (const auto& c : cases) {
        // The preference takes any text, so server() must judge it when reading. An empty or
        // refused setting gives the default address, as does a removed one.
        Prefs::d().set("server", std::string(c.setting));
        EXPECT_EQ(Account::server(), c.server) << c.setting;
    }
    Prefs::d().remove("server");
    EXPECT_EQ(Account::server(), Account::defaultServer);
}

TEST(AccountServer, TheSessionFollowsTheNetworkChoices) {
    Prefs::d().set("expensive", false);
    auto session = Account::makeSession();
    EXPECT_FALSE(session.allowsExpensive);
    EXPECT_EQ(session.requestTimeout, 60);
    EXPECT_EQ(session.resourceTimeout, 172800);
    auto account =
        std::make_shared<Account>((std::filesystem::temp_directory_path() / "nenhum" / "account.json").string());
    // The session is built with the choice in force when the account is made. Changing the
    // preference later has no effect on it until networkChanged() builds a new one.
    EXPECT_FALSE(account->wire().session.allowsExpensive);
    Prefs::d().set("expensive", true);
    EXPECT_FALSE(account->wire().session.allowsExpensive);  // only a network change rebuilds it
    account->networkChanged();
    EXPECT_TRUE(account->wire().session.allowsExpensive);
    Prefs::d().remove("expensive");
}

TEST_F(AccountTest, TheBearerHeaderOfEachKindOfCall) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    auto active = *account->token();
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool anonymous;
        std::string header;  // "" none
    };
    // A given token wins over the active account's, and anonymous wins over both.
    const Case cases[] = {
        {"the active account's", std::nullopt, false, "Bearer " + active},
        {"a given one", "outro", false, "Bearer outro"},
        {"anonymous, even with one given", "outro", true, ""},
    };
    for (const auto& c : cases) {
        // Makes at(0) below the request of this case.
        server->clearRequests();
        // The server may well refuse "outro" or a call without a token. The request was recorded
        // either way, and only its header matters here.
        try {
            account->call("me", std::nullopt, c.token, c.anonymous);
        } catch (const APIError&) {
        }
        auto sent = requestsTo("/api/me").at(0);
        EXPECT_EQ(sent.header("Authorization"), c.header) << c.name;
        // header() gives "" when there is no such header, so hasHeader() is needed to tell a
        // missing header from an empty one.
        EXPECT_EQ(sent.hasHeader("Authorization"), !c.header.empty()) << c.name;
    }
    account->logout(ana);
    // The sign-out's own request may still arrive after this, but it goes to another path and
    // requestsTo() leaves it out.
    server->clearRequests();
    EXPECT_THROW(account->call("me"), APIError);
    EXPECT_FALSE(requestsTo("/api/me").at(0).hasHeader("Authorization"));
}

// ---- Profile refresh and account states

TEST_F(AccountTest, TheProfileIsReadKeyByKeyWithDefaults) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    struct Case {
        const char* name;
        json reply;
        std::function<void(const Account::Me&)> check;
    };
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGOQy7sDRAwQCgAkdgWhCjBknQAAAABJRU5ErkJggg==";
    // The photo rows show the steps a photo must pass. The text is cut at the first comma, so
    // extra parameters before it do no harm, and without a comma there is no photo. The rest must
    // be strict base64, with no line break and no "-" or "_", and the bytes must then load as an
    // image. A failure leaves the photo empty and the refresh still succeeds.
    const Case cases[] = {
        {"every key",
         {{"name", "Ana Lima"},
          {"plan", "pro"},
          {"planName", "Pro"},
          {"settings", {{"org", "Casa"}}},
          {"admin", true},
          {"ai", true},
          {"used", 12},
          {"quota", 1e12},
          {"cloud", true}},
         [](const Account::Me& me) {
             EXPECT_EQ(me.name, "Ana Lima");
             EXPECT_EQ(me.plan, "pro");
             EXPECT_EQ(me.planName, "Pro");
             EXPECT_EQ(me.org, "Casa");
             EXPECT_TRUE(me.admin && me.ai && me.cloud);
             EXPECT_EQ(me.used, 12);
             EXPECT_EQ(me.quota, 1e12);
             ASSERT_TRUE(me.photo);
             EXPECT_EQ(me.photo->size(), QSize(2, 2));
         }},
        {"a fraction", {{"used", 12.75}}, [](const Account::Me& me) { EXPECT_EQ(me.used, 12.75); }},
        {"wrong types fall back",
         {{"name", 3},
          {"plan", 5},
          {"planName", false},
          {"settings", "Casa"},
          {"admin", "true"},
          {"ai", 1},
          {"used", "12"},
          {"quota", nullptr},
          {"cloud", "sim"},
          {"photo", 7}},
         [&](const Account::Me& me) {
             // Values are not converted: "12" does not become 12, nor 1 true. Each bad key falls
             // back on its own, the plan to "free" and the others to empty, false or 0.
             EXPECT_EQ(me.email, ana);
             EXPECT_EQ(me.name, "");
             EXPECT_EQ(me.plan, "free");
             EXPECT_EQ(me.planName, "");
             EXPECT_EQ(me.org, "");
             EXPECT_FALSE(me.admin || me.ai || me.cloud);
             EXPECT_EQ(me.used, 0);
             EXPECT_EQ(me.quota, 0);
             EXPECT_FALSE(me.photo);
         }},
        {"settings without org", {{"settings", {{"outro", 1}}}}, [](const Account::Me& me) { EXPECT_EQ(me.org, ""); }},
        {"photo without a comma",
         {{"photo", "data:image/png;base64"}},
         [](const Account::Me& me) { EXPECT_FALSE(me.photo); }},
        {"photo with whitespace",
         {{"photo", "data:image/png;base64," + png.substr(0, 20) + "\n" + png.substr(20)}},
         [](const Account::Me& me) { EXPECT_FALSE(me.photo); }},
        {"photo in the URL-safe alphabet",
         {{"photo", "data:image/png;base64,iVBORw0K-_"}},
         [](const Account::Me& me) { EXPECT_FALSE(me.photo); }},
        {"photo that is no image",
         {{"photo", "data:image/png;base64,aGFsdm9yYQ=="}},
         [](const Account::Me& me) { EXPECT_FALSE(me.photo); }},
        {"photo after the first comma",
         {{"photo", "data:image/png;x=1;base64," + png}},
         [](const Account::Me& me) { EXPECT_TRUE(me.photo); }},
    };
    for (const auto& c : cases) {
        // Since setExtra() drops the keys of the previous case, a default seen here comes from
        // this refresh and is not left over.
        setExtra(ana, c.reply);
        account->refresh();
        EXPECT_FALSE(account->offline) << c.name;
        // Names the case in failures reported from inside the check functions.
        SCOPED_TRACE(c.name);
        c.check(account->me);
    }
}

TEST_F(AccountTest, RefusalsBecomeStatesNotErrors) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    int changes = 0;
    account->onChange = [&] { ++changes; };
    struct Case {
        const char* name;
        json fails;  // the "me" switch; null answers normally
        bool unreachable;
        std::optional<std::string> blocked;
        bool offline;
    };
    // The order of the rows matters, as each starts from the state the one before left. The first
    // 403 is cleared by a success, and the second must also end the offline state set by the 500.
    // The 502 row carries a message too, which shows that the status decides between blocked and
    // offline, not the presence of a message.
    const Case cases[] = {
        {"403 blocks with the message",
         {{"status", 403}, {"message", "Conta suspensa."}},
         false,
         "Conta suspensa.",
         false},
        {"a success clears it", nullptr, false, std::nullopt, false},
        {"500 is offline", {{"status", 500}}, false, std::nullopt, true},
        {"403 after offline",
         {{"status", 403}, {"message", "Pagamento pendente."}},
         false,
         "Pagamento pendente.",
         false},
        {"502 with a message is offline", {{"status", 502}, {"message", "x"}}, false, std::nullopt, true},
        {"the server unreachable", nullptr, true, std::nullopt, true},
        {"back again", nullptr, false, std::nullopt, false},
    };
    int expected = 0;
    for (const auto& c : cases) {
        setExtra(ana, json{{"meFails", c.fails}});
        Prefs::d().set("server", c.unreachable ? std::string("http://localhost:1") : server->base());
        account->refresh();
        EXPECT_EQ(account->blocked, c.blocked) << c.name;
        EXPECT_EQ(account->offline, c.offline) << c.name;
        EXPECT_TRUE(account->signedIn()) << c.name;
        // Each refresh announces exactly once, whether it succeeds, is refused or cannot reach the
        // server.
        EXPECT_EQ(changes, ++expected) << c.name;
    }
}

TEST_F(AccountTest, A401DropsTheAccountAndTheNextOneTakesOver) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({ana, bia});
    setExtra(bia, json{{"meFails", {{"status", 401}}}});
    // bia is active, and a 401 to her refresh removes her from the list, the file and the keyring
    // without throwing. ana moves up and gets a refresh of her own, which fills the quota below.
    account->refresh();
    EXPECT_EQ(emailsOf(account->saved()), std::vector<std::string>{ana});
    EXPECT_EQ(onDisk().size(), 1u);
    EXPECT_TRUE(keyringServersOf(bia).empty());
    EXPECT_EQ(account->me.email, ana);
    EXPECT_TRUE(waitUntil([&] { return account->me.quota > 0; }, 10000));
    // No sign-out was sent for the dropped account.
    EXPECT_EQ(lastAuth()["action"], "login");
}

TEST_F(AccountTest, ALateAnswerAfterASwitchChangesNothing) {
    struct Case {
        const char* name;
        int status;  // what the late answer is; 0 a success
    };
    for (const auto& c : {Case{"success", 0}, Case{"500", 500}, Case{"403", 403}, Case{"401", 401}}) {
        auto ana = email("ana"), bia = email("bia");
        auto account = signedIn({bia, ana});  // ana active
        devserver::Fault slow;
        slow.path = "/api/me";
        // Holds ana's answer back long enough for the switch to bia to happen while it is still
        // pending.
        slow.delayMs = 400;
        slow.status = c.status;
        server->addFault(slow);
        auto before = requestsTo("/api/me").size();
        // Runs the refresh in the background so that the test can go on and switch. The captured
        // shared_ptr keeps the account alive until the task ends.
        platform::Task late([account] { account->refresh(); });
        // Waits until the server has recorded ana's request. Switching earlier could let bia's
        // refresh go out first and meet the slow answer in its place.
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/me").size() > before; }, 10000)) << c.name;
        account->use(bia);
        ASSERT_TRUE(waitUntil([&] { return !late.running() && account->me.quota > 0; }, 10000)) << c.name;
        // Leaves another 100 ms for an effect of the late answer to show, since the checks below
        // are about nothing happening.
        waitUntil([] { return false; }, 100);
        // ana is still saved even when her late answer was a 401, and bia shows neither offline
        // nor blocked from an answer that was not hers.
        EXPECT_EQ(emailsOf(account->saved()), (std::vector<std::string>{bia, ana})) << c.name;
        EXPECT_EQ(account->me.email, bia) << c.name;
        EXPECT_FALSE(account->offline) << c.name;
        EXPECT_FALSE(account->blocked) << c.name;
    }
}

TEST_F(AccountTest, ARenameOntoAnotherSavedAccountLeavesOneEntry) {
    auto ana = email("ana"), bia = email("bia");
    auto account = signedIn({bia, ana});  // ana active
    // Kept to tell afterwards which of the two tokens survived.
    auto anaToken = *account->token();
    setExtra(ana, json{{"email", bia}, {"name", "Bia Nova"}});
    account->refresh();
    // The server now calls ana's account by bia's address. The active entry takes the new address
    // and name and keeps its own token, while the older bia entry is dropped. In the keyring,
    // ana's token replaces the one under bia, and nothing stays under ana's old address.
    ASSERT_EQ(account->saved(), (std::vector<Account::Saved>{{bia, anaToken, "Bia Nova"}}));
    EXPECT_EQ(onDisk(), json::parse(R"([{"email":")" + bia + R"(","name":"Bia Nova"}])"));
    EXPECT_EQ(platform::accountToken(server->base(), bia), anaToken);
    EXPECT_TRUE(keyringServersOf(ana).empty());
}

TEST_F(AccountTest, ARefreshThatChangesNoNameOrEmailDoesNotRewriteTheFile) {
    auto ana = email("ana");
    auto account = signedIn({ana});
    // The marker shows whether the file is written: it survives a refresh that brings the same
    // name and e-mail, though the change is still announced, and gives way to the list once the
    // name differs.
    platform::privateWrite(file, "marca");
    int changes = 0;
    account->onChange = [&] { ++changes; };
    account->refresh();
    EXPECT_EQ(platform::readFile(file), "marca");
    EXPECT_EQ(changes, 1);
    setExtra(ana, json{{"name", "Ana Renomeada"}});
    account->refresh();
    EXPECT_EQ(onDisk()[0]["name"], "Ana Renomeada");
}

TEST(AccountProfile, WorkspaceAndInitials) {
    struct Case {
        std::string name, email, plan, planName, org;
        std::string workspace, initials;
    };
    const Case cases[] = {
        {"Ana Maria Lima", "a@b", "free", "", "", "HALVORA Cloud", "AL"},
        {"ana", "a@b", "free", "", "", "HALVORA Cloud", "A"},
        {"", "bia@exemplo.com", "pro", "Pro", "", "Pro na nuvem", "B"},
        {"  ana   lima  ", "", "pro", "Pro", "Casa", "Casa", "AL"},
        {"", "", "free", "", "", "HALVORA Cloud", ""},
        {"   ", "", "free", "", "", "HALVORA Cloud", ""},
        {"élio ñandu", "", "free", "", "", "HALVORA Cloud", "ÉÑ"},
        {"\xF0\x9D\x90\x9A\xF0\x9D\x90\x9B z", "", "free", "", "", "HALVORA Cloud",
         "\xF0\x9D\x90\x9AZ"},  // outside the BMP
        {"straße", "", "free", "", "", "HALVORA Cloud", "S"},
        {"ßa", "", "free", "", "", "HALVORA Cloud", "SS"},
    };
    for (const auto& c : cases) {
        Account::Me me;
        me.name = c.name;
        me.email = c.email;
        me.plan = c.plan;
        me.planName = c.planName;
        me.org = c.org;
        // The organisation comes before the plan, so "Casa" wins over "Pro". Without one, a paid
        // plan gives its name plus " na nuvem", and the free plan a fixed text.
        EXPECT_EQ(me.workspace(), c.workspace) << c.name;
        // Takes the first letters of the first and last words, so "Ana Maria Lima" gives "AL" and
        // a single word gives one letter. Without a name the e-mail supplies the letter; with
        // neither, the result is empty. Letters are whole code points, and upper-casing may
        // lengthen them: "ßa" gives "SS".
        EXPECT_EQ(me.initials(), c.initials) << c.name;
    }
}

}  // namespace
