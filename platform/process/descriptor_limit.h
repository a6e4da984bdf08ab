#pragma once
// The soft limit of open descriptors: raised for this process, given back to the programs it
// starts. The process sampler keeps hundreds of /proc files open between passes, which is
// harmless to a program that waits with poll; programs we start may still wait with select(),
// which cannot see a descriptor past 1023, so they start with the limit we started with.

#include <sys/types.h>

namespace platform {

// Raises the soft limit to the hard one, once; true when the limit is now higher than it was.
bool raiseDescriptorLimit();

// Puts the soft limit this process started with back, in this process. Only system calls on
// values set before: safe between fork and exec.
void restoreDescriptorLimit();

// The same for a program already started (posix_spawn has no step for it).
void restoreDescriptorLimit(pid_t child);

}  // namespace platform
