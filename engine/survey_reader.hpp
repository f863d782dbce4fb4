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
};

/// All data records of a survey file, held compactly: the decoded text, parsed in place, and
/// for each record where its named values lie in it.
struct survey_rows {
  struct span {
    std::uint64_t offset;       // of the record's first value in `text`
    std::uint32_t size;         // bytes of its named values and the separators between them
    std::uint32_t extra_fields; // saturates; only whether it is 0 matters
  };

  text_buffer text;
  std::vector<span> records;
  /// Position in WIGLE_HEADER of each data field that has a name, in file order: the usual
  /// fourteen, or the names of the file's own header when it uses an older layout.
  std::vector<std::uint8_t> field_positions;
};

/// The record at `index`, with views into `rows.text`.
survey_record record_at(const survey_rows& rows, std::size_t index);

/// Reads the survey file at `path` whole. Throws std::runtime_error with a description when
/// it cannot be opened, read or parsed.
survey_rows read_wigle_rows(const std::filesystem::path& path);

/// Same, over text already in memory (taken over by the result).
survey_rows read_wigle_text(text_buffer text);

}  // namespace quorvane
