/*
 * Posts each take and give-back of one logind lock to the queue, so fd_ changes in call order.
 */
#include "platform/power/sleep_lock.h"

#include <unistd.h>

#include "platform/power/inhibit_check.h"

namespace platform {

SleepLock::SleepLock(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why)) {}

SleepLock::~SleepLock() {
    release();
    queue_.drain();
}

void SleepLock::hold() {
    queue_.post([this] {
        // Taking again would overwrite the open descriptor and leak it.
        if (fd_.load() < 0) fd_ = takeInhibitor("idle:sleep", who_, why_, "block");
    });
}

void SleepLock::release() {
    queue_.post([this] {
        int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
    });
}

}  // namespace platform
