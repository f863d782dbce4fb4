// quorvane: converts a WiGLE survey export into the twelve-column sheet with vendors.
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/console.hpp"
#include "engine/run.hpp"
#include "frontends/report.hpp"
#include "frontends/run_gui.hpp"

namespace {

constexpr std::string_view TOO_MANY_ARGUMENTS = "Too many arguments: give one input file and at most one output file.";

constexpr std::string_view USAGE =
    "Usage: quorvane INPUT [OUTPUT]\n"
    "       quorvane SURVEY SURVEY...\n"
    "       quorvane\n"
    "Converts a WiGLE survey export (CSV, or CSV compressed with gzip) into a twelve-column CSV\n"
    "with a Vendor column. Without OUTPUT, the output is INPUT with its extension replaced by\n"
    "_converted.csv. Several surveys are each converted beside themselves. Without arguments,\n"
    "a window opens.\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "A file named as an option is converted when written as a path: ./--help.";

constexpr std::string_view VERSION_TEXT = "quorvane " QUORVANE_VERSION;

// The answer to a lone --help or --version; nothing for an argument that is a path.
std::string_view answer_to(std::string_view arg) {
  if (arg == "--help" || arg == "-h" || quorvane::is_platform_help_option(arg)) return USAGE;
  if (arg == "--version") return VERSION_TEXT;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // One reading of the arguments decides everything (on Windows, the system's, not argc).
  const std::vector<std::string> given = quorvane::utf8_arguments(argc, argv);
  if (given.size() < 2) return quorvane::run_gui(argc, argv);
  // Asked before any pattern is expanded: a pattern's matches are paths.
  if (const std::string_view answer = given.size() == 2 ? answer_to(given[1]) : std::string_view(); !answer.empty()) {
    quorvane::show_answer(answer);
    return 0;
  }
  const std::vector<std::string> args = quorvane::with_patterns_expanded(given);
  // A shell pattern such as *.csv.gz over a weekend's logs, or several surveys dropped on the
  // program: each beside itself.
  if (const std::vector<std::string> paths(args.begin() + 1, args.end()); quorvane::are_several_surveys(paths)) {
    const std::vector<quorvane::run_result> results = quorvane::run_conversions(paths, quorvane::report_one_of_several);
    quorvane::report_several(paths, results);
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
