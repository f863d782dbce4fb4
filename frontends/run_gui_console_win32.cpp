// The console program's window: quorvane-window.exe, started beside it. The console program
// itself stays free of the window's libraries, which would make every command-line run load
// them, and waits for the window as a command line waits for any program.
#include "frontends/run_gui.hpp"

#include <filesystem>
#include <string>

#include <windows.h>

#include "engine/platform/console.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/platform/windows_text.hpp"

namespace quorvane {

namespace {

constexpr const wchar_t* WINDOW_PROGRAM = L"quorvane-window.exe";

}  // namespace

int run_gui(int, char**) {
  std::filesystem::path window_program;
  try {
    window_program = executable_path().parent_path() / WINDOW_PROGRAM;
  } catch (const std::exception& e) {
    write_error_line(std::string("The window could not be opened: ") + e.what());
    return 1;
  }
  std::wstring command_line = L"\"" + window_program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION window{};
  if (!::CreateProcessW(window_program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &window)) {
    write_error_line("The window could not be opened: " + utf8_of_utf16(window_program.wstring()) + ": " +
                     system_message(::GetLastError()));
    return 1;
  }
  ::CloseHandle(window.hThread);
  // A console of its own (the program was started from Explorer) would stay open behind the
  // window; one shared with cmd or PowerShell stays theirs.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
  ::WaitForSingleObject(window.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(window.hProcess, &status);
  ::CloseHandle(window.hProcess);
  return static_cast<int>(status);
}

}  // namespace quorvane
