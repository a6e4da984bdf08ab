#include "main/monitor/caffeine.h"

#include <algorithm>
#include <cmath>

#include "main/account/prefs.h"
#include "platform/task/task.h"

namespace {

constexpr const char* untilKey = "caffeineUntil";
constexpr const char* startKey = "caffeineStart";

double secondsBetween(Caffeine::Date from, Caffeine::Date to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Caffeine::Caffeine() : Caffeine(Prefs::d()) {}

Caffeine::Caffeine(platform::Defaults& store)
    : startedAt(platform::clock().now()),
      store_(store),
      blocker_(std::make_unique<platform::SleepBlocker>("HALVORA Cloud", "HALVORA Cloud — café")) {
    // A period that was running when the application quit or crashed goes on; one whose end has
    // passed stays in the store and is ignored.
    if (auto end = store_.dateFor(untilKey); end && *end > platform::clock().now()) start(*end);
}

void Caffeine::start(double hours) {
    start(platform::clock().now() +
          std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(hours * 3600)));
}

void Caffeine::start(Date end) {
    // The store keeps dates to the millisecond: the end and the start are taken at that
    // precision, so what is read back from the store is recognised as the same.
    end = std::chrono::floor<std::chrono::milliseconds>(end);
    auto stored = store_.dateFor(untilKey);
    stop(true);
    blocker_->hold();
    until = end;
    // The restore at creation restarts the very period that was stored: it keeps its start, so
    // the fraction left goes on from where it was.
    auto storedStart = store_.dateFor(startKey);
    if (storedStart && *storedStart < end && stored == end) {
        startedAt = *storedStart;
    } else {
        startedAt = std::chrono::floor<std::chrono::milliseconds>(platform::clock().now());
        store_.set(startKey, platform::Value(startedAt));
    }
    store_.set(untilKey, platform::Value(end));
    if (onChange) onChange();
}

void Caffeine::stop(bool silent) {
    blocker_->release();
    until.reset();
    store_.remove(untilKey);
    if (!silent && onChange) onChange();
}

void Caffeine::check() {
    if (until && platform::clock().now() >= *until) stop(false);
}

std::string Caffeine::remainingText() const {
    if (!until) return "";
    double left = std::max(secondsBetween(platform::clock().now(), *until), 0.0);
    auto hours = static_cast<long long>(left / 3600);
    auto minutes = static_cast<long long>(std::fmod(left, 3600) / 60);
    if (hours < 1) return std::to_string(minutes) + "min";
    std::string twoDigits = (minutes < 10 ? "0" : "") + std::to_string(minutes);
    return std::to_string(hours) + "h" + twoDigits;
}

double Caffeine::fractionLeft() const {
    if (!until) return 0;
    double total = secondsBetween(startedAt, *until);
    if (!(total > 0)) return 0;
    double fraction = std::min(secondsBetween(platform::clock().now(), *until) / total, 1.0);
    return fraction < 0 ? 0 : fraction;
}
