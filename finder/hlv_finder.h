#pragma once
// The online drive's extension: what the desktop asks of the drive of one domain (items,
// listings, contents) answered from the item table and the server. The extension reaches the
// app only through files in the group container and the keyring's hand-over entry.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "finder/jobs.h"
#include "finder/store.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fileprovider/provider.h"

// The error handed to the desktop for any failure of a request.
platform::ProviderError oops(std::exception_ptr error);

class HLVFinder : public platform::ReplicatedExtension {
public:
    // Serves `domain` from the container `shelf`: creates its Store (loading the state file) and
    // removes what "baixando" holds untouched for more than 7 days, and every empty partial
    // file there, before any request.
    HLVFinder(platform::FileProviderDomain domain, std::filesystem::path shelf);
    // Cancels the requests still running and waits for them: each is still answered once.
    ~HLVFinder() override;

    const platform::FileProviderDomain domain;
    const std::shared_ptr<Store> st;

    void invalidate() override;
    std::shared_ptr<platform::Progress> item(const platform::ItemIdentifier& identifier,
                                             ItemCompletion completion) override;
    // A Lister of the container; the trash is refused with featureUnsupported.
    std::shared_ptr<platform::Enumerator> enumerator(const platform::ItemIdentifier& container) override;
    // Downloads the version the table holds into "baixando", resuming a partial file of that
    // version, and hands over the finished file.
    std::shared_ptr<platform::Progress> fetchContents(const platform::ItemIdentifier& identifier,
                                                      const std::optional<platform::ItemVersion>& requestedVersion,
                                                      FetchCompletion completion) override;

    // A new file or folder at the template's name in its parent: a folder is made, a file goes up
    // under the first free name (" 2", " 2 2", … after a clash or a conflict; 100 names at most,
    // then the request fails as a server that does not answer would). Names never synced
    // (see `junk`) are refused with `skip`, without a word to the server.
    std::shared_ptr<platform::Progress> createItem(platform::ItemRef basedOn, uint32_t fields,
                                                   const std::optional<std::filesystem::path>& contents,
                                                   uint32_t options, CreateCompletion completion) override;
    // A rename or move (the server's "move", repeated while it reports work left: 10 calls at
    // most, 0.5 s, 1 s, 2 s… up to 8 s apart), then new contents based on the version edited; a
    // version changed elsewhere meanwhile keeps this one as a "(versão deste Mac dd-MM HH.mm)"
    // copy beside it (100 names at most) and fetches the server's.
    std::shared_ptr<platform::Progress> modifyItem(platform::ItemRef item, const platform::ItemVersion& baseVersion,
                                                   uint32_t changedFields,
                                                   const std::optional<std::filesystem::path>& contents,
                                                   CreateCompletion completion) override;
    // The server's "delete", repeated as a move is while it reports work left (a negative "left"
    // is done); a non-empty folder needs the recursive option; an item the server no longer has
    // counts as deleted.
    std::shared_ptr<platform::Progress> deleteItem(const platform::ItemIdentifier& identifier,
                                                   const platform::ItemVersion& baseVersion, uint32_t options,
                                                   ErrorCompletion completion) override;
    // "app.halvora.link" (the share link) or any other action (the item on the website) on the
    // first item, handed to the app as a request file with its cloud path ("pasta" after it for
    // a folder).
    std::shared_ptr<platform::Progress> performAction(const std::string& actionIdentifier,
                                                      const std::vector<platform::ItemIdentifier>& identifiers,
                                                      ErrorCompletion completion) override;

    static constexpr const char* linkAction = "app.halvora.link";
    static constexpr const char* siteAction = "app.halvora.site";

    // Never synced: a name starting with "." or "~$" (editors' hidden, lock and swap files), or a
    // symbolic link.
    static bool junk(const platform::Item& item);
    // The refusal of a junk item.
    static platform::ProviderError skip();
    // The cloud path of `name` in the folder `parent`, NFC; APIError 404 for a parent the table
    // does not hold.
    std::string join(const platform::ItemIdentifier& parent, const std::string& name) const;
    // The first path the table does not hold of: stem + suffix (+ " n" for n ≥ 2) + extension.
    std::string free(const std::string& path, const std::string& suffix) const;
    // The suffix of a conflict copy made at `when` (local time).
    static std::string conflictSuffix(std::chrono::system_clock::time_point when);

    // What `send` uploaded: the local file's size and the etag the server gives it ("" when it
    // has not said yet).
    struct Sent {
        int64_t size = 0;
        std::string etag;
    };
    // Uploads `file` to `path` (based on `etag` when given); none when the server reports a
    // conflict and nothing went up. APIError 413 "Espaço cheio." when there is no room.
    std::optional<Sent> send(const std::string& path, const std::optional<std::string>& etag,
                             const std::filesystem::path& file, platform::Progress& progress) const;

    // The partial download of one version of an item: "<identifier>-<etag's letters and digits>.part".
    static std::string partialName(const std::string& identifier, const std::string& etag);

private:
    // Runs `body` as a cancellable task under a new 1000-unit progress, returned at once.
    std::shared_ptr<platform::Progress> job(std::function<void(platform::Progress&)> body);
    void purge();

    // One download of a partial file at a time: another request for the same version waits.
    struct Partials {
        std::mutex mutex;
        std::condition_variable_any freed;
        std::set<std::string> busy;
    };

    // The full listings that uploads take their etags from: one at a time, each serving every
    // upload that had finished when it was asked for.
    struct Listings {
        std::mutex mutex;
        std::condition_variable_any changed;
        uint64_t begun = 0;  // listings asked for so far
        uint64_t ended = 0;  // the number of the last one that answered (or failed)
        bool running = false;
        std::shared_ptr<const nlohmann::json> reply;
        std::exception_ptr error;
    };
    // A listing asked for after this call (shared with every upload that waits meanwhile).
    std::shared_ptr<const nlohmann::json> listingAfterNow(const Wire& client) const;

    const std::filesystem::path shelf_;
    const std::shared_ptr<Partials> partials_ = std::make_shared<Partials>();
    const std::shared_ptr<Listings> listings_ = std::make_shared<Listings>();
    const std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};
