/*
 * Turns one table row into the properties the desktop asks for: name, type, permitted actions,
 * version, size and date. An item built without a row is the root, and the methods test for that
 * before they read the row.
 */
#include "finder/item.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <chrono>
#include <cmath>

namespace {

const char* genericType = "application/octet-stream";

// "a/b.txt" gives "b.txt"; a path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// filename_ is declared before row_, so the path is read before the row is moved away. Swapping
// those members would take the name from an emptied row.
Item::Item(std::string identifier, Row row, platform::ItemIdentifier parent)
    : identifier_(std::move(identifier)),
      parent_(std::move(parent)),
      filename_(lastComponent(row.path)),
      row_(std::move(row)) {}

Item::Item()
    : identifier_(platform::rootContainerItemIdentifier),
      parent_(platform::rootContainerItemIdentifier),
      filename_("HALVORA") {}

std::string Item::contentType() const {
    if (isDir()) return platform::folderContentType;
    // By name only: the file's bytes are on the server. Only data types: a name that looks like
    // a folder or a device is still a file here.
    static const QMimeDatabase database;
    QMimeType type = database.mimeTypeForFile(QString::fromStdString(filename_), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().startsWith("inode/")) return genericType;
    return type.name().toStdString();
}

uint32_t Item::capabilities() const {
    using namespace platform;
    // The root cannot be renamed, moved or deleted. Below it, only files add eviction.
    if (!row_) return allowsReading | allowsWriting;
    uint32_t folder = allowsReading | allowsWriting | allowsReparenting | allowsRenaming | allowsDeleting;
    return row_->folder ? folder : folder | allowsEvicting;
}

// A rename changes only the metadata half and a new etag only the content half, so the two kinds
// of change can be told apart.
platform::ItemVersion Item::itemVersion() const {
    if (!row_) return {"d", "/"};
    return {row_->folder ? "d" : row_->etag, row_->path};
}

std::optional<int64_t> Item::documentSize() const {
    if (isDir()) return std::nullopt;
    return row_->size;
}

std::optional<platform::ItemDate> Item::contentModificationDate() const {
    if (isDir()) return std::nullopt;
    // Whole milliseconds stay exact (a double of nanoseconds since 1970 would not).
    double whole = std::floor(row_->t);
    if (!(std::fabs(whole) < 9.2e15)) return platform::ItemDate{};
    // The row's time is in milliseconds: 1700000000123.5 becomes 1700000000123 ms plus 500000 ns.
    auto since1970 = std::chrono::milliseconds(static_cast<int64_t>(whole)) +
                     std::chrono::nanoseconds(static_cast<int64_t>((row_->t - whole) * 1e6));
    return platform::ItemDate(std::chrono::duration_cast<platform::ItemDate::duration>(since1970));
}
