#pragma once
// The account's files on the stand-in server: the listing, the trash listing, the upload
// actions and the switches that make the listing misbehave the way tests need. Every function
// takes the caller holding server.mutex().

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/devserver.h"

namespace devserver::files {

// How the listing is sent and uploads are planned, per account.
struct Switches {
    bool nfd = false;          // every path decomposed (NFD) in listings
    bool duplicates = false;   // every file listed twice: first decomposed with stale values, then as held
    bool numericPath = false;  // one extra entry whose "path" is a number
    bool missingKeys = false;  // entries without "size" and "etag"
    uint64_t part = 8 << 20;   // part size; files larger than one part go up in parts
    int64_t quota = 0;         // bytes the account may hold; 0 for no limit
};
void setSwitches(DevServer& server, const std::string& email, const Switches& switches);

// Places a file in the account (content from `local`), as if uploaded earlier.
void seed(DevServer& server, const std::string& email, const std::string& path, const std::filesystem::path& local);
// Adds an entry to the trash listing: `gone` ones were deleted for good.
void trash(DevServer& server, const std::string& email, const std::string& path, bool folder, bool gone);
void addFolder(DevServer& server, const std::string& email, const std::string& path);

// The file as the server holds it: its etag and the object holding its bytes.
struct Held {
    int64_t size = 0;
    std::string etag;
    std::filesystem::path content;
};
std::optional<Held> held(DevServer& server, const std::string& email, const std::string& path);

// Multipart uploads open for the account (started, neither finished nor aborted).
size_t openUploads(DevServer& server, const std::string& email);
// The server forgets every open upload of the account, as after a restart.
void forgetUploads(DevServer& server, const std::string& email);
// The "count" of the last "synced" action, -1 when none came.
int64_t syncedCount(DevServer& server, const std::string& email);

// The POST actions received, in order, each as its "action", a space and its "upload" (empty
// for actions without one).
std::vector<std::string> actions(DevServer& server, const std::string& email);
void clearActions(DevServer& server, const std::string& email);

}  // namespace devserver::files
