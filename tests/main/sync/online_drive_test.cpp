/*
 * Puts OnlineDrive through apply, poke, reveal and check, and compares what it leaves outside
 * itself: the domain registry dominios.json, the extension's conta.json, the hand-over token in
 * the keyring and the working-set signals on the bus. Work finishes in the background, so the
 * tests wait by pumping the main loop instead of expecting results on return. Accounts,
 * preferences and the keyring outlive a single test, so the fixture's TearDown and the end of each
 * table round put the suite's account back.
 */
#include "main/sync/online_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileprovider/file_provider_manager.h"
#include "platform/loop/loop.h"
#include "platform/secret/secret.h"
#include "platform/signal/signal.h"
#include "platform/workspace/workspace.h"
#include "tests/main/sync/pass_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;
using passtest::waitUntil;
using platform::FileProviderDomain;
using platform::FileProviderManager;

namespace {

// The stale file differs from a fresh one in server and in "expensive", and carries a token, so a
// file left alone cannot be mistaken for a rewritten one.
const char* oldConta = R"({"constrained":false,"expensive":false,"server":"https://velho.exemplo","token":"antigo"})";
// Belongs to no account used here, so a correct apply has to drop it from the registry.
const FileProviderDomain stray{"c00000000000000aa", "Nuvem"};

// Yields 0 when the path cannot be examined. An unchanged inode shows that the file was not
// replaced by a new one, which comparing the contents alone could not tell.
ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The suite's signed-in account on the stand-in server, the app's group container under a
// data home of each test's own, the real keyring, and an observer of the drive's working-set
// signal. The hand-over entry is one item for the whole keyring: the suite holds the bus lock,
// so no other test process touches it meanwhile.
class OnlineDriveOnBus : public passtest::PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // checked here before its folder is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Lies under the folder that PassTest puts in XDG_DATA_HOME, so every test gets a
        // container of its own.
        container = folder / "share" / "group.app.halvora.cloud";
        observer = std::make_unique<platform::SignalObserver>("/app/halvora/fileprovider", "app.halvora.fileprovider",
                                                              "WorkingSet",
                                                              [this](const std::optional<std::string>& argument) {
                                                                  std::lock_guard lock(mutex);
                                                                  signalled.push_back(argument.value_or("<none>"));
                                                              });
        // A signal sent before the observer is subscribed would be lost, so no test body starts
        // earlier.
        ASSERT_TRUE(waitUntil([&] { return observer->listening(); }, 5000));
    }
    void TearDown() override {
        // Hooks go first, since they refer to locals of a test body that has already ended.
        platform::setSecretFaultHook(nullptr);
        platform::setWorkspaceHook(nullptr);
        drive.reset();
        // Reset by hand because the mutex and the signal list are declared after the observer:
        // member destruction runs in reverse order and would end them while its callback could
        // still need them.
        observer.reset();
        for (const char* key : {"online", "expensive", "constrained"}) Prefs::d().remove(key);
        // Stays empty when the set-up was skipped before any account was signed in; there is
        // nothing to restore then.
        if (!email.empty()) {
            try {
                // A refusal by the keyring must not stop the account from being restored or the
                // base TearDown from running.
                platform::deleteHandOver();
            } catch (const platform::SecretError&) {
            }
            signInAgain();
        }
        PassTest::TearDown();
    }

    // The suite's account active again, its profile e-mail in place.
    void signInAgain() {
        // Logs in again only if a test removed the account, which keeps keyring traffic low.
        auto saved = Account::shared().saved();
        bool there = std::any_of(saved.begin(), saved.end(), [&](const Account::Saved& s) { return s.email == email; });
        if (!there) Account::shared().login(email, "senha", "");
        Account::shared().use(email);
        // Set directly because one table case blanks it, and the next round derives its expected
        // domain from it.
        Account::shared().me.email = email;
    }
    void signOutAll() {
        for (const auto& account : Account::shared().saved()) Account::shared().logout(account.email);
    }
    // A second account on the server, signed in and active.
    std::string signInAnother() {
        std::string other = "outra." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            // The scope frees the server's lock before the login below, which needs that server to
            // answer.
            std::lock_guard lock(server->mutex());
            server->addAccount(other, "senha", "Bia");
        }
        // Noted before the login, so that PassTest's TearDown cleans up the address even if the
        // login throws.
        used.push_back(other);
        Account::shared().login(other, "senha", "");
        return other;
    }

    FileProviderDomain domainOf(const std::string& address) const {
        return OnlineDrive::domain(address, server->base());
    }
    // Runs one apply to its end; false when `done` did not run.
    bool applied() {
        // Must not be called while an apply is running: such a call never gets its done, so this
        // would wait the full 20 s and return false.
        bool done = false;
        drive->apply([&] { done = true; });
        return waitUntil([&] { return done; }, 20000) && !drive->busy;
    }
    // Hands out a copy taken under the lock, so callers can walk it while further signals arrive.
    std::vector<std::string> signalsSeen() {
        std::lock_guard lock(mutex);
        return signalled;
    }
    // True once a working-set signal for `identifier` came.
    bool signalledFor(const std::string& identifier, int milliseconds = 5000) {
        // Cannot tell a new signal from an old one. Clear the list first when an earlier signal
        // for the same identifier may be in it.
        return waitUntil(
            [&] {
                auto all = signalsSeen();
                return std::find(all.begin(), all.end(), identifier) != all.end();
            },
            milliseconds);
    }
    // Every signal the apply may have sent has arrived once our own marker has.
    void settleSignals() {
        // The marker stays in the list, so a second call without clearing in between would be
        // satisfied at once and settle nothing.
        ASSERT_TRUE(
            platform::emitSignal("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet", "marcador"));
        ASSERT_TRUE(signalledFor("marcador"));
        // The condition is never true, so this simply pumps the loop for 100 ms to let stragglers
        // in.
        waitUntil([] { return false; }, 100);
    }

    fs::path container;
    std::unique_ptr<OnlineDrive> drive = std::make_unique<OnlineDrive>();
    std::unique_ptr<platform::SignalObserver> observer;
    std::mutex mutex;
    std::vector<std::string> signalled;
};

// Each round starts from the same stale state (a stray domain, an old conta.json, an old token,
// the drive switched on), lets the case change something, runs one apply and compares the results.
// The failing cases also pin the order of the steps: if the token cannot be stored, conta.json is
// still old; if conta.json cannot be written, the token is already new; in both, no domain is left
// registered.
TEST_F(OnlineDriveOnBus, ApplyBringsTheRegistryFileAndHandOverInLineWithTheSettingAndTheAccount) {
    // Kept is Wanted plus an untouched file; Broken means the malformed text is still there byte
    // for byte; Absent means there is no registry file.
    enum class Registry { Wanted, Kept, Empty, Broken, Absent };
    // Any is for the case where conta.json is a directory and has no content to compare.
    enum class Conta { Fresh, Old, Absent, Any };
    enum class HandOver { Token, Old, Absent };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        Registry registry;
        Conta conta;
        HandOver handOver;
        std::function<std::optional<std::string>()> message;
        bool needsClick;
        bool signalled;
    };
    auto none = []() -> std::optional<std::string> { return std::nullopt; };
    auto says = [](std::string text) { return [text]() -> std::optional<std::string> { return text; }; };
    const Case cases[] = {
        {"on and signed in", [] {}, Registry::Wanted, Conta::Fresh, HandOver::Token, none, true, true},
        {"switch of account",
         [this] {
             // Registers the suite's account for real first, so the apply under test has to swap
             // one live domain for another. A failed ASSERT leaves only this lambda, which is why
             // the loop checks HasFatalFailure after prepare.
             ASSERT_TRUE(applied());
             ASSERT_EQ(FileProviderManager::domains(container), (std::vector{domainOf(email)}));
             signInAnother();
         },
         Registry::Wanted, Conta::Fresh, HandOver::Token, none, true, true},
        {"off",
         [this] {
             Prefs::d().set("online", platform::Value(false));
             FileProviderManager::add(container, domainOf(email));
         },
         Registry::Empty, Conta::Absent, HandOver::Absent, none, false, false},
        {"signed out",
         [this] {
             FileProviderManager::add(container, domainOf(email));
             signOutAll();
         },
         Registry::Empty, Conta::Absent, HandOver::Absent, none, false, false},
        {"empty profile e-mail",
         [this] {
             FileProviderManager::add(container, domainOf(email));
             // A domain built from an empty address is registered beside the real one; both have
             // to go.
             FileProviderManager::add(container, domainOf(""));
             Account::shared().me.email = "";
         },
         Registry::Empty, Conta::Absent, HandOver::Absent, none, false, false},
        {"already registered",
         [this] {
             // With the stray gone the registry already equals what is wanted, so the apply has no
             // reason to rewrite it.
             FileProviderManager::remove(container, stray);
             FileProviderManager::add(container, domainOf(email));
         },
         Registry::Kept, Conta::Fresh, HandOver::Token, none, true, true},
        {"malformed registry", [this] { std::ofstream(container / "dominios.json", std::ios::trunc) << "{quebrado"; },
         Registry::Broken, Conta::Old, HandOver::Old,
         [this]() -> std::optional<std::string> {
             // The message names the file and the reason. Nothing past the registry is touched
             // here: conta.json and the token both stay old.
             return "O sistema não liberou a pasta online (" + (container / "dominios.json").string() +
                    ": não é uma lista de domínios válida)";
         },
         false, false},
        {"no container",
         [this] {
             // A plain file stands where the container folder belongs, so neither the registry nor
             // conta.json can exist below it.
             fs::remove_all(container);
             std::ofstream(container) << "não é uma pasta";
         },
         Registry::Absent, Conta::Absent, HandOver::Old, says("Entre na sua conta primeiro."), false, false},
        {"the keyring refuses the hand-over",
         [] {
             // Fails only stores made off the main thread, which hits the apply's own write and
             // spares those made by the test thread.
             platform::setSecretFaultHook([](std::string_view operation) {
                 if (operation == "store" && !platform::isMainThread()) throw platform::SecretError("recusado");
             });
         },
         Registry::Empty, Conta::Old, HandOver::Old, says("Não consegui preparar a pasta da extensão."), false, false},
        {"conta.json cannot be replaced",
         [this] {
             // A file cannot be renamed over a directory, so replacing conta.json fails after the
             // token has been handed over.
             fs::remove(container / "conta.json");
             fs::create_directories(container / "conta.json" / "dentro");
         },
         Registry::Empty, Conta::Any, HandOver::Token, says("Não consegui preparar a pasta da extensão."), false,
         false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drive each round, so no message, busy flag or needsClick carries over from the
        // previous case.
        drive = std::make_unique<OnlineDrive>();
        fs::remove_all(container);
        fs::create_directories(container);
        Prefs::d().set("online", platform::Value(true));
        // The opposite of the value in the stale conta.json, so a fresh file is recognisable by
        // this key too.
        Prefs::d().set("expensive", platform::Value(true));
        Prefs::d().set("constrained", platform::Value(false));
        FileProviderManager::add(container, stray);
        std::ofstream(container / "conta.json") << oldConta;
        platform::writeHandOver("antigo");
        {
            std::lock_guard lock(mutex);
            signalled.clear();
        }
        const std::set<std::string> before = {domainOf(email).identifier, stray.identifier};

        c.prepare();
        if (HasFatalFailure()) return;
        // Taken after prepare, which may itself write the registry; only a change made by the
        // apply should show.
        const auto registryInode = inodeOf(container / "dominios.json");
        // A leftover message must be cleared by a successful apply and replaced by a failing one.
        drive->message = "de antes";
        ASSERT_TRUE(applied());
        platform::setSecretFaultHook(nullptr);
        // Worked out after prepare, because a case may have switched the active account or blanked
        // its e-mail.
        const auto wanted = domainOf(Account::shared().me.email);

        switch (c.registry) {
            case Registry::Wanted:
                EXPECT_EQ(FileProviderManager::domains(container), (std::vector{wanted}));
                break;
            case Registry::Kept:
                EXPECT_EQ(FileProviderManager::domains(container), (std::vector{wanted}));
                EXPECT_EQ(inodeOf(container / "dominios.json"), registryInode) << "nothing was added";
                break;
            case Registry::Empty:
                EXPECT_TRUE(FileProviderManager::domains(container).empty());
                break;
            case Registry::Broken:
                EXPECT_EQ(platform::readFile(container / "dominios.json"), "{quebrado");
                break;
            case Registry::Absent:
                EXPECT_FALSE(fs::exists(container / "dominios.json"));
                break;
        }
        auto conta = platform::readFile(container / "conta.json");
        switch (c.conta) {
            case Conta::Fresh: {
                ASSERT_TRUE(conta.has_value());
                // A byte comparison works because the JSON library keeps object keys sorted and
                // dump() without arguments adds no whitespace.
                EXPECT_EQ(*conta,
                          json({{"server", server->base()}, {"expensive", true}, {"constrained", false}}).dump())
                    << "exactly three keys, compact, never the token";
                struct stat status {};
                ::stat((container / "conta.json").c_str(), &status);
                // The mask includes the set-id and sticky bits, so exactly owner read and write is
                // accepted.
                EXPECT_EQ(status.st_mode & 07777, 0600u);
                EXPECT_FALSE(fs::exists(container / "conta.tmp"));
                break;
            }
            case Conta::Old:
                EXPECT_EQ(conta, oldConta);
                break;
            case Conta::Absent:
                EXPECT_FALSE(conta.has_value());
                break;
            case Conta::Any:
                break;
        }
        switch (c.handOver) {
            case HandOver::Token:
                EXPECT_EQ(platform::readHandOver(), Account::shared().token());
                EXPECT_NE(platform::readHandOver(), "antigo");
                break;
            case HandOver::Old:
                EXPECT_EQ(platform::readHandOver(), "antigo");
                break;
            case HandOver::Absent:
                EXPECT_EQ(platform::readHandOver(), std::nullopt);
                break;
        }
        EXPECT_EQ(drive->message, c.message());
        EXPECT_EQ(drive->needsClick, c.needsClick) << "nothing is mounted at the drive's folder";
        if (c.signalled) {
            EXPECT_TRUE(signalledFor(wanted.identifier));
        } else {
            // Absence can be judged only once everything sent earlier has arrived, hence the
            // marker before the list is read.
            settleSignals();
            for (const auto& identifier : signalsSeen()) {
                // Rules out the suite account's domain, the stray one and the one wanted now;
                // other identifiers are tolerated.
                EXPECT_TRUE(identifier == "marcador" || (!before.count(identifier) && identifier != wanted.identifier))
                    << identifier;
            }
        }

        platform::setSecretFaultHook(nullptr);
        drive.reset();
        // Removes an account that a case added before restoring the suite's own, so the next round
        // again starts with that one active.
        for (const auto& address : used) Account::shared().logout(address);
        signInAgain();
        fs::remove_all(container);
    }
}

TEST_F(OnlineDriveOnBus, AnApplyAskedForWhileOneRunsRunsOnceItEndsWithoutItsDone) {
    Prefs::d().set("online", platform::Value(true));
    std::mutex gate;
    std::condition_variable opened;
    std::atomic<bool> held{false};
    bool release = false;
    // The first hand-over write waits until the test has signed out and asked again, as an
    // account change during the apply at launch would.
    platform::setSecretFaultHook([&](std::string_view operation) {
        // The exchange lets exactly one store wait: the first sees false and blocks, later ones
        // see true and pass. The main thread is exempt, since it is the one that has to open the
        // gate.
        if (operation != "store" || platform::isMainThread() || held.exchange(true)) return;
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return release; });
    });
    int firstDone = 0, secondDone = 0;
    drive->apply([&] { ++firstDone; });
    // Once held is set, the first apply is in the middle of its hand-over, so the sign-out below
    // surely falls inside it.
    ASSERT_TRUE(waitUntil([&] { return held.load(); }, 10000));

    signOutAll();
    drive->apply([&] { ++secondDone; });
    EXPECT_TRUE(drive->busy);
    {
        // Changed under the gate's lock, so the waiting thread cannot miss the notification
        // between testing the condition and going to sleep.
        std::lock_guard lock(gate);
        release = true;
    }
    opened.notify_all();

    // The first apply ends (its `done` runs), the second one follows with what is wanted now.
    ASSERT_TRUE(waitUntil([&] { return firstDone == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !drive->busy; }, 20000));
    // Gives a wrongly kept second done time to run; without the pause its count of 0 would prove
    // little.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(firstDone, 1);
    EXPECT_EQ(secondDone, 0) << "the call made while busy never gets its done";
    EXPECT_TRUE(FileProviderManager::domains(container).empty()) << "the old account's domain is gone";
    EXPECT_FALSE(fs::exists(container / "conta.json"));
    EXPECT_EQ(platform::readHandOver(), std::nullopt) << "the old token does not stay behind";
    EXPECT_FALSE(drive->needsClick);
    EXPECT_EQ(drive->message, std::nullopt);
}

TEST_F(OnlineDriveOnBus, PokeAndRevealActOnlyForTheRegisteredDomainOfTheDriveThatIsOn) {
    std::mutex recorded;
    std::vector<std::string> opened;
    platform::setWorkspaceHook([&](const std::string& verb, const std::string& target) {
        std::lock_guard lock(recorded);
        opened.push_back(verb + " " + target);
    });
    // Copies under the lock, as the hook may record from another thread.
    auto openedNow = [&] {
        std::lock_guard lock(recorded);
        return opened;
    };
    const auto mine = domainOf(email);

    // Not registered yet: nothing to wake, nothing to open.
    Prefs::d().set("online", platform::Value(true));
    drive->poke();
    drive->reveal();
    settleSignals();
    auto early = signalsSeen();
    EXPECT_EQ(std::count(early.begin(), early.end(), mine.identifier), 0);
    EXPECT_TRUE(openedNow().empty());

    ASSERT_TRUE(applied());
    ASSERT_TRUE(signalledFor(mine.identifier));
    {
        // The apply has already signalled this identifier; without clearing, the wait after poke
        // would succeed on that old signal.
        std::lock_guard lock(mutex);
        signalled.clear();
    }
    drive->poke();
    EXPECT_TRUE(signalledFor(mine.identifier)) << "the working set of the registered domain";
    drive->reveal();
    ASSERT_TRUE(waitUntil([&] { return !openedNow().empty(); }, 5000));
    // Exactly one entry: the reveal made before registration must not have been queued and carried
    // out later.
    EXPECT_EQ(openedNow(), (std::vector<std::string>{"open " + platform::onlineDriveRoot()->string()}));

    // Switched off (not yet applied): poke does nothing; signed out alike.
    for (auto step :
         {std::function<void()>([] { Prefs::d().set("online", platform::Value(false)); }), std::function<void()>([&] {
              // Switched on again before signing out, so the missing account is the only reason
              // left for poke to stay quiet.
              Prefs::d().set("online", platform::Value(true));
              signOutAll();
          })}) {
        step();
        {
            std::lock_guard lock(mutex);
            signalled.clear();
        }
        drive->poke();
        settleSignals();
        // The list was emptied before poke, so anything besides the marker would be poke's doing.
        EXPECT_EQ(signalsSeen(), (std::vector<std::string>{"marcador"}));
    }
}

TEST_F(OnlineDriveOnBus, CheckSeesTheDriveAsWaitingForTheUserOnlyWhileItIsOnAndRegistered) {
    const auto mine = domainOf(email);
    struct Case {
        const char* name;
        bool on;
        bool registered;
        bool needsClick;
    };
    const Case cases[] = {
        {"on and registered, nothing mounted", true, true, true},
        {"on, not registered", true, false, false},
        {"off and registered", false, true, false},
    };
    for (const auto& c : cases) {
        fs::create_directories(container);
        // Starts each case without a registry, so a domain left by the previous one cannot count
        // as registered.
        fs::remove(container / "dominios.json");
        if (c.registered) FileProviderManager::add(container, mine);
        Prefs::d().set("online", platform::Value(c.on));
        // Preset to the opposite of the expected value, so the wait passes only if check really
        // wrote the flag.
        drive->needsClick = !c.needsClick;
        drive->check();
        // Called on the main thread, check may finish after it returns, so the result is polled
        // for.
        EXPECT_TRUE(waitUntil([&] { return drive->needsClick == c.needsClick; }, 5000)) << c.name;
        // From a task the check is done when it returns.
        drive->needsClick = !c.needsClick;
        platform::Task task([&] { drive->check(); });
        while (task.running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(drive->needsClick, c.needsClick) << c.name << " (from a task)";
    }
}

}  // namespace
