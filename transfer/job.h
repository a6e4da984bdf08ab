#pragma once
// The worker's one job: command-line values, the live status the application polls, the
// per-part results, the done list, and the job folder's files. One lock guards everything
// that more than one thread touches.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs/fs.h"
#include "transfer/args.h"
#include "transfer/file_copy.h"
#include "transfer/mount_table.h"

using nlohmann::json;

class CopyQueue;

// One part of the source tree: copied and verified as a unit, keyed by its name.
struct Part {
    std::string name;
    std::string path;
    bool recursive = false;
    bool operator==(const Part&) const = default;
};

// NFC of a file-name text (bytes that are not UTF-8 stay as they are).
std::string nfc(const std::string& text);
// Exists and is a folder, links followed.
bool isDir(const std::string& path);
// Sorts texts by code point, canonically equivalent texts comparing equal.
using platform::sortText;

// A copy's outcome: confirmed with its size, or failed with the last try's error text.
struct CopyResult {
    bool ok = false;
    int64_t bytes = 0;
    std::string error;
};

// Sizes of a verified set of files, by relative path, and how the two sides differ.
struct Verification {
    std::unordered_map<std::string, int64_t> src;
    std::unordered_map<std::string, int64_t> dst;
    std::vector<std::string> missing;
    std::vector<std::string> diff;
    std::vector<std::string> extra;
    std::vector<std::string> pending;
};

class Job {
public:
    explicit Job(Args args);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const Args a;
    std::mutex lock;
    json st;
    json state;
    std::unordered_map<std::string, int64_t> done;
    bool waitingSpace = false;
    bool waitingHD = false;
    const std::string logf;
    const std::string statef;
    const std::string donef;
    const std::string reportf;
    const std::string statusf;

    // Where the machine is; tests point these at fixtures.
    std::string home;
    std::unique_ptr<MountTable> mounts;
    // The volume's capacity for important use, in GB; Linux has no such measure, so 0
    // ("missing") and the file-system measure stands in.
    std::function<double()> importantCapacityGB = [] { return 0.0; };
    // Makes a cloud-only file arrive; tests stand in for the cloud provider here.
    std::function<std::optional<std::string>(const std::string&)> hydrator = hydrate;

    template <class Operation>
    auto sync(Operation&& operation) {
        std::lock_guard guard(lock);
        return operation();
    }

    // Job-folder files.
    void log(const std::string& text);
    void writeStatus();
    void saveState();
    // The same, after only the part `changed` got a new result since the last write.
    void saveState(const std::string& changed);
    void recordDone(const std::string& rel, int64_t size);
    void startStatusThread();
    // The per-part results; only the main thread changes them.
    const json& parts() const;
    std::optional<std::string> partStatus(const std::string& name);
    static std::string partKey(const std::string& name);  // the part's key in "state.json"

    // Source listing and parts.
    std::string rel(const std::string& path) const;
    std::string dstOf(const std::string& path) const;
    std::vector<std::string> listFiles(const std::string& dir, bool recursive) const;
    std::vector<Part> buildParts() const;

    // Waits and run-time controls.
    void waitResources();
    json control() const;
    std::pair<double, double> floors() const;  // (floor, real floor) in GB
    double realFreeGB() const;
    double finderFreeGB();
    bool spaceOK();
    bool dstOK();
    void notify(const std::string& title, const std::string& body);

    // File copy.
    std::optional<int64_t> alreadyDone(const std::string& path);
    std::optional<int64_t> sourceSize(const std::string& path);
    CopyResult copyOne(const std::string& path);

    // Verification and final report.
    Verification verify(const std::vector<std::string>& files, const std::string& dstRoot, bool recursive);
    void updateTopsDone(const std::vector<Part>& parts);
    // The same, after only `changed` got a new result since the last call with the list.
    void updateTopsDone(const Part& changed);
    void finalReport();
    // A part name filled with blanks, or cut at a character boundary, to 60 columns as
    // UTF-16 counts them.
    static std::string reportColumn(const std::string& name);

    // The whole run: every part copied and verified, then the final report.
    void run();

    // The "done.tsv" line for one copy, and the (path, size) a line gives back.
    static std::string doneLine(const std::string& rel, int64_t size);
    static std::optional<std::pair<std::string, int64_t>> parseDoneLine(std::string_view line);

private:
    // The run's copy threads, idle while the main thread verifies; none outside a run.
    CopyQueue* helpers_ = nullptr;
    // work(0) .. work(count - 1) on the calling thread and the idle copy threads.
    void inParallel(size_t count, const std::function<void(size_t)>& work);
    void append(const std::string& file, const std::string& text);  // under the lock
    std::optional<int64_t> recorded(const std::string& key);         // the done map's size
    int doneFd_ = -1;  // under `lock`: "done.tsv", open for appending once the first copy is recorded

    uint64_t passedChecks_ = 0;  // under `lock`: resource checks that found everything in order
    std::mutex capMutex_;
    std::optional<std::pair<std::chrono::system_clock::time_point, double>> capCache_;
    std::mutex statusWriteMutex_;
    uint64_t statusSequence_ = 0;  // under `lock`
    uint64_t writtenSequence_ = 0;  // under statusWriteMutex_
    std::jthread statusThread_;
    // Under `lock`: each part's member of "state.json" as last written, with the value it
    // was made from, in the file's order; whole while it holds exactly the parts written
    // last. "state.json" is rewritten after every part; serialising every result each
    // time made a run quadratic in its number of parts.
    std::map<std::string, std::pair<json, std::string>, std::less<>> partTexts_;
    bool partTextsWhole_ = false;
    size_t stateSize_ = 0;
    std::mutex stateWriteMutex_;  // one "state.json" write at a time, in the order made
    std::string stateText(const std::string* changed);
    void writeState(const std::string* changed);
    // The top folders of the last part list given to updateTopsDone, in text order, with
    // what each one's parts say; only the main thread uses them.
    struct TopTally {
        std::vector<std::string> keys;  // its parts' keys in "state.json"
        bool whole = false;
        double bytes = 0;
    };
    std::vector<std::string> topOrder_;
    std::unordered_map<std::string, TopTally> tops_;
    void tallyTop(const std::string& top, TopTally& tally) const;
    void publishTops();
};

// Seconds since 1970 with fraction, on the injectable clock.
double nowSeconds();
// Local time of the injectable clock in a strftime pattern.
std::string localTime(const char* pattern);
// printf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
