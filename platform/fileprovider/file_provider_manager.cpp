/*
 * Keeps the list of registered domains in one JSON file and ties each change of it to the process
 * that serves the domain. Adding and removing both read the whole list, change it in memory and
 * write it back before they touch the drive, so the file already tells the new state while the
 * drive is coming up or going down. An instance comes from a lookup in that file and carries the
 * registered entry. Its questions about folder and liveness are answered by the drive functions
 * from the display name and domain it holds.
 */
#include "platform/fileprovider/file_provider_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/fileprovider/drive_process.h"
#include "platform/fs/fs.h"
#include "platform/signal/signal.h"
#include "platform/volumes/volumes.h"

namespace platform {

namespace {

const char* registryName = "dominios.json";

// The registry's bytes; nullopt when there is none yet.
std::optional<std::string> readRegistry(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file means an empty list. Other errors throw instead, so that add() does not
        // take an unreadable registry for an empty one and write a list of one domain over it.
        if (errno == ENOENT) return std::nullopt;
        throw FileProviderError(file.string() + ": " + errnoText(errno));
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Kept before close(), which may set errno itself.
            int error = errno;
            ::close(fd);
            throw FileProviderError(file.string() + ": " + errnoText(error));
        }
        if (count == 0) break;
        data.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return data;
}

void writeRegistry(const std::filesystem::path& container, const std::vector<FileProviderDomain>& domains) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& domain : domains) list.push_back({{"id", domain.identifier}, {"displayName", domain.displayName}});
    privateWrite(container / registryName, list.dump());
}

}  // namespace

std::vector<FileProviderDomain> FileProviderManager::domains(const std::filesystem::path& container) {
    const auto file = container / registryName;
    auto data = readRegistry(file);
    if (!data) return {};
    // With exceptions off, broken JSON (an empty file too) comes back as a discarded value, which
    // is not an array and so ends in the same error as a wrong shape.
    auto list = nlohmann::json::parse(*data, nullptr, false);
    const FileProviderError malformed(file.string() + ": não é uma lista de domínios válida");
    if (!list.is_array()) throw malformed;
    std::vector<FileProviderDomain> found;
    for (const auto& entry : list) {
        if (!entry.is_object()) throw malformed;
        auto id = entry.find("id");
        auto name = entry.find("displayName");
        // One bad entry refuses the whole list: skipping it would let the next add() or remove()
        // write the list back without it. Other keys of an entry are ignored.
        if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) throw malformed;
        found.push_back({id->get<std::string>(), name->get<std::string>()});
    }
    return found;
}

void FileProviderManager::add(const std::filesystem::path& container, const FileProviderDomain& domain) {
    auto list = domains(container);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const FileProviderDomain& d) { return d.identifier == domain.identifier; });
    // Replaced in its place, so the order stays: with a, b, c registered, adding b under a new
    // display name still gives a, b, c.
    if (same != list.end()) {
        *same = domain;
    } else {
        list.push_back(domain);
    }
    writeRegistry(container, list);
    // Why it is not live goes to the system log; the registration stands, and the app's keeper
    // tries again.
    serveDomain(domain);
}

std::optional<std::filesystem::path> FileProviderManager::remove(const std::filesystem::path& container,
                                                                 const FileProviderDomain& domain) {
    auto list = domains(container);
    // Matched by identifier alone, so a changed display name still finds its entry. Without a
    // match the file is not rewritten, but the drive is still stopped below.
    if (std::erase_if(list, [&](const FileProviderDomain& d) { return d.identifier == domain.identifier; }) > 0) {
        writeRegistry(container, list);
    }
    // Unregistered first, so that nothing serves it again; what never went up is set aside
    // before the drive stops.
    auto kept = preserveDomain(domain);
    stopDomain(domain);
    return kept;
}

std::optional<FileProviderManager> FileProviderManager::forDomain(const std::filesystem::path& container,
                                                                  const FileProviderDomain& domain) {
    try {
        for (auto& registered : domains(container)) {
            // The registry's own entry goes into the manager, so its display name is the
            // registered one even when the caller's differs.
            if (registered.identifier == domain.identifier) return FileProviderManager(std::move(registered));
        }
    } catch (const FileProviderError&) {
    }
    return std::nullopt;
}

bool FileProviderManager::signalWorkingSet() const {
    return emitSignal("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet", domain_.identifier);
}

std::optional<std::filesystem::path> FileProviderManager::userVisibleRoot() const {
    return driveFolder(domain_.displayName);
}

bool FileProviderManager::userEnabled() const {
    return driveLive(domain_);
}

std::optional<std::filesystem::path> onlineDriveRoot() {
    return driveFolder("Nuvem");
}

bool fuseMountedAt(const std::string& mountinfo, const std::filesystem::path& folder) {
    // A later mount on the same folder hides the earlier one: the last line decides.
    bool fuse = false;
    // No early exit at a match: a fuse mount followed by an ext4 one at the same folder must end
    // as false.
    for (const auto& mount : parseMountInfo(mountinfo)) {
        if (mount.mountPoint != folder.string()) continue;
        // The dot is part of the prefix: "fuse" and "fuse.sshfs" count, "fuseblk" does not.
        fuse = mount.type == "fuse" || mount.type.rfind("fuse.", 0) == 0;
    }
    return fuse;
}

}  // namespace platform
