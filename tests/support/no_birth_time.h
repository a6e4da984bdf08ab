#pragma once
// Files as a file system that keeps no birth time shows them: statx answers as usual, without
// the birth time in its mask. Set for `platform::creationTime` until `platform::setStatxHook(nullptr)`.

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs/fs.h"

namespace testsupport {

inline void withoutBirthTimes() {
    platform::setStatxHook([](const char* path, int flags, unsigned mask, struct statx* status) {
        int result = ::statx(AT_FDCWD, path, flags, mask, status);
        status->stx_mask &= ~unsigned(STATX_BTIME);
        return result;
    });
}

}  // namespace testsupport
