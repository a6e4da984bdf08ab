/*
 * Raises the soft limit on open descriptors to the hard limit once and remembers the old value, so
 * that it can be put back here or in a child.
 */
#include "platform/process/descriptor_limit.h"

#include <sys/resource.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::mutex raising;
// The soft limit this process started with, once it has been raised.
std::atomic<bool> raised{false};
rlim_t startSoft = 0;

}  // namespace

bool raiseDescriptorLimit() {
    std::lock_guard lock(raising);
    if (raised.load()) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // Stored before raised is set: the restoring functions take no lock and read startSoft only
    // after seeing raised true.
    startSoft = soft;
    raised.store(true);
    return true;
}

void restoreDescriptorLimit() {
    if (!raised.load()) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The kernel refuses a soft limit above the hard one: a start at 1024 with the hard limit now
    // 512 gives 512.
    limit.rlim_cur = startSoft < limit.rlim_max ? startSoft : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void restoreDescriptorLimit(pid_t child) {
    if (!raised.load() || child <= 0) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = startSoft < limit.rlim_max ? startSoft : limit.rlim_max;
    ::prlimit(child, RLIMIT_NOFILE, &limit, nullptr);
}

}  // namespace platform
