// Where a command-line run's message goes: standard error for the console program, a message
// box for the windowed one on Windows, which has no console.
#pragma once

#include "engine/conversion.hpp"

namespace quorvane {

/// Shows the run's message (a failure's included) where the program's user can read it.
void report(const run_result& result);

}  // namespace quorvane
