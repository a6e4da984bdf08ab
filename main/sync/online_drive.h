#pragma once
// The manager of the online drive: keeps the registered domains equal to the one domain the
// "online" setting and the signed-in account call for, hands HLVFinder what it needs to reach
// the server ("conta.json" in the group container, the token in the keyring's hand-over entry),
// says whether the user still has to turn the drive on, wakes the drive after every sync pass
// and opens its folder.
//
// Called from the main thread; `message`, `busy` and `needsClick` change there only, while the
// file, keyring and bus work runs in tasks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fileprovider/file_provider_manager.h"
#include "platform/task/task.h"

class OnlineDrive {
public:
    OnlineDrive() = default;
    // Cancels what still runs and waits for it; nothing of it is published afterwards.
    ~OnlineDrive();
    OnlineDrive(const OnlineDrive&) = delete;
    OnlineDrive& operator=(const OnlineDrive&) = delete;

    // The outcome of the last apply for the preferences window; none when it had nothing to say.
    std::optional<std::string> message;
    bool busy = false;
    // The drive is on, its domain registered, and the user has not turned it on yet.
    bool needsClick = false;

    // The "online" setting.
    static bool on();
    // The domain of an account: "c" + CloudSync::hash(server + email), shown as "Nuvem".
    static platform::FileProviderDomain domain(const std::string& email, const std::string& server);

    // Brings the registered domains, "conta.json" and the hand-over entry in line with the setting
    // and the account, then checks. Returns at once; `done` runs on the main thread at the end.
    // A call while one runs is not lost: one more apply runs when it ends (its `done` never runs).
    void apply(std::function<void()> done = nullptr);
    // Updates `needsClick`. From a task it runs in that task and returns once `needsClick` is
    // set; from the main thread it runs as a task of its own. Either way `done` then runs on the
    // main thread; from the main thread never once this object is gone, nor when a newer check
    // cancelled this one before it looked.
    void check(std::function<void()> done = nullptr);
    // After every sync pass: asks the drive to look at its working set again, when the drive is
    // on and someone is signed in. Does not wait.
    void poke();
    // Opens the drive's folder in the file manager, when its domain is registered.
    void reveal();

    // "--diag-online [ligar]": prints what the drive depends on (and, with "ligar" anywhere
    // among the arguments, the outcome of one apply) while a Qt core loop serves the hops to the
    // main thread; exits 0 (online_diag.cpp).
    [[noreturn]] static void diag(const std::vector<std::string>& arguments);

private:
    // The group container (of `appGroup`); none when there is none to be had.
    static std::optional<std::filesystem::path> shelf();

    // What the account and the settings were when an apply started (read on the main thread).
    struct Wanted {
        bool on = false;
        bool signedIn = false;
        std::string email;
        std::string server;
    };
    void run(const Wanted& wanted);
    void share(const std::optional<std::filesystem::path>& container, const std::string& server);
    void checkHere();
    void finish(std::function<void()> done);

    bool again_ = false;  // an apply came while one ran
    // Guards the hop that ends an apply, which runs after its task has let go.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    // Last, so that they are cancelled and joined before anything they use goes away.
    platform::Task applyTask_;
    platform::Task checkTask_;
};
