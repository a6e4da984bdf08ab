#pragma once
// Pre-signed storage of the stand-in server: objects written by one PUT or assembled from the
// parts of a multipart upload, and read back with ranges. Addresses live on the same server
// under /storage/, signed and valid for an hour; they refuse requests that carry a token.
// Route groups that hand out upload plans and download links build them here. Every function
// takes the caller holding server.mutex().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/server/devserver.h"

namespace devserver::storage {

// A single plan: {"url": address of one PUT of the whole object `key`}.
json singlePlan(DevServer& server, const std::string& key);

// Starts a multipart upload of `size` bytes in parts of `part` bytes: {"upload", "urls", "part",
// "size", "done"} with every part listed.
json startMultipart(DevServer& server, const std::string& key, uint64_t size, uint64_t part);

// The plan of an upload that lists only the parts not received yet, with "done" the bytes held;
// nullopt for an unknown upload. With `forgetting`, every part is listed as if none had come.
std::optional<json> missingParts(DevServer& server, const std::string& upload, bool forgetting = false);

// Assembles the parts in order into the object; its entity tag (holding "-"), or nullopt when
// the upload is unknown or a part is missing or of the wrong size.
std::optional<std::string> finishMultipart(DevServer& server, const std::string& upload);

// A download address of the object, or nullopt when there is none. `tag` is added to the
// address as it is, so tests can tell apart the addresses they were given.
std::optional<std::string> downloadURL(DevServer& server, const std::string& key, const std::string& tag = "");

// The object's file and entity tag (lower-case hex MD5 for a single PUT).
std::optional<std::filesystem::path> objectFile(DevServer& server, const std::string& key);
std::optional<std::string> objectETag(DevServer& server, const std::string& key);

// Places `path`'s content as object `key` directly, for tests that download.
void putObject(DevServer& server, const std::string& key, const std::filesystem::path& path);
// Places `size` bytes that `fill` writes (a buffer, its offset in the object, its length) as
// object `key`, with its MD5 as the entity tag; gives the object's file.
std::filesystem::path writeObject(DevServer& server, const std::string& key,
                                  const std::function<void(char*, int64_t, size_t)>& fill, int64_t size);

// What the PUT handlers saw since the last resetActivity: {"events": ["start 1", "end 1", ...]
// (part numbers, "object" for a single PUT), "maxInFlight": the most PUTs handled at once}.
json activity(DevServer& server);
void resetActivity(DevServer& server);

// A new signing key: every address handed out before answers 403 from now on. Needs no lock.
void renewSigningKey();

}  // namespace devserver::storage
