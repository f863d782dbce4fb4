// Reader of the survey file: the CSV export of the WiGLE survey app.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_io.hpp"

namespace quorvane {

inline constexpr std::size_t WIGLE_FIELD_COUNT = 14;

/// Names of the fields of a data record, by position.
inline constexpr std::array<std::string_view, WIGLE_FIELD_COUNT> WIGLE_HEADER = {
    "MAC",     "SSID",            "AuthMode",         "FirstSeen",      "Channel",
    "Frequency", "RSSI",          "CurrentLatitude",  "CurrentLongitude", "AltitudeMeters",
    "AccuracyMeters", "RCOIs",    "MfgrId",           "Type"};

/// Index in WIGLE_HEADER of each named field.
enum wigle_field : std::size_t {
  MAC, SSID, AuthMode, FirstSeen, Channel, Frequency, RSSI,
  CurrentLatitude, CurrentLongitude, AltitudeMeters, AccuracyMeters, RCOIs, MfgrId, Type
};

/// One data record. A field that the record lacks is empty here, as an empty one is: the
/// two are never told apart. Fields past the named ones are only counted.
struct survey_record {
  std::array<std::string_view, WIGLE_FIELD_COUNT> fields{};
  std::size_t extra_fields = 0;
  /// True when no value holds a comma, a double quote, a CR or an LF (the record had no quotes).
  bool plain = false;
};

/// All data records of a survey file, held compactly: the decoded text and, for each record,
/// where its values lie in it. A record without quotes is kept as it stands in the file; one
/// with quotes was rewritten in place by the CSV reader.
struct survey_rows {
  struct span {
    std::uint64_t offset;  // of the record's first value in `text`
    std::uint32_t size;    // bytes of all its values and the separators between them
    char separator;        // ',' for a record taken as it stands, else CSV_VALUE_SEPARATOR
  };

  text_buffer text;
  std::vector<span> records;
  /// Position in WIGLE_HEADER of each data field that has a name, in file order: the usual
  /// fourteen, or the names of the file's own header when it uses an older layout.
  std::vector<std::uint8_t> field_positions;
};

/// Finds the separators of a record's text, which lies in a text_buffer (its padding is read),
/// and stores their offsets in `ends`, which has room for `wanted` + 64. Stops once `wanted`
/// are found; returns how many were stored, which may be more than `wanted`.
std::size_t find_separators(const char* text, std::size_t size, char separator, std::uint32_t* ends,
                            std::size_t wanted);

/// True when the records' fields are named by the usual fourteen positions.
bool named_by_position(const survey_rows& rows);

/// The record at `index`, with views into `rows.text`.
survey_record record_at(const survey_rows& rows, std::size_t index);

/// Reads the survey file at `path` whole. Throws std::runtime_error with a description when
/// it cannot be opened, read or parsed.
survey_rows read_wigle_rows(const std::filesystem::path& path);

/// Same, over text already in memory (taken over by the result).
survey_rows read_wigle_text(text_buffer text);

}  // namespace quorvane
