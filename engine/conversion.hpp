// The conversion run: survey file in, twelve-column converted file out.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/survey_reader.hpp"
#include "engine/vendor_table.hpp"

namespace quorvane {

struct csv_writer;

inline constexpr std::size_t OUTPUT_COLUMN_COUNT = 12;

/// Columns of the converted file, in order.
inline constexpr std::array<std::string_view, OUTPUT_COLUMN_COUNT> OUTPUT_COLUMNS = {
    "MAC", "Vendor", "SSID", "AuthMode", "FirstSeen", "Channel", "Frequency", "RSSI",
    "CurrentLatitude", "CurrentLongitude", "AltitudeMeters", "Type"};

/// One line of the converted file, in the order of OUTPUT_COLUMNS.
using output_row = std::array<std::string_view, OUTPUT_COLUMN_COUNT>;

/// What a run gives its caller: the outcome and one line for the user.
struct run_result {
  bool success = false;
  std::string message;
};

/// The output row of one survey record: trimmed copies of its fields and the vendor.
output_row convert_row(const survey_record& row, const vendor_map& oui_vendors);

/// The path proposed for the converted file: `path` with its last extension replaced by
/// "_converted.csv".
std::string default_output_path(std::string_view path);

/// A vendor map that keeps the names of the keys of the survey's MACs only.
vendor_map vendors_asked_by(const survey_records& rows);

/// Writes the converted file of `rows` through `writer`, its header first, and finishes it:
/// the writing half of run_conversion. Returns the number of rows. Throws what the writer
/// throws.
std::size_t write_conversion(csv_writer& writer, const survey_records& rows, const vendor_map& vendors);

/// Converts the survey file at `input_path` into the converted file at `output_path`. Never
/// throws: every failure is a run result with its message. `source` and `road` are for tests
/// and benchmarks.
run_result run_conversion(const std::string& input_path, const std::string& output_path,
                          const vendor_source& source = {}, simd_road road = fastest_road());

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
