#include "engine/vendors/oui_list.hpp"

#include <algorithm>
#include <bit>
#include <exception>
#include <cstring>
#include <optional>
#include <string>

#include "engine/csv/csv_records.hpp"
#include "engine/csv/csv_rules.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/vendors/mac_address.hpp"

namespace quorvane {

namespace {

// The longest UTF-8 sequence: fewer undecodable bytes at a piece's end may be a character that
// the next piece completes.
constexpr std::size_t LONGEST_CHARACTER = 4;

// What an assignment gives: whether it has a key at all, and the key's value when the key is
// six hexadecimal digits, the only keys that a MAC can match.
struct assignment_key {
  bool usable = false;
  std::optional<oui_key> hex;
};

// The hexadecimal value of six characters; nothing unless all six are hexadecimal digits.
std::optional<oui_key> hex_key(std::string_view six) {
  oui_key value = 0;
  int bad = 0;
  for (const char c : six) {
    const int digit = hex_digit(c);
    bad |= digit;
    value = value << 4 | static_cast<oui_key>(digit & 0xF);
  }
  if (bad < 0) return std::nullopt;
  return value;
}

// The key is the first six characters of the upper-cased, trimmed assignment. One character
// may upper-case to several, so the characters of the result are counted.
assignment_key key_of(std::string_view assignment, std::string& scratch) {
  scratch.clear();
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte length of the first six characters
  for (std::size_t pos = 0; pos < assignment.size() && chars < 6;) {
    append_upper(scratch, next_char(assignment, pos));
    for (; cut < scratch.size() && chars < 6; ++chars) next_char(scratch, cut);
  }
  if (chars < 6 || cut != 6) return {chars == 6, std::nullopt};  // a key of six bytes or more
  return {true, hex_key(std::string_view(scratch).substr(0, 6))};
}

// A row whose assignment gives a key, taken only when the map wants the key (a map of a
// survey's own keys wants a few). `unquoted`, once `organisation` has given its value, says
// that the value holds no comma, quote, CR or LF.
template <class Organisation>
void add_keyed_row(oui_list_reading& list, vendor_map& map, std::optional<oui_key> hex, const Organisation& organisation,
                   const bool& unquoted) {
  ++list.usable;  // a key that is not hexadecimal never matches a MAC, but makes the list usable
  if (hex && map.wants(*hex)) {
    const std::string_view name = trim(organisation());
    // Such a name, unless it may look like a formula, goes out as it stands.
    map.add(*hex, name.empty() ? UNKNOWN_VENDOR : name, name.empty() || (unquoted && !starts_like_formula(name)));
  }
}

assignment_key key_of_assignment(std::string_view assignment, std::string& upper) {
  const std::string_view trimmed = trim(assignment);
  // Six hexadecimal digits, as every real assignment has, are the key as they stand:
  // upper-casing keeps them six, and they are read in either case.
  const std::optional<oui_key> hex = trimmed.size() >= 6 ? hex_key(trimmed.substr(0, 6)) : std::nullopt;
  return hex ? assignment_key{true, hex} : key_of(trimmed, upper);
}

// One row of the list, by its assignment value and its organisation's.
template <class Organisation>
void add_row(oui_list_reading& list, vendor_map& map, std::string_view assignment, const Organisation& organisation,
             std::string& upper) {
  const assignment_key key = key_of_assignment(assignment, upper);
  if (key.usable) add_keyed_row(list, map, key.hex, organisation, false);
}

// The rows after the header, in text whose lines end as a file's do, through the scan. What
// the plain reader fails on ends the reading there, after the rows before it, as the plain
// reader's own failure would.
const char* read_scanned_rows(oui_list_reading& list, vendor_map& map, const char* begin, const csv_cursor& after_header,
                              bool whole_records_only) {
  const auto size = static_cast<std::size_t>(after_header.end - begin);
  // A failure here ends the reading of a cached list, whose messages are not shown.
  record_walk walk = walk_from(begin, size, static_cast<std::size_t>(after_header.pos - begin), fastest_road(), 0);
  record_text r;
  std::string scratch;  // values with inner quotes
  std::string upper;    // for key_of
  while (next_text_record(walk, r)) {
    // A record that the text's end closed, the last, waits for the next piece.
    if (whole_records_only && !r.closed) return begin + walk.last;
    scratch.clear();  // the assignment is read before the organisation is taken: scratch may move
    const auto value = [&](std::size_t i) { return i < std::min(r.count, KEPT_VALUES) ? value_text(r, i, scratch) : std::string_view(); };
    add_row(list, map, value(list.assignment_at), [&] { return value(list.organisation_at); }, upper);
  }
  return after_header.end;
}

// The key of six hexadecimal digits and a comma, the eight bytes at `p`, as nearly every row of
// the list begins its assignment: read at once, in a word.
std::optional<oui_key> six_digits_and_comma(const char* p) {
  constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x8080808080808080, SIX = 0x0000808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const auto at_least = [](std::uint64_t x, unsigned n) { return ((x | HIGH) - ONES * n) & HIGH; };  // bytes below 0x80 only
  const std::uint64_t lower = w | ONES * 0x20;
  const std::uint64_t hex = ((at_least(w, '0') & ~at_least(w, '9' + 1)) | (at_least(lower, 'a') & ~at_least(lower, 'f' + 1))) & ~w;
  if ((hex & SIX) != SIX || (w >> 48 & 0xFF) != CSV_COMMA) return std::nullopt;
  // Each digit's value in its byte (its low four bits, 9 more for a letter), then two a byte.
  const std::uint64_t digits = (w & ONES * 0x0F) + 9 * (w >> 6 & ONES);
  const std::uint64_t pairs = digits << 4 | digits >> 8;
  return static_cast<oui_key>((pairs & 0xFF) << 16 | (pairs >> 16 & 0xFF) << 8 | (pairs >> 32 & 0xFF));
}

// The first comma in [p, stop), or `stop`, in text that goes on to `end`: eight bytes at a
// time, as a row's first values are short.
const char* find_comma(const char* p, const char* stop, const char* end) {
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;
  for (; p < stop && end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ 0x2C2C2C2C2C2C2C2C;
    if (const std::uint64_t commas = ~(((x & LOW7) + LOW7) | x | LOW7))  // 0x80 in each comma, exactly
      return std::min(p + std::countr_zero(commas) / 8, stop);
  }
  while (p < stop && *p != CSV_COMMA) ++p;
  return std::min(p, stop);
}

const char* find_quote(const char* from, const char* end) {
  return static_cast<const char*>(std::memchr(from, CSV_QUOTE, static_cast<std::size_t>(end - from)));
}

// The LF that ends the row at `start`, whose first quote, CR or LF is at `stop`, found by its
// quotes and line ends alone: a quote within a value is text, and at a value's start it opens
// one, to its closing quote. None for a CR that ends no line, a quote open to the text's end,
// the text's end, or a row that may hold too long a value: the plain reader reads those.
[[gnu::always_inline]] inline const char* row_end(const char* start, const char* stop, const char* end) {
  const char* lf = nullptr;
  for (const char* at = stop; at < end;) {
    if (*at != CSV_QUOTE) {
      if (*at == CSV_LF || (at + 1 < end && at[1] == CSV_LF)) lf = at + (*at == CSV_CR);
      break;  // otherwise a CR that ends no line
    }
    const char* from = at + 1;
    if (at[-1] == CSV_COMMA) {
      while ((from = find_quote(from, end)) && from + 1 < end && from[1] == CSV_QUOTE) from += 2;
      if (!from) break;  // open to the text's end
      ++from;
    }
    at = find_quote_or_line_end(from, end);
  }
  if (lf && static_cast<std::size_t>(lf - start) >= CSV_FIELD_LIMIT) return nullptr;
  return lf;
}

// The rows after the header, where they stand: each row's end is found by its quotes and line
// ends alone, and its assignment, and an organisation just after it, read before the first of
// them or as one quoted value. The plain reader reads each row that such a look cannot vouch
// for, as the scan would have left it to it, and the organisation of each other row that the
// map wants. Text in [p, end) is well-formed UTF-8.
const char* read_rows_in_place(oui_list_reading& list, vendor_map& map, const char* p, const char* end, bool whole_records_only) {
  const std::size_t assignment_at = list.assignment_at;
  const bool organisation_next = list.organisation_at == assignment_at + 1;
  csv_cursor cursor{p, end, csv_line_ends::text, 1, std::max(assignment_at + 1, list.organisation_at + 1)};
  csv_record record;
  std::string upper;
  const auto value = [&](std::size_t i) { return i < record.values.size() ? record.values[i] : std::string_view(); };
  while (p < end) {
    const char* const start = p;
    if (*start == CSV_LF) {  // a line with nothing on it: no key
      ++p;
      continue;
    }
    const char* stop = find_quote_or_line_end(start, end);  // the values before it are read at once
    const char* assignment = start;
    std::optional<oui_key> known;  // the key, when read at once
    std::size_t i = 0;
    for (;; ++p, ++i) {
      assignment = p;
      if (i == assignment_at && end - p >= 8 && (known = six_digits_and_comma(p))) {
        p += 6;
        break;
      }
      p = find_comma(p, stop, end);
      if (i == assignment_at || p == stop) break;
    }
    const char* lf = nullptr;
    if (i == assignment_at && stop < end && (p < stop || *stop != CSV_QUOTE)) lf = row_end(start, stop, end);
    if (lf) {
      bool unquoted = false;
      const auto organisation = [&] {
        // The organisation where it stands: the value after the assignment, unquoted before the
        // first quote or line end, or quoted there and followed by a separator or line end.
        if (organisation_next && p + 1 == stop && *stop == CSV_QUOTE) {
          const char* const quote = find_quote(stop + 1, lf);  // closes it, as the row goes on
          if (quote[1] == CSV_COMMA || quote[1] == CSV_CR || quote[1] == CSV_LF) return std::string_view(stop + 1, static_cast<std::size_t>(quote - stop - 1));
        } else if (organisation_next && p < stop) {
          const char* const o = find_comma(p + 1, stop, end);
          unquoted = o < stop || *stop != CSV_QUOTE;
          if (unquoted) return std::string_view(p + 1, static_cast<std::size_t>(o - p - 1));
        } else if (organisation_next) {
          return std::string_view();  // none after the assignment
        }
        cursor.pos = start;
        read_csv_record(cursor, record);
        return value(list.organisation_at);
      };
      const assignment_key key = known ? assignment_key{true, known} : key_of_assignment(std::string_view(assignment, static_cast<std::size_t>(p - assignment)), upper);
      if (key.usable) add_keyed_row(list, map, key.hex, organisation, unquoted);
      p = lf + 1;
      continue;
    }
    cursor.pos = start;
    read_csv_record(cursor, record);
    if (whole_records_only && !record.ended_by_line_end) return start;
    add_row(list, map, value(assignment_at), [&] { return value(list.organisation_at); }, upper);
    p = cursor.pos;
  }
  return end;
}

}  // namespace

const char* read_oui_records(oui_list_reading& list, vendor_map& map, const char* begin, const char* end, csv_line_ends line_ends,
                             bool whole_records_only) {
  csv_cursor cursor{begin, end, line_ends, 1, 0, true};
  csv_record record;
  if (!list.header_read) {
    // The header's names are read from its text, not kept one by one: a header of a million
    // commas costs its text once more, not a view for each name.
    if (!read_csv_record(cursor, record)) return end;
    if (whole_records_only && !record.ended_by_line_end) return begin;
    list.header_read = true;
    // Named columns are matched exactly; with a repeated name the last column counts.
    std::string_view names = record.text;
    for (std::size_t i = 0; i < record.count; ++i) {
      const std::string_view value = names.substr(0, names.find(CSV_VALUE_SEPARATOR));
      if (value == "Assignment") list.assignment_at = i;
      if (value == "Organization Name") list.organisation_at = i;
      names.remove_prefix(std::min(value.size() + 1, names.size()));
    }
  }
  if (line_ends == csv_line_ends::text && list.assignment_at != SIZE_MAX &&
      (map.keeps_asked_only() || list.organisation_at == list.assignment_at + 1))
    return read_rows_in_place(list, map, cursor.pos, end, whole_records_only);
  if (line_ends == csv_line_ends::text && std::max(list.assignment_at + 1, list.organisation_at + 1) <= KEPT_VALUES)
    return read_scanned_rows(list, map, begin, cursor, whole_records_only);
  // Data rows keep only the values up to the last named column.
  cursor.keep_text = false;
  cursor.keep_values = 0;
  if (list.assignment_at != SIZE_MAX) cursor.keep_values = list.assignment_at + 1;
  if (list.organisation_at != SIZE_MAX) cursor.keep_values = std::max(cursor.keep_values, list.organisation_at + 1);
  std::string scratch;
  for (const char* at = cursor.pos; read_csv_record(cursor, record); at = cursor.pos) {
    if (whole_records_only && !record.ended_by_line_end) return at;
    const auto& v = record.values;
    const auto value = [&](std::size_t i) { return i < v.size() ? v[i] : std::string_view(); };
    add_row(list, map, value(list.assignment_at), [&] { return value(list.organisation_at); }, scratch);
  }
  return end;
}

std::size_t add_oui_rows(vendor_map& map, const char* begin, const char* end, csv_line_ends line_ends, bool whole_records_only) {
  oui_list_reading list;
  read_oui_records(list, map, begin, end, line_ends, whole_records_only);
  return list.usable;
}

cached_list read_cached_oui_list(vendor_map& map, const list_bytes& read, std::size_t piece_size) {
  // The list is read a piece at a time, so that it costs its map in memory, not its text. The
  // record that a piece's end cuts is read again, whole, with the next piece.
  oui_list_reading list;
  text_buffer piece = make_text_buffer(std::max<std::size_t>(piece_size, 1));
  for (std::uint64_t offset = 0;;) {
    const std::size_t got = read(offset, piece.begin(), piece.size);
    const bool at_end = got < piece.size;
    const std::size_t valid = utf8_valid_prefix(std::string_view(piece.begin(), got));
    const bool complete = at_end && valid == got;
    const char* stop;
    try {
      stop = read_oui_records(list, map, piece.begin(), piece.begin() + valid, csv_line_ends::text, !complete);
    } catch (const std::exception&) {  // text that cannot be parsed: the rows before it stay
      return {list.usable, false};
    }
    if (complete) return {list.usable, true};
    if (valid < got && (at_end || got - valid >= LONGEST_CHARACTER)) return {list.usable, false};
    const auto done = static_cast<std::size_t>(stop - piece.begin());
    if (done == 0) resize_text_buffer(piece, 2 * piece.size);  // a record longer than a piece
    offset += done;
  }
}

}  // namespace quorvane
