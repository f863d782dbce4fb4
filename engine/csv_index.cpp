#include "engine/csv_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/csv_index_scan.hpp"

namespace quorvane {

#if defined(__x86_64__)
// In their own files, compiled for their instructions.
csv_scan scan_csv_sse2(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand);
csv_scan scan_csv_avx2(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand);
#endif

namespace {

// Eight bytes at a time in a 64-bit word: any processor.
struct portable_road {
  static constexpr std::uint64_t ONES = 0x0101010101010101;
  static constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;

  // One bit for each of the word's bytes that equals `c`, byte 0 in bit 0.
  static std::uint64_t bytes_equal(std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (ONES * static_cast<unsigned char>(c));
    const std::uint64_t zero = ~(((x & LOW7) + LOW7) | x) & ~LOW7;  // 0x80 in each zero byte, exactly
    return ((zero >> 7) * 0x0102040810204080) >> 56;               // gathered into the top byte
  }

  static block_marks marks(const char* p) {
    block_marks m{0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      m.quote |= bytes_equal(word, '"') << (8 * i);
      m.comma |= bytes_equal(word, ',') << (8 * i);
      m.cr |= bytes_equal(word, '\r') << (8 * i);
      m.lf |= bytes_equal(word, '\n') << (8 * i);
    }
    return m;
  }

  static std::uint64_t inside_quotes(std::uint64_t quotes) {
    for (unsigned shift = 1; shift < 64; shift *= 2) quotes ^= quotes << shift;
    return quotes;
  }
};

bool processor_has_avx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
#else
  return false;
#endif
}

}  // namespace

csv_index::csv_index(std::size_t text_size) : words_(new std::uint64_t[text_size / 64 + 2]()) {}

void record_ends::grow() {
  // Room that is not yet written costs no memory: its pages come as they are first written.
  room_ = std::max<std::size_t>(1024, 2 * room_);
  resize_text_buffer(words_, room_ * (wide_ ? 8 : 4));
}

void csv_index::clear(std::size_t from, std::size_t to) {
  for (std::size_t pos = from; pos < to;) {
    const std::size_t in_word = pos % 64;
    const std::size_t n = to - pos < 64 - in_word ? to - pos : 64 - in_word;
    const std::uint64_t bits = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << in_word;
    words_[pos / 64] &= ~bits;
    pos += n;
  }
}

simd_road fastest_road() {
  static const simd_road road = processor_has_avx2() ? simd_road::avx2
#if defined(__x86_64__)
                                                     : simd_road::sse2;
#else
                                                     : simd_road::portable;
#endif
  return road;
}

std::vector<simd_road> usable_roads() {
  std::vector<simd_road> roads{simd_road::portable};
#if defined(__x86_64__)
  roads.push_back(simd_road::sse2);
#endif
  if (processor_has_avx2()) roads.push_back(simd_road::avx2);
  return roads;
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
  return {from, 0, from / 64, index.word(from / 64) & (~std::uint64_t{0} << (from % 64))};
}

std::string_view quoted_value_text(std::string_view raw, std::string& scratch) {
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('"') == std::string_view::npos) return inner;
  const std::size_t from = scratch.size();
  for (std::size_t p = 0; p < inner.size(); ++p) {
    scratch.push_back(inner[p]);
    if (inner[p] == '"') ++p;  // the second of a doubled quote
  }
  return std::string_view(scratch).substr(from);
}

csv_scan scan_csv(char* text, std::size_t size, std::size_t from, [[maybe_unused]] simd_road road, const hand_reader& by_hand) {
#if defined(__x86_64__)
  if (road == simd_road::avx2) return scan_csv_avx2(text, size, from, by_hand);
  if (road == simd_road::sse2) return scan_csv_sse2(text, size, from, by_hand);
#endif
  return scan_csv_with<portable_road>(text, size, from, by_hand);
}

}  // namespace quorvane
