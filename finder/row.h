#pragma once
// One cloud item as the online drive's item table stores it.

#include <cstdint>
#include <string>

struct Row {
    std::string path;  // cloud path: names joined by "/", no leading "/", NFC; never the root's ""
    bool folder = false;
    int64_t size = 0;  // bytes; 0 for folders
    std::string etag;  // the server's content tag; "" for folders and when the listing gives none
    double t = 0;      // modification time in milliseconds since 1970; 0 for folders known from a listing
    int64_t gen = 0;   // the generation in which the row was last created or changed

    bool operator==(const Row&) const = default;
};
