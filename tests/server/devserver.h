#pragma once
// The stand-in HALVORA server: the whole server protocol over real HTTP on localhost, its
// state in memory and a temporary folder, and control endpoints under /_ctl/ to seed
// accounts and inject faults. Route groups live in their own files (routes_*.cpp).

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

using nlohmann::json;

struct Account {
    std::string email;
    std::string password;
    std::string name;
    std::vector<std::string> tokens;        // every token issued and not yet logged out
    nlohmann::json extra = json::object();  // further profile keys and switches of later route groups
};

struct Recorded {
    std::string method;
    std::string path;
    std::string target;  // the path with its query, as sent
    std::multimap<std::string, std::string> headers;
    size_t bodySize = 0;
    std::string body;  // kept up to 64 KiB
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// A fault for requests whose method and path match. It fires on the `nth` matching request
// counted from when it was added, and on the `times` - 1 matching requests after that
// (times 0: on every one from the nth on).
struct Fault {
    std::string method;    // "" any
    std::string path;      // prefix of the path, "" any
    std::string action{};  // the JSON body's "action" ("result", "transit"), "" any
    int nth = 1;
    int times = 1;
    int status = 0;            // answer this status instead of handling
    std::string body;          // with `status`; JSON or not, sent as it is
    int delayMs = 0;           // wait before handling (or answering the status)
    long long cutAfter = -1;   // route groups that stream a body cut the connection after this many bytes
    bool ignoreRange = false;  // route groups that serve ranges answer 200 with the whole body
    int slowMs = 0;            // route groups that stream a body pause this long after each 64 KiB
    int seen = 0;
    int fired = 0;
    static Fault fromJson(const json& value);
};

class DevServer {
public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds 127.0.0.1:`port` (0 picks a free one) and serves on a background thread.
    int start(int port = 0);
    void stop();
    int port() const { return port_; }
    std::string base() const;  // "http://localhost:PORT"

    httplib::Server& http() { return http_; }
    std::mutex& mutex() { return mutex_; }  // guards the state below and that of the route groups
    const std::filesystem::path& storage() const { return storage_; }

    // Accounts. The caller holds mutex() for the pointer-returning ones.
    Account& addAccount(const std::string& email, const std::string& password, const std::string& name);
    Account* findAccount(const std::string& email);
    Account* accountForToken(const std::string& token);
    std::string issueToken(Account& account);

    void addFault(const Fault& fault);
    void clearFaults();
    std::vector<Recorded> requests() const;
    void clearRequests();
    void reset();  // no faults, no recorded requests

    // The bearer token of a request, "" without one.
    static std::string bearer(const httplib::Request& request);
    // The account of the request's token, or answers 401 and gives nullptr. Takes mutex().
    Account* authorize(const httplib::Request& request, httplib::Response& response);
    static void reply(httplib::Response& response, int status, const json& body);
    static void fail(httplib::Response& response, int status, const std::string& message);
    // A fault that names this JSON "action" (a route group calls it once it has read the body,
    // without mutex()): waits its delay, then answers its status (true: the request is handled)
    // or leaves its cut to the answer the route gives.
    bool applyActionFault(const httplib::Request& request, const std::string& action, httplib::Response& response);

    // State that a route group keeps, by its own name; the caller holds mutex().
    json& groupState(const std::string& group) { return groupState_[group]; }

private:
    // The first fault for this request whose action is `action` ("" for those applied before
    // routing), counted as seen and as fired; under mutex_.
    std::optional<Fault> takeFault(const httplib::Request& request, const std::string& action);
    httplib::Server::HandlerResponse beforeRoute(const httplib::Request& request, httplib::Response& response);
    void addControlRoutes();

    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::filesystem::path storage_;
    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
    std::vector<Fault> faults_;
    std::vector<Recorded> requests_;
    std::map<std::string, json> groupState_;
};

// The fault that matched the request being handled on this thread, if any.
const Fault* currentFault();

// Route groups; each one adds its handlers to the server.
void addAccountRoutes(DevServer& server);
void addStorageRoutes(DevServer& server);
void addFilesRoutes(DevServer& server);
void addShareRoutes(DevServer& server);
void addAssistantRoutes(DevServer& server);
void addReleaseRoutes(DevServer& server);  // release manifest and package

// Publishes a release above the version of the install folder `app`: a zip of that folder (its
// Info.plist carrying the new version) written into `folder`, and a manifest with the zip's
// SHA-256, size and the Ed25519 signature made with the private key in the PEM file `key`.
// Returns the manifest; throws std::runtime_error (or a filesystem error) with what went wrong.
json publishSigned(DevServer& server, const std::filesystem::path& key, const std::filesystem::path& app,
                   const std::filesystem::path& folder);
void addDeviceRoutes(DevServer& server);  // drive nodes and the website's requests to them

}  // namespace devserver
