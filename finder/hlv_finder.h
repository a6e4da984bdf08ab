#pragma once
// The online drive's extension: what the desktop asks of the drive of one domain (items,
// listings, contents) answered from the item table and the server. The extension reaches the
// app only through files in the group container and the keyring's hand-over entry.

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "finder/jobs.h"
#include "finder/store.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fileprovider/provider.h"

// The error handed to the desktop for any failure of a request.
platform::ProviderError oops(std::exception_ptr error);

class HLVFinder : public platform::ReplicatedExtension {
public:
    // Serves `domain` from the container `shelf`: creates its Store (loading the state file) and
    // removes what "baixando" holds untouched for more than 7 days, before any request.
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

    const std::filesystem::path shelf_;
    const std::shared_ptr<Partials> partials_ = std::make_shared<Partials>();
    const std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};
