// The rules of CSV text that every reader of it follows, the chunk scan, the plain reader and
// the walk over the scan's records alike: what quotes, separates and ends a value, how long a
// value may be, and what a quoted value's text is.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

/// Opens and closes a quoted value; two inside one stand for one.
inline constexpr char CSV_QUOTE = '"';
/// Ends a value outside quotes.
inline constexpr char CSV_COMMA = ',';
/// End a record outside quotes: an LF, a CR LF as one, or a lone CR where the text's rules allow it.
inline constexpr char CSV_CR = '\r';
inline constexpr char CSV_LF = '\n';

/// Longest value, in characters, that a reader accepts: the limit of the list's and the
/// survey's usual readers, kept so that a file is read here as it is read there.
inline constexpr std::size_t CSV_FIELD_LIMIT = 131072;

/// A text that cannot be read as CSV. The message says where: "line N: ...".
struct csv_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Position after the line that starts at `pos`; a line ends after LF, CR LF, or a lone CR.
inline std::size_t line_end(std::string_view text, std::size_t pos) {
  const std::size_t stop = text.find_first_of("\r\n", pos);
  if (stop == std::string_view::npos) return text.size();
  if (text[stop] == CSV_CR && stop + 1 < text.size() && text[stop + 1] == CSV_LF) return stop + 2;
  return stop + 1;
}

/// What stands between a quoted value's quotes, doubled quotes and all.
inline std::string_view between_quotes(std::string_view raw) { return raw.substr(1, raw.size() - 2); }

/// The text of a quoted value as the file means it: without its quotes, inner quotes single.
/// Copies into `scratch` only a value with inner quotes; `scratch` must not grow while views
/// into it live (reserve first).
std::string_view quoted_value_text(std::string_view raw, std::string& scratch);

}  // namespace quorvane
