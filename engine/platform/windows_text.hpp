// Windows only: the one conversion between the program's UTF-8 and the system's UTF-16, and
// the system's own text for an error code.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace quorvane {

/// UTF-16 of WTF-8 text: UTF-8 in which an unpaired surrogate, which file names may hold, is
/// written in the three bytes that UTF-8's pattern gives it. Each maximal invalid sequence
/// becomes U+FFFD.
std::wstring utf16_of(std::string_view wtf8);

/// WTF-8 of UTF-16 text: unpaired surrogates are kept (in three bytes each), so that
/// utf16_of gives the very same name back.
std::string utf8_of_utf16(std::wstring_view utf16);

/// WTF-8 text with each unpaired surrogate as U+FFFD: well-formed UTF-8, for the user's eyes.
std::string valid_utf8(std::string_view wtf8);

/// The system's text for an error code, on one line, from `module`'s messages when it has
/// them (WinHTTP's, say), else the system's.
std::string system_message(DWORD code, HMODULE module = nullptr);

}  // namespace quorvane
