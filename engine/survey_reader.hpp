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

/// The converted file's own column: a header may name it beside the survey's fields, and its
/// values are ignored (the vendor is looked up afresh).
inline constexpr std::string_view VENDOR_COLUMN_NAME = "Vendor";

/// Position given to a Vendor column among a header's names: no field of WIGLE_HEADER.
inline constexpr std::uint8_t IGNORED_FIELD = WIGLE_FIELD_COUNT;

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

/// Where each record of a survey begins in its text, and whether the CSV reader rewrote it:
/// one 32-bit word a record while the text is under 2 GB, 64 bits beyond. Held like a text
/// buffer, whose growth moves the pages of a large block instead of copying them, so that a
/// file of short lines needs its index once, not one and a half times.
class record_index {
 public:
  struct entry {
    std::size_t offset;
    bool rewritten;
  };

  explicit record_index(std::size_t text_size = 0);
  void add(entry e);
  entry operator[](std::size_t i) const;
  std::size_t size() const { return size_; }

 private:
  text_buffer words_;      // `size` is the room, in bytes
  std::size_t word_size_;  // 4 or 8
  std::size_t size_ = 0;
};

/// All data records of a survey file: the decoded text, and where its records begin.
/// - A record taken as it stands (it held no quote) is its line, to the LF, without a CR
///   before it.
/// - A record that the CSV reader rewrote in place has its values separated by
///   CSV_VALUE_SEPARATOR, up to REWRITTEN_END, which the reader's freed room holds.
/// Blank records are not in the index.
struct survey_records {
  text_buffer text;
  record_index records;
  /// Position in WIGLE_HEADER of each data field that has a name, in file order: the usual
  /// fourteen, or the names of the file's own header when it uses an older layout (with
  /// IGNORED_FIELD for a Vendor column).
  std::vector<std::uint8_t> field_positions;
};

/// Ends a rewritten record's text: never part of well-formed UTF-8, so never of a value.
inline constexpr char REWRITTEN_END = '\xFE';

/// One record's text in a survey_records: its values separated by `separator`, ',' for a record
/// taken as it stands (whose values then hold no comma, quote, CR or LF), or
/// CSV_VALUE_SEPARATOR for one the CSV reader rewrote.
struct record_text {
  const char* data = nullptr;
  std::size_t size = 0;
  char separator = ',';
};

/// The text of record `i`, below rows.records.size().
record_text record_at(const survey_records& rows, std::size_t i);

/// True when the records' fields are named by the usual fourteen positions.
bool named_by_position(const survey_records& rows);

/// The fields of a record, as views into `rows.text`.
survey_record fields_of(const survey_records& rows, const record_text& record);

/// True when `start`, the first bytes of a file, begins as a survey file does: its first line
/// is a metadata line, or a header made only of survey field names, each once, MAC among them
/// (a converted file's header, which names Vendor, is not one).
bool begins_as_survey(std::string start);

/// Reads the survey file at `path` whole. Throws std::runtime_error with a description when
/// it cannot be opened, read or parsed.
survey_records read_wigle_rows(const std::filesystem::path& path);

/// Same, over text already in memory (taken over by the result).
survey_records read_wigle_text(text_buffer text);

}  // namespace quorvane
