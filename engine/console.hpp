// Lines for the user on standard error or standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// Writes `utf8` and a line end to standard error: to a Windows console as UTF-16, whatever its
/// code page; anywhere else as the UTF-8 bytes.
void write_error_line(std::string_view utf8);

/// The same on standard output.
void write_output_line(std::string_view utf8);

/// The program's arguments as UTF-8, the program's name first (on Windows read as UTF-16 from
/// the system, not from argv).
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace quorvane
