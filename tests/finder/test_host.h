/*
 * Each request builds a shared answer object, registers that object's counter with the host, calls
 * the extension and then, except in startFetch, blocks until the counter leaves zero. Observers
 * and completions run on whatever thread the extension uses: they store the result under the
 * answer's mutex and bump the counter afterwards, so a woken test finds the result in place. A
 * wait ends at the first final call, so a second one can still arrive later. The host therefore
 * keeps every counter and compares the totals when it is destroyed, which makes its destruction
 * part of the test.
 */
#pragma once
// An in-process host of an online-drive extension: it asks what the desktop asks (items,
// listings, changes, anchors, contents) through the protocol, waits for the answers, and
// records every call of every observer and completion, so a test sees that each request was
// answered exactly once.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fileprovider/provider.h"

namespace finderhost {

using namespace platform;

// Waits for a count of final calls, and says how many came.
class Finals {
public:
    // Counts repeated calls too, since a second final call is exactly what the host's destructor
    // has to notice.
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // True once the first final call came, within `limit`.
    bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        // The predicate is tested before sleeping, so an answer given before the wait began, even
        // from inside the request call itself, returns true at once. After `limit` with no call it
        // returns false and the caller reports it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ > 0; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Gathers one listing. `slices` keeps the size of each didEnumerate call while `items` joins them
// in order: calls with 200 and then 50 items leave slices {200, 50} and 250 items.
struct Listing : EnumerationObserver {
    std::mutex mutex;
    std::vector<size_t> slices;
    std::vector<ItemRef> items;
    // Empty before the finish, and still empty after it when the finish carried no page, so read
    // it once `finals` has been waited for.
    std::optional<EnumerationPage> next;
    std::optional<ProviderError> error;
    Finals finals;

    void didEnumerate(std::vector<ItemRef> more) override {
        std::lock_guard lock(mutex);
        slices.push_back(more.size());
        items.insert(items.end(), more.begin(), more.end());
    }
    void finishEnumerating(std::optional<EnumerationPage> page) override {
        {
            // The inner scope releases the mutex before add() wakes the waiter. The page must be
            // stored first: with the order turned round, a test could read `next` before it was
            // set.
            std::lock_guard lock(mutex);
            next = std::move(page);
        }
        finals.add();
    }
    void finishEnumeratingWithError(const ProviderError& failure) override {
        {
            std::lock_guard lock(mutex);
            error = failure;
        }
        finals.add();
    }
};

// Gathers one change list. Batches stay separate, so a test can look at how they were cut;
// updated() and deleted() join them when the cut does not matter.
struct Changes : ChangeObserver {
    std::mutex mutex;
    std::vector<std::vector<ItemRef>> updates;
    std::vector<std::vector<ItemIdentifier>> deletions;
    std::optional<SyncAnchor> anchor;
    bool more = false;
    std::optional<ProviderError> error;
    Finals finals;

    void didUpdate(std::vector<ItemRef> items) override {
        std::lock_guard lock(mutex);
        updates.push_back(std::move(items));
    }
    void didDeleteItems(std::vector<ItemIdentifier> ids) override {
        std::lock_guard lock(mutex);
        deletions.push_back(std::move(ids));
    }
    void finishEnumeratingChanges(const SyncAnchor& upTo, bool moreComing) override {
        {
            std::lock_guard lock(mutex);
            anchor = upTo;
            more = moreComing;
        }
        finals.add();
    }
    void finishEnumeratingWithError(const ProviderError& failure) override {
        {
            std::lock_guard lock(mutex);
            error = failure;
        }
        finals.add();
    }
    // Joins the batches in order of arrival and keeps duplicates: an item sent in two batches
    // appears twice.
    std::vector<ItemRef> updated() {
        std::lock_guard lock(mutex);
        std::vector<ItemRef> all;
        for (const auto& batch : updates) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    std::vector<ItemIdentifier> deleted() {
        std::lock_guard lock(mutex);
        std::vector<ItemIdentifier> all;
        for (const auto& batch : deletions) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
};

struct Fetched {
    std::mutex mutex;
    std::optional<std::filesystem::path> contents;
    ItemRef item;
    std::optional<ProviderError> error;
    Finals finals;
    // Set by startFetch from the return value of fetchContents, not by the completion, so a test
    // can use it while the fetch is still running.
    std::shared_ptr<Progress> progress;
};

// The answer to an item lookup. anchor() and errorOf() borrow it as well, the first for its
// counter alone, the second for counter and error.
struct Looked {
    std::mutex mutex;
    ItemRef item;
    std::optional<ProviderError> error;
    Finals finals;
};

// The answer to a create or a modify.
struct Made {
    std::mutex mutex;
    ItemRef item;
    bool fetch = false;
    std::optional<ProviderError> error;
    Finals finals;
    // The function holds a plain `this`, so the object must live until the completion has been
    // called. The host sees to that by keeping an owning pointer in finals_. modify() hands the
    // same completion type to modifyItem, and the uint32_t argument is dropped.
    ReplicatedExtension::CreateCompletion completion() {
        return [this](ItemRef made, uint32_t, bool shouldFetch, std::optional<ProviderError> failure) {
            {
                std::lock_guard lock(mutex);
                item = std::move(made);
                fetch = shouldFetch;
                error = std::move(failure);
            }
            finals.add();
        };
    }
};

class Host {
public:
    // Keeps a reference, so the extension must outlive every request made through the host.
    explicit Host(ReplicatedExtension& extension) : extension_(extension) {}
    // Every request answered exactly once, by the time the test ends.
    ~Host() {
        // Zero fails as well as two: a request that timed out and was never answered is reported
        // here a second time.
        for (auto& finals : finals_) EXPECT_EQ(finals->count(), 1) << "a request answered other than once";
    }

    std::shared_ptr<Listing> list(const ItemIdentifier& container, const EnumerationPage& page = {}) {
        auto listing = std::make_shared<Listing>();
        // The aliasing constructor yields a pointer to the counter that owns the whole Listing.
        // The answer thus stays alive for late calls even when the test drops the returned
        // pointer, and the destructor can still read its count.
        finals_.push_back(std::shared_ptr<Finals>(listing, &listing->finals));
        extension_.enumerator(container)->enumerateItems(listing, page);
        EXPECT_TRUE(listing->finals.wait()) << "no answer to a listing";
        return listing;
    }
    std::shared_ptr<Changes> changes(const ItemIdentifier& container, const SyncAnchor& anchor) {
        auto changes = std::make_shared<Changes>();
        finals_.push_back(std::shared_ptr<Finals>(changes, &changes->finals));
        extension_.enumerator(container)->enumerateChanges(changes, anchor);
        EXPECT_TRUE(changes->finals.wait()) << "no answer to a change list";
        return changes;
    }
    std::optional<SyncAnchor> anchor(const ItemIdentifier& container = workingSetItemIdentifier) {
        // Just the counter of this object is used. The anchor goes into the local variable,
        // written before add(), so it is set once the wait returns true.
        auto answer = std::make_shared<Looked>();
        std::optional<SyncAnchor> anchor;
        finals_.push_back(std::shared_ptr<Finals>(answer, &answer->finals));
        extension_.enumerator(container)->currentSyncAnchor([answer, &anchor](std::optional<SyncAnchor> given) {
            anchor = std::move(given);
            answer->finals.add();
        });
        EXPECT_TRUE(answer->finals.wait());
        return anchor;
    }
    std::shared_ptr<Looked> item(const ItemIdentifier& id) {
        auto looked = std::make_shared<Looked>();
        finals_.push_back(std::shared_ptr<Finals>(looked, &looked->finals));
        extension_.item(id, [looked](ItemRef item, std::optional<ProviderError> error) {
            {
                std::lock_guard lock(looked->mutex);
                looked->item = std::move(item);
                looked->error = std::move(error);
            }
            looked->finals.add();
        });
        EXPECT_TRUE(looked->finals.wait());
        return looked;
    }
    // Starts a fetch; `onProgress` sees every change of the progress (on the extension's thread).
    std::shared_ptr<Fetched> startFetch(const ItemIdentifier& id, std::function<void(Progress&)> onProgress = {}) {
        auto fetched = std::make_shared<Fetched>();
        finals_.push_back(std::shared_ptr<Finals>(fetched, &fetched->finals));
        // Returns without waiting, so a test can watch or cancel through the progress; whoever
        // calls this waits on `finals` before reading the contents.
        auto progress = extension_.fetchContents(
            id, std::nullopt,
            [fetched](std::optional<std::filesystem::path> contents, ItemRef item, std::optional<ProviderError> error) {
                {
                    std::lock_guard lock(fetched->mutex);
                    fetched->contents = std::move(contents);
                    fetched->item = std::move(item);
                    fetched->error = std::move(error);
                }
                fetched->finals.add();
            });
        fetched->progress = progress;
        if (onProgress) {
            // The progress holds its observer, so a strong pointer captured here would make it own
            // itself and never be freed.
            std::weak_ptr<Progress> weak = progress;
            progress->setObserver([weak, onProgress] {
                if (auto held = weak.lock()) onProgress(*held);
            });
        }
        return fetched;
    }
    std::shared_ptr<Fetched> fetch(const ItemIdentifier& id) {
        auto fetched = startFetch(id);
        EXPECT_TRUE(fetched->finals.wait()) << "no answer to a fetch";
        return fetched;
    }

    // The user's changes, each waited for.
    std::shared_ptr<Made> create(ItemRef basedOn, const std::optional<std::filesystem::path>& contents,
                                 uint32_t options = 0) {
        auto made = std::make_shared<Made>();
        finals_.push_back(std::shared_ptr<Finals>(made, &made->finals));
        // The contents bit is set just when a file is given, so a folder made with std::nullopt
        // announces a name and a parent alone. The uint32_t cast gives both branches of the
        // conditional one type.
        extension_.createItem(basedOn,
                              fieldFilename | fieldParentItemIdentifier | (contents ? uint32_t{fieldContents} : 0u),
                              contents, options, made->completion());
        EXPECT_TRUE(made->finals.wait()) << "no answer to a create";
        return made;
    }
    // `fields` says which parts of `item` are changed: a rename passes fieldFilename with a
    // template, an edit passes fieldContents with a file.
    std::shared_ptr<Made> modify(ItemRef item, const ItemVersion& base, uint32_t fields,
                                 const std::optional<std::filesystem::path>& contents) {
        auto made = std::make_shared<Made>();
        finals_.push_back(std::shared_ptr<Finals>(made, &made->finals));
        extension_.modifyItem(item, base, fields, contents, made->completion());
        EXPECT_TRUE(made->finals.wait()) << "no answer to a modify";
        return made;
    }
    std::optional<ProviderError> remove(const ItemIdentifier& id, uint32_t options = 0) {
        // The empty braces are the base version: a delete made here names no version it was based
        // on.
        return errorOf([&](auto done) { extension_.deleteItem(id, {}, options, done); });
    }
    std::optional<ProviderError> action(const std::string& action, const std::vector<ItemIdentifier>& ids) {
        return errorOf([&](auto done) { extension_.performAction(action, ids, done); });
    }

private:
    // Runs a request whose completion carries nothing but an error. `start` receives that
    // completion and must pass it on. An empty result means success, but also follows a timeout,
    // which the expectation below has then reported.
    template <class Start>
    std::optional<ProviderError> errorOf(Start start) {
        auto answer = std::make_shared<Looked>();
        finals_.push_back(std::shared_ptr<Finals>(answer, &answer->finals));
        start([answer](std::optional<ProviderError> error) {
            {
                std::lock_guard lock(answer->mutex);
                answer->error = std::move(error);
            }
            answer->finals.add();
        });
        EXPECT_TRUE(answer->finals.wait()) << "no answer";
        // Needed although the wait is over: after a timeout the completion may still be writing
        // the error.
        std::lock_guard lock(answer->mutex);
        return answer->error;
    }

    ReplicatedExtension& extension_;
    // Entries are added by each request and stay until the destructor, so answers live as long as
    // the host.
    std::vector<std::shared_ptr<Finals>> finals_;
};

}  // namespace finderhost
