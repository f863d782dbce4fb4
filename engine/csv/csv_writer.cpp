#include "engine/csv/csv_writer.hpp"

#include <cstring>

#include "engine/csv/csv_rules.hpp"

namespace quorvane {

namespace {

constexpr std::size_t WRITE_CHUNK = 1 << 20;
// A string grows by itself, so its writer needs no large buffer; with a small one, short texts
// also reach the hand-over and a row larger than the buffer.
constexpr std::size_t STRING_CHUNK = 1 << 12;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a value holds a comma, a double quote, a CR or an LF: a search for each, the comma
// first, which nearly every value that needs quotes holds.
bool needs_quotes(std::string_view v) {
  for (const char c : {CSV_COMMA, CSV_QUOTE, CSV_LF, CSV_CR})
    if (v.find(c) != std::string_view::npos) return true;
  return false;
}

// Empties the buffer into the file or the string.
void hand_on(csv_writer& w) {
  if (w.file)
    w.file->write(w.buffer.get(), w.used);
  else
    w.text->append(w.buffer.get(), w.used);
  w.used = 0;
}

}  // namespace

bool is_plain_decimal(std::string_view v) {
  std::size_t i = 0;
  const auto sign = [&] {
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  };
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < v.size() && is_digit(v[i])) ++i;
    return i - from;
  };
  sign();
  std::size_t mantissa = digits();
  if (i < v.size() && v[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  // Exponent form, as Java writes small coordinates: -1.0E-4.
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    sign();
    if (digits() == 0) return false;
  }
  return i == v.size();
}

char* put_any_csv_value(char* out, std::string_view value, bool check_quotes) {
  const bool guard = looks_like_formula(value);
  if (!check_quotes || !needs_quotes(value)) {
    if (guard) *out++ = '\'';
    if (!value.empty()) std::memcpy(out, value.data(), value.size());  // an empty view may hold no pointer
    return out + value.size();
  }
  *out++ = CSV_QUOTE;
  if (guard) *out++ = '\'';
  // Each inner quote doubled, the text up to it copied whole.
  for (std::string_view rest = value;;) {
    const std::size_t quote = rest.find(CSV_QUOTE);
    const std::size_t run = quote == std::string_view::npos ? rest.size() : quote + 1;
    if (run != 0) std::memcpy(out, rest.data(), run);
    out += run;
    if (quote == std::string_view::npos) break;
    *out++ = CSV_QUOTE;
    rest.remove_prefix(run);
  }
  *out++ = CSV_QUOTE;
  return out;
}

void append_csv_value(std::string& out, std::string_view value) {
  const std::size_t at = out.size();
  out.resize(at + csv_value_room(value.size()));
  out.resize(static_cast<std::size_t>(put_csv_value(out.data() + at, value, true) - out.data()));
}

csv_writer::csv_writer(atomic_output& f) : file(&f), buffer(std::make_unique_for_overwrite<char[]>(WRITE_CHUNK)), capacity(WRITE_CHUNK) {}

csv_writer::csv_writer(std::string& t) : text(&t), buffer(std::make_unique_for_overwrite<char[]>(STRING_CHUNK)), capacity(STRING_CHUNK) {}

char* make_row_space(csv_writer& w, std::size_t bytes) {
  hand_on(w);
  if (bytes > w.capacity) {  // one row larger than the whole buffer
    w.buffer = std::make_unique_for_overwrite<char[]>(bytes);
    w.capacity = bytes;
  }
  return w.buffer.get();
}

void write_csv_row(csv_writer& w, std::span<const std::string_view> values) {
  std::size_t bytes = 0;
  for (const auto v : values) bytes += v.size();
  char* out = row_space(w, csv_row_room(bytes, values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) *out++ = ',';
    out = put_csv_value(out, values[i], true);
  }
  *out++ = '\r';
  *out++ = '\n';
  row_written(w, out);
}

void finish_csv(csv_writer& w) {
  hand_on(w);
  if (w.file) w.file->commit();
}

}  // namespace quorvane
