#pragma once
// The item the online drive hands over for every file, every folder and the root: a read-only
// view of one row of the item table plus the identifiers that place it in the tree.

#include <optional>
#include <string>

#include "finder/row.h"
#include "platform/fileprovider/provider.h"

class Item : public platform::Item {
public:
    // A stored item: its identifier, its row and the folder that holds it.
    Item(std::string identifier, Row row, platform::ItemIdentifier parent);
    // The root item: its own parent, named "HALVORA".
    Item();

    bool isDir() const { return !row_ || row_->folder; }
    const std::optional<Row>& row() const { return row_; }

    platform::ItemIdentifier itemIdentifier() const override { return identifier_; }
    platform::ItemIdentifier parentItemIdentifier() const override { return parent_; }
    std::string filename() const override { return filename_; }
    bool isFolder() const override { return isDir(); }
    std::string cloudPath() const override { return row_ ? row_->path : std::string(); }
    // Folders: the folder type; files: the type of the name's extension, a generic byte stream
    // when it has none that we know.
    std::string contentType() const override;
    uint32_t capabilities() const override;
    // Content: the etag of a file, "d" for folders and the root; metadata: the cloud path, "/"
    // for the root.
    platform::ItemVersion itemVersion() const override;
    std::optional<int64_t> documentSize() const override;
    std::optional<platform::ItemDate> contentModificationDate() const override;
    std::optional<platform::ItemDate> creationDate() const override { return contentModificationDate(); }

private:
    std::string identifier_;
    platform::ItemIdentifier parent_;
    std::string filename_;
    std::optional<Row> row_;
};
