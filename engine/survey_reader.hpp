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

/// All data records of a survey file, held in the decoded text itself, with no index beside
/// it: whatever the shape of its lines, a survey costs its own size in memory. From `data` on
/// the text is a stream of records of two kinds:
/// - a record taken as it stands (it held no quote): its line, to the first LF or
///   REWRITTEN_NEXT, without a CR before it;
/// - a record rewritten in place by the CSV reader: its values separated by
///   CSV_VALUE_SEPARATOR, to the first REWRITTEN_NEXT or STANDING_NEXT.
/// The byte that ends a record says the kind of the next. Blank records (empty lines, the room
/// that rewriting freed) stay in the stream and are passed over by next_record.
struct survey_rows {
  text_buffer text;
  std::size_t data = 0;           // where the first record begins
  bool starts_rewritten = false;  // the first record's kind
  std::size_t count = 0;          // records that next_record gives
  /// Position in WIGLE_HEADER of each data field that has a name, in file order: the usual
  /// fourteen, or the names of the file's own header when it uses an older layout.
  std::vector<std::uint8_t> field_positions;
};

/// Bytes that never occur in well-formed UTF-8, so never in a value.
inline constexpr char REWRITTEN_NEXT = '\xFE';
inline constexpr char STANDING_NEXT = '\xFD';

/// One record's text in a survey_rows: its values separated by `separator`, ',' for a record
/// taken as it stands (whose values then hold no comma, quote, CR or LF), or
/// CSV_VALUE_SEPARATOR for one the CSV reader rewrote.
struct record_text {
  const char* data = nullptr;
  std::size_t size = 0;
  char separator = ',';
};

/// Where next_record goes on.
struct survey_cursor {
  std::size_t pos = 0;
  bool rewritten = false;
};

survey_cursor first_record(const survey_rows& rows);

/// The next record that is not blank, in file order; false after the last.
bool next_record(const survey_rows& rows, survey_cursor& cursor, record_text& record);

/// True when the records' fields are named by the usual fourteen positions.
bool named_by_position(const survey_rows& rows);

/// The fields of a record, as views into `rows.text`.
survey_record fields_of(const survey_rows& rows, const record_text& record);

/// Reads the survey file at `path` whole. Throws std::runtime_error with a description when
/// it cannot be opened, read or parsed.
survey_rows read_wigle_rows(const std::filesystem::path& path);

/// Same, over text already in memory (taken over by the result).
survey_rows read_wigle_text(text_buffer text);

}  // namespace quorvane
