#pragma once
// One HTTP exchange over libcurl, the way the system's URL sessions behave: ephemeral (no
// cookies, credentials or caches), idle time-outs, redirects only to http/https, and
// cancellation of the current task ending the exchange with platform::Cancelled.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as the client builds it. Only the headers listed here go out: the transport adds
// no Accept, Expect or other header of its own (Host and Content-Length aside).
struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    Headers headers;
    std::string body;     // sent when not empty, or when the method is POST
    double timeout = 60;  // seconds without a byte in either direction before the request fails

    std::string header(const std::string& name) const;  // "" when absent (names compared case-blind)
    bool hasHeader(const std::string& name) const;
};

struct HTTPReply {
    int status = 0;  // the HTTP status of the final reply (after redirects)
    Headers headers;
    std::string body;  // empty when a Receiver took the body

    std::string header(const std::string& name) const;
};

// A failure of the transport itself (no connection, time-out, cut connection, refused
// address); `what()` is a Portuguese description for the user.
struct TransportError : std::runtime_error {
    int code;  // the libcurl result code, or -1 for a refusal of our own
    TransportError(int code, const std::string& text) : std::runtime_error(text), code(code) {}
};

// The bytes of a PUT or POST read straight from an open file: `length` bytes from `offset`.
struct FileBody {
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
};

// Takes the body of a reply as it arrives instead of collecting it. `reply` sees the final
// status and headers first; either callback may throw to end the exchange, and the error
// then propagates from Session::send.
struct Receiver {
    std::function<void(int status, const Headers& headers)> reply;
    std::function<void(const char* data, size_t size)> data;
};

// What a URL session carries: the network choices and time-outs of its configuration. A value:
// a transfer copies the session it started with and finishes on it whatever changes later.
struct Session {
    bool allowsExpensive = true;      // may use networks with a data limit (metered connections)
    bool allowsConstrained = true;    // may use networks in a low-data mode
    double requestTimeout = 60;       // idle time-out default of requests on this session
    double resourceTimeout = 604800;  // cap on one whole exchange, seconds

    // Sends `request` and waits for the whole reply. The body comes from `request.body`, or
    // from `file` when given. Throws TransportError, platform::Cancelled, or what a Receiver
    // callback threw. Any HTTP status is a reply, not an error.
    HTTPReply send(const HTTPRequest& request, const Receiver* receiver = nullptr,
                   const FileBody* file = nullptr) const;
};

// Whether an address may be used: it must parse, have a host, and be https, or plain http
// only for localhost.
enum class AddressCheck { Valid, Malformed, Insecure };
AddressCheck checkAddress(const std::string& url);

// The text of the refusal of a plain-http address to another host than localhost.
extern const char* const insecureAddressText;

}  // namespace platform
