// Where a command-line run's message goes: standard error for the console program, a message
// box for the windowed one on Windows, which has no console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/run.hpp"

namespace quorvane {

/// Shows the run's message (a failure's included) where the program's user can read it.
void report(const run_result& result);

/// One result of several surveys' conversion, as soon as it is there: the console program
/// shows it at once, the windowed one keeps it for its box.
void report_one_of_several(const run_result& result);

/// After the last of several surveys, given as `inputs`: the windowed program's one box with
/// their summary (several_summary); the console program has shown every message already.
void report_several(const std::vector<std::string>& inputs, const std::vector<run_result>& results);

/// The answer to --help or --version: on standard output, or in a box for the windowed program,
/// which has none.
void show_answer(std::string_view text);

}  // namespace quorvane
