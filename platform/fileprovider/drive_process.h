#pragma once
// The domain manager's process side: every registered domain is served by one HLVFinder process
// (the extension and its FUSE front), started detached in a session of its own so that the
// drive outlives a crash of the app. A domain is live when this process's mount table lists the
// FUSE mount at its folder and its HLVFinder owns the domain's bus name; its folder is never
// looked into (a hung drive would hang us). Failures go to the system log as "online: …" lines.
// Everything here blocks for a while: call it from a task or a thread of its own. Qt-free.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/fileprovider/file_provider_manager.h"

namespace platform {

// The bus name HLVFinder owns for a domain, "app.halvora.finder.<identifier>", and its object.
std::string finderBusName(const std::string& identifier);
inline constexpr const char* finderObjectPath = "/app/halvora/finder";
inline constexpr const char* finderInterface = "app.halvora.Finder";

// Whether a domain can be served: an identifier of letters, digits, "_" and "-" that does not
// start with a digit (it names a bus name, a state file and a folder), and a display name that
// can be the end of a folder name and a mount option (no "/", ",", "\" or NUL, not "." or "..").
bool servableDomain(const FileProviderDomain& domain);
// Where the drive of a display name is mounted: ~/CloudStorage/HALVORA-<display name>, the links
// above it resolved as the mount table shows them; none without a home folder or for a display
// name that cannot be a folder name.
std::optional<std::filesystem::path> driveFolder(const std::string& displayName);
// The domain's fetched contents and tree: $XDG_CACHE_HOME/HALVORA/replica/<identifier>.
std::optional<std::filesystem::path> replicaFolder(const std::string& identifier);
// The domain's local versions not yet sent, its items kept on this machine and their journal:
// $XDG_DATA_HOME/HALVORA/replica/<identifier> (user data, never a cache that may be emptied).
std::optional<std::filesystem::path> pendingFolder(const std::string& identifier);

// HLVFinder beside the running executable, unless a test named another one.
std::optional<std::filesystem::path> finderProgram();
void setFinderProgram(std::optional<std::filesystem::path> program);

// The mount is listed and HLVFinder owns the domain's name.
bool driveLive(const FileProviderDomain& domain);

// Starts the domain's HLVFinder, or adopts the one already serving it, and waits until the drive
// is live or the program exited, 10 s at most. A mount left by an HLVFinder that is gone is
// unmounted first. Nothing when live; else why not.
std::optional<std::string> serveDomain(const FileProviderDomain& domain);
// Asks the domain's HLVFinder to set aside what never went up (Preserve): the folder it went
// into, or none when nothing was left or no HLVFinder serves the domain (its data then waits
// for the next one).
std::optional<std::filesystem::path> preserveDomain(const FileProviderDomain& domain);
// Asks the domain's HLVFinder to stop, waits for the unmount (forcing it, lazily when the drive
// is busy), removes the mount's folder when it is empty, and deletes the fetched contents.
void stopDomain(const FileProviderDomain& domain);

// Keeps every domain of a registry served: starts or adopts each at once, then restarts one that
// is no longer live after min(2^n, 20) s (n counting the restarts in a row) while it stays
// registered.
class DriveKeeper {
public:
    explicit DriveKeeper(std::filesystem::path container);
    // Stops watching; the drives go on.
    ~DriveKeeper();
    DriveKeeper(const DriveKeeper&) = delete;
    DriveKeeper& operator=(const DriveKeeper&) = delete;

    // Stops watching and stops every registered domain (the app quits). Blocks until they are down.
    void stopAll();
    // Stops every domain registered in `container`, keeper or not.
    static void stopRegistered(const std::filesystem::path& container);

private:
    void run();

    const std::filesystem::path container_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
