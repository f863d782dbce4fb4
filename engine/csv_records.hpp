// The second stage of reading CSV text: its records, one at a time, taken from the offsets of
// the chunk scan, and from the plain reader where the scan leaves a record to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/csv_reader.hpp"
#include "engine/csv_scan.hpp"

namespace quorvane {

/// Values of a record kept in a record_text: as many as a survey has fields, and a Vendor
/// column beside them.
inline constexpr std::size_t KEPT_VALUES = 15;

/// One record's values: value i is [i == 0 ? 0 : ends[i - 1] + 1, ends[i]) from `data`.
struct record_text {
  const char* data = nullptr;
  std::array<std::uint32_t, KEPT_VALUES> ends;  // values past them are only counted
  std::size_t count = 0;  // values of the record; the first KEPT_VALUES are in `ends`
  bool by_hand = false;   // read by the plain reader, values final; otherwise a value that
                          // begins with a quote is quoted, as the text has it
  bool closed = false;    // a line end closed it, not the text's end

  std::string_view raw(std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1] + 1;
    return {data + begin, ends[i] - begin};
  }
};

/// The text of a value as the file means it: without its quotes, inner quotes single. Copies
/// into `scratch` only a value with inner quotes; `scratch` must not grow while views into it
/// live (reserve first).
std::string_view quoted_value_text(std::string_view raw, std::string& scratch);  // value_text's quoted values
inline std::string_view value_text(const record_text& record, std::size_t i, std::string& scratch) {
  const std::string_view raw = record.raw(i);
  return record.by_hand || !raw.starts_with('"') ? raw : quoted_value_text(raw, scratch);
}

/// Where a walk over the records of a text stands.
struct record_walk {
  const char* text;
  std::size_t size;
  simd_road road;
  std::size_t line;        // of the file at `counted_to`, for the plain reader's messages; 0 when none are shown
  std::size_t counted_to;
  std::size_t start = 0;   // of the next record
  std::size_t last = 0;    // where the record last given begins
  csv_chunk chunk;
  std::size_t next = 0;    // of the chunk's separators, the first not taken
  bool chunk_taken = true; // the next record needs a new chunk
  csv_record by_hand;      // the values of a record that the plain reader read
};

/// A walk over `text` [0, size), followed by TEXT_PADDING bytes that may be read, from the
/// record at `from`, which is on line `line` of the file (0: the plain reader's messages are
/// not shown, which spares counting lines).
record_walk walk_from(const char* text, std::size_t size, std::size_t from, simd_road road, std::size_t line);

/// Moves to the next record, blank ones included but not lines with nothing on them; false
/// after the last. The record's values live until the next call. Throws csv_error where the
/// plain reader fails.
bool next_csv_text_record(record_walk& walk, record_text& r);

}  // namespace quorvane
