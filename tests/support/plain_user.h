#pragma once
// Runs a piece of a test as a user without privileges would: on a thread of its own whose
// effective capabilities are dropped (capabilities belong to each thread on Linux), so a folder
// without write permission refuses writes even when the tests run as root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <thread>

namespace testsupport {

inline void asPlainUser(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ::syscall(SYS_capget, &header, data);
        data[0].effective = 0;
        data[1].effective = 0;
        ::syscall(SYS_capset, &header, data);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace testsupport
