// A pass with nothing to do over 20,000 files, against what it cannot do without: a bare stat
// walk of the same tree plus parsing the same listing JSON. Printed side by side.

#include <ftw.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "main/sync/cloud_sync.h"
#include "main/sync/sync_plan.h"
#include "platform/fs/fs.h"

namespace fs = std::filesystem;

namespace {

const int fileCount = 20000;
const int perFolder = 100;
// In seconds. The same time is given to each file on disk, its manifest record and its listing
// entry, so nothing looks changed.
const int64_t fileTime = 1'700'000'000;

// Kept outside the functions because nftw hands its callback no pointer of the caller's own.
long long statted = 0;
// Counts regular files and leaves folders out. It returns 0 because another value would end nftw's
// walk early.
int countEntry(const char*, const struct stat* status, int kind, struct FTW*) {
    if (kind == FTW_F && S_ISREG(status->st_mode)) ++statted;
    return 0;
}

// Milliseconds of the fastest round, the one least disturbed by other load on the machine.
template <class F>
double bestOf(int rounds, F work) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("hlv-bench-pass-" + platform::uuidText());
    fs::path cloud = root / "Nuvem";
    nlohmann::json files = nlohmann::json::array();
    CloudSync::Records manifest;
    // Builds three views of one tree that must agree: disk, listing and manifest. File 250 becomes
    // "pasta 2/arquivo 250.txt" and holds the text "250", so its size is 3 in all of them.
    for (int i = 0; i < fileCount; ++i) {
        std::string key = "pasta " + std::to_string(i / perFolder) + "/arquivo " + std::to_string(i) + ".txt";
        fs::path path = cloud / key;
        if (i % perFolder == 0) fs::create_directories(path.parent_path());
        std::ofstream(path) << i;
        // Set after the temporary stream above has closed; a later write would replace the time.
        struct timeval times[2] = {{fileTime, 0}, {fileTime, 0}};
        ::utimes(path.c_str(), times);
        std::string etag = "etag" + std::to_string(i);
        int64_t size = static_cast<int64_t>(std::to_string(i).size());
        // The listing carries milliseconds, while the manifest below keeps whole seconds as text.
        files.push_back({{"path", key}, {"size", size}, {"etag", etag}, {"t", fileTime * 1000}});
        manifest[key] = {{"size", std::to_string(size)}, {"mtime", std::to_string(fileTime)}, {"etag", etag}};
    }
    // Turned into text once, outside the timing, so that the rounds pay for parsing but not for
    // building it.
    std::string listingText = nlohmann::json{{"files", files}, {"folders", nlohmann::json::array()}}.dump();
    std::vector<CloudSync::Root> roots = {{cloud.string(), "", true}};

    size_t planned = 0;
    double pass = bestOf(5, [&] {
        auto listing = CloudSync::listing(nlohmann::json::parse(listingText));
        auto local = CloudSync::scan(roots, {});
        // The time passed in is a fixed hour after the files' own, not the clock's. The md5
        // callback reads a file only if the classification asks for its hash.
        auto plan = SyncPlan::classify(local, manifest, listing, fileTime + 3600, {},
                                       [](const std::string& path) { return CloudSync::md5(path); });
        planned = plan.uploads.size() + plan.downloads.size() + plan.conflicts.size() + plan.missing.size() +
                  plan.records.size();
    });
    double bare = bestOf(5, [&] {
        // Each round counts afresh; without this, five rounds would report 100,000 files.
        statted = 0;
        auto parsed = nlohmann::json::parse(listingText);
        ::nftw(cloud.c_str(), countEntry, 64, FTW_PHYS);
        if (parsed["files"].size() != static_cast<size_t>(fileCount)) std::abort();
    });
    // Filled by the read and scan timings below and then used by the decisions, so those three
    // must run in this order. Each is the best of its own five rounds, so their sum need not equal
    // the whole pass.
    std::map<std::string, CloudSync::Remote> listing;
    std::map<std::string, CloudSync::Item> local;
    double read = bestOf(5, [&] { listing = CloudSync::listing(nlohmann::json::parse(listingText)); });
    double scan = bestOf(5, [&] { local = CloudSync::scan(roots, {}); });
    double decide = bestOf(5, [&] {
        SyncPlan::classify(local, manifest, listing, fileTime + 3600, {},
                           [](const std::string&) { return std::nullopt; });
    });
    std::printf("steady-state pass, %d files: %8.1f ms (%zu actions planned)\n", fileCount, pass, planned);
    std::printf("stat walk + listing JSON parse: %8.1f ms (%lld files)\n", bare, statted);
    std::printf("ratio: %.2f   (of the pass: listing %.1f ms, scan %.1f ms, decisions %.1f ms)\n", pass / bare, read,
                scan, decide);
    fs::remove_all(root);
    // Any planned action makes the run fail, since the time would then not be that of a pass with
    // nothing to do.
    return planned == 0 ? 0 : 1;
}
