#include "engine/console.hpp"

#include <cstdio>

#include <windows.h>
#include <shellapi.h>

#include "engine/windows_text.hpp"

namespace quorvane {

namespace {

// To a console as UTF-16, whatever its code page; redirected, as the UTF-8 bytes. A name's
// unpaired surrogate shows as U+FFFD: the bytes stay well-formed UTF-8.
void write_line(std::FILE* stream, DWORD handle_id, std::string_view wtf8) {
  const std::string utf8 = valid_utf8(wtf8);
  HANDLE handle = ::GetStdHandle(handle_id);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = utf16_of(utf8 + "\r\n");
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void write_error_line(std::string_view utf8) { write_line(stderr, STD_ERROR_HANDLE, utf8); }

void write_output_line(std::string_view utf8) { write_line(stdout, STD_OUTPUT_HANDLE, utf8); }

std::vector<std::string> utf8_arguments(int, char**) {
  // The system's own UTF-16 command line, not the C runtime's argv in the ANSI code page.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) args.push_back(utf8_of_utf16(wide[i]));
  if (wide) ::LocalFree(wide);
  return args;
}

}  // namespace quorvane
