#include "engine/csv_index.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/csv_reader.hpp"

namespace quorvane {

csv_index::csv_index(std::size_t text_size) : words_(new std::uint64_t[text_size / 64 + 2]()) {}

void csv_index::clear(std::size_t from, std::size_t to) {
  for (std::size_t pos = from; pos < to;) {
    const std::size_t in_word = pos % 64;
    const std::size_t n = to - pos < 64 - in_word ? to - pos : 64 - in_word;
    const std::uint64_t bits = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << in_word;
    words_[pos / 64] &= ~bits;
    pos += n;
  }
}

hand_reader read_with_csv_reader(char* text, std::size_t size, std::size_t from, std::size_t line) {
  // Lines are counted only when a record is read by hand, from where the last one ended.
  return [text, size, counted_to = from, line, record = csv_record()](std::size_t start) mutable -> read_by_hand {
    if (line != 0) line += static_cast<std::size_t>(std::count(text + counted_to, text + start, '\n'));
    csv_cursor cursor{text + start, text + size, csv_line_ends::text, line, 0};
    next_csv_record(cursor, record);
    line = cursor.line;
    counted_to = static_cast<std::size_t>(cursor.pos - text);
    // Values are found by their offsets from the record's start, in 32 bits.
    if (static_cast<std::size_t>(record.end - (text + start)) > std::numeric_limits<std::uint32_t>::max())
      throw csv_error("line " + std::to_string(line) + ": record too long");
    if (record.end != text + size) *record.end = REWRITTEN_END;
    return {static_cast<std::size_t>(record.end - text), counted_to, record.ended_by_line_end};
  };
}

record_walk walk_from(const csv_index& index, std::size_t from) {
  return {from, from / 64, index.word(from / 64) & (~std::uint64_t{0} << (from % 64))};
}

std::string_view quoted_value_text(std::string_view raw, std::string& scratch) {
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('"') == std::string_view::npos) return inner;
  const std::size_t from = scratch.size();
  // Each run up to and including the first quote of a pair is copied; the second is skipped.
  for (std::string_view rest = inner; !rest.empty();) {
    const std::size_t quote = rest.find('"');
    const std::size_t run = quote == std::string_view::npos ? rest.size() : quote + 1;
    scratch.append(rest.data(), run);
    rest.remove_prefix(std::min(run + 1, rest.size()));
  }
  return std::string_view(scratch).substr(from);
}

}  // namespace quorvane
