/*
 * Lists a container's items and changes for the desktop, each request as a task on the shared
 * Jobs. Both kinds of listing refresh the store first and stop with an error from oops() if that
 * fails; otherwise they read the table and report to the observer. Tasks copy the identifier and
 * the store pointer, so they do not depend on the Lister staying alive.
 */
#include "finder/lister.h"

#include <algorithm>

#include "finder/hlv_finder.h"

using platform::ItemRef;
using platform::ProviderError;

namespace {

constexpr size_t slice = 200;

}  // namespace

Lister::Lister(platform::ItemIdentifier id, std::shared_ptr<Store> st, std::shared_ptr<Jobs> jobs)
    : id(std::move(id)), st(std::move(st)), jobs_(std::move(jobs)) {}

void Lister::enumerateItems(std::shared_ptr<platform::EnumerationObserver> observer, const platform::EnumerationPage&) {
    jobs_->run([id = id, st = st, observer = std::move(observer)] {
        try {
            st->refresh();
        } catch (...) {
            return observer->finishEnumeratingWithError(oops(std::current_exception()));
        }
        std::vector<ItemRef> items = id == platform::workingSetItemIdentifier ? st->all() : st->children(id);
        // 450 items go out as 200, 200 and 50; an empty container goes straight to the finish.
        for (size_t start = 0; start < items.size(); start += slice) {
            auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), start + slice));
            observer->didEnumerate(std::vector<ItemRef>(items.begin() + static_cast<std::ptrdiff_t>(start), end));
        }
        observer->finishEnumerating(std::nullopt);
    });
}

void Lister::enumerateChanges(std::shared_ptr<platform::ChangeObserver> observer, const platform::SyncAnchor& anchor) {
    jobs_->run([id = id, st = st, observer = std::move(observer), anchor] {
        try {
            st->refresh();
        } catch (...) {
            return observer->finishEnumeratingWithError(oops(std::current_exception()));
        }
        auto changes = st->changesSince(anchor);
        // No changes can be worked out from this anchor, so the desktop is told that it has
        // expired.
        if (!changes) {
            return observer->finishEnumeratingWithError(ProviderError::fileProvider(ProviderError::syncAnchorExpired));
        }
        std::vector<ItemRef> items;
        if (id == platform::workingSetItemIdentifier) {
            items = std::move(changes->items);
        } else {
            for (auto& item : changes->items) {
                // Only direct children count: an item deeper in the tree belongs to its own
                // folder's enumerator.
                if (item->parentItemIdentifier() == id) items.push_back(std::move(item));
            }
        }
        if (!changes->deleted.empty()) observer->didDeleteItems(std::move(changes->deleted));
        if (!items.empty()) observer->didUpdate(std::move(items));
        // The new anchor comes from the same changesSince() result as the items, so it matches
        // what was just reported.
        observer->finishEnumeratingChanges(changes->anchor, false);
    });
}

void Lister::currentSyncAnchor(std::function<void(std::optional<platform::SyncAnchor>)> completion) {
    jobs_->run([st = st, completion = std::move(completion)] { completion(st->anchor()); });
}
