#pragma once
// The application's own temporary folder: made with mkdtemp under $TMPDIR (when absolute), else
// /tmp, mode 0700, once per process, and removed with everything in it when the process ends.
// /tmp is shared by every user of the machine; nothing another user put there can appear in a
// folder only we can enter.

#include <filesystem>

namespace platform {

// The folder, made on first use (again when something removed it meanwhile). Throws
// std::system_error when it cannot be made. Any thread.
std::filesystem::path privateTemporaryFolder();

}  // namespace platform
