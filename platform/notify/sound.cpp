#include "platform/notify/sound.h"

#include <canberra.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct SoundName {
    const char* system;
    const char* theme;
};
constexpr SoundName soundNames[] = {
    {"Glass", "complete"},
    {"Funk", "dialog-warning"},
    {"Sosumi", "battery-low"},
};

// The sound thread and what waits for it. Never destroyed: the thread may still be playing
// while the exit handlers run.
struct SoundQueue {
    std::mutex mutex;
    std::condition_variable waiting;
    std::deque<std::string> events;                // under mutex
    bool running = false;                          // under mutex
    std::function<bool(const std::string&)> hook;  // under mutex
};
SoundQueue& soundQueue() {
    static auto* queue = new SoundQueue;
    return *queue;
}

// False only when the theme has no sound of that id. Where libcanberra cannot play at all (no
// sound device, no sound server) there is nothing better to do than stay silent.
bool playOnCanberra(ca_context*& context, const std::string& event) {
    if (!context && ca_context_create(&context) < 0) {
        context = nullptr;
        return true;
    }
    return ca_context_play(context, 0, CA_PROP_EVENT_ID, event.c_str(), nullptr) != CA_ERROR_NOTFOUND;
}

// One context for the life of the process: the sound server connection and its cached samples
// stay, and a sound still playing is never cut off by the context going away.
[[noreturn]] void playSounds(SoundQueue& queue) {
    ca_context* context = nullptr;
    for (;;) {
        std::string event;
        std::function<bool(const std::string&)> hook;
        {
            std::unique_lock lock(queue.mutex);
            queue.waiting.wait(lock, [&] { return !queue.events.empty(); });
            event = std::move(queue.events.front());
            queue.events.pop_front();
            hook = queue.hook;
        }
        auto play = [&](const std::string& id) { return hook ? hook(id) : playOnCanberra(context, id); };
        if (!play(event) && event == "battery-low") play("dialog-warning");
    }
}

}  // namespace

std::string eventSoundId(const std::string& name) {
    for (const auto& sound : soundNames) {
        if (name == sound.system) return sound.theme;
    }
    return "";
}

void playSound(const std::string& name) {
    std::string event = eventSoundId(name);
    if (event.empty()) return;
    SoundQueue& queue = soundQueue();
    std::lock_guard lock(queue.mutex);
    if (!queue.running) {
        try {
            std::thread([&queue] { playSounds(queue); }).detach();
        } catch (const std::system_error&) {
            return;  // no thread, no sound: never the caller's problem
        }
        queue.running = true;
    }
    queue.events.push_back(std::move(event));
    queue.waiting.notify_one();
}

void setSoundHook(std::function<bool(const std::string& eventId)> hook) {
    SoundQueue& queue = soundQueue();
    std::lock_guard lock(queue.mutex);
    queue.hook = std::move(hook);
}

}  // namespace platform
