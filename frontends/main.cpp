// quorvane: converts a WiGLE survey export into the twelve-column sheet with vendors.
#include <string>
#include <string_view>
#include <vector>

#include "engine/console.hpp"
#include "engine/run.hpp"
#include "frontends/report.hpp"
#include "frontends/run_gui.hpp"

namespace {

constexpr std::string_view TOO_MANY_ARGUMENTS = "Too many arguments: give one input file and at most one output file.";

}  // namespace

int main(int argc, char** argv) {
  // One reading of the arguments decides everything (on Windows, the system's, not argc).
  const std::vector<std::string> args = quorvane::utf8_arguments(argc, argv);
  if (args.size() < 2) return quorvane::run_gui(argc, argv);
  // A shell pattern such as *.csv.gz over a weekend's logs, or several surveys dropped on the
  // program: each beside itself.
  if (const std::vector<std::string> paths(args.begin() + 1, args.end()); quorvane::are_several_surveys(paths)) {
    const std::vector<quorvane::run_result> results = quorvane::run_conversions(paths, quorvane::report_one_of_several);
    quorvane::report_several(results);
    return quorvane::combined_result(results).success ? 0 : 1;
  }
  // Any other three would convert the first file over the second and leave the third.
  if (args.size() > 3) {
    quorvane::report({false, std::string(TOO_MANY_ARGUMENTS)});
    return 1;
  }
  const std::string& input = args[1];
  const std::string output = args.size() > 2 ? args[2] : quorvane::default_output_path(input);
  const quorvane::run_result result = quorvane::run_conversion(input, output);
  quorvane::report(result);
  return result.success ? 0 : 1;
}
