// The account's files: the full listing, the trash listing, the top-level folders, and the
// POST actions batch, parts, abort, finish, download, synced and the website's delete, move
// and purge. Paths are one file whatever
// Unicode form they arrive in; bytes live in the pre-signed storage.
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "tests/server/files.h"
#include "tests/server/storage.h"

namespace devserver {

namespace {

// Returns `text` in NFD when `decomposed`, else in NFC. For "é" the composed form is the bytes C3
// A9 and the decomposed one 65 CC 81: unequal as map keys until both go through here.
std::string normalised(const std::string& text, bool decomposed) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.c_str());
    utf8proc_uint8_t* result = decomposed ? utf8proc_NFD(bytes) : utf8proc_NFC(bytes);
    // utf8proc gives null when it can't map the input, such as invalid UTF-8; the text then stays
    // as it came, so a bad path still works as a plain key.
    if (!result) return text;
    std::string value(reinterpret_cast<char*>(result));
    // utf8proc allocates its result with malloc and leaves it to the caller, so it is released
    // with free once copied into `value`.
    std::free(result);
    return value;
}
std::string nfc(const std::string& text) {
    return normalised(text, false);
}

// Wall-clock milliseconds since the epoch, used for the "t" of a file.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A fresh random storage key under the account's e-mail. The path is not part of it, so new
// content for an existing path goes to another object, and the listed file keeps its old bytes
// until the upload is complete.
std::string newKey(const std::string& email) {
    // Static, so the engine is seeded once per process and later calls continue the same sequence.
    static std::mt19937_64 engine(std::random_device{}());
    return "files/" + email + "/" + std::to_string(engine());
}

// The account's file state, created with all its lists on first use, so the functions here can
// index "files", "uploads" or "switches" without checking. It returns a reference into the group
// state: changes through it last. "synced" starts at -1, which tells "nothing reported yet" from a
// reported 0.
json& account(DevServer& server, const std::string& email) {
    json& state = server.groupState("files")[email];
    if (!state.is_object()) {
        state = json{{"files", json::object()},    {"folders", json::array()},
                     {"items", json::array()},     {"gone", json::array()},
                     {"uploads", json::object()},  {"singles", json::object()},
                     {"switches", json::object()}, {"synced", -1},
                     {"actions", json::array()}};
    }
    return state;
}

// Reads the typed switches out of the state; an absent one is off, while `part` and `quota` fall
// back to the defaults of `files::Switches`. Switches such as "keepDeleted" or "moveAnswers" are
// not in this struct and are read straight from the JSON where they apply.
files::Switches switchesOf(const json& state) {
    const json& s = state["switches"];
    files::Switches switches;
    switches.nfd = s.value("nfd", false);
    switches.duplicates = s.value("duplicates", false);
    switches.numericPath = s.value("numericPath", false);
    switches.missingKeys = s.value("missingKeys", false);
    switches.listingNotObject = s.value("listingNotObject", false);
    switches.listingNoFiles = s.value("listingNoFiles", false);
    switches.part = s.value("part", switches.part);
    switches.quota = s.value("quota", switches.quota);
    return switches;
}

// An upload ended: with "failListingAfterUpload" the next listing fails.
void uploaded(json& state) {
    // The flag is separate from the switch: the full listing clears it after failing once, and the
    // next finished upload raises it again.
    if (state["switches"].value("failListingAfterUpload", false)) state["failListing"] = true;
}

// Single uploads whose PUT has arrived become the account's files.
void settle(DevServer& server, json& state) {
    // A single upload has no "finish" call, so its arrival shows only as an object under its key.
    // Both /api/files handlers and `held` call this before they look at the files; without it a
    // completed PUT would stay unseen.
    json& singles = state["singles"];
    for (auto it = singles.begin(); it != singles.end();) {
        std::string key = it.value()["key"];
        auto etag = storage::objectETag(server, key);
        if (!etag) {
            // No object yet: the plan stays pending. The iterator moves on only here, because the
            // other branch gets its next position from erase.
            ++it;
            continue;
        }
        // The size recorded is that of the stored object, not the one announced in "batch". With
        // an error code file_size doesn't throw, and a file that can't be measured counts as 0.
        std::error_code error;
        auto size = std::filesystem::file_size(storage::objectFile(server, key).value_or(""), error);
        state["files"][it.key()] = json{{"size", error ? 0 : size}, {"etag", *etag}, {"key", key}, {"t", nowMs()}};
        // Erasing from the container invalidates `it`, so the loop goes on from the iterator that
        // erase returns.
        it = singles.erase(it);
        uploaded(state);
    }
}

// Bytes of the listed files only: trash entries and uploads still under way don't count towards
// the quota.
int64_t used(const json& state) {
    int64_t total = 0;
    for (const auto& file : state["files"]) total += file.value("size", int64_t{0});
    return total;
}

// Builds the answer to the full listing, bent by the switches to give a client odd input:
// decomposed paths, missing keys, duplicate or numeric paths, or another outer shape.
json listing(const json& state) {
    auto switches = switchesOf(state);
    json list = json::array();
    auto entry = [&](const std::string& path, const json& file) {
        json item = {{"path", switches.nfd ? normalised(path, true) : path}, {"t", file.value("t", 0LL)}};
        if (!switches.missingKeys) {
            item["size"] = file["size"];
            item["etag"] = file["etag"];
        }
        return item;
    };
    for (const auto& [path, file] : state["files"].items()) {
        // Each file gets a second entry ahead of the real one, with the decomposed path, size 1
        // and a wrong etag. For a path with accents the two differ in bytes but name the same
        // file; for a plain ASCII path they are identical strings.
        if (switches.duplicates) {
            json stale = entry(path, file);
            stale["path"] = normalised(path, true);
            if (!switches.missingKeys) {
                stale["size"] = 1;
                stale["etag"] = "stale";
            }
            list.push_back(stale);
        }
        list.push_back(entry(path, file));
    }
    if (switches.numericPath) list.push_back(json{{"path", 12345}, {"size", 1}, {"etag", "n"}});
    // An array holding the usual object, for clients that expect an object at the top. It is
    // tested first, so it wins when "listingNoFiles" is on too.
    if (switches.listingNotObject) return json::array({json{{"files", list}}});
    if (switches.listingNoFiles) return json{{"folders", state["folders"]}, {"used", used(state)}};
    return json{{"files", list}, {"folders", state["folders"]}, {"used", used(state)}};
}

// First path segments of the listed folders and of the files inside folders. With the folder
// "Docs/2024" and the files "Fotos/a.png" and "nota.txt" the result is "Docs" and "Fotos"; the set
// sorts the names and drops repeats.
json topFolders(const json& state) {
    std::set<std::string> names;
    for (const auto& folder : state["folders"]) {
        std::string path = folder;
        // Without a slash, find returns npos and substr keeps the whole name.
        names.insert(path.substr(0, path.find('/')));
    }
    for (const auto& [path, file] : state["files"].items()) {
        // A file without a slash lies at the root and adds no folder.
        if (path.find('/') != std::string::npos) names.insert(path.substr(0, path.find('/')));
    }
    return json{{"folders", json(std::vector<std::string>(names.begin(), names.end()))}};
}

// Answers one object per entry, in the order of the request: a conflict, "full", or an upload
// plan. Planning doesn't change the listing; a file enters it when `settle` finds its object or
// "finish" completes its parts.
void batch(DevServer& server, json& state, const std::string& email, const json& body, httplib::Response& response) {
    const json& entries = body.contains("files") ? body["files"] : json();
    if (!entries.is_array()) return DevServer::fail(response, 400, "Pedido inválido.");
    auto switches = switchesOf(state);
    // A quota of 0 or less means no limit. The room is worked out once and then reduced per
    // accepted entry, so the entries of one batch share it. With quota 100 and 70 used, 30 is
    // left: a new file of 20 fits and leaves 10, and a new one of 15 is then full.
    int64_t room = switches.quota > 0 ? switches.quota - used(state) : INT64_MAX;
    json answers = json::array();
    for (const auto& entry : entries) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() || !entry.contains("size") ||
            !entry["size"].is_number_integer()) {
            return DevServer::fail(response, 400, "Pedido inválido.");
        }
        std::string path = nfc(entry["path"]);
        int64_t size = entry["size"];
        const json& files = state["files"];
        // An entry with an "etag" means to replace that very version, so it conflicts when the
        // file is gone or has another etag. An entry without one means to create, so it conflicts
        // when the path already exists.
        bool exists = files.contains(path);
        bool stale = entry.contains("etag") ? !exists || files[path]["etag"] != entry["etag"] : exists;
        // The drive's switch: the next entries answer "conflict" whatever the server holds.
        if (int forced = state["switches"].value("conflictNext", 0); forced > 0) {
            state["switches"]["conflictNext"] = forced - 1;
            stale = true;
        }
        if (stale) {
            answers.push_back(json{{"conflict", true}});
            continue;
        }
        // Replacing a file gives back its old size, so only the growth is charged: going from 10
        // to 18 bytes takes 8 from the room, and a smaller replacement adds to it.
        int64_t freed = exists ? files[path].value("size", int64_t{0}) : 0;
        // Without a quota there is always room (and no sum to overflow).
        if (switches.quota > 0 && size - freed > room) {
            // The room is left untouched, so a smaller entry later in the same batch may still be
            // accepted.
            answers.push_back(json{{"full", true}});
            continue;
        }
        if (switches.quota > 0) room -= size - freed;
        std::string key = newKey(email);
        // Only a size above the part size is split; one exactly equal to it goes as a single PUT.
        // The upload is remembered under the id from the plan, which "parts", "abort" and "finish"
        // send back.
        if (static_cast<uint64_t>(size) > switches.part) {
            json plan = storage::startMultipart(server, key, static_cast<uint64_t>(size), switches.part);
            state["uploads"][plan["upload"].get<std::string>()] = json{{"path", path}, {"key", key}, {"size", size}};
            answers.push_back(plan);
        } else {
            // Pending singles are keyed by path, so a second plan for the same path replaces the
            // first, and only an object under the newer key becomes the file.
            state["singles"][path] = json{{"key", key}, {"size", size}};
            answers.push_back(storage::singlePlan(server, key));
        }
    }
    DevServer::reply(response, 200, json{{"files", answers}});
}

// Whether `path` is `folder` itself or lies below it.
bool within(const std::string& path, const std::string& folder) {
    // The slash matters: "Docs" covers "Docs/a.txt" but not "Docs2/a.txt".
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The next scripted answer of the drive's "move" or "delete" calls ("moveAnswers",
// "deleteAnswers": a list of objects consumed one per call), or none when the script is over.
std::optional<json> scripted(json& state, const char* list) {
    // Indexing adds a null when the script was never set, and the array test below treats that as
    // no script.
    json& answers = state["switches"][list];
    if (!answers.is_array() || answers.empty()) return std::nullopt;
    // Copied before the erase, which would destroy the element a reference pointed to.
    json next = answers.front();
    answers.erase(answers.begin());
    return next;
}

// The drive's "folder": the folder is listed from now on (its parents with it).
void makeFolder(json& state, const json& body, httplib::Response& response) {
    std::string path = body.contains("path") && body["path"].is_string() ? nfc(body["path"]) : "";
    if (path.empty()) return DevServer::fail(response, 400, "Pedido inválido.");
    json& folders = state["folders"];
    // A folder that is already listed is not added again, and the call still answers 200.
    if (std::find(folders.begin(), folders.end(), json(path)) == folders.end()) folders.push_back(path);
    DevServer::reply(response, 200, json::object());
}

// Declared ahead because `scriptedRemove` calls it before its definition.
void remove(json& state, const json& body, httplib::Response& response);

// A delete with a script: the first call does the work, every call takes the next answer
// ("left", "id"); a repeated call ("id" given, or the path already gone) only answers.
void scriptedRemove(json& state, const json& body, httplib::Response& response, const json& next) {
    // The real delete writes into a throwaway response. On a repeated call it would say 404, since
    // the path has already left the listing; that is dropped and the client sees the scripted
    // answer with 200.
    httplib::Response done;
    remove(state, body, done);
    DevServer::reply(response, 200, next);
}

// The website's "delete": the file, or the folder with all below it, leaves the listing for the
// trash listing's "items". "keepDeleted" answers the same and changes nothing.
void remove(json& state, const json& body, httplib::Response& response) {
    std::string path = body.contains("path") && body["path"].is_string() ? nfc(body["path"]) : "";
    bool folder = body.value("folder", false) == true;
    json& files = state["files"];
    // The matching paths are gathered first, because erasing from `files` while looping over it
    // would invalidate the iteration.
    std::vector<std::string> doomed;
    for (const auto& [key, file] : files.items()) {
        if (folder ? within(key, path) : key == path) doomed.push_back(key);
    }
    json& folders = state["folders"];
    // Lets an empty folder be deleted: it has no files below it, but is itself in the folder list.
    bool listedFolder = folder && std::any_of(folders.begin(), folders.end(), [&](const json& name) {
                            return name.is_string() && within(name.get<std::string>(), path);
                        });
    if (path.empty() || (doomed.empty() && !listedFolder)) {
        return DevServer::fail(response, 404, "Arquivo não encontrado.");
    }
    if (!state["switches"].value("keepDeleted", false)) {
        // Only the listing entry goes; nothing here touches the stored object.
        for (const auto& key : doomed) files.erase(key);
        // The folder list is rebuilt without the deleted folder and those below it. When a single
        // file is deleted, every name is kept.
        json kept = json::array();
        for (const auto& name : folders) {
            if (!name.is_string() || !folder || !within(name.get<std::string>(), path)) kept.push_back(name);
        }
        folders = kept;
        // One trash entry per call, however many files went: deleting "Docs" with two files in it
        // adds a single entry for "Docs".
        state["items"].push_back(json{{"path", path}, {"folder", folder}});
    }
    DevServer::reply(response, 200, json::object());
}

// The website's "move": a file, or a folder with all below it, takes the new path with its
// etag and bytes. "keepMoved" leaves the old path listed too.
void move(json& state, const json& body, httplib::Response& response) {
    // A missing field or one that isn't text becomes "", which the check before the files are
    // moved refuses.
    auto text = [&](const char* name) {
        return body.contains(name) && body[name].is_string() ? nfc(body[name]) : std::string();
    };
    std::string from = text("path"), to = text("to");
    json& files = state["files"];
    // The old and new paths are listed before anything changes, as the loop further down erases
    // and inserts in the same object.
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, file] : files.items()) {
        // Keeps what follows the old path: moving "Docs" to "Old/Docs" turns "Docs/a.txt" into
        // "Old/Docs/a.txt". For the moved file itself the rest is empty and the result is `to`.
        if (within(key, from)) moves.emplace_back(key, to + key.substr(from.size()));
    }
    // Folders move with all below them, listed folders included.
    json& folders = state["folders"];
    bool listedFolder = false;
    for (auto& name : folders) {
        if (!name.is_string() || !within(name.get<std::string>(), from)) continue;
        listedFolder = true;
        if (!state["switches"].value("keepMoved", false)) name = to + name.get<std::string>().substr(from.size());
    }
    // The drive's scripted answers: a repeated call ("go") of a move already made only answers.
    auto next = scripted(state, "moveAnswers");
    // Returning here skips the 404 that the old path would get now that its files have left it.
    // When the script has run out, a "go" call is handled like a first one.
    if (next && body.value("go", false) == true) return DevServer::reply(response, 200, *next);
    if (from.empty() || to.empty() || (moves.empty() && !listedFolder))
        return DevServer::fail(response, 404, "Arquivo não encontrado.");
    bool keep = state["switches"].value("keepMoved", false);
    for (const auto& [old, renamed] : moves) {
        // A copy, since the erase below destroys the original entry.
        json file = files[old];
        if (!keep) files.erase(old);
        // The move counts as a change in time, though etag, size and key stay the same.
        file["t"] = nowMs();
        // A file already listed at the new path is replaced.
        files[renamed] = file;
    }
    DevServer::reply(response, 200, next ? *next : json::object());
}

// "purge" empties the trash for good: every "items" entry becomes a "gone" one.
void purge(json& state, httplib::Response& response) {
    for (const auto& item : state["items"]) state["gone"].push_back(item);
    // The used bytes come from "files" alone, so emptying the trash frees no quota.
    state["items"] = json::array();
    DevServer::reply(response, 200, json::object());
}

// Runs one POST action on the account's state. The caller holds the server's mutex and has run
// `settle`, so an upload that has just arrived already counts for conflicts, quota and downloads.
void action(DevServer& server, json& state, const std::string& email, const json& body, httplib::Response& response) {
    std::string name = body.value("action", "");
    std::string upload = body.contains("upload") && body["upload"].is_string() ? body["upload"].get<std::string>() : "";
    json& uploads = state["uploads"];
    // Logged before the action is known or checked, so refused and unknown calls are in the log
    // too. Without an upload id the entry ends in a space, as in "batch ".
    state["actions"].push_back(name + " " + upload);
    if (name == "batch") return batch(server, state, email, body, response);
    if (name == "parts") {
        // "forgetParts": the plan lists every part again, as a server that lost them would.
        bool forgetting = state["switches"].value("forgetParts", false);
        // The id must belong to this account's uploads; another account's id gets the same 404 as
        // an unknown one.
        auto plan = uploads.contains(upload) ? storage::missingParts(server, upload, forgetting) : std::nullopt;
        if (!plan) return DevServer::fail(response, 404, "Envio não encontrado.");
        return DevServer::reply(response, 200, *plan);
    }
    if (name == "abort") {
        // Erasing an unknown id does nothing, so aborting twice also answers 200.
        uploads.erase(upload);
        return DevServer::reply(response, 200, json::object());
    }
    if (name == "finish") {
        if (!uploads.contains(upload)) return DevServer::fail(response, 404, "Envio não encontrado.");
        auto etag = storage::finishMultipart(server, upload);
        // The upload record stays in place, so the client can send the missing parts and call
        // "finish" again.
        if (!etag) return DevServer::fail(response, 400, "Faltam partes do envio.");
        // Copied out because the next line erases the record it is read from.
        json record = uploads[upload];
        uploads.erase(upload);
        // The size is the one announced in "batch". The etag condition is checked there and not
        // again here, so an entry now at this path is replaced.
        state["files"][record["path"].get<std::string>()] =
            json{{"size", record["size"]}, {"etag", *etag}, {"key", record["key"]}, {"t", nowMs()}};
        uploaded(state);
        return DevServer::reply(response, 200, json{{"etag", *etag}});
    }
    if (name == "download") {
        std::string path = body.contains("path") && body["path"].is_string() ? nfc(body["path"]) : "";
        if (!state["files"].contains(path)) return DevServer::fail(response, 404, "Arquivo não encontrado.");
        auto url = storage::downloadURL(server, state["files"][path]["key"]);
        // The path can be listed while the storage has no address for its object; the client gets
        // the same 404.
        if (!url) return DevServer::fail(response, 404, "Arquivo não encontrado.");
        return DevServer::reply(response, 200, json{{"url", *url}});
    }
    if (name == "delete") {
        if (auto next = scripted(state, "deleteAnswers")) return scriptedRemove(state, body, response, *next);
        return remove(state, body, response);
    }
    if (name == "folder") return makeFolder(state, body, response);
    if (name == "move") return move(state, body, response);
    if (name == "purge") return purge(state, response);
    if (name == "synced") {
        // A "synced" call without a whole-number count is stored as 0, which still differs from
        // the initial -1.
        state["synced"] =
            body.contains("count") && body["count"].is_number_integer() ? body["count"].get<int64_t>() : 0;
        return DevServer::reply(response, 200, json::object());
    }
    DevServer::fail(response, 400, "Ação desconhecida.");
}

}  // namespace

namespace files {

// Replaces the whole switches object, so any set before through `driveSwitches` or /_ctl/files,
// such as "keepDeleted" or a script of answers, is gone. Call it before those.
void setSwitches(DevServer& server, const std::string& email, const Switches& s) {
    account(server, email)["switches"] = json{{"nfd", s.nfd},
                                              {"duplicates", s.duplicates},
                                              {"numericPath", s.numericPath},
                                              {"missingKeys", s.missingKeys},
                                              {"listingNotObject", s.listingNotObject},
                                              {"listingNoFiles", s.listingNoFiles},
                                              {"part", s.part},
                                              {"quota", s.quota}};
}

// Lists a local file's content as an uploaded file. The object is stored first because its etag is
// read back from the storage, and the path is normalised so that the lookups by NFC path find it.
void seed(DevServer& server, const std::string& email, const std::string& path, const std::filesystem::path& local) {
    std::string key = newKey(email);
    storage::putObject(server, key, local);
    std::error_code error;
    auto size = std::filesystem::file_size(local, error);
    account(server, email)["files"][nfc(path)] = json{{"size", error ? 0 : size},
                                                      {"etag", storage::objectETag(server, key).value_or("")},
                                                      {"key", key},
                                                      {"t", nowMs()}};
}

// Adds only a line to one of the two trash lists, "gone" or "items"; no listed file is removed.
void trash(DevServer& server, const std::string& email, const std::string& path, bool folder, bool gone) {
    account(server, email)[gone ? "gone" : "items"].push_back(json{{"path", path}, {"folder", folder}});
}

void addFolder(DevServer& server, const std::string& email, const std::string& path) {
    account(server, email)["folders"].push_back(nfc(path));
}

namespace {

// Scrambles a 64-bit value so that neighbouring inputs give unlike words. It keeps no state, so
// any word can be computed without those before it; unsigned arithmetic wraps, so overflow is well
// defined.
uint64_t mix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// Hashes the NFC form, so both spellings of a path generate the same content. The bytes are taken
// as unsigned because a negative char would be sign-extended in the xor.
uint64_t seedOf(const std::string& path) {
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : nfc(path)) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

}  // namespace

// Fills `into` with the bytes of `path` from `offset` on, the same however the file is cut into
// reads. Offset 13 with length 10 starts in word 1 (13 / 8) at byte 5: it takes 3 bytes there,
// then 7 from word 2. The offset must not be negative.
void generatedBytes(const std::string& path, int64_t offset, char* into, size_t length) {
    const uint64_t seed = seedOf(path);
    uint64_t word = static_cast<uint64_t>(offset) / 8;
    size_t skip = static_cast<size_t>(offset % 8);
    size_t done = 0;
    while (done < length) {
        uint64_t value = mix(seed + word++);
        unsigned char bytes[8];
        // Taken out by shifts, lowest byte first, so the content doesn't depend on the machine's
        // byte order.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        size_t take = std::min<size_t>(8 - skip, length - done);
        std::memcpy(into + done, bytes + skip, take);
        done += take;
        // Only the first word can start in the middle.
        skip = 0;
    }
}

void seedGenerated(DevServer& server, const std::string& email, const std::string& path, int64_t size) {
    std::string key = newKey(email);
    // The content comes from a callback that writes each requested range straight into the given
    // buffer, so no whole copy is built here for a large file.
    storage::writeObject(
        server, key, [&](char* buffer, int64_t offset, size_t length) { generatedBytes(path, offset, buffer, length); },
        size);
    account(server, email)["files"][nfc(path)] =
        json{{"size", size}, {"etag", storage::objectETag(server, key).value_or("")}, {"key", key}, {"t", nowMs()}};
}

// Drops the file from the listing without a trash entry, unlike the "delete" action.
void removeFile(DevServer& server, const std::string& email, const std::string& path) {
    account(server, email)["files"].erase(nfc(path));
}

// What the server holds for a path, or nothing if it isn't listed. It settles first, so a single
// PUT that has just arrived is found without a request in between.
std::optional<Held> held(DevServer& server, const std::string& email, const std::string& path) {
    json& state = account(server, email);
    settle(server, state);
    if (!state["files"].contains(nfc(path))) return std::nullopt;
    const json& file = state["files"][nfc(path)];
    return Held{file["size"].get<int64_t>(), file["etag"], storage::objectFile(server, file["key"]).value_or("")};
}

// Counts multipart uploads neither finished nor aborted; pending single PUTs are kept elsewhere
// and not included.
size_t openUploads(DevServer& server, const std::string& email) {
    return account(server, email)["uploads"].size();
}

// Afterwards "parts" and "finish" answer 404 for the old ids, as if the server had lost the
// uploads.
void forgetUploads(DevServer& server, const std::string& email) {
    account(server, email)["uploads"] = json::object();
}

int64_t syncedCount(DevServer& server, const std::string& email) {
    return account(server, email)["synced"];
}

std::vector<std::string> actions(DevServer& server, const std::string& email) {
    return account(server, email)["actions"].get<std::vector<std::string>>();
}

void clearActions(DevServer& server, const std::string& email) {
    account(server, email)["actions"] = json::array();
}

// Sets only the names given and leaves the other switches alone, where `setSwitches` replaces them
// all.
void driveSwitches(DevServer& server, const std::string& email, const json& chosen) {
    json& switches = account(server, email)["switches"];
    for (const auto& [name, value] : chosen.items()) switches[name] = value;
}

}  // namespace files

void addFilesRoutes(DevServer& server) {
    auto& http = server.http();
    http.Get("/api/files", [&server](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(server.mutex());
        auto* owner = server.authorize(request, response);
        if (!owner) return;
        // The state is keyed by e-mail, so all the tokens of an account see the same files.
        json& state = account(server, owner->email);
        settle(server, state);
        if (request.get_param_value("all") == "sync") {
            if (state.value("failListing", false)) {
                // Cleared as it is used: one full listing fails and the next one works. The trash
                // and top-folder listings neither fail nor use it up.
                state["failListing"] = false;
                return DevServer::fail(response, 500, "Listagem indisponível.");
            }
            return DevServer::reply(response, 200, listing(state));
        }
        if (request.get_param_value("trash") == "1") {
            return DevServer::reply(response, 200, json{{"items", state["items"]}, {"gone", state["gone"]}});
        }
        DevServer::reply(response, 200, topFolders(state));
    });
    http.Post("/api/files", [&server](const httplib::Request& request, httplib::Response& response) {
        // With exceptions off, bad JSON gives a discarded value; it is not an object, so it passes
        // the fault check and gets a 400 after the authorisation.
        json body = json::parse(request.body, nullptr, false);
        // A fault may name one action ("purge"); it is applied before the state is locked.
        if (body.is_object() && body.contains("action") && body["action"].is_string() &&
            server.applyActionFault(request, body["action"], response)) {
            return;
        }
        std::lock_guard lock(server.mutex());
        auto* owner = server.authorize(request, response);
        if (!owner) return;
        if (!body.is_object()) return DevServer::fail(response, 400, "Pedido inválido.");
        json& state = account(server, owner->email);
        settle(server, state);
        action(server, state, owner->email, body, response);
    });
    // Test control: switches and seeded files for scripts/run and tests in other processes.
    http.Post("/_ctl/files", [&server](const httplib::Request& request, httplib::Response& response) {
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
            return DevServer::fail(response, 400, "email required");
        }
        std::lock_guard lock(server.mutex());
        json& state = account(server, body["email"]);
        for (const char* name : {"nfd", "duplicates", "numericPath", "missingKeys", "listingNotObject",
                                 "listingNoFiles", "part", "quota", "keepDeleted", "keepMoved", "conflictNext",
                                 "moveAnswers", "deleteAnswers", "failListingAfterUpload", "forgetParts"}) {
            // Values are stored as sent, and names left out keep what they had, so switches can be
            // set over several calls.
            if (body.contains(name)) state["switches"][name] = body[name];
        }
        if (body.value("forget", false)) state["uploads"] = json::object();
        DevServer::reply(response, 200, json::object());
    });
    // Test control: seeds files of generated bytes by path and size, and folders, for tests in
    // other processes, the benchmarks and scripts/run:
    // {"email", "files": [{"path", "size"}], "folders": [path]}.
    http.Post("/_ctl/seed", [&server](const httplib::Request& request, httplib::Response& response) {
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
            return DevServer::fail(response, 400, "email required");
        }
        std::string email = body["email"];
        // The conditional yields a temporary, a copy of the list or an empty array, and the const
        // reference keeps it alive to the end of the handler.
        const json& files = body.contains("files") ? body["files"] : json::array();
        const json& folders = body.contains("folders") ? body["folders"] : json::array();
        if (!files.is_array() || !folders.is_array()) return DevServer::fail(response, 400, "lists required");
        // Every file entry is checked before the first is seeded, so a bad one leaves the account
        // unchanged.
        for (const auto& file : files) {
            if (!file.is_object() || !file.contains("path") || !file["path"].is_string() || !file.contains("size") ||
                !file["size"].is_number_integer() || file["size"].get<int64_t>() < 0) {
                return DevServer::fail(response, 400, "files need a path and a size");
            }
        }
        std::lock_guard lock(server.mutex());
        // The `files` before "::" is looked up only among namespaces and types, so the local list
        // of that name doesn't hide the namespace. The mutex is held while all the bytes are
        // generated, so other handlers that need it wait.
        for (const auto& file : files) files::seedGenerated(server, email, file["path"], file["size"]);
        for (const auto& folder : folders) {
            if (folder.is_string()) files::addFolder(server, email, folder);
        }
        // Counts the files only; folders are not included, and folder entries that aren't text are
        // skipped without an error.
        DevServer::reply(response, 200, json{{"seeded", files.size()}});
    });
}

}  // namespace devserver
