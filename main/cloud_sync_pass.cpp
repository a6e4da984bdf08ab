// The sync pass: reconciliation of the listing, the local scan and the manifest, then the
// transfers and the report at the end. Runs in the pass's task; every change of the manifest,
// every activity entry and every progress step waits for the main thread.

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "main/cloud_sync.h"

namespace fs = std::filesystem;

void CloudSync::tidy(const std::string& key) const { tidy(roots().front().local, key); }

void CloudSync::tidy(const std::string& cloud, const std::string& key) {
    std::string root = cloud;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    fs::path folder = fs::path(root + "/" + key).parent_path();
    while (folder.string().rfind(root + "/", 0) == 0) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().filename() != ".DS_Store") return;
        }
        if (error) return;
        ::unlink((folder / ".DS_Store").c_str());
        if (::rmdir(folder.c_str()) != 0) return;
        folder = folder.parent_path();
    }
}
