#pragma once
// The protocol between the online drive's extension and the side of the desktop that shows it
// (on this system the FUSE front, fuse_front.h): item identifiers, sync anchors, items, the one
// error value, progress, and the extension's requests with its enumerators and their observers.
// Requests come from any thread and every one is answered exactly once, from any thread.
// Qt-free.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---- Identifiers, anchors, versions

// An item's identifier: the extension's own text for its items, or one of the containers below.
using ItemIdentifier = std::string;
// The root folder of the drive, the working set (every item the extension wants the desktop to
// know about, in one flat list) and the trash.
inline const ItemIdentifier rootContainerItemIdentifier = "root";
inline const ItemIdentifier workingSetItemIdentifier = "workingSet";
inline const ItemIdentifier trashContainerItemIdentifier = "trash";

// An enumerator's place in the extension's history of changes: bytes only the extension reads.
struct SyncAnchor {
    std::string bytes;
    bool operator==(const SyncAnchor&) const = default;
};
// A page of a listing: bytes only the extension reads; the first page is empty.
struct EnumerationPage {
    std::string bytes;
    bool operator==(const EnumerationPage&) const = default;
};

// When the content version changes the desktop fetches the contents again; when the metadata
// version changes it looks at the item's name, place and attributes again. Bytes.
struct ItemVersion {
    std::string content;
    std::string metadata;
    bool operator==(const ItemVersion&) const = default;
};

// What the user may do with an item.
enum ItemCapabilities : uint32_t {
    allowsReading = 1 << 0,
    allowsWriting = 1 << 1,
    allowsReparenting = 1 << 2,
    allowsRenaming = 1 << 3,
    allowsTrashing = 1 << 4,
    allowsDeleting = 1 << 5,
    allowsEvicting = 1 << 6,
    allowsExcludingFromSync = 1 << 7,
};

// ---- Items

// The content type of every folder.
inline constexpr const char* folderContentType = "inode/directory";

using ItemDate = std::chrono::system_clock::time_point;

// One file or folder as the extension describes it. Items never change: a change is a new item.
class Item {
public:
    virtual ~Item() = default;
    virtual ItemIdentifier itemIdentifier() const = 0;
    // The folder that holds it; the root container for top-level items and for the root itself.
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual std::string filename() const = 0;
    // Its place in the cloud: the names from the root down joined by "/" ("" for the root). The
    // desktop side shows an item only where this place agrees with its parent's and its name.
    virtual std::string cloudPath() const = 0;
    // A MIME type: folderContentType for folders.
    virtual std::string contentType() const = 0;
    virtual uint32_t capabilities() const = 0;  // ItemCapabilities bits
    virtual ItemVersion itemVersion() const = 0;
    // Bytes of a file; none for folders.
    virtual std::optional<int64_t> documentSize() const = 0;
    virtual std::optional<ItemDate> contentModificationDate() const = 0;
    virtual std::optional<ItemDate> creationDate() const = 0;

    // Whether it is a folder: the content type says so (an item may know it more cheaply).
    virtual bool isFolder() const { return contentType() == folderContentType; }
};
using ItemRef = std::shared_ptr<const Item>;

// What the desktop side hands over for an item the user makes or changes: the fields it knows
// (a name, a parent, a type); the rest is empty.
class ItemTemplate : public Item {
public:
    ItemTemplate(ItemIdentifier identifier, ItemIdentifier parent, std::string filename, std::string contentType)
        : identifier_(std::move(identifier)),
          parent_(std::move(parent)),
          filename_(std::move(filename)),
          type_(std::move(contentType)) {}
    ItemIdentifier itemIdentifier() const override { return identifier_; }
    ItemIdentifier parentItemIdentifier() const override { return parent_; }
    std::string filename() const override { return filename_; }
    std::string cloudPath() const override { return {}; }
    // Empty when the desktop side does not say.
    std::string contentType() const override { return type_; }
    uint32_t capabilities() const override { return 0; }
    ItemVersion itemVersion() const override { return {}; }
    std::optional<int64_t> documentSize() const override { return std::nullopt; }
    std::optional<ItemDate> contentModificationDate() const override { return std::nullopt; }
    std::optional<ItemDate> creationDate() const override { return std::nullopt; }

private:
    ItemIdentifier identifier_, parent_;
    std::string filename_, type_;
};
// The content type of a symbolic link.
inline constexpr const char* symlinkContentType = "inode/symlink";

// ---- Errors

// The one error value of the protocol: a domain, a code in it, and the message the user reads
// (empty when the error carries none).
struct ProviderError : std::exception {
    std::string domain;
    int code = 0;
    std::string message;

    static constexpr const char* fileProviderDomain = "NSFileProviderErrorDomain";
    static constexpr const char* cocoaDomain = "NSCocoaErrorDomain";

    // Codes of fileProviderDomain.
    static constexpr int notAuthenticated = -1000;
    static constexpr int syncAnchorExpired = -1002;
    static constexpr int insufficientQuota = -1003;
    static constexpr int serverUnreachable = -1004;
    static constexpr int noSuchItem = -1005;
    static constexpr int directoryNotEmpty = -1007;
    static constexpr int excludedFromSync = -2010;
    // Codes of cocoaDomain.
    static constexpr int fileReadNoSuchFile = 260;
    static constexpr int fileWriteNoPermission = 513;
    static constexpr int userCancelled = 3072;
    static constexpr int featureUnsupported = 3328;

    ProviderError() = default;
    ProviderError(std::string domain, int code, std::string message = "")
        : domain(std::move(domain)), code(code), message(std::move(message)) {}
    static ProviderError fileProvider(int code) { return ProviderError(fileProviderDomain, code); }
    static ProviderError cocoa(int code, std::string message = "") {
        return ProviderError(cocoaDomain, code, std::move(message));
    }

    bool is(const char* inDomain, int withCode) const { return domain == inDomain && code == withCode; }
    // The errno a file system call reports for it: EACCES, ENOENT, EDQUOT, EIO, EINTR, ENOTEMPTY,
    // ENOTSUP; EIO for anything else.
    int errnoValue() const;
    bool operator==(const ProviderError& other) const {
        return domain == other.domain && code == other.code && message == other.message;
    }

    const char* what() const noexcept override;

private:
    mutable std::string described_;
};

// ---- Progress

// The progress of one request: a unit count that the request sets from any thread, and a cancel
// that reaches the request through its cancellation handler. Transfers also name the file they
// write to, so that the desktop side can use the bytes already there.
class Progress {
public:
    explicit Progress(int64_t totalUnitCount = 1000) : total_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    int64_t totalUnitCount() const { return total_; }
    int64_t completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(int64_t count);

    // The request's own way to stop: run once, by the first cancel; at once when the cancel came
    // before the handler.
    void setCancellationHandler(std::function<void()> handler);
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // The file the request writes its result to while it runs; none until it names one.
    void setFile(const std::filesystem::path& file);
    std::optional<std::filesystem::path> file() const;

    // Called after every change of the count or the file, on the thread that made it. Set it
    // before the request can report (right after the request returned the progress is fine: a
    // report made before is seen through completedUnitCount and file).
    void setObserver(std::function<void()> observer);

private:
    void notify();

    const int64_t total_;
    std::atomic<int64_t> completed_{0};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::function<void()> cancellation_;
    std::function<void()> observer_;
    std::optional<std::filesystem::path> file_;
};

// ---- Enumeration

// Receives one listing: any number of didEnumerate calls, then exactly one of the finishes.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerate(std::vector<ItemRef> items) = 0;
    // The listing ends here; `nextPage` when there is more to ask for.
    virtual void finishEnumerating(std::optional<EnumerationPage> nextPage) = 0;
    virtual void finishEnumeratingWithError(const ProviderError& error) = 0;
};

// Receives the changes after an anchor: deletions and updates, then exactly one of the finishes.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdate(std::vector<ItemRef> items) = 0;
    virtual void didDeleteItems(std::vector<ItemIdentifier> identifiers) = 0;
    // The changes up to `anchor` are all told; `moreComing` when another call should follow.
    virtual void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(const ProviderError& error) = 0;
};

// Lists one container and its changes. Each call returns at once and reports later.
class Enumerator {
public:
    virtual ~Enumerator() = default;
    virtual void invalidate() = 0;
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const EnumerationPage& page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor& anchor) = 0;
    virtual void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) = 0;
};

// ---- The extension

// Options of a create and a delete request.
enum RequestOptions : uint32_t {
    createMayAlreadyExist = 1 << 0,
    deleteRecursive = 1 << 1,
};

// Which of an item's fields a create or modify request carries.
enum ItemFields : uint32_t {
    fieldContents = 1 << 0,
    fieldFilename = 1 << 1,
    fieldParentItemIdentifier = 1 << 2,
    fieldContentModificationDate = 1 << 3,
    fieldCreationDate = 1 << 4,
};

// A replicated extension: the desktop keeps a replica of the drive and asks the extension for
// items, listings and contents, and hands it the user's changes. Every request that returns a
// progress calls its completion handler exactly once; `enumerator` answers at once or throws
// ProviderError.
class ReplicatedExtension {
public:
    virtual ~ReplicatedExtension() = default;

    // The desktop lets go of the extension.
    virtual void invalidate() = 0;

    using ItemCompletion = std::function<void(ItemRef item, std::optional<ProviderError> error)>;
    virtual std::shared_ptr<Progress> item(const ItemIdentifier& identifier, ItemCompletion completion) = 0;

    virtual std::shared_ptr<Enumerator> enumerator(const ItemIdentifier& container) = 0;

    // The contents of a file: a file of its own the desktop takes over, and the item they belong to.
    using FetchCompletion = std::function<void(std::optional<std::filesystem::path> contents, ItemRef item,
                                               std::optional<ProviderError> error)>;
    virtual std::shared_ptr<Progress> fetchContents(const ItemIdentifier& identifier,
                                                    const std::optional<ItemVersion>& requestedVersion,
                                                    FetchCompletion completion) = 0;

    // The user's changes. An extension that does not take them answers featureUnsupported.
    using CreateCompletion = std::function<void(ItemRef item, uint32_t stillPendingFields, bool shouldFetchContent,
                                                std::optional<ProviderError> error)>;
    // `options`: RequestOptions bits (createMayAlreadyExist).
    virtual std::shared_ptr<Progress> createItem(ItemRef basedOn, uint32_t fields,
                                                 const std::optional<std::filesystem::path>& contents, uint32_t options,
                                                 CreateCompletion completion);
    virtual std::shared_ptr<Progress> modifyItem(ItemRef item, const ItemVersion& baseVersion, uint32_t changedFields,
                                                 const std::optional<std::filesystem::path>& contents,
                                                 CreateCompletion completion);
    using ErrorCompletion = std::function<void(std::optional<ProviderError> error)>;
    // `options`: RequestOptions bits (deleteRecursive).
    virtual std::shared_ptr<Progress> deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                                                 uint32_t options, ErrorCompletion completion);
    virtual std::shared_ptr<Progress> performAction(const std::string& actionIdentifier,
                                                    const std::vector<ItemIdentifier>& identifiers,
                                                    ErrorCompletion completion);
};

}  // namespace platform
