// Writer of the converted file: CSV with CR LF line ends, UTF-8 without a byte-order mark.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_io.hpp"

namespace quorvane {

/// True when a spreadsheet would read `value` as a formula: it begins with =, +, - or @ and
/// is not a plain decimal number such as -67 or -122.41.
bool looks_like_formula(std::string_view value);

/// Appends `value` as one CSV value: a leading apostrophe when it looks like a formula, then
/// quoted (inner quotes doubled) only when it holds a comma, a double quote, a CR or an LF.
void append_csv_value(std::string& out, std::string_view value);

/// Rows go into one large buffer that is handed to the file in big chunks.
struct csv_writer {
  explicit csv_writer(atomic_output& file);

  atomic_output& file;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

inline constexpr std::uint32_t ANY_VALUE = 0xFFFFFFFF;

/// Appends one row and its CR LF; writes the buffer out when it is full. Only the values whose
/// bits are set in `may_need_quotes` are checked for what needs quotes: a caller that knows the
/// others hold no comma, double quote, CR or LF saves that look.
void write_csv_row(csv_writer& writer, std::span<const std::string_view> values,
                   std::uint32_t may_need_quotes = ANY_VALUE);

/// Writes what is left in the buffer and puts the file in place.
void finish_csv(csv_writer& writer);

}  // namespace quorvane
