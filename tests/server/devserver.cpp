/*
 * Serves the HTTP routes that the tests talk to, records the requests and injects faults into the
 * answers. beforeRoute() sees a request first: it records it and takes a matching fault without an
 * action, while route groups call applyActionFault() once they know the action. A fault that does
 * not answer by itself is kept per thread until the post-routing hook, which fills in the recorded
 * body and cuts the answer. Faults and records are guarded by mutex_; the account helpers take no
 * lock, so the account control route holds it around them.
 */
#include "tests/server/devserver.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace devserver {

namespace {
// Works per thread because a request passes through the pre-routing hook, its route and the
// post-routing hook on the same thread.
thread_local std::optional<Fault> matched;
// Where this thread's request stands in the record: its body is only read after routing starts.
thread_local std::optional<size_t> recordedAt;

// Produces two digits per byte, so 16 bytes give 32 characters. The engine is shared between
// request threads and has no locking of its own, hence the mutex.
std::string randomHex(size_t bytes) {
    static std::mutex mutex;
    static std::mt19937_64 engine(std::random_device{}());
    std::lock_guard lock(mutex);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        auto value = engine() & 0xFF;
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}
}  // namespace

// The pointer refers to this thread's own copy and holds until beforeRoute() resets it for the
// thread's next request.
const Fault* currentFault() { return matched ? &*matched : nullptr; }

// Returns the first fault, in the order added, that matches and is due. The caller must hold
// mutex_, since the counters and the list change here. With nth 2 and times 1, the first matching
// request passes, the second gets the fault, and the fault is then removed.
std::optional<Fault> DevServer::takeFault(const httplib::Request& request, const std::string& action) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The action must be equal, so the call made before routing does not use up or count a
        // fault meant for an action.
        if (it->action != action) continue;
        if (!it->method.empty() && it->method != request.method) continue;
        // The path is compared as a prefix, so "/storage/" covers everything below it.
        if (!it->path.empty() && request.path.rfind(it->path, 0) != 0) continue;
        ++it->seen;
        // Goes on to the next fault, so one that is not due yet does not hide a later one that is.
        if (it->seen < it->nth) continue;
        ++it->fired;
        // Copied before the erase below, which invalidates the iterator.
        Fault fault = *it;
        // A `times` of 0 or less keeps the fault in place for good.
        if (it->times > 0 && it->fired >= it->times) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Returns true when the fault has already written the answer and the route must stop. A false
// result may still mean a delay was served or a cut is pending.
bool DevServer::applyActionFault(const httplib::Request& request, const std::string& action,
                                 httplib::Response& response) {
    if (action.empty()) return false;  // the faults without an action were taken before routing
    std::optional<Fault> fault;
    {
        // Held only for the lookup, so the sleep below does not stall other requests.
        std::lock_guard lock(mutex_);
        fault = takeFault(request, action);
    }
    if (!fault) return false;
    if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault->status > 0) {
        response.status = fault->status;
        // An empty body becomes "{}", so the client still receives valid JSON.
        response.set_content(fault->body.empty() ? "{}" : fault->body, "application/json");
        return true;
    }
    matched = fault;  // a cut applies to the answer the route gives
    return false;
}

namespace {
// A matched fault with `cutAfter` turns a plain answer into one whose connection drops after
// that many bytes of body. Route groups that stream their own body apply it themselves.
void cutBody(httplib::Response& response) {
    const Fault* fault = currentFault();
    // A negative cutAfter means no cut, while 0 is a real one that drops the connection before the
    // first byte of body.
    if (!fault || fault->cutAfter < 0 || response.body.empty()) return;
    // The provider runs after this function has returned, so the text moves into shared storage
    // that the lambda keeps alive.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    auto keep = static_cast<size_t>(std::min<long long>(fault->cutAfter, static_cast<long long>(body->size())));
    std::string type = response.get_header_value("Content-Type");
    // Announces the full length but delivers only part of it. With a body of 100 bytes and
    // cutAfter 30, the client is promised 100, gets 30 and sees the connection close.
    response.set_content_provider(
        body->size(), type.empty() ? "application/octet-stream" : type,
        [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < keep) sink.write(body->data() + offset, keep - offset);
            // Returning false makes the library abandon the answer, which is what breaks the
            // connection.
            return false;
        });
}
}  // namespace

// Header names are matched without regard to case, as HTTP requires. An absent header and an empty
// one both give an empty string; hasHeader() tells them apart.
std::string Recorded::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
}

bool Recorded::hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

// Missing fields take defaults that make a fault fire once, on the first match. A field of the
// wrong type makes value() throw.
Fault Fault::fromJson(const json& value) {
    Fault fault;
    fault.method = value.value("method", "");
    fault.path = value.value("path", "");
    fault.action = value.value("action", "");
    fault.nth = value.value("nth", 1);
    fault.times = value.value("times", 1);
    fault.status = value.value("status", 0);
    if (value.contains("body")) {
        // A string is used as it is; any other JSON value is sent as its serialized text.
        fault.body = value["body"].is_string() ? value["body"].get<std::string>() : value["body"].dump();
    }
    fault.delayMs = value.value("delay_ms", 0);
    // The default is -1 because 0 is a valid number of bytes to cut after.
    fault.cutAfter = value.value("cut_after", -1LL);
    fault.ignoreRange = value.value("ignore_range", false);
    fault.slowMs = value.value("slow_ms", 0);
    return fault;
}

DevServer::DevServer() {
    char pattern[] = "/tmp/hlv-devserver-XXXXXX";
    if (const char* runtime = std::getenv("TMPDIR"); runtime && *runtime) {
        std::string custom = std::string(runtime) + "/hlv-devserver-XXXXXX";
        // mkdtemp() writes the generated name into its argument, so it needs a writable,
        // zero-terminated buffer and not the string's constant data.
        std::vector<char> buffer(custom.begin(), custom.end());
        buffer.push_back(0);
        if (::mkdtemp(buffer.data())) storage_ = buffer.data();
    }
    // Used when TMPDIR is unset, empty or did not yield a directory.
    if (storage_.empty() && ::mkdtemp(pattern)) storage_ = pattern;

    // Lifts the library's limit on body size, so large uploads reach the routes.
    http_.set_payload_max_length(std::numeric_limits<size_t>::max());
    http_.set_keep_alive_max_count(1000);
    http_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return beforeRoute(request, response); });
    http_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            // The record may have been cleared while the request was running, so the index is
            // checked against the size and the path before the body, up to 64 KiB, is filled in.
            if (recordedAt && *recordedAt < requests_.size() && requests_[*recordedAt].path == request.path &&
                requests_[*recordedAt].body.empty()) {
                requests_[*recordedAt].body = request.body.substr(0, 65536);
            }
        }
        cutBody(response);
    });
    addControlRoutes();
    addAccountRoutes(*this);
    addStorageRoutes(*this);
    addFilesRoutes(*this);
    addShareRoutes(*this);
    addAssistantRoutes(*this);
    addReleaseRoutes(*this);  // release manifest and package
    addDeviceRoutes(*this);   // drive nodes and the website's requests to them
}

DevServer::~DevServer() {
    // The listener has to end before the directory goes, or a running request could still be using
    // its files.
    stop();
    std::error_code ignored;
    if (!storage_.empty()) std::filesystem::remove_all(storage_, ignored);
}

int DevServer::start(int port) {
    // Port 0 lets the system choose a free port; a given port that cannot be bound yields -1.
    port_ = port == 0 ? http_.bind_to_any_port("127.0.0.1") : (http_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) return port_;
    // The port is already bound here, so its number is known before the thread starts. The wait
    // that follows makes sure the server is running when the caller gets the port.
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void DevServer::stop() {
    // Nothing is joinable after a failed start or an earlier stop(), so further calls do nothing.
    if (thread_.joinable()) {
        http_.stop();
        thread_.join();
    }
}

std::string DevServer::base() const { return "http://localhost:" + std::to_string(port_); }

Account& DevServer::addAccount(const std::string& email, const std::string& password, const std::string& name) {
    // Adding a known address updates its password and name but keeps its tokens and extra fields.
    if (auto* existing = findAccount(email)) {
        existing->password = password;
        existing->name = name;
        return *existing;
    }
    accounts_.push_back(Account{email, password, name, {}, json::object()});
    return accounts_.back();
}

Account* DevServer::findAccount(const std::string& email) {
    for (auto& account : accounts_) {
        if (account.email == email) return &account;
    }
    return nullptr;
}

Account* DevServer::accountForToken(const std::string& token) {
    if (token.empty()) return nullptr;
    for (auto& account : accounts_) {
        // An account can hold several tokens, and issuing a new one leaves the earlier ones valid.
        for (const auto& issued : account.tokens) {
            if (issued == token) return &account;
        }
    }
    return nullptr;
}

std::string DevServer::issueToken(Account& account) {
    std::string token = "tok-" + randomHex(16);
    account.tokens.push_back(token);
    return token;
}

void DevServer::addFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void DevServer::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Recorded> DevServer::requests() const {
    // Returns a copy made under the lock, so the caller can go through it while new requests are
    // being recorded.
    std::lock_guard lock(mutex_);
    return requests_;
}

void DevServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void DevServer::reset() {
    // Clears both lists directly, as clearFaults() and clearRequests() would each lock mutex_
    // again. Accounts and stored files stay.
    std::lock_guard lock(mutex_);
    faults_.clear();
    requests_.clear();
}

std::string DevServer::bearer(const httplib::Request& request) {
    auto header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // A header shorter than the prefix also compares as different, so the substr() below always
    // starts within the string.
    if (header.compare(0, prefix.size(), prefix) != 0) return "";
    return header.substr(prefix.size());
}

// On a null result the 401 answer has already been written, and the caller only has to return.
Account* DevServer::authorize(const httplib::Request& request, httplib::Response& response) {
    auto* account = accountForToken(bearer(request));
    if (!account) fail(response, 401, "Sessão expirada. Entre novamente.");
    return account;
}

void DevServer::reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void DevServer::fail(httplib::Response& response, int status, const std::string& message) {
    reply(response, status, json{{"message", message}});
}

httplib::Server::HandlerResponse DevServer::beforeRoute(const httplib::Request& request, httplib::Response& response) {
    // Threads are reused, so a fault left from the previous request must not affect this one.
    matched.reset();
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        Recorded record{request.method, request.path, request.target, {}, request.body.size(), request.body.substr(0, 65536)};
        for (const auto& [key, value] : request.headers) record.headers.emplace(key, value);
        if (request.has_header("Content-Length")) {
            // The declared length replaces the size measured above, because the body has usually
            // not been read at this point.
            record.bodySize = std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
        }
        recordedAt.reset();
        // Control requests stay out of the record and, through the return below, cannot trigger
        // faults. A test can therefore read the record without changing it.
        if (request.path.rfind("/_ctl/", 0) != 0) {
            requests_.push_back(std::move(record));
            recordedAt = requests_.size() - 1;
        }
        if (request.path.rfind("/_ctl/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
        // A fault with an action waits: the body is not read yet, the route group applies it.
        fault = takeFault(request, "");
    }
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault->status > 0) {
        response.status = fault->status;
        // The first character decides the content type, so a test can imitate an HTML error page
        // as well as a JSON error.
        bool looksJson = !fault->body.empty() && (fault->body[0] == '{' || fault->body[0] == '[');
        response.set_content(fault->body, looksJson ? "application/json" : "text/html");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Kept for the rest of the request, where cutBody() and the routes find it through
    // currentFault().
    matched = fault;
    return httplib::Server::HandlerResponse::Unhandled;
}

void DevServer::addControlRoutes() {
    http_.Post("/_ctl/account", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email")) return fail(response, 400, "email required");
        // Covers the lookup, the change and the new token together, since neither addAccount() nor
        // issueToken() locks.
        std::lock_guard lock(mutex_);
        auto& account = addAccount(body.value("email", ""), body.value("password", ""), body.value("name", ""));
        for (auto it = body.begin(); it != body.end(); ++it) {
            // Other fields are stored with the account, so seeding the same address again adds to
            // them or overwrites them one by one.
            if (it.key() != "email" && it.key() != "password" && it.key() != "name") account.extra[it.key()] = it.value();
        }
        std::string token = issueToken(account);
        reply(response, 200, json{{"token", token}});
    });
    http_.Post("/_ctl/fault", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) return fail(response, 400, "fault object required");
        // addFault() takes the lock itself, so it must not be held here.
        addFault(Fault::fromJson(body));
        reply(response, 200, json::object());
    });
    http_.Post("/_ctl/reset", [this](const httplib::Request&, httplib::Response& response) {
        reset();
        reply(response, 200, json::object());
    });
    http_.Get("/_ctl/requests", [this](const httplib::Request&, httplib::Response& response) {
        json list = json::array();
        // Loops over the copy that requests() returns, so the lock is not held while the JSON is
        // built.
        for (const auto& record : requests()) {
            list.push_back({{"method", record.method},
                            {"path", record.path},
                            {"target", record.target},
                            {"size", record.bodySize},
                            {"range", record.header("Range")}});
        }
        reply(response, 200, list);
    });
}

}  // namespace devserver
