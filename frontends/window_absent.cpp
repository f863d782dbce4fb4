// Stand-in for builds without the window toolkit.
#include <iostream>
#include <string>

#include "frontends/run_gui.hpp"

namespace quorvane {

int run_gui(int argc, char** argv) {
  const std::string command = argc > 0 && argv[0][0] ? argv[0] : "quorvane";
  std::cout << "GUI requires Qt 6. Run with: " << command << " <input.csv> [output.csv]" << std::endl;
  return 1;
}

}  // namespace quorvane
