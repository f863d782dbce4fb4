/*
 * Builds CSV rows in the writer's buffer, which goes to the output file once a finished row brings
 * it to WRITE_CHUNK bytes. A value that could be read as a formula gets a leading apostrophe,
 * inside the quotes if it needs them. finish_csv comes last, since it writes the remaining rows
 * and commits the file.
 */
#include "engine/csv_writer.hpp"

#include <algorithm>

namespace quorvane {

namespace {

constexpr std::size_t WRITE_CHUNK = 1 << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] or [+-] . digits, ASCII digits only.
bool is_plain_decimal(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  }
  // "5." and ".5" pass; a lone "+" has no digits, and "1e5" stops at the e.
  return digits > 0 && i == v.size();
}

bool needs_quotes(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

}  // namespace

bool looks_like_formula(std::string_view value) {
  if (value.empty()) return false;
  const char first = value.front();
  if (first != '=' && first != '+' && first != '-' && first != '@') return false;
  // Signed numbers stay as they are: "-5.2" is no formula, "-5+3" is.
  return !is_plain_decimal(value);
}

void append_csv_value(std::string& out, std::string_view value) {
  const bool guard = looks_like_formula(value);
  if (!needs_quotes(value)) {
    if (guard) out.push_back('\'');
    out.append(value);
    return;
  }
  out.push_back('"');
  if (guard) out.push_back('\'');
  // Each inner quote is doubled: a"b becomes "a""b".
  for (std::size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
    out.append(value.substr(0, quote + 1));
    out.push_back('"');
    value.remove_prefix(quote + 1);
  }
  out.append(value);
  out.push_back('"');
}

// The spare 4096 bytes let a row begun just below WRITE_CHUNK fit without reallocating.
csv_writer::csv_writer(atomic_output& f) : file(f) { buffer.reserve(WRITE_CHUNK + 4096); }

void write_csv_row(csv_writer& w, std::span<const std::string_view> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) w.buffer.push_back(',');
    append_csv_value(w.buffer, values[i]);
  }
  w.buffer.append("\r\n");
  if (w.buffer.size() >= WRITE_CHUNK) {
    w.file.write(w.buffer.data(), w.buffer.size());
    w.buffer.clear();
  }
}

void finish_csv(csv_writer& w) {
  w.file.write(w.buffer.data(), w.buffer.size());
  w.buffer.clear();
  w.file.commit();
}

}  // namespace quorvane
