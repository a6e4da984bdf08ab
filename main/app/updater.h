#pragma once
// The self-updater: checks the server's release manifest 15 s after start and every 4 hours,
// announces a newer release whose Ed25519 signature holds, and installs it on request (or by
// itself after a scheduled check with "autoUpdate"): download, SHA-256, unpack, package check,
// swap of the install folder, and a restart as the new version. Main thread only, but for
// `swap`, which runs in a task.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/loop/loop.h"

class App;

class Updater : public std::enable_shared_from_this<Updater> {
public:
    // One release as the manifest "/download/latest.json" describes it.
    struct Release {
        std::string version;
        std::string url;     // absolute, or relative to the server address
        std::string sha256;  // 64 lower-case hexadecimal digits
        std::string sig;     // base64 of the Ed25519 signature of `signedMessage`
        std::string notes;
        int64_t size = 0;

        // The manifest's object; none when a required key is missing or of another JSON type.
        static std::optional<Release> fromManifest(const std::string& body);
        // "version\nsha256\nsize": what the signature covers.
        std::string signedMessage() const;
    };

    // The release-signing public key: base64 of its 32 raw bytes. A build sets it through the
    // CMake setting HLV_RELEASE_KEY; empty, nothing verifies. Tests assign their own.
    static std::string publicKey;
    static constexpr const char* identifier = "app.halvora.transfer";

    std::weak_ptr<App> app;
    std::optional<Release> found;        // newer than this version and correctly signed
    bool busy = false;                   // an install runs
    std::optional<std::string> message;  // the install's progress or failure line

    // The 4-hour schedule and the check 15 s from now.
    void start();
    // Returns at once; `done` gets the result line on the main thread. Only a scheduled check
    // (`manual` false) installs by itself, with "autoUpdate" on.
    void check(bool manual = false, std::function<void(const std::string& result)> done = nullptr);

    // `a` is newer than `b`: digit runs by value, everything else by code point.
    static bool newer(const std::string& a, const std::string& b);
    static bool verify(const Release& release);

    // Installs `found` into the running bundle and restarts; declines while a copy job runs.
    void install();
    // Replaces the bundle at `target` with the release's. Blocks (call it from a task); throws
    // APIError with the user's line, or the system's error.
    void swap(const Release& release, const std::filesystem::path& target);
    static std::string sha(const std::filesystem::path& file);
    // Ends the process so that the bundle's program starts again (the running bundle's when
    // none is given).
    [[noreturn]] static void relaunch();
    [[noreturn]] static void relaunch(const std::filesystem::path& bundle);

    // Where the update folders are made; none: the app's private temporary folder.
    std::optional<std::filesystem::path> temporaryFolder;

private:
    void handle(const std::optional<Release>& release, bool manual,
                const std::function<void(const std::string&)>& done);
    void redraw();

    std::string notified_;
    platform::Timer schedule_;
};
