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

/// The arguments as a Unix shell would give them. On Windows, where no shell expands patterns
/// for a program, each argument after the program's name that holds * or ? and names no
/// existing file is replaced by the paths it matches, in name order, and kept as written when
/// it matches none. Elsewhere the shell has done it: the arguments are returned as they are.
std::vector<std::string> with_patterns_expanded(std::vector<std::string> args);

/// True for this platform's own way of asking a program for help, beside --help and -h: /? on
/// Windows; none elsewhere, where /? is a path.
bool is_platform_help_option(std::string_view arg);

}  // namespace quorvane
