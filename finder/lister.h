#pragma once
// The enumerator of one container of the online drive: the working set, the root or a folder.
// Every answer comes from the item table right after a listing refresh; it keeps nothing
// between calls (the anchor the desktop passes in is the only memory of what it knows).

#include <memory>

#include "finder/jobs.h"
#include "finder/store.h"
#include "platform/fileprovider/provider.h"

class Lister : public platform::Enumerator {
public:
    Lister(platform::ItemIdentifier id, std::shared_ptr<Store> st, std::shared_ptr<Jobs> jobs);

    const platform::ItemIdentifier id;
    const std::shared_ptr<Store> st;

    void invalidate() override {}
    // The whole container in one page, in slices of at most 200 items.
    void enumerateItems(std::shared_ptr<platform::EnumerationObserver> observer,
                        const platform::EnumerationPage& page) override;
    // Deletions anywhere in the drive, then the container's changed items, in one batch.
    void enumerateChanges(std::shared_ptr<platform::ChangeObserver> observer,
                          const platform::SyncAnchor& anchor) override;
    // The table's anchor, without asking the server.
    void currentSyncAnchor(std::function<void(std::optional<platform::SyncAnchor>)> completion) override;

private:
    const std::shared_ptr<Jobs> jobs_;
};
