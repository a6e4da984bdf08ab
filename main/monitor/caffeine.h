#pragma once
// Keep-awake: holds the system's idle sleep and the display's sleep off until a chosen end, and
// survives a quit or crash of the application through the end stored in the settings
// ("caffeineUntil", with the period's start in "caffeineStart"). The keep-awake drawer, the
// toolbar, the tiles, the menu and the assistant read `remainingText` and `fractionLeft`; the
// application's 2 s timer calls `check`. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults/defaults.h"
#include "platform/power/sleep_blocker.h"

class Caffeine {
public:
    using Date = std::chrono::system_clock::time_point;

    // Resumes the period stored under "caffeineUntil" when its end is still ahead.
    explicit Caffeine(platform::Defaults& store);
    Caffeine();  // on the application's settings
    Caffeine(const Caffeine&) = delete;
    Caffeine& operator=(const Caffeine&) = delete;

    // A period ending `hours` from now.
    void start(double hours);
    // (Re)starts keep-awake until `end`. A refused block is not held, and keep-awake is on all
    // the same.
    void start(Date end);
    // Ends keep-awake at once; `onChange` runs unless `silent`.
    void stop(bool silent = false);
    // Stops keep-awake once its end has come.
    void check();

    bool isOn() const { return until.has_value(); }
    // "1h59", "59min"; "" when off.
    std::string remainingText() const;
    // The part of the period still ahead, 0...1; 0 when off.
    double fractionLeft() const;
    // How many of the two blocks are held (0 to 2), as far as the requests carried out so far go.
    int assertions() const { return blocker_->held(); }
    // Waits until the blocks asked for so far are taken or given back (tests).
    void settle() { blocker_->settle(); }

    std::optional<Date> until;
    Date startedAt;
    std::function<void()> onChange;  // after a start and after a stop that is not silent

private:
    platform::Defaults& store_;
    std::unique_ptr<platform::SleepBlocker> blocker_;
};
