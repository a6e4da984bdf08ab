#pragma once
// The online drive's item table: every cloud file and folder it knows, the identifier it gave
// each one, and the generation in which each was last created, changed or deleted. One owner
// behind a mutex: every operation runs whole, one at a time; only `refresh` lets go while it
// waits for the server's listing, and starts over when the table changed meanwhile. The table
// lives in "estado-<domain>.json" of the group container, so identifiers and anchors outlive the
// process; a thread writes it at most once per second, and whatever is left when the store goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "finder/row.h"
#include "platform/fileprovider/provider.h"
#include "shared/wire.h"

class Store {
public:
    // The persisted part of the table.
    struct State {
        std::string epoch;                              // this history's identity: a random upper-case UUID
        int64_t gen = 1;                                // the generation of the latest change
        std::unordered_map<std::string, Row> rows;      // identifier → row; the root has none
        std::unordered_map<std::string, int64_t> gone;  // every identifier deleted in this epoch → its generation

        static State fresh();  // a new epoch at generation 1, nothing in it
        bool operator==(const State&) const = default;
    };

    // What changed after an anchor, with the anchor of the table the changes were read from.
    struct Changes {
        std::vector<platform::ItemRef> items;
        std::vector<platform::ItemIdentifier> deleted;
        platform::SyncAnchor anchor;
    };

    // The table of `domain`, loaded from `shelf`/"estado-<domain>.json" (a missing or damaged
    // file gives a new epoch, silently; nothing is written until the first change).
    Store(const std::string& domain, std::filesystem::path shelf);
    ~Store();  // writes what is not saved yet
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Writes the state file now when a change is not in it yet. Changes are written in the
    // background, at most once per second: a batch of changes costs one write, not one each.
    void flush();

    const std::filesystem::path& file() const { return file_; }

    // "epoch|gen": the anchor of the table as it is now.
    platform::SyncAnchor anchor() const;
    // The folder that holds `path`: its identifier when the table knows it, else the root.
    platform::ItemIdentifier parent(const std::string& path) const;
    // The item of any identifier, the root included; none for what the table does not hold.
    platform::ItemRef item(const platform::ItemIdentifier& identifier) const;
    // The cloud path of an identifier ("" for the root); none for what the table does not hold.
    std::optional<std::string> path(const platform::ItemIdentifier& identifier) const;
    // The item stored at a cloud path; none when there is none.
    platform::ItemRef row(const std::string& path) const;
    // The items directly inside a folder (in no order); empty for a file or an unknown identifier.
    std::vector<platform::ItemRef> children(const platform::ItemIdentifier& container) const;
    // Every stored item, the root excluded (the working set), in no order.
    std::vector<platform::ItemRef> all() const;
    // The items changed and the identifiers deleted after `anchor`; none when the anchor cannot
    // be continued from (another epoch, malformed, ahead of the table).
    std::optional<std::pair<std::vector<platform::ItemRef>, std::vector<platform::ItemIdentifier>>> since(
        const platform::SyncAnchor& anchor) const;
    // `since` and the anchor it belongs to, read in one access.
    std::optional<Changes> changesSince(const platform::SyncAnchor& anchor) const;

    // Records one item as the server has it / forgets the item at a path; neither changes `gen`.
    // The steps of `refresh`, open to the table's tests.
    void set(const std::string& path, bool folder, int64_t size, const std::string& etag, double t);
    void drop(const std::string& path);

    // Brings the table up to the server's full listing. Unless forced, does nothing within 4 s
    // of the end of the previous refresh. Throws the hand-over's or the server call's error
    // (APIError, platform::Cancelled), and APIError 0 "Resposta inesperada do servidor." for a
    // listing without a "files" list; the table is then left as it was.
    void refresh(bool force = false);
    // How long an unforced refresh would still be held back (zero when it would ask now).
    std::chrono::system_clock::duration heldBackFor() const;
    // Whether the table holds a listing the server began to answer at or after `when`.
    bool listedSince(std::chrono::system_clock::time_point when) const;

    // Follow the extension's own changes, each in a new generation, saved at once.
    void moved(const std::string& from, const std::string& to);
    void removed(const std::string& path);
    platform::ItemRef wrote(const std::string& path, bool folder, int64_t size, const std::string& etag);

    // A fresh server client from the account hand-over in `shelf` ("conta.json" and the keyring's
    // hand-over entry). Throws APIError 401 "Entre na conta pelo app." when there is none to use.
    static Wire wire(const std::filesystem::path& shelf);

    // A copy of the table, for tests.
    State state() const;

private:
    platform::ItemRef make(const std::string& identifier) const;
    platform::ItemIdentifier parentOf(const std::string& path) const;
    std::optional<std::string> pathOf(const platform::ItemIdentifier& identifier) const;
    bool setHere(const std::string& path, bool folder, int64_t size, const std::string& etag, double t);
    bool dropHere(const std::string& path);
    platform::SyncAnchor anchorHere() const;
    std::optional<std::pair<std::vector<platform::ItemRef>, std::vector<platform::ItemIdentifier>>> sinceHere(
        const platform::SyncAnchor& anchor) const;
    // Merges one listing reply; false when it merged nothing. Throws before changing anything.
    void merge(const Wire::Object& reply);
    // Marks the state as changed for the writer (mutex_ held); `write` writes it (mutex_ held).
    void save();
    void write();
    void writeLoop();

    mutable std::mutex mutex_;
    std::condition_variable saveWanted_;
    bool unsaved_ = false;
    bool closing_ = false;
    std::chrono::steady_clock::time_point saved_{};  // the last write
    State s_;
    std::map<std::string, std::string> ids_;  // path → identifier, in byte order: a folder's items in one run
    std::optional<std::chrono::system_clock::time_point> last_;    // end of the last refresh; none: the distant past
    std::optional<std::chrono::system_clock::time_point> listed_;  // when the last merged listing was asked for
    std::filesystem::path file_;
    std::filesystem::path shelf_;
    std::thread writer_;  // last: started once everything above is in place
};
