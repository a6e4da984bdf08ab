#pragma once
// The server client: one JSON call to the server's API, resumable upload of a file to the
// storage addresses the server hands out, and ranged download into a local file. Compiled
// into the application and the online-drive extension alike.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shared/api_error.h"
#include "shared/session.h"

// A value: copied freely into tasks, never changed in use.
struct Wire {
    std::string server;                // base address: scheme, host, optional port, no trailing slash
    std::optional<std::string> token;  // bearer token; none for anonymous calls (empty still counts)
    platform::Session session;         // carries uploads and downloads (never the JSON calls)

    using Object = nlohmann::json;  // a JSON object with text keys
    using Progress = std::function<void(double fraction)>;

    // The one process-wide session of every JSON call: ephemeral, 45 s idle time-out.
    static const platform::Session& api();

    // The request of one JSON call: server + "/api/" + path; a POST of `body` as JSON when given,
    // else a GET. Throws APIError when no address can be formed.
    platform::HTTPRequest request(const std::string& path, const std::optional<Object>& body = std::nullopt) const;

    // Sends one JSON call on api() and returns the reply object; only status 200 succeeds.
    // Throws APIError, or platform::Cancelled when the calling task is cancelled.
    Object call(const std::string& path, const std::optional<Object>& body = std::nullopt) const;

    // Sends the bytes of `file` following `plan` (one PUT to "url", or the parts of a multipart
    // plan), calling `more` for the next plan after each wave and before each retry of a single
    // PUT. Returns when the server holds everything; throws APIError, a file error
    // (std::filesystem::filesystem_error), a TransportError or platform::Cancelled.
    void push(const std::filesystem::path& file, const Object& plan, const std::function<Object()>& more,
              const Progress& progress = {}) const;

    // Downloads into `to`, resuming from what it holds, until it holds `size` bytes (or one
    // attempt's whole body when no size is given). `link` gives the address, asked again before
    // every retry. The file stays under its name; the caller moves it into place.
    void fetch(const std::filesystem::path& to, std::optional<int64_t> size, const std::function<std::string()>& link,
               const Progress& progress = {}) const;

private:
    // One PUT to a pre-signed address: no token, no content type; only 200 succeeds.
    void put(const std::string& address, const platform::FileBody& body) const;

    // One download attempt: receives the reply and appends its bytes at the end of what the
    // file already holds.
    struct Down {
        int h = -1;                         // writing handle, positioned after the bytes held
        std::function<void(int64_t)> tick;  // called with the file's byte count after each chunk
        int64_t n = 0;                      // bytes the file holds so far
        std::exception_ptr err;             // why this attempt fails, set while receiving

        static void run(const platform::HTTPRequest& request, const std::filesystem::path& file, int64_t offset,
                        const platform::Session& session, const std::function<void(int64_t)>& tick);
    };
};
