#pragma once
// The decision half of a sync pass, kept free of I/O: given the local scan, the manifest and the
// server's listing it says what goes up, what comes down, what changed on both sides and what
// vanished from the server. The pass carries the decisions out; tests run them as tables.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/sync/cloud_sync.h"

using SyncFiles = std::map<std::string, CloudSync::Item>;
using SyncListing = std::map<std::string, CloudSync::Remote>;
using SyncManifest = CloudSync::Records;

struct SyncPlan {
    struct Upload {
        std::string key;
        CloudSync::Item item;
        std::optional<std::string> base;  // the cloud version this upload replaces; none when new
        bool operator==(const Upload&) const = default;
    };
    struct Download {
        std::string key;
        std::optional<CloudSync::Item> item;  // the local version it replaces
        bool operator==(const Download&) const = default;
    };
    struct Conflict {
        std::string key;
        CloudSync::Item item;
        bool operator==(const Conflict&) const = default;
    };
    struct Missing {
        std::string key;
        CloudSync::Item item;
        bool twoWay = true;
        bool operator==(const Missing&) const = default;
    };
    struct Record {
        std::string key;
        int64_t size = 0;
        int64_t mtime = 0;
        std::string etag;
        bool operator==(const Record&) const = default;
    };

    // What happens to one file that vanished from the listing.
    struct Fate {
        enum class Kind { Move, Trash, MarkGone, Upload, Stay };
        Kind kind = Kind::Stay;
        std::string key;
        CloudSync::Item item;
        std::string target;  // Move: the key it has on the server now
        std::string etag;    // Move: the manifest etag that goes with it
        bool operator==(const Fate&) const = default;
    };

    std::vector<Upload> uploads;
    std::vector<Download> downloads;
    std::vector<Conflict> conflicts;
    std::vector<Missing> missing;
    std::vector<Record> records;  // files already equal on both sides, adopted without a transfer
    bool pending = false;         // a young file was left for the next pass

    // A file modified this recently (seconds) is still being written: it waits for the next pass.
    static constexpr int64_t settleSeconds = 2;
    // How far ahead of the clock a modification time may lie and still count as "just written"
    // (clock skew, coarse file system stamps). Anything further ahead is an old file with a
    // wrong date and is synced like any other, or it would hold the pass back forever.
    static constexpr int64_t aheadSeconds = 5;

    static bool young(int64_t mtime, int64_t now);

    // Is `item` what the manifest entry remembers (same size and mtime, as decimal text)?
    static bool unchanged(const SyncManifest& manifest, const std::string& key, const CloudSync::Item& item);

    // A key under one of the backup prefixes goes one way only.
    static bool backupKey(const std::string& key, const std::vector<std::string>& backupPrefixes);

    // Sorts every local file into the lists. `md5` gives the digest of a local file (none when
    // unreadable); it is asked only for files with no manifest entry whose size matches the listing.
    static SyncPlan classify(const SyncFiles& local, const SyncManifest& manifest, const SyncListing& listing,
                             int64_t now, const std::vector<std::string>& backupPrefixes,
                             const std::function<std::optional<std::string>(const std::string& path)>& md5);

    // Decides the fate of each missing file, in order. A two-way file whose size and (non-empty)
    // etag reappear under a key new to both the manifest and the local files was moved on the
    // server; `placeFree` says whether that key's local place is inside the cloud folder and
    // free. `local` gains every move's new key, so the new-files step does not fetch it again.
    static std::vector<Fate> resolveMissing(const std::vector<Missing>& missing,
                                            const std::vector<CloudSync::Trashed>& trash, const SyncListing& listing,
                                            const SyncManifest& manifest, SyncFiles& local,
                                            const std::function<bool(const std::string& key)>& placeFree);

    // The cloud files to bring down because they are new here: none unless "newFiles" is
    // "download"; never the backups, an excluded top folder, or what was deleted here while its
    // cloud version stayed the same.
    static std::vector<Download> newCloudFiles(const SyncListing& listing, const SyncFiles& local,
                                               const SyncManifest& manifest, const std::set<std::string>& excluded,
                                               const std::string& newFiles);

    // The first non-empty component of a key ("" when it has none).
    static std::string topComponent(const std::string& key);

    // The Mac's copy of a file changed on both sides: "name (versão deste Mac dd-MM HH.mm).ext",
    // in the local time zone.
    static std::string conflictName(const std::string& fileName, int64_t when);

    // The hidden file a download of one cloud version lands in: named after the etag's letters
    // and digits (the last 40), or after `keyHash` when the etag gives none, so two files
    // without an etag never share a partial file.
    static std::string partName(const std::string& etag, const std::string& keyHash);

    // Does the etag name the content's MD5 (one-request upload), so a digest can check it?
    static bool digestEtag(const std::string& etag);

    // The local place of `key` in the cloud folder, or none when "." and ".." lead outside it.
    static std::optional<std::filesystem::path> place(const std::filesystem::path& cloudRoot, const std::string& key);
};
