// Where a command-line run's message goes: standard error for the console program, a message
// box for the windowed one on Windows, which has no console.
#pragma once

#include <vector>

#include "engine/run.hpp"

namespace quorvane {

/// Shows the run's message (a failure's included) where the program's user can read it.
void report(const run_result& result);

/// One result of several surveys' conversion, as soon as it is there: the console program
/// shows it at once, the windowed one keeps it for its box.
void report_one_of_several(const run_result& result);

/// After the last of several surveys: the windowed program's one box with every message, titled
/// as a run that failed when any did; the console program has shown them all already.
void report_several(const std::vector<run_result>& results);

}  // namespace quorvane
