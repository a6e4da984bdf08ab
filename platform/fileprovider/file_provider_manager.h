#pragma once
// The online drive's domains as this desktop keeps them: a registry "dominios.json" in the
// group container that the app writes, the HLVFinder that serves each registered domain
// (drive_process.h), the working-set wake-up over the session bus, and whether the drive is live
// where the user sees it (~/CloudStorage/HALVORA-<display name>). Qt-free; calls read small local
// files, talk to the session bus and wait for HLVFinder, so they belong in tasks.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

struct FileProviderDomain {
    std::string identifier;
    std::string displayName;
    bool operator==(const FileProviderDomain&) const = default;
};

// The registry could not be read: `what()` is the description ("…/dominios.json: Is a
// directory").
struct FileProviderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FileProviderManager {
public:
    // The domains registered in `container`, in the order they were added; none when there is
    // no registry yet. Throws FileProviderError when it is unreadable or malformed.
    static std::vector<FileProviderDomain> domains(const std::filesystem::path& container);
    // Registers `domain` (replacing the entry of the same identifier), then starts or adopts its
    // HLVFinder and waits until its drive is live, 10 s at most (a drive that does not come up
    // is told to the system log). The registry is written whole, 0600. Throws FileProviderError
    // or std::system_error.
    static void add(const std::filesystem::path& container, const FileProviderDomain& domain);
    // Unregisters `domain` (nothing happens when it is not registered), has its HLVFinder set
    // aside what never went up, stops it and unmounts its drive, and gives the folder where that
    // was set aside, if any. Throws FileProviderError or std::system_error.
    static std::optional<std::filesystem::path> remove(const std::filesystem::path& container,
                                                       const FileProviderDomain& domain);

    // The manager of a registered domain; none when it is not registered or the registry
    // cannot be read.
    static std::optional<FileProviderManager> forDomain(const std::filesystem::path& container,
                                                        const FileProviderDomain& domain);

    const FileProviderDomain& domain() const { return domain_; }
    // Asks the drive to enumerate its working set again: the signal "WorkingSet" of interface
    // "app.halvora.fileprovider" at "/app/halvora/fileprovider", with the domain's identifier.
    // False when the session bus did not take it.
    bool signalWorkingSet() const;
    // The folder where the user sees the drive; none when there is no home folder.
    std::optional<std::filesystem::path> userVisibleRoot() const;
    // True when the user has the drive: it is live (mounted, and its HLVFinder serves it).
    bool userEnabled() const;

private:
    explicit FileProviderManager(FileProviderDomain domain) : domain_(std::move(domain)) {}
    FileProviderDomain domain_;
};

// ~/CloudStorage/HALVORA-Nuvem (the drive of the display name "Nuvem"), with the links above it
// resolved as the mount table shows them; none without a home folder.
std::optional<std::filesystem::path> onlineDriveRoot();
// True when the top mount at `folder` in `mountinfo` (the kernel's /proc/<pid>/mountinfo text)
// is of type "fuse" or "fuse.*".
bool fuseMountedAt(const std::string& mountinfo, const std::filesystem::path& folder);

}  // namespace platform
