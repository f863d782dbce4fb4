// CSV reader, the plain one: a record at a time, its values copied out of the text into the
// record, unquoted and decoded (bytes that are no UTF-8 become U+FFFD). The text is never
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/csv/csv_rules.hpp"

namespace quorvane {

/// Written between the values of a record's text. Never part of well-formed UTF-8, so it
/// cannot be mistaken for it.
inline constexpr char CSV_VALUE_SEPARATOR = '\xFF';

enum class csv_line_ends {
  /// A record ends at CR, LF or CR LF; line breaks inside quotes stay in the value.
  text,
  /// The downloaded list's rules: an LF ends a record outside quotes and is dropped inside
  /// them; a CR outside quotes may be followed only by further CRs.
  cut_at_lf,
};

struct csv_cursor {
  const char* pos;
  const char* end;
  csv_line_ends line_ends = csv_line_ends::text;
  std::size_t line = 1;  // line of the file where `pos` lies, for messages
  /// Values past this many are read and counted but not kept: a line of commas must not
  /// cost more memory than its text.
  std::size_t keep_values = SIZE_MAX;
  /// Keeps the text of every value in the record's text all the same, without views.
  bool keep_text = false;
};

struct csv_record {
  /// The kept values (all with the cursor's keep_text) one after another, separated by
  /// CSV_VALUE_SEPARATOR.
  std::string text;
  /// The first values in order, up to the cursor's keep_values, as views into `text`; none for
  /// a line with nothing before its line end.
  std::vector<std::string_view> values;
  /// Where each of those values ends in `text`.
  std::vector<std::size_t> ends;
  /// All values of the record, kept or not.
  std::size_t count = 0;
  /// True when a line end closed the record, false when the end of the text did.
  bool ended_by_line_end = false;
};

/// Parses the next record at the cursor into `record` and moves the cursor past it. Returns
/// false when no text remains. Throws csv_error for a value over CSV_FIELD_LIMIT characters
/// or a stray CR in `cut_at_lf` mode.
bool read_csv_record(csv_cursor& cursor, csv_record& record);

}  // namespace quorvane
