// quorvane: converts a WiGLE survey export into the twelve-column sheet with vendors.
#include <iostream>
#include <string>

#include "engine/conversion.hpp"
#include "frontends/run_gui.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return quorvane::run_gui(argc, argv);
  const std::string input = argv[1];
  const std::string output = argc > 2 ? std::string(argv[2]) : quorvane::default_output_path(input);
  const quorvane::run_result result = quorvane::run_conversion(input, output);
  std::cerr << result.message << std::endl;
  return result.success ? 0 : 1;
}
