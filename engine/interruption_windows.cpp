#include "engine/interruption.hpp"

#include <atomic>

#include <windows.h>

namespace quorvane {

namespace {

// Read by the console's handler thread while the writing thread goes on.
std::atomic<const wchar_t*> guarded{nullptr};

BOOL WINAPI remove_and_end(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // The file was opened with FILE_SHARE_DELETE: it goes when the process's handle closes.
    if (const wchar_t* path = guarded.exchange(nullptr)) ::DeleteFileW(path);
  }
  return FALSE;  // then the default handler ends the process
}

std::atomic<bool> installed{false};

}  // namespace

void guard_temporary(const std::filesystem::path& path) {
  guarded.store(path.c_str());
  if (!installed.exchange(true)) ::SetConsoleCtrlHandler(remove_and_end, TRUE);
}

void unguard_temporary() noexcept { guarded.store(nullptr); }

}  // namespace quorvane
