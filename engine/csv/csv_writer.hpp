// Writer of the converted file: CSV with CR LF line ends, UTF-8 without a byte-order mark.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/platform/file_io.hpp"

namespace quorvane {

/// True for a plain decimal number in ASCII: [+-] digits [. [digits]] or [+-] . digits, then
/// optionally an exponent e or E, [+-] digits.
bool is_plain_decimal(std::string_view value);

/// is_plain_decimal on the fastest road this build takes: short values without an exponent
/// sixteen bytes at once where the processor can, the others by is_plain_decimal.
bool is_plain_decimal_fast(std::string_view value);

/// True when `value` begins with a character that starts a spreadsheet formula: =, +, - or @.
inline bool starts_like_formula(std::string_view value) {
  if (value.empty()) return false;
  const char first = value.front();
  return first == '=' || first == '+' || first == '-' || first == '@';
}

/// True when a spreadsheet would read `value` as a formula: it begins with =, +, - or @ and
/// is not a plain decimal number such as -67 or -122.41.
inline bool looks_like_formula(std::string_view value) { return starts_like_formula(value) && !is_plain_decimal_fast(value); }

/// Appends `value` as one CSV value: a leading apostrophe when it looks like a formula, then
/// quoted (inner quotes doubled) only when it holds a comma, a double quote, a CR or an LF.
void append_csv_value(std::string& out, std::string_view value);

/// The most bytes that a value of `size` bytes can take once written: an apostrophe, two
/// quotes, and each byte a doubled quote. Every writer reserves its room from this.
inline constexpr std::size_t csv_value_room(std::size_t size) { return 2 * size + 3; }

/// The most bytes that a row of `count` values, `bytes` bytes in all, can take: each value's
/// room and its comma, and the CR LF.
inline constexpr std::size_t csv_row_room(std::size_t bytes, std::size_t count) {
  return (csv_value_room(bytes) - csv_value_room(0)) + count * (csv_value_room(0) + 1) + 2;
}

/// Rows go into one large buffer that is handed to the file in big chunks; or, for callers that
/// want the converted text itself (the fuzz target), into a small one appended to a string.
struct csv_writer {
  explicit csv_writer(atomic_output& file);
  explicit csv_writer(std::string& text);

  atomic_output* file = nullptr;
  std::string* text = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

/// Appends one row and its CR LF; writes the buffer out when it is full.
void write_csv_row(csv_writer& writer, std::span<const std::string_view> values);

/// For writers of whole rows: room for `bytes` more bytes at the end of the buffer (written out
/// first when needed), then row_written with the end of what was put there.
char* make_row_space(csv_writer& writer, std::size_t bytes);  // row_space when the buffer is full
inline char* row_space(csv_writer& writer, std::size_t bytes) {
  if (writer.used + bytes > writer.capacity) return make_row_space(writer, bytes);
  return writer.buffer.get() + writer.used;
}
inline void row_written(csv_writer& writer, char* end) { writer.used = static_cast<std::size_t>(end - writer.buffer.get()); }

/// put_csv_value for any value: quoted, guarded against formulas, or neither.
char* put_any_csv_value(char* out, std::string_view value, bool check_quotes);

/// Puts one value at `out`, which has room for csv_value_room(size) bytes, as append_csv_value does;
/// with `check_quotes` false the caller vouches that it holds no comma, quote, CR or LF.
/// Returns the end of what was put.
inline char* put_csv_value(char* out, std::string_view value, bool check_quotes) {
  if (check_quotes || starts_like_formula(value)) return put_any_csv_value(out, value, check_quotes);
  if (!value.empty()) std::memcpy(out, value.data(), value.size());  // an empty view may hold no pointer
  return out + value.size();
}

/// Writes what is left in the buffer and puts the file in place (a string is complete then).
void finish_csv(csv_writer& writer);

}  // namespace quorvane
