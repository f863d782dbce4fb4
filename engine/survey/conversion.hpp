// The conversion: a survey's records as rows of the twelve-column converted file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/survey/survey_reader.hpp"
#include "engine/vendors/vendor_map.hpp"

namespace quorvane {

struct csv_writer;

inline constexpr std::size_t OUTPUT_COLUMN_COUNT = 12;

/// Columns of the converted file, in order.
inline constexpr std::array<std::string_view, OUTPUT_COLUMN_COUNT> OUTPUT_COLUMNS = {
    "MAC", "Vendor", "SSID", "AuthMode", "FirstSeen", "Channel", "Frequency", "RSSI",
    "CurrentLatitude", "CurrentLongitude", "AltitudeMeters", "Type"};

/// A vendor map that keeps the names of the keys of the survey's MACs only.
vendor_map vendors_asked_by(const survey_text& survey);

/// Writes the converted file of `survey` through `writer`, its header first, and finishes it.
/// Returns the number of rows. Throws what the writer throws, and csv_error where a record
/// cannot be read.
std::size_t write_conversion(csv_writer& writer, const survey_text& survey, const vendor_map& vendors);

/// Writes the converted file of `survey` at `output_path` in one walk over its records: the
/// writing half of run_conversion. The file is made once a first data record has been read;
/// 0 rows, and no file, for a survey without one. Throws csv_error for the first record that
/// cannot be read, also after a failure of the output, which is thrown (as it was thrown) only
/// when the walk has read every record after it.
std::size_t write_conversion_file(const survey_text& survey, const vendor_map& vendors, const std::string& output_path);

}  // namespace quorvane
