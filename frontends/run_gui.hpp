// The window front end: started by main when the program has no arguments.
#pragma once

namespace quorvane {

/// Runs the converter window until the user closes it and returns the process's exit status.
/// Where no window can be opened it says so in one line and returns 1.
int run_gui(int argc, char** argv);

}  // namespace quorvane
