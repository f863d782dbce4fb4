// quorvane: converts a WiGLE survey export into the twelve-column sheet with vendors.
#include <string>
#include <vector>

#include "engine/console.hpp"
#include "engine/conversion.hpp"
#include "frontends/run_gui.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return quorvane::run_gui(argc, argv);
  const std::vector<std::string> args = quorvane::utf8_arguments(argc, argv);
  const std::string& input = args[1];
  const std::string output = args.size() > 2 ? args[2] : quorvane::default_output_path(input);
  const quorvane::run_result result = quorvane::run_conversion(input, output);
  quorvane::write_error_line(result.message);
  return result.success ? 0 : 1;
}
