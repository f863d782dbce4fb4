// Removal of a named temporary file when the process is interrupted part way through writing
// it, so that a Ctrl-C or a closed terminal leaves nothing behind. POSIX systems only: on
// Windows the system removes the temporary file itself (it is marked for deletion).
#pragma once

#include <filesystem>

#include <signal.h>

namespace quorvane {

/// From now until unguard_temporary, an interruption (SIGINT, SIGTERM or SIGHUP) removes the
/// file `name` in the open folder `folder` before the process ends as that interruption ends
/// it. Both must stay unchanged while guarded. One file at a time: the program writes one.
void guard_temporary(int folder, const std::filesystem::path& name);

/// Ends the guard; the file is the caller's again.
void unguard_temporary() noexcept;

/// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a temporary file can be
/// created or named and guarded with nothing in between; one that came meanwhile arrives when
/// it ends.
class interruptions_held {
 public:
  interruptions_held();
  ~interruptions_held();
  interruptions_held(const interruptions_held&) = delete;
  interruptions_held& operator=(const interruptions_held&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace quorvane
