#pragma once
// The one account service of the application: the accounts saved here (the first is the
// active one), the active account's profile and states, the network session of its transfers,
// and the entry point of every JSON call made on its behalf. Tokens live only in the keyring;
// "account.json" in the data folder lists the accounts without them.
//
// `saved`, `me`, `blocked` and `offline` change on the main thread only. Server calls run in
// the calling task on any thread and read the server, the token and the session once, when
// they start.

#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/session.h"
#include "shared/wire.h"

class Account : public std::enable_shared_from_this<Account> {
public:
    struct Saved {
        std::string email;  // the identity: compared as exact text
        std::string token;
        std::optional<std::string> name;  // absent after sign-in, then set from the profile

        bool operator==(const Saved&) const = default;
    };

    struct Me {
        std::string email;
        std::string name;
        std::string plan = "free";
        std::string planName;
        std::string org;
        bool admin = false;
        bool ai = false;
        double used = 0;
        double quota = 0;
        bool cloud = false;
        std::optional<QImage> photo;

        // The organisation, else "HALVORA Cloud" on the free plan, else the plan name + " na nuvem".
        std::string workspace() const;
        // First letters of the first and last word of the name (or of the e-mail), upper-cased.
        std::string initials() const;

        // Reads a "me" reply key by key; a missing key or one of another JSON type gives the default,
        // "email" defaulting to `email`.
        static Me fromReply(const nlohmann::json& reply, const std::string& email);
    };

    // The one instance, created on first use from baseDir + "/account.json".
    static Account& shared();
    // An account service over its own list file (tests make their own); loads it at once.
    explicit Account(std::string file);
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Server address and network session.
    static const char* const defaultServer;
    // The "server" setting when it is a valid address, else the default; read at every use.
    static std::string server();
    static bool valid(const std::string& server);
    static platform::Session makeSession();
    void networkChanged();

    // The transfer client of the active account: server, token and session of this moment.
    Wire wire() const;
    // One JSON call for the active account, or with `token`, or with no token at all when
    // `anonymous`. A body makes it a POST. Throws APIError or platform::Cancelled.
    nlohmann::json call(const std::string& path, const std::optional<nlohmann::json>& body = std::nullopt,
                        const std::optional<std::string>& token = std::nullopt, bool anonymous = false) const;

    // Signs in; true when the server asks for the two-step code (call again with it). Runs in
    // the calling task; the change is applied on the main thread; returns after the refresh.
    // Throws APIError with the server's message.
    bool login(const std::string& email, const std::string& password, const std::string& code);
    // Makes a saved account the active one. Main thread.
    void use(const std::string& email);
    // Signs a saved account out on the server (not awaited) and removes it here at once. Main thread.
    void logout(const std::string& email);
    // Fetches the active account's profile and applies the outcome on the main thread. Never throws.
    void refresh();
    // Opens a page of the website's account area in the browser: `fragment` is its path there
    // ("conta/plano"; empty for the start page). Signed in, the browser arrives through a
    // one-time hand-off address of the server, already signed in; signed out, or when the
    // hand-off fails, it opens server + "/area" + "#" + fragment. Returns at once; failures are
    // silent.
    void openWeb(const std::string& fragment = "") const;

    bool signedIn() const;
    // The e-mail of the active account, whose token every call carries; empty when signed out.
    // Any thread: a task checks with it that the account it works for is still the active one.
    std::string activeEmail() const;
    std::optional<std::string> token() const;
    // Whom requests speak for now: server, token and e-mail in one text, which another account
    // or a sign-out changes. Main thread; memory only, never written or logged.
    std::string who() const;
    std::vector<Saved> saved() const;
    // Replaces the list in memory only: nothing is stored, the keyring is not asked and no
    // change is announced. The demo screenshots draw the signed-out and signed-in panels so.
    void setSavedInMemory(std::vector<Saved> list);
    const std::string& file() const { return file_; }

    // Why the keyring could not be used at the last load or store, in the system's words; absent
    // when it answered. Tokens then stay in memory only, never in a file.
    std::optional<std::string> keyringProblem() const;

    Me me;
    std::optional<std::string> blocked;
    bool offline = false;
    std::function<void()> onChange;

private:
    void load();
    void store();
    void drop(const std::string& email);
    void refreshLater();
    void changed() const;

    std::string file_;
    mutable std::mutex mutex_;  // guards saved_, session_ and keyringProblem_ for readers in tasks
    std::vector<Saved> saved_;
    platform::Session session_;
    std::optional<std::string> keyringProblem_;
    // E-mails whose token still stands in the file of an earlier version: kept there until the
    // keyring holds it.
    std::set<std::string> legacy_;
    // E-mails removed from the list whose keyring entries are still to be deleted.
    std::set<std::string> removed_;
};
