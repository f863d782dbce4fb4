// Reader of the survey file: the CSV export of the WiGLE survey app.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/csv/csv_records.hpp"
#include "engine/platform/file_io.hpp"

namespace quorvane {

inline constexpr std::size_t WIGLE_FIELD_COUNT = 14;

/// Names of the fields of a data record, by position.
inline constexpr std::array<std::string_view, WIGLE_FIELD_COUNT> WIGLE_HEADER = {
    "MAC",     "SSID",            "AuthMode",         "FirstSeen",      "Channel",
    "Frequency", "RSSI",          "CurrentLatitude",  "CurrentLongitude", "AltitudeMeters",
    "AccuracyMeters", "RCOIs",    "MfgrId",           "Type"};

/// The converted file's own column: a header may name it beside the survey's fields, and its
/// values are ignored (the vendor is looked up afresh).
inline constexpr std::string_view VENDOR_COLUMN_NAME = "Vendor";

/// Position given to a Vendor column among a header's names: no field of WIGLE_HEADER.
inline constexpr std::uint8_t IGNORED_FIELD = WIGLE_FIELD_COUNT;

/// The survey's fields, in WIGLE_HEADER's order.
enum class wigle_field : std::uint8_t {
  MAC, SSID, AuthMode, FirstSeen, Channel, Frequency, RSSI,
  CurrentLatitude, CurrentLongitude, AltitudeMeters, AccuracyMeters, RCOIs, MfgrId, Type
};

/// The position of `field` in WIGLE_HEADER.
constexpr std::uint8_t position_of(wigle_field field) { return static_cast<std::uint8_t>(field); }

/// A survey file's text, as the file holds it (inflated), and how its records are named; its
/// records are read by walks over the text (walk_records).
struct survey_text {
  text_buffer text;
  std::size_t data = 0;       // where the records begin
  std::size_t data_line = 0;  // the file's line there, for messages
  scan_road road = fastest_road();
  /// Position in WIGLE_HEADER of each data field that has a name, in file order: the usual
  /// fourteen, the names of the file's own header when it uses an older layout (with
  /// IGNORED_FIELD for a Vendor column), or the older layout's eleven under a header of eleven
  /// other names.
  std::vector<std::uint8_t> field_positions;
};

static_assert(KEPT_VALUES == WIGLE_FIELD_COUNT + 1, "a record_text keeps a survey's fields and a Vendor column");

/// A walk from the first record.
record_walk walk_records(const survey_text& survey);

/// True when every named value of `record` is empty once trimmed (a Vendor column's values do
/// not count) and it has no values past the named ones.
bool is_blank_record(const record_text& record, const std::vector<std::uint8_t>& positions);

/// Moves to the next data record, past blank ones; false after the last. Throws csv_error
/// where a record cannot be read, its line counted.
inline bool next_data_record(const survey_text& survey, record_walk& walk, record_text& r) {
  while (next_text_record(walk, r)) {
    // A named first value that begins with a printable byte other than a quote or a comma (the
    // end of an empty one) is not blank, as nearly every record's MAC.
    const auto first = static_cast<unsigned char>(*r.value_begin(0));
    if ((first > ' ' && first < 0x7F && first != CSV_QUOTE && first != CSV_COMMA && survey.field_positions[0] != IGNORED_FIELD) ||
        !is_blank_record(r, survey.field_positions))
      return true;
  }
  return false;
}

/// True when `start`, the first bytes of a file (any bytes: they are decoded as a survey's
/// are), begins as a survey file does: its first line is a metadata line, a header made only
/// of survey field names, each once, MAC among them (a converted file's header, which names
/// Vendor, is not one), or a header of eleven other names of which the first is MAC.
bool begins_as_survey(std::string_view start);

/// A file that holds no CSV text (a workbook, a database, UTF-16 text...): says what it is and
/// what to do, as the end of a sentence that begins with its path.
struct not_a_survey : std::runtime_error {
  using runtime_error::runtime_error;
};

/// Reads the survey file at `path` whole, inflating it first when it is a gzip stream, and its
/// header. Throws std::runtime_error with a description when it cannot be opened, read or
/// inflated, or holds no CSV text; a record that cannot be parsed fails the walk that reaches it.
survey_text read_survey_file(const std::filesystem::path& path, scan_road road = fastest_road());

/// Same, over text already in memory (taken over by the result); `road` is for tests. Throws
/// not_a_survey.
survey_text read_survey_text(text_buffer text, scan_road road = fastest_road());

}  // namespace quorvane
