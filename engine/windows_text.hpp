// Windows only: the one conversion between the program's UTF-8 and the system's UTF-16, and
// the system's own text for an error code.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace quorvane {

/// UTF-16 of UTF-8 text (invalid sequences become U+FFFD).
std::wstring utf16_of(std::string_view utf8);

/// UTF-8 of UTF-16 text (unpaired surrogates become U+FFFD).
std::string utf8_of_utf16(std::wstring_view utf16);

/// The system's text for an error code, on one line, from `module`'s messages when it has
/// them (WinHTTP's, say), else the system's.
std::string system_message(DWORD code, HMODULE module = nullptr);

}  // namespace quorvane
