/*
 * Gives the cases their tools: result lines, file operations, account calls, transfers and a wait
 * for one complete sync pass. Failure travels as an exception: `ok` and `fail` write their line
 * and throw `End`, and `guarded`, around the whole run, turns that or an escaped error into an
 * exit status. Helpers such as `list` and `makeFolder` end the run on an error, while `write`,
 * `up`, `read` and `web` swallow expected ones and leave the verdict to the check that looks at
 * the result. Engine state is read on the main thread.
 */
#include "main/selfcheck/harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "main/account/account.h"
#include "main/sync/cloud_sync.h"
#include "platform/fs/fs.h"
#include "platform/fs/unicode_text.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "shared/api_error.h"
#include "shared/session.h"

namespace fs = std::filesystem;
using nlohmann::json;

Harness::Harness(Account& account, CloudSync& engine, std::FILE* out) : account_(account), engine_(engine), out_(out) {}

void Harness::say(std::initializer_list<std::string_view> items) {
    std::string line;
    for (auto item : items) {
        if (!line.empty()) line += ' ';
        line += item;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void Harness::situation() {
    auto error = lastError();
    say({"   situação:", error && !error->empty() ? *error : "sem erro"});
}

// A failure writes two lines, the crossed label and the engine's state, and then throws, so the
// statements after a failed `ok` do not run.
void Harness::ok(const std::string& label, bool passed) {
    say({passed ? "\u2713" : "\u2717", label});
    if (passed) return;
    situation();
    throw End{1};
}

int Harness::guarded(const std::function<void()>& checks) {
    std::string escaped;
    try {
        checks();
        return 0;
    } catch (const End& end) {
        // Whoever threw `End` has already written the lines; only the two handlers that set
        // `escaped` still owe one.
        return end.status;
    } catch (const platform::Cancelled&) {
        // The application is going away under the run.
        return 1;
    } catch (const std::exception& error) {
        escaped = error.what();
    } catch (...) {
        escaped = "erro desconhecido";
    }
    if (current_.empty()) {
        say({"\u2717", escaped});
    } else {
        say({"\u2717", current_ + ":", escaped});
    }
    try {
        situation();
    } catch (...) {
        // The engine's state cannot be read any more: the run ends all the same.
    }
    return 1;
}

void Harness::fail(const std::string& description) {
    say({"\u2717", description});
    throw End{1};
}

void Harness::unexpected() {
    fail("Resposta inesperada do servidor.");
}

void Harness::failed(const std::exception& error) {
    // An APIError's description is its message.
    fail(error.what());
}

void Harness::fileFailed(const std::string& operation, const std::string& path, int error) {
    fail(operation + " " + path + ": " + platform::errnoText(error));
}

json Harness::call(const std::string& path, const std::optional<json>& body) {
    return fatal([&] { return account_.call(path, body); });
}

int Harness::permissions(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fileFailed("ler os atributos de", path, errno);
    // Drops the file type and keeps the twelve permission bits, so a regular file's 0100600 comes
    // back as 0600.
    return static_cast<int>(status.st_mode & 07777);
}

std::vector<std::string> Harness::list(const std::string& path) {
    std::error_code error;
    std::vector<std::string> names;
    // The `error_code` forms end the loop instead of throwing; the test after it then ends the
    // run, so a partial list is never returned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        names.push_back(platform::nfc(it->path().filename().string()));
    }
    if (error) fileFailed("listar", path, error.value());
    std::sort(names.begin(), names.end());
    return names;
}

void Harness::move(const std::string& from, const std::string& to) {
    if (auto error = platform::moveNoReplace(from, to)) fileFailed("mover", from + " para " + to, error.value());
}

void Harness::remove(const std::string& path) {
    std::error_code error;
    // A path that is already gone is no error here: `remove_all` then removes nothing.
    fs::remove_all(path, error);
    if (error) fileFailed("apagar", path, error.value());
}

void Harness::makeFolder(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) fileFailed("criar a pasta", path, error.value());
}

void Harness::pause(double seconds) {
    fatal([&] { platform::sleepFor(seconds); });
}

void Harness::write(const std::string& path, std::string_view content, double ago) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    // An `ago` of 60 dates the file one minute before now; the cast brings fractional seconds to
    // the clock's own tick.
    auto when = platform::clock().now() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(ago));
    try {
        platform::atomicWrite(path, content, when);
    } catch (const std::system_error&) {
        // A file that could not be written shows in the check that reads it.
    }
}

// Missing, unreadable and non-UTF-8 files all give "", so a comparison with non-empty text fails,
// but "" alone does not tell an empty file from a missing one.
std::string Harness::read(const std::string& path) {
    auto bytes = platform::readFile(path);
    if (!bytes || !platform::isUTF8(*bytes)) return "";
    return *bytes;
}

bool Harness::exists(const std::string& path) {
    std::error_code error;
    // Looks at the name itself without following a link, so a dangling link counts as present. A
    // path whose status cannot be read counts as absent.
    return fs::exists(fs::symlink_status(path, error));
}

std::optional<std::string> Harness::lastError() {
    return platform::onMainSync([this] { return engine_.lastError; });
}

std::optional<std::pair<int, int>> Harness::progress() {
    return platform::onMainSync([this] { return engine_.progress; });
}

void Harness::sync() {
    auto& clock = platform::clock();
    // One deadline covers both loops, so time spent waiting for an older pass counts against
    // `syncLimit`.
    const auto asked = clock.now();
    auto late = [&] {
        if (clock.now() - asked < syncLimit) return;
        fail("A sincronização não terminou em 10 minutos.");
    };
    // While another pass runs, `syncNow` would only mark one as pending and the wait would end
    // with that older pass: ask only once none runs, so the pass waited for is this one.
    while (platform::onMainSync([this] {
        // Test and request share one main-thread call, so nothing else on that thread can start a
        // pass between them.
        if (engine_.running) return true;
        engine_.syncNow();
        return false;
    })) {
        platform::sleepFor(0.1);
        late();
    }
    do {
        platform::sleepFor(0.1);
        late();
    } while (platform::onMainSync([this] { return engine_.running; }));
}

// An API refusal, a reply without a valid address, a failed transfer and a body that is not UTF-8
// all give nullopt instead of ending the run. Case 11 depends on this, since there the file is
// supposed to be missing.
std::optional<std::string> Harness::web(const std::string& key) {
    std::string url;
    try {
        json reply = account_.call("files", json{{"action", "download"}, {"path", key}});
        auto found = reply.find("url");
        if (found == reply.end() || !found->is_string()) return std::nullopt;
        url = found->get<std::string>();
    } catch (const APIError&) {
        return std::nullopt;
    }
    if (platform::checkAddress(url) != platform::AddressCheck::Valid) return std::nullopt;
    try {
        platform::HTTPRequest request;
        request.url = url;
        auto reply = platform::Session{}.send(request);
        if (!platform::isUTF8(reply.body)) return std::nullopt;
        return reply.body;
    } catch (const platform::TransportError&) {
        return std::nullopt;
    }
}

// Plays an upload from the website in three steps: find the version held under `key`, announce the
// file in a batch, then PUT the content to the address the batch returns.
void Harness::up(const std::string& key, const std::string& content) {
    std::optional<std::string> version;
    try {
        json listing = account_.call("files?all=sync");
        auto files = listing.find("files");
        if (files != listing.end() && files->is_array()) {
            auto held = std::find_if(files->begin(), files->end(), [&](const json& file) {
                return file.is_object() && file.contains("path") && file["path"] == key;
            });
            if (held != files->end() && held->contains("etag") && (*held)["etag"].is_string()) {
                version = (*held)["etag"].get<std::string>();
            }
        }
    } catch (const APIError&) {
        // No version: the batch goes without one.
    }
    // For "b.txt" with the content "da web 2" the entry is that path with size 8, plus the "etag"
    // when the listing had one; a new file goes without.
    json entry = {{"path", key}, {"size", content.size()}};
    if (version) entry["etag"] = *version;
    std::string address = placeholder;
    try {
        json reply = account_.call("files", json{{"action", "batch"}, {"files", json::array({entry})}});
        auto plans = reply.find("files");
        if (plans != reply.end() && plans->is_array() && !plans->empty() && (*plans)[0].is_object()) {
            const json& plan = (*plans)[0];
            if (plan.contains("url") && plan["url"].is_string()) address = plan["url"].get<std::string>();
        }
    } catch (const APIError&) {
        // The PUT below goes to the placeholder and fails.
    }
    try {
        platform::HTTPRequest request;
        request.url = address;
        request.method = "PUT";
        request.body = content;
        request.timeout = 60;
        platform::Session{}.send(request);
    } catch (const platform::TransportError&) {
        // What the server kept shows in the check that reads it.
    }
}

std::string Harness::address(const json& reply) {
    auto found = reply.is_object() ? reply.find("url") : reply.end();
    if (found == reply.end()) return placeholder;
    if (!found->is_string()) unexpected();
    std::string url = found->get<std::string>();
    switch (platform::checkAddress(url)) {
        case platform::AddressCheck::Valid:
            return url;
        case platform::AddressCheck::Insecure:
            // `fail` throws, so control never runs on into the next label; `unexpected` after the
            // switch likewise leaves no path without a return.
            fail(platform::insecureAddressText);
        case platform::AddressCheck::Malformed:
            break;
    }
    unexpected();
}

void Harness::send(const std::string& url, std::string_view content) {
    platform::HTTPRequest request;
    request.url = url;
    request.method = "PUT";
    request.body = std::string(content);
    request.timeout = 60;
    fatal([&] { platform::Session{}.send(request); });
}

// Compares the body as it arrives and keeps no copy, which matters for the 200 MiB block. `at`
// counts matched bytes: "filme" arriving as "fil" and "me" takes it to 3, then 5.
bool Harness::downloads(const std::string& url, std::string_view expected) {
    size_t at = 0;
    bool same = true;
    platform::Receiver receiver;
    receiver.reply = [](int, const platform::Headers&) {};
    receiver.data = [&](const char* data, size_t size) {
        if (same && at + size <= expected.size() && expected.compare(at, size, std::string_view(data, size)) == 0) {
            at += size;
        } else {
            same = false;
        }
    };
    platform::HTTPRequest request;
    request.url = url;
    fatal([&] { platform::Session{}.send(request, &receiver); });
    // A body cut short matches as far as it goes: "film" leaves `at` at 4 of 5, and only the
    // length test catches it.
    return same && at == expected.size();
}

void Harness::create(const std::string& path, std::string_view content) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    try {
        platform::atomicWrite(path, content, 0644, false);
    } catch (const std::system_error&) {
        // The transfer or comparison that reads it fails.
    }
}

bool Harness::holds(const std::string& path, std::string_view expected) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // 4 MiB per read, so a 200 MiB file is checked in 50 pieces without loading it whole.
    std::string piece(4 << 20, '\0');
    size_t at = 0;
    for (;;) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        auto got = static_cast<size_t>(file.gcount());
        // A short last piece sets the stream's fail bit, yet its bytes still count through
        // `gcount`; the read after it gets 0 and ends the loop.
        if (got == 0) break;
        if (at + got > expected.size() || expected.compare(at, got, std::string_view(piece.data(), got)) != 0)
            return false;
        at += got;
    }
    // End of file sets the eof and fail bits but not bad, so `bad` singles out a real read error;
    // the length test catches a file that ends early.
    return !file.bad() && at == expected.size();
}
