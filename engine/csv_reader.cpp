#include "engine/csv_reader.hpp"

#include <array>
#include <cstring>
#include <string>

#include "engine/text.hpp"

namespace quorvane {

namespace {

constexpr std::array<bool, 256> make_stop_table() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}
constexpr std::array<bool, 256> UNQUOTED_STOP = make_stop_table();

// The next comma, CR or LF.
char* find_unquoted_stop(char* p, char* end) {
  while (p < end && !UNQUOTED_STOP[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Moves [from, to) down to `write` (which never lies after `from`) and returns the new end.
char* shift_down(char* write, const char* from, const char* to) {
  const auto n = static_cast<std::size_t>(to - from);
  if (write != from) std::memmove(write, from, n);
  return write + n;
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
  throw csv_error("line " + std::to_string(line) + ": " + what);
}

void check_limit(std::string_view value, std::size_t line) {
  if (value.size() > CSV_FIELD_LIMIT && count_chars(value) > CSV_FIELD_LIMIT)
    fail(line, "field larger than field limit (" + std::to_string(CSV_FIELD_LIMIT) + " characters)");
}

// Consumes the line end at `p` (a CR or LF outside quotes); returns the position after it.
char* end_of_line(csv_cursor& c, char* p) {
  if (c.line_ends == csv_line_ends::text) {
    if (*p == '\r' && p + 1 < c.end && p[1] == '\n') ++p;
    ++c.line;
    return p + 1;
  }
  if (*p == '\r') {
    while (p < c.end && *p == '\r') ++p;
    if (p < c.end && *p != '\n') fail(c.line, "new-line character seen in unquoted field");
    if (p == c.end) return p;
  }
  ++c.line;
  return p + 1;
}

}  // namespace

bool next_csv_record(csv_cursor& c, csv_record& record) {
  record.values.clear();
  record.count = 0;
  record.end = c.pos;
  record.ended_by_line_end = false;
  if (c.pos >= c.end) return false;

  char* read = c.pos;
  char* write = c.pos;
  if (*read == '\r' || *read == '\n') {  // a line with nothing before its line end
    c.pos = end_of_line(c, read);
    record.ended_by_line_end = true;
    return true;
  }
  const std::size_t first_line = c.line;
  while (true) {
    char* value = write;
    if (read < c.end && *read == '"') {
      ++read;
      while (true) {
        char* quote = read;
        if (c.line_ends == csv_line_ends::text) {
          quote = static_cast<char*>(std::memchr(read, '"', static_cast<std::size_t>(c.end - read)));
          if (!quote) quote = c.end;
          for (char* lf = read; (lf = static_cast<char*>(std::memchr(lf, '\n', static_cast<std::size_t>(quote - lf)))); ++lf) ++c.line;
        } else {
          while (quote < c.end && *quote != '"' && *quote != '\n') ++quote;
        }
        write = shift_down(write, read, quote);
        if (quote == c.end) {  // still open at the end of the text: the value ends here
          read = quote;
          break;
        }
        if (*quote == '\n') {  // the cut removed this line break
          ++c.line;
          read = quote + 1;
          continue;
        }
        if (quote + 1 < c.end && quote[1] == '"') {
          *write++ = '"';
          read = quote + 2;
          continue;
        }
        read = quote + 1;
        break;
      }
    }
    // Unquoted text, or what follows a closing quote: taken as it stands.
    char* stop = find_unquoted_stop(read, c.end);
    write = shift_down(write, read, stop);
    const std::string_view text(value, static_cast<std::size_t>(write - value));
    check_limit(text, first_line);
    if (record.count++ < c.keep_values) record.values.push_back(text);
    record.end = write;
    if (stop == c.end) {
      c.pos = c.end;
      return true;
    }
    if (*stop == ',') {
      *write++ = CSV_VALUE_SEPARATOR;
      read = stop + 1;
      continue;
    }
    c.pos = end_of_line(c, stop);
    record.ended_by_line_end = true;
    return true;
  }
}

}  // namespace quorvane
