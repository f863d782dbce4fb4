// Removal of a named temporary file when the process is interrupted part way through writing
// it, so that a Ctrl-C or a closed terminal leaves nothing behind. POSIX systems only: on
// Windows the system removes the temporary file itself (it is marked for deletion).
#pragma once

#include <filesystem>

namespace quorvane {

/// From now until unguard_temporary, an interruption (SIGINT, SIGTERM or SIGHUP) removes the
/// file `name` in the open folder `folder` before the process ends as that interruption ends
/// it. Both must stay unchanged while guarded. One file at a time: the program writes one.
void guard_temporary(int folder, const std::filesystem::path& name);

/// Ends the guard; the file is the caller's again.
void unguard_temporary() noexcept;

}  // namespace quorvane
