// The OUI list: the IEEE's CSV of assignments, read by its "Assignment" and
// "Organization Name" columns into a vendor map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/csv/csv_reader.hpp"
#include "engine/vendors/vendor_map.hpp"

namespace quorvane {

inline constexpr std::string_view UNKNOWN_VENDOR = "Unknown";

/// Where the reading of an OUI list stands, between the pieces of its text.
struct oui_list_reading {
  bool header_read = false;
  std::size_t assignment_at = SIZE_MAX;  // columns, as the header names them
  std::size_t organisation_at = SIZE_MAX;
  /// Rows read whose assignment gives a key, hexadecimal or not: those that make a list usable.
  std::size_t usable = 0;
};

/// Reads the records of OUI list text in [begin, end), well-formed UTF-8, into `map`; the
/// list's first record is its header. When `whole_records_only`, a last record that no line end
/// closed is not read. Returns where the reading stopped: `end`, or the start
/// of that last record. Throws csv_error when the text cannot be parsed (its line counted from
/// `begin`), after adding the rows before the failure.
const char* read_oui_records(oui_list_reading& list, vendor_map& map, const char* begin, const char* end, csv_line_ends line_ends,
                             bool whole_records_only);

/// Reads a whole OUI list in one piece, as read_oui_records does. Returns the number of usable
/// rows.
std::size_t add_oui_rows(vendor_map& map, const char* begin, const char* end, csv_line_ends line_ends,
                         bool whole_records_only = false);

/// What reading a cached OUI list gave.
struct cached_list {
  std::size_t usable = 0;  // rows read with a key
  bool whole = false;      // the whole list was read without a failure
};

/// The reading of a list's bytes: fills [into, into + size) with the bytes from `offset` on
/// and returns how many, fewer than `size` only at the list's end.
using list_bytes = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t size)>;

/// Reads a cached OUI list, which must be well-formed UTF-8 throughout, into `map`, a piece of
/// `piece_size` bytes at a time. The record that an invalid sequence cuts is not read; text
/// that cannot be parsed ends the reading, the rows before it kept. Throws what `read` throws,
/// with some of the list's rows in `map`: a caller that reads a file keeps a copy.
cached_list read_cached_oui_list(vendor_map& map, const list_bytes& read, std::size_t piece_size);

}  // namespace quorvane
