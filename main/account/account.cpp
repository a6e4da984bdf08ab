/*
 * Keeps the signed-in accounts in one ordered list whose front is the active one, and derives from
 * it server clients, the profile shown and the web addresses to open. Signing in, switching and
 * signing out change the list under `mutex_`, release it, and call `store`, which writes the
 * keyring before the file; a profile refresh follows while an account remains. Functions that lock
 * for themselves, such as `store`, `saved` and `wire`, must be called with the mutex free. Answers
 * from the network are applied on the main thread, and a profile answer only if its account is
 * still in front.
 */
#include "main/account/account.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "main/account/folders.h"
#include "main/account/prefs.h"
#include "main/account/web_fragment.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "platform/workspace/workspace.h"

using nlohmann::json;

// Also what `server` falls back to when the stored setting is empty or fails `valid`.
const char* const Account::defaultServer = "https://nuvem.halvora.cloud";

namespace {

const char* unexpectedReply = "Resposta inesperada do servidor.";

// Standard Base64, nothing else: no whitespace, no URL-safe letters, padding only at the end.
std::optional<QByteArray> strictBase64(const std::string& text) {
    // Qt's decoder skips characters it does not know by default, so the text is checked by hand
    // first. "QUI=" passes, "QUI" does not. Empty text passes and decodes to no bytes, which later
    // gives no image.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a padding sign was seen, a letter can no longer follow: "QQ=A" is refused.
        if (!letter || padding > 0) return std::nullopt;
    }
    // "QQ==" is the most padding a group can have; "Q===" has the right length but is refused
    // here.
    if (padding > 2) return std::nullopt;
    return QByteArray::fromBase64(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// Takes whatever follows the first comma; the part before it is not examined, and the image format
// is recognised from the bytes. Any failure means no photo, not an error.
std::optional<QImage> photoFromDataURL(const std::string& url) {
    auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto bytes = strictBase64(url.substr(comma + 1));
    if (!bytes) return std::nullopt;
    QImage image = QImage::fromData(*bytes);
    if (image.isNull()) return std::nullopt;
    return image;
}

// A missing key and a value of another type both give the fallback, so an odd reply does not
// throw.
std::string text(const json& reply, const char* key, const std::string& fallback) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag(const json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

double number(const json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_number() ? it->get<double>() : 0;
}

// The host of an address as written (no user part, no port), "" when there is none.
std::string hostOf(const std::string& authority) {
    // Cuts at the last "@", so the user part cannot pass for the host: "ana:x@host:8080" gives
    // "host".
    std::string host = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    // An IPv6 address contains colons of its own, so it is cut at its bracket before the port is
    // looked for: "[::1]:8080" gives "[::1]".
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        return close == std::string::npos ? "" : host.substr(0, close + 1);
    }
    auto colon = host.find(':');
    if (colon != std::string::npos) {
        auto port = host.substr(colon + 1);
        // "host:80a" has no valid port and yields no host at all, while "host:" with an empty port
        // still yields "host".
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
        host = host.substr(0, colon);
    }
    return host;
}

}  // namespace

// ---- Profile

Account::Me Account::Me::fromReply(const json& reply, const std::string& email) {
    Me me;
    // A reply that is no object still gives a usable profile: the e-mail asked about and defaults
    // for the rest.
    if (!reply.is_object()) {
        me.email = email;
        return me;
    }
    me.email = text(reply, "email", email);
    me.name = text(reply, "name", "");
    me.plan = text(reply, "plan", "free");
    me.planName = text(reply, "planName", "");
    if (auto settings = reply.find("settings"); settings != reply.end() && settings->is_object()) {
        me.org = text(*settings, "org", "");
    }
    me.admin = flag(reply, "admin");
    me.ai = flag(reply, "ai");
    me.used = number(reply, "used");
    me.quota = number(reply, "quota");
    me.cloud = flag(reply, "cloud");
    if (auto photo = reply.find("photo"); photo != reply.end() && photo->is_string()) {
        me.photo = photoFromDataURL(photo->get<std::string>());
    }
    return me;
}

// The organisation's name wins, then the fixed name of the free plan, then the plan's own: "Pro"
// becomes "Pro na nuvem".
std::string Account::Me::workspace() const {
    if (!org.empty()) return org;
    if (plan == "free") return "HALVORA Cloud";
    return planName + " na nuvem";
}

// First and last word only: "Ana Maria Silva" gives "AS" and "Ana" gives "A". Without a name the
// e-mail stands in, usually as a single letter.
std::string Account::Me::initials() const {
    QStringList words = QString::fromStdString(name.empty() ? email : name).split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return "";
    auto firstCodePoint = [](const QString& word) {
        // Taken by code point because QString stores UTF-16: a character outside the basic plane
        // fills two units, and its first unit alone would be broken text. Empty words were
        // skipped, so there is a first one.
        char32_t first = word.toUcs4().front();
        return QString::fromUcs4(&first, 1);
    };
    QString result = firstCodePoint(words.front());
    if (words.size() >= 2) result += firstCodePoint(words.back());
    return result.toUpper().toStdString();
}

// ---- Creation, loading and storing

Account& Account::shared() {
    // Must be held by a shared_ptr, because `refreshLater` calls shared_from_this. The static is
    // built once, at first use, even with several threads.
    static const std::shared_ptr<Account> instance = std::make_shared<Account>(baseDir + "/account.json");
    return *instance;
}

// shared_from_this does not work yet during construction, so nothing `load` calls may start a
// background refresh. The profile has just the saved e-mail and name until someone asks for more.
Account::Account(std::string file) : file_(std::move(file)), session_(makeSession()) {
    load();
}

// Reads and checks the whole file before it touches the list: one malformed entry ends the loading
// with an empty list, and the file is left as it is.
void Account::load() {
    auto data = platform::readFile(file_);
    if (!data) return;
    // Parsing without exceptions gives a discarded value for damaged text, which is not an array
    // and so ends here too.
    auto list = json::parse(*data, nullptr, false);
    if (!list.is_array()) return;
    struct Entry {
        std::string email;
        std::optional<std::string> name, token;
    };
    std::vector<Entry> entries;
    for (const auto& object : list) {
        if (!object.is_object() || !object.contains("email") || !object["email"].is_string()) return;
        Entry entry{object["email"], std::nullopt, std::nullopt};
        for (auto [key, field] : {std::pair{"name", &entry.name}, std::pair{"token", &entry.token}}) {
            if (!object.contains(key) || object[key].is_null()) continue;
            if (!object[key].is_string()) return;
            *field = object[key].get<std::string>();
        }
        entries.push_back(std::move(entry));
    }

    const auto address = server();
    std::vector<Saved> loaded;
    std::optional<std::string> unreadable;
    bool migrated = false;
    for (auto& entry : entries) {
        bool duplicate =
            std::any_of(loaded.begin(), loaded.end(), [&](const Saved& s) { return s.email == entry.email; });
        // The first entry of an e-mail wins. Order matters, since the front of the list becomes
        // the active account.
        if (duplicate) continue;
        auto token = entry.token;
        // A token found in the file is not in the keyring yet. Marking the e-mail in `legacy_`
        // makes `store` keep it in the file until the keyring has taken it.
        if (token) {
            migrated = true;
            legacy_.insert(entry.email);
        } else {
            try {
                token = platform::accountToken(address, entry.email);
            } catch (const platform::SecretError& error) {
                // Counts as missing; the file keeps the account until the next store.
                unreadable = error.what();
            }
        }
        if (token) loaded.push_back(Saved{entry.email, *token, entry.name});
    }
    {
        std::lock_guard lock(mutex_);
        saved_ = std::move(loaded);
    }
    // Only after `saved_` is filled, since `store` writes what that list holds, and outside the
    // lock, which it takes itself.
    if (migrated) store();
    // `store` overwrites the keyring message, so a reading failure is added after it, and only if
    // storing reported nothing of its own.
    if (unreadable && !keyringProblem_) keyringProblem_ = unreadable;
    if (!saved_.empty()) {
        me.email = saved_.front().email;
        me.name = saved_.front().name.value_or("");
    }
}

// Works on a copy of the list, so slow keyring and file writes do not hold the mutex.
void Account::store() {
    const auto address = server();
    const auto list = saved();
    std::optional<std::string> problem;
    // The keyring first: a token of an earlier version leaves the file only once the keyring
    // holds it.
    for (const auto& account : list) {
        // Each account has its own try: one that the keyring refuses does not keep the others from
        // being stored.
        try {
            platform::storeAccountToken(address, account.email, account.token);
            legacy_.erase(account.email);
        } catch (const platform::SecretError& error) {
            problem = error.what();
        }
    }
    // Only e-mails that really left the list lose their entries: an account left out at loading
    // because the keyring was unreadable keeps its token for the next start.
    for (auto it = removed_.begin(); it != removed_.end();) {
        // An e-mail that was removed and then added again only loses its mark; deleting its entry
        // would destroy the token written just above.
        bool back = std::any_of(list.begin(), list.end(), [&](const Saved& s) { return s.email == *it; });
        try {
            if (!back) platform::deleteAccountTokens(*it);
            it = removed_.erase(it);
        } catch (const platform::SecretError& error) {
            // The mark stays, so the next store tries the deletion again.
            problem = error.what();
            ++it;
        }
    }

    json array = json::array();
    for (const auto& account : list) {
        json object = {{"email", account.email}};
        if (account.name) object["name"] = *account.name;
        // Only a token still waiting for the keyring is written out; once stored there, its mark
        // is gone and this same pass leaves it out of the file.
        if (legacy_.count(account.email)) object["token"] = account.token;
        array.push_back(std::move(object));
    }
    try {
        // The replace handler turns invalid UTF-8 into a substitute character; by default the
        // library would throw and the list would not be written.
        platform::privateWrite(file_, array.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::exception&) {
        // Silent: the list in memory keeps working and the next store tries again.
    }
    std::lock_guard lock(mutex_);
    // A store without keyring failures sets this to none, which clears an earlier message.
    keyringProblem_ = problem;
}

// ---- Server address and session

std::string Account::server() {
    // Checked at every read, not only where it is typed: a password must never go over plain
    // http to a host that is not this machine.
    auto chosen = Prefs::str("server");
    if (chosen.empty() || !valid(chosen)) return defaultServer;
    return chosen;
}

bool Account::valid(const std::string& server) {
    auto colon = server.find(':');
    if (colon == std::string::npos) return false;
    auto scheme = server.substr(0, colon);
    if (scheme != "https" && scheme != "http") return false;
    if (server.compare(colon, 3, "://") != 0) return false;
    auto rest = server.substr(colon + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    auto host = hostOf(authority);
    if (host.empty()) return false;
    // The whole address must parse, not only its start.
    for (unsigned char c : server) {
        // The byte is unsigned on purpose of this test: as a signed char, an accented letter would
        // be negative and count as a control character.
        if (c <= ' ' || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return false;
        }
    }
    return scheme == "https" || host == "localhost";
}

// Reads the preferences at this moment. A changed setting takes effect only after `networkChanged`
// builds a new session, for clients made from then on.
platform::Session Account::makeSession() {
    platform::Session session;
    session.allowsExpensive = Prefs::on("expensive");
    // The Linux desktop has no low-data mode: the setting is kept, and no network is constrained.
    session.allowsConstrained = Prefs::on("constrained");
    session.requestTimeout = 60;
    session.resourceTimeout = 172800;
    return session;
}

void Account::networkChanged() {
    auto session = makeSession();
    std::lock_guard lock(mutex_);
    session_ = session;
}

// Token and session are read under one lock, so they belong to the same moment. With nobody signed
// in the client has no token. `server` does not take the mutex and may be called inside.
Wire Account::wire() const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> active;
    if (!saved_.empty()) active = saved_.front().token;
    return Wire{server(), active, session_};
}

json Account::call(const std::string& path, const std::optional<json>& body, const std::optional<std::string>& token,
                   bool anonymous) const {
    Wire client = wire();
    // Anonymous wins over a given token; with neither, the active account's token stays in the
    // client.
    if (anonymous) {
        client.token.reset();
    } else if (token) {
        client.token = token;
    }
    return client.call(path, body);
}

// ---- Sign-in, switching and sign-out

bool Account::login(const std::string& email, const std::string& password, const std::string& code) {
    // Returns true when the server wants a second-factor code, with nothing changed here; the
    // caller asks for it and calls again. False means signed in, and failures are thrown.
    json request = {{"action", "login"},
                    {"email", email},
                    {"password", password},
                    {"app", {{"name", macName()}, {"ver", appVersion()}, {"os", osName()}}}};
    if (!code.empty()) request["code"] = code;
    // Anonymous, so the request does not carry the token of the account active until now.
    json reply = call("auth", request, std::nullopt, true);
    if (reply.value("need2fa", json()).is_boolean() && reply["need2fa"].get<bool>()) return true;
    if (!reply.contains("token") || !reply["token"].is_string() || !reply.contains("email") ||
        !reply["email"].is_string()) {
        throw APIError(0, unexpectedReply);
    }
    // The server's spelling of the e-mail is kept, not the typed one, because it is the key in the
    // list and the keyring.
    const std::string signedEmail = reply["email"];
    const std::string token = reply["token"];
    // Waits for the main thread to finish the change, so the refresh below already finds the new
    // account in front.
    platform::onMainSync([&] {
        {
            std::lock_guard lock(mutex_);
            for (const auto& account : saved_) {
                if (account.email == signedEmail) removed_.insert(signedEmail);
            }
            // Removed first, then inserted in front: signing in again replaces the old entry
            // instead of adding a second one.
            std::erase_if(saved_, [&](const Saved& s) { return s.email == signedEmail; });
            saved_.insert(saved_.begin(), Saved{signedEmail, token, std::nullopt});
        }
        legacy_.erase(signedEmail);  // a token the server just gave never goes into the file
        store();
        me = Me();
        me.email = signedEmail;
        blocked.reset();
    });
    refresh();
    return false;
}

void Account::use(const std::string& email) {
    std::optional<Saved> chosen;
    {
        // Moves the entry to the front and keeps the others in order: choosing C in A, B, C gives
        // C, A, B.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.email == email; });
        if (it == saved_.end()) return;
        chosen = *it;
        saved_.erase(it);
        saved_.insert(saved_.begin(), *chosen);
    }
    // Writes the new order, so the choice survives a restart.
    store();
    // Starts from an empty profile, or the previous account's plan and photo would show under this
    // e-mail until the refresh answers.
    me = Me();
    me.email = chosen->email;
    me.name = chosen->name.value_or("");
    blocked.reset();
    changed();
    refreshLater();
}

void Account::logout(const std::string& email) {
    std::optional<Saved> leaving;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.email == email; });
        if (it == saved_.end()) return;
        leaving = *it;
    }
    // The address and the token are taken now: a server changed meanwhile never sees this token.
    Wire client = wire();
    // The account leaving need not be the active one, so its own token replaces the one `wire` put
    // in.
    client.token = leaving->token;
    platform::detach([client] {
        try {
            client.call("auth", json{{"action", "logout"}});
        } catch (...) {
            // The account is gone here whatever the server says.
        }
    });
    // Does not wait for the server: the account disappears here at once, even offline.
    drop(email);
}

// Serves both a sign-out and a token the server no longer accepts. With A and B saved, dropping A
// makes B active and refreshes it; dropping the last one leaves an empty profile.
void Account::drop(const std::string& email) {
    std::optional<Saved> next;
    {
        std::lock_guard lock(mutex_);
        // Marked only if the e-mail was really in the list; `store` then deletes its keyring
        // entries.
        if (std::erase_if(saved_, [&](const Saved& s) { return s.email == email; }) > 0) removed_.insert(email);
        legacy_.erase(email);
        if (!saved_.empty()) next = saved_.front();
    }
    store();
    me = Me();
    blocked.reset();
    if (next) {
        me.email = next->email;
        me.name = next->name.value_or("");
        refreshLater();
    }
    changed();
}

void Account::refreshLater() {
    // The captured pointer keeps the account object alive until the refresh ends.
    platform::detach([self = shared_from_this()] { self->refresh(); });
}

void Account::changed() const {
    if (onChange) onChange();
}

// ---- Profile refresh

void Account::refresh() {
    std::string email, token;
    {
        std::lock_guard lock(mutex_);
        if (saved_.empty()) return;
        email = saved_.front().email;
        token = saved_.front().token;
    }
    // The outcome applies only while the account refreshed is still the active one: a late
    // answer after a sign-out or a switch changes nothing.
    auto stillActive = [&] {
        std::lock_guard lock(mutex_);
        // Compares tokens, not e-mails, so an answer to an old token is also ignored after the
        // same person signs in again with a new one.
        return !saved_.empty() && saved_.front().token == token;
    };
    try {
        json reply = call("me", std::nullopt, token);
        Me profile = Me::fromReply(reply, email);
        platform::onMainSync([&] {
            // Checked inside the main-thread step that applies the answer, not before it, so a
            // switch made while waiting is noticed.
            if (!stillActive()) return;
            me = profile;
            blocked.reset();
            offline = false;
            bool rewrite = false;
            {
                std::lock_guard lock(mutex_);
                auto& active = saved_.front();
                // Keyring and file are written only when the name or e-mail differs, not at each
                // refresh.
                if (!active.name || *active.name != profile.name || active.email != profile.email) {
                    // Renamed onto another saved account: that entry goes first, so no two
                    // entries share one e-mail and one keyring entry.
                    if (active.email != profile.email) {
                        removed_.insert(active.email);
                        // An old file's token still waiting for the keyring moves with its account.
                        bool waiting = legacy_.erase(active.email) > 0;
                        // This mark belonged to the entry about to be removed. It is set again
                        // only if the active account's own token is still waiting for the keyring.
                        legacy_.erase(profile.email);
                        if (waiting) legacy_.insert(profile.email);
                        // Runs backwards so that erasing does not shift entries still to be
                        // visited, and stops before index 0, the active account itself.
                        for (size_t i = saved_.size() - 1; i >= 1; --i) {
                            if (saved_[i].email == profile.email) saved_.erase(saved_.begin() + static_cast<long>(i));
                        }
                    }
                    saved_.front().email = profile.email;
                    saved_.front().name = profile.name;
                    rewrite = true;
                }
            }
            // After the inner block, because `store` takes the mutex again.
            if (rewrite) store();
            changed();
        });
    } catch (const APIError& error) {
        // An exception thrown inside a handler is not caught by the handlers beside it, hence a
        // try of its own.
        try {
            platform::onMainSync([&] {
                if (!stillActive()) return;
                if (error.status == 401) {
                    // `drop` resets the profile and announces the change itself, so nothing more
                    // is done here.
                    drop(email);
                    return;
                }
                // A 403 is an answer, so the account counts as online but blocked, with the
                // server's message. Another status, say 500, counts as offline, lifts the block
                // and keeps the last profile.
                offline = error.status != 403;
                if (error.status == 403) {
                    blocked = error.message;
                } else {
                    blocked.reset();
                }
                changed();
            });
        } catch (const platform::Cancelled&) {
        }
    } catch (const std::exception&) {
        // Cancelled (or the main thread is gone): nothing changes.
    }
}

// ---- The website

namespace {

// An address the browser may be handed: http or https with a host, and nothing in it that
// would split or end it on the way (spaces, control characters). The hand-off address comes
// from the server and goes to xdg-open, which would hand any other scheme to another program.
bool webAddress(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((scheme != "http" && scheme != "https") || address.compare(colon, 3, "://") != 0) return false;
    auto rest = address.substr(colon + 3);
    if (hostOf(rest.substr(0, rest.find_first_of("/?#"))).empty()) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

}  // namespace

void Account::openWeb(const std::string& fragment) const {
    // The server, the token and the session of this moment.
    Wire client = wire();
    // Prepared before the task starts, so the fallback belongs to the same moment as the client.
    std::string direct = server() + "/area" + (fragment.empty() ? "" : "#" + fragment);
    platform::detach([client, fragment, direct] {
        std::optional<std::string> address;
        if (client.token) {
            try {
                json reply = client.call("auth", json{{"action", "handoff"}});
                if (auto url = reply.find("url"); url != reply.end() && url->is_string()) {
                    // The address is used once and kept nowhere.
                    std::string handoff = url->get<std::string>();
                    // Joined with "&", which relies on the address from the server already having
                    // a query part.
                    if (!fragment.empty()) handoff += "&ir=" + webFragment(fragment);
                    // An unsuitable address leaves `address` empty, which leads to the direct page
                    // below.
                    if (webAddress(handoff)) address = std::move(handoff);
                }
            } catch (const platform::Cancelled&) {
                return;
            } catch (const std::exception&) {
                // The page opens directly and the user signs in there.
            }
        }
        // Checked as well, since a fragment could bring in a space that the server address itself
        // may not contain.
        if (!address && webAddress(direct)) address = direct;
        if (!address) return;
        // The text is copied into the closure because it runs later, when this task's variables
        // are gone.
        platform::onMain([address = *address] { platform::openURL(address); });
    });
}

// ---- Readings

bool Account::signedIn() const {
    std::lock_guard lock(mutex_);
    return !saved_.empty();
}

std::string Account::activeEmail() const {
    std::lock_guard lock(mutex_);
    return saved_.empty() ? std::string() : saved_.front().email;
}

std::optional<std::string> Account::token() const {
    std::lock_guard lock(mutex_);
    if (saved_.empty()) return std::nullopt;
    return saved_.front().token;
}

std::string Account::who() const {
    // Changes when the server, the token or the e-mail does, so comparing two readings tells
    // whether work begun earlier still belongs to the same sign-in.
    return server() + token().value_or("") + me.email;
}

std::vector<Account::Saved> Account::saved() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so callers can walk the list without the lock while another thread
    // changes it.
    return saved_;
}

// Replaces the list and nothing else: keyring, file and profile stay as they were, and no change
// is announced.
void Account::setSavedInMemory(std::vector<Saved> list) {
    std::lock_guard lock(mutex_);
    saved_ = std::move(list);
}

std::optional<std::string> Account::keyringProblem() const {
    std::lock_guard lock(mutex_);
    return keyringProblem_;
}
