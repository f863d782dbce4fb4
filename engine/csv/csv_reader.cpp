#include "engine/csv/csv_reader.hpp"

#include <cstring>
#include <string>

#include "engine/csv/text.hpp"

namespace quorvane {

namespace {

// The next comma, CR or LF.
const char* find_unquoted_stop(const char* p, const char* end) {
  while (p < end && *p != CSV_COMMA && *p != CSV_CR && *p != CSV_LF) ++p;
  return p;
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
  throw csv_error("line " + std::to_string(line) + ": " + what);
}

// Appends a run of a value to `out`, decoded, where the value began at `value`. A value of
// more bytes than a value may have characters has its characters counted as it grows
// (`chars`, from when it passed that size), and fails as soon as they are too many: it is
// never copied whole. No byte of a run is a separator or a quote, so no ill-formed
// subsequence reaches past it.
void append_run(std::string& out, std::size_t value, const char* from, const char* to, std::size_t& chars, std::size_t line) {
  const std::string_view run(from, static_cast<std::size_t>(to - from));
  const bool valid = utf8_valid_prefix(run) == run.size();
  const std::size_t before = out.size() - value;
  if (before + (valid ? run.size() : utf8_replaced_size(run)) > CSV_FIELD_LIMIT) {
    if (before <= CSV_FIELD_LIMIT) chars = count_chars(std::string_view(out).substr(value));
    chars += count_chars(run);
    if (chars > CSV_FIELD_LIMIT) fail(line, "field larger than field limit (" + std::to_string(CSV_FIELD_LIMIT) + " characters)");
  }
  if (valid)
    out.append(run);
  else
    out += utf8_replace_invalid(run);
}

// Consumes the line end at `p` (a CR or LF outside quotes); returns the position after it.
const char* end_of_line(csv_cursor& c, const char* p) {
  if (c.line_ends == csv_line_ends::text) {
    if (*p == CSV_CR && p + 1 < c.end && p[1] == CSV_LF) ++p;
    ++c.line;
    return p + 1;
  }
  if (*p == CSV_CR) {
    while (p < c.end && *p == CSV_CR) ++p;
    if (p < c.end && *p != CSV_LF) fail(c.line, "new-line character seen in unquoted field");
    if (p == c.end) return p;
  }
  ++c.line;
  return p + 1;
}

// Reads the rest of a quoted value, from `read` just after its opening quote, into `out` (the
// value begins at `value`), inner quotes single; returns the position after its closing quote,
// or the text's end when it is still open there. Counts the lines it passes.
const char* read_quoted(csv_cursor& c, const char* read, std::string& out, std::size_t value, std::size_t& chars,
                        std::size_t first_line) {
  while (true) {
    const char* quote = read;
    if (c.line_ends == csv_line_ends::text) {
      quote = static_cast<const char*>(std::memchr(read, CSV_QUOTE, static_cast<std::size_t>(c.end - read)));
      if (!quote) quote = c.end;
      for (const char* lf = read; (lf = static_cast<const char*>(std::memchr(lf, CSV_LF, static_cast<std::size_t>(quote - lf)))); ++lf)
        ++c.line;
    } else {
      while (quote < c.end && *quote != CSV_QUOTE && *quote != CSV_LF) ++quote;
    }
    append_run(out, value, read, quote, chars, first_line);
    if (quote == c.end) return quote;  // still open at the end of the text: the value ends here
    if (*quote == CSV_LF) {            // an LF inside quotes is dropped
      ++c.line;
      read = quote + 1;
      continue;
    }
    if (quote + 1 < c.end && quote[1] == CSV_QUOTE) {
      append_run(out, value, quote, quote + 1, chars, first_line);
      read = quote + 2;
      continue;
    }
    return quote + 1;
  }
}

// Views of the kept values, once the record's text has stopped growing.
void take_views(csv_record& record) {
  std::size_t begin = 0;
  for (const std::size_t end : record.ends) {
    record.values.emplace_back(record.text.data() + begin, end - begin);
    begin = end + 1;
  }
}

}  // namespace

bool read_csv_record(csv_cursor& c, csv_record& record) {
  record.text.clear();
  record.values.clear();
  record.ends.clear();
  record.count = 0;
  record.ended_by_line_end = false;
  if (c.pos >= c.end) return false;

  const char* read = c.pos;
  if (*read == CSV_CR || *read == CSV_LF) {  // a line with nothing before its line end
    c.pos = end_of_line(c, read);
    record.ended_by_line_end = true;
    return true;
  }
  const std::size_t first_line = c.line;
  std::string spill;  // a value that is only counted, kept while it is measured
  while (true) {
    // A value goes into the record's text when it is kept, after a separator when it is not
    // the first there.
    const bool kept = record.count < c.keep_values || c.keep_text;
    std::string& out = kept ? record.text : spill;
    if (!kept) spill.clear();
    if (kept && record.count > 0) out += CSV_VALUE_SEPARATOR;
    const std::size_t value = out.size();
    std::size_t chars = 0;  // of the value, once it is longer in bytes than a value may be
    if (read < c.end && *read == CSV_QUOTE) read = read_quoted(c, read + 1, out, value, chars, first_line);
    // Unquoted text, or what follows a closing quote: taken as it stands.
    const char* stop = find_unquoted_stop(read, c.end);
    append_run(out, value, read, stop, chars, first_line);
    if (record.count++ < c.keep_values) record.ends.push_back(out.size());
    if (stop == c.end) {
      c.pos = c.end;
      take_views(record);
      return true;
    }
    if (*stop == CSV_COMMA) {
      read = stop + 1;
      continue;
    }
    c.pos = end_of_line(c, stop);
    record.ended_by_line_end = true;
    take_views(record);
    return true;
  }
}

}  // namespace quorvane
