// Waiting for the user's pause, the destination drive and free space on the computer.
#include <algorithm>

#include "platform/fs/fs.h"
#include "platform/notify/notification.h"
#include "platform/task/task.h"
#include "platform/volumes/volumes.h"
#include "transfer/job.h"

// A missing file, broken JSON or a top-level value that is not an object all give an empty object,
// so callers can look up keys without checking types and an absent key means the default.
json Job::control() const {
    auto text = platform::readFile(a.job + "/control.json");
    if (!text) return json::object();
    // With exceptions turned off, a half-written file yields a discarded value instead of a throw.
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return json::object();
    return parsed;
}

namespace {

// A key counts only when it holds a JSON number: "floor_gb": 20 replaces the command-line value,
// while "20" in quotes leaves it in force.
std::pair<double, double> floorsIn(const json& values, const Args& a) {
    auto number = [&](const char* key, double fallback) {
        auto found = values.find(key);
        return found != values.end() && found->is_number() ? found->get<double>() : fallback;
    };
    return {number("floor_gb", a.floorGB), number("real_floor_gb", a.realFloorGB)};
}

}  // namespace

std::pair<double, double> Job::floors() const {
    return floorsIn(control(), a);
}

// In units of 1e9 bytes. A failed measurement counts as 0, so any floor above zero then makes the
// job wait.
double Job::realFreeGB() const {
    return platform::availableBytes(home).value_or(0) / 1e9;
}

// The lock is not held while measuring, so two threads may measure at once and the later one to
// finish sets the cached value.
double Job::finderFreeGB() {
    auto now = platform::clock().now();
    {
        std::lock_guard guard(capMutex_);
        if (capCache_ && now - capCache_->first < std::chrono::seconds(30)) return capCache_->second;
    }
    double value = importantCapacityGB();
    // Written as a negation so that NaN also falls back to the real free space.
    if (!(value > 0)) value = realFreeGB();
    std::lock_guard guard(capMutex_);
    capCache_ = std::make_pair(now, value);
    return value;
}

bool Job::spaceOK() {
    auto [floor, realFloor] = floors();
    return realFloor <= realFreeGB() && floor <= finderFreeGB();
}

bool Job::dstOK() {
    return platform::destinationOK(a.dst, home, mounts->roots());
}

void Job::notify(const std::string& title, const std::string& body) {
    platform::Notification{"HALVORA Transfer", title, body, "Glass"}.send();
    log("AVISO: " + title + " — " + body);
}

// Blocks the calling thread until one pass finds no pause, the drive present and both floors met.
// The control file is read again on each pass, so changes to it take effect during a wait.
void Job::waitResources() {
    for (;;) {
        // A thread that found the drive missing or space short just before another thread
        // found everything in order holds a stale finding: it checks again rather than
        // announce a second wait.
        uint64_t checkStarted = sync([&] { return passedChecks_; });
        json values = control();
        auto paused = values.find("paused");
        if (paused != values.end() && paused->is_boolean() && paused->get<bool>()) {
            sync([&] {
                st["state"] = "pausado";
                st["message"] = "Pausado por você.";
            });
            platform::sleepFor(5);
            continue;
        }
        if (dstOK()) {
            // One reading of "control.json" serves the whole check.
            auto [floor, realFloor] = floorsIn(values, a);
            double free = realFreeGB();
            if (free >= realFloor && finderFreeGB() >= floor) {
                bool wasWaiting = sync([&] {
                    ++passedChecks_;
                    bool waiting = waitingSpace || waitingHD;
                    waitingSpace = waitingHD = false;
                    std::string now = st.value("state", "");
                    // Other states, such as "conferindo", are left alone unless a wait has just
                    // ended.
                    if (waiting || now == "aguardando_espaco" || now == "aguardando_hd" || now == "iniciando" ||
                        now == "pausado") {
                        st["state"] = "copiando";
                        st["message"] = "";
                    }
                    return waiting;
                });
                if (wasWaiting) notify("Cópia retomada", "Tudo certo de novo, continuando.");
                return;
            }
            // Measured and read again: this is what the user is shown while it waits.
            free = realFreeGB();
            // With a floor of 50 and 42 free this gives 8; it is 0 when only the finderFreeGB
            // floor is short.
            double need = std::max(0.0, floors().second - free);
            // Empty means another thread passed meanwhile; otherwise the old flag is returned, so
            // only the thread that sets it notifies. The flag stays set until a check passes.
            std::optional<bool> wasWaiting = sync([&]() -> std::optional<bool> {
                if (passedChecks_ != checkStarted) return std::nullopt;
                bool before = waitingSpace;
                waitingSpace = true;
                st["state"] = "aguardando_espaco";
                st["message"] = format("%.0f GB livres no computador", free);
                st["need_gb"] = need;
                return before;
            });
            if (!wasWaiting) continue;
            if (!*wasWaiting) {
                notify("Pausado: pouco espaço no computador",
                       "Libere espaço (ex.: deixe a pasta já copiada como somente online). A cópia continua sozinha.");
            }
            platform::sleepFor(60);
            // Dropping the cached value makes the next pass measure again, so freed space is
            // noticed; the guard ends with this iteration.
            std::lock_guard guard(capMutex_);
            capCache_.reset();
            continue;
        }
        std::optional<bool> wasWaiting = sync([&]() -> std::optional<bool> {
            if (passedChecks_ != checkStarted) return std::nullopt;
            bool before = waitingHD;
            waitingHD = true;
            st["state"] = "aguardando_hd";
            st["message"] = "Destino desconectado. Reconecte o HD.";
            return before;
        });
        if (!wasWaiting) continue;
        if (!*wasWaiting) notify("HD desconectado", "Reconecte o destino. A cópia continua sozinha.");
        platform::sleepFor(15);
    }
}
