#pragma once
// The junk summary: measures the places where reclaimable space collects (application caches,
// the media cache, temporary files, logs, the Trash, build products) and keeps those holding
// more than 50 MB, largest first. A scan runs in the background and publishes its whole result
// on the main thread; unforced requests run at most once per 600 s, and a request while a scan
// runs is dropped. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CareScan : public std::enable_shared_from_this<CareScan> {
public:
    using Date = std::chrono::system_clock::time_point;

    struct Item {
        std::string name;
        std::string detail;  // a short explanation shown under the name
        double bytes = 0;    // allocated on disk
        std::string path;
        bool operator==(const Item&) const = default;
    };

    // One place that is measured, with its path as the environment gives it at scan time.
    struct Location {
        std::string name;
        std::string detail;
        std::string path;
        bool ownFilesOnly = false;  // a folder other users share: only this user's files count
    };
    static std::vector<Location> locations();

    static constexpr double listedAbove = 5e7;  // bytes; exactly this is not listed
    static constexpr double throttleSeconds = 600;

    // Starts a scan unless one runs or, when not forced, the last one ended less than 600 s ago;
    // `done` runs on the main thread once the result is published, and never for a dropped request.
    void refresh(bool force, std::function<void()> done);
    void refresh(std::function<void()> done) { refresh(false, std::move(done)); }
    // The sum of the items' bytes.
    double total() const;

    std::vector<Item> items;  // the last published result, largest first
    bool scanning = false;
    Date at{};  // when the last result was published; the distant past before the first

    // The measuring of one scan, on the caller's thread.
    static std::vector<Item> measure();
    // What a scan lists of its measurements: those above 50 MB, largest first, equal sizes in
    // the order measured.
    static std::vector<Item> listed(std::vector<Item> measured);
};
