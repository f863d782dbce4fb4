/*
 * Prints lines and hands the arguments over unchanged: bytes go out as they come in. Both printers
 * share one helper.
 */
#include "engine/platform/console.hpp"

#include <cstdio>

namespace quorvane {

namespace {

void write_line(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fputc('\n', stream);
  // A redirected stream may be buffered, so each line is pushed out at once and does not wait for
  // exit.
  std::fflush(stream);
}

}  // namespace

void write_error_line(std::string_view utf8) { write_line(stderr, utf8); }

void write_output_line(std::string_view utf8) { write_line(stdout, utf8); }

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::vector<std::string> with_patterns_expanded(std::vector<std::string> args) { return args; }

bool is_platform_help_option(std::string_view) { return false; }

}  // namespace quorvane
