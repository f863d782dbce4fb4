// The second stage of reading CSV text: its records, one at a time, taken from the offsets of
// the chunk scan, and from the plain reader where the scan leaves a record to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_rules.hpp"
#include "engine/csv/csv_scan.hpp"

namespace quorvane {

/// Values of a record kept in a record_text: as many as a survey has fields, and a Vendor
/// column beside them.
inline constexpr std::size_t KEPT_VALUES = 15;

/// One record's values: value i is [ends[i - 1] + 1, ends[i]) of `data`, counted in 32 bits,
/// so that ends[-1] + 1 is the record's start: ends[-1] is BEFORE_CHUNK for a chunk's first
/// record and for one that the plain reader read, and the LF before it otherwise.
struct record_text {
  const char* data = nullptr;
  const std::uint32_t* ends = nullptr;  // of the first KEPT_VALUES values at least
  std::size_t count = 0;  // values of the record; those past KEPT_VALUES are only counted
  bool from_plain_reader = false;  // values final; otherwise a value that begins with a
                                   // quote is quoted, as the text has it
  bool closed = false;    // a line end closed it, not the text's end

  const char* value_begin(std::size_t i) const {
    return data + static_cast<std::uint32_t>(ends[static_cast<std::ptrdiff_t>(i) - 1] + 1);
  }
  const char* value_end(std::size_t i) const { return data + ends[i]; }
  std::string_view raw(std::size_t i) const {
    return {value_begin(i), static_cast<std::size_t>(value_end(i) - value_begin(i))};
  }
};

/// The text of a value as the file means it (quoted_value_text, for a quoted one).
inline std::string_view value_text(const record_text& record, std::size_t i, std::string& scratch) {
  const std::string_view raw = record.raw(i);
  return record.from_plain_reader || !raw.starts_with(CSV_QUOTE) ? raw : quoted_value_text(raw, scratch);
}

/// Where a walk over the records of a text stands.
struct record_walk {
  const char* text;
  std::size_t size;
  scan_road road;
  std::size_t line;        // of the file at `counted_to`, for the plain reader's messages; 0 when none are shown
  std::size_t counted_to;
  std::size_t start = 0;   // of the next chunk, or of the record for the plain reader
  std::size_t last = 0;    // where the record last given begins
  csv_chunk chunk{};
  std::size_t record = 0;  // of the chunk's record ends, the next to take
  std::size_t value = 1;   // of its value ends, the end of the next record's first value
  std::size_t count = 1;   // value ends of the record last taken from them
  bool chunk_taken = true; // the next record needs a new chunk
  csv_record plain_record{};  // the values of a record that the plain reader read
  std::vector<std::uint32_t> plain_record_ends{};  // their ends, as a record_text has them
};

/// A walk over `text` [0, size) from the record at `from`, which is on line `line` of the file
/// (0: the plain reader's messages are not shown, which spares counting lines).
inline record_walk walk_from(const char* text, std::size_t size, std::size_t from, scan_road road, std::size_t line) {
  return {text, size, road, line, from, from, from};
}

/// The next record of the walk's chunk, which holds one: its values end at the value ends up
/// to its own end, which is among them.
inline void take_scanned_record(record_walk& w, record_text& r) {
  const csv_chunk& c = w.chunk;
  const std::uint32_t* ends = c.value_ends.begin() + w.value;
  const std::uint32_t end = c.record_ends[w.record++];
  // Records of a survey have as many values as the one before them, nearly all.
  std::size_t n = w.count;
  if (w.value + n > c.value_ends.size() || ends[n - 1] != end)
    for (n = 1; ends[n - 1] != end;) ++n;
  w.count = n;
  w.value += n;
  r.data = w.text + c.begin;
  r.ends = ends;
  // The CR of a CR LF ends the last value: the empty one between them is none.
  r.count = n - (n > 1 && ends[n - 2] == end - 1 && r.data[end - 1] == CSV_CR);
  r.closed = !c.open_end || w.record < c.record_ends.size();
  r.from_plain_reader = false;
  w.last = static_cast<std::size_t>(r.value_begin(0) - w.text);
}

bool next_record_of_new_chunk(record_walk& walk, record_text& r);  // next_text_record's other records

/// Moves to the next record, blank ones included (a line with nothing on it is one empty
/// value); false after the last. The record's values live until the next call. Throws
/// csv_error where the plain reader fails. Inline for the records of a chunk, nearly all.
inline bool next_text_record(record_walk& walk, record_text& r) {
  if (walk.chunk_taken || walk.record == walk.chunk.record_ends.size()) return next_record_of_new_chunk(walk, r);
  take_scanned_record(walk, r);
  return true;
}

}  // namespace quorvane
