// A run: one survey, or several, converted with the rules that keep files from being lost,
// and what it tells the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/csv/csv_scan.hpp"
#include "engine/vendors/vendor_source.hpp"

namespace quorvane {

/// What a run gives its caller: the outcome and one line for the user.
struct run_result {
  bool success = false;
  std::string message;
};

/// The path proposed for the converted file: `path` with its last extension replaced by
/// "_converted.csv".
std::string default_output_path(std::string_view path);

/// Converts the survey file at `input_path` into the converted file at `output_path`. Never
/// throws: every failure is a run result with its message. `source` and `road` are for tests
/// and benchmarks.
run_result run_conversion(const std::string& input_path, const std::string& output_path,
                          const vendor_source& source = {}, scan_road road = fastest_road());

/// True when `path` names an existing file that begins as a survey, plain or compressed: the
/// rule that keeps a survey from being replaced.
bool is_survey_file(const std::string& path);

/// True when `paths` are two or more survey files, and not all one file: converted each beside
/// itself (run_conversions) rather than the first into the second.
bool are_several_surveys(const std::vector<std::string>& paths);

/// One result that stands for several: each message on a line of its own, a success only when
/// every one succeeded.
run_result combined_result(const std::vector<run_result>& results);

/// Converts each survey to its default output path, in order, each with the result that a run
/// of it alone gives, and loads the vendor list once for all of them. `done` gets each result
/// as it comes. Two surveys with one output file: one failure, and nothing read or written. A
/// failure of the list is the last result: nothing after it is converted. Throws only what
/// `done` throws.
std::vector<run_result> run_conversions(const std::vector<std::string>& inputs,
                                        const std::function<void(const run_result&)>& done = {},
                                        const vendor_source& source = {});

}  // namespace quorvane
