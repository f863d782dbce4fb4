// The scan's roads on x86-64: SSE2, which every such processor has, and the portable one for
// the tests.
#include <emmintrin.h>

#include <cstdint>

#include "engine/csv/csv_scan_with.hpp"
#include "engine/csv/csv_writer.hpp"

namespace quorvane {

namespace {

struct sse2_road {
  static std::uint64_t equal(const __m128i (&blocks)[4], char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 4; ++i)
      bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks[i], wanted))))
              << (16 * i);
    return bits;
  }

  static block_marks marks(const char* p) {
    const __m128i blocks[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))};
    std::uint64_t high = 0;
    for (unsigned i = 0; i < 4; ++i) high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(blocks[i]))) << (16 * i);
    return {equal(blocks, CSV_QUOTE), equal(blocks, CSV_COMMA), equal(blocks, CSV_CR), equal(blocks, CSV_LF), high};
  }
};

}  // namespace

scan_road fastest_road() { return scan_road::sse2; }

std::vector<scan_road> usable_roads() { return {scan_road::portable, scan_road::sse2}; }

const char* find_quote_or_line_end(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8(CSV_QUOTE), cr = _mm_set1_epi8(CSV_CR), lf = _mm_set1_epi8(CSV_LF);
  for (; end - p >= 16; p += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, cr)), _mm_cmpeq_epi8(b, lf))))
      return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
  while (p < end && *p != CSV_QUOTE && *p != CSV_CR && *p != CSV_LF) ++p;
  return p;
}

// Sixteen bytes from the value's start, where they lie on one page, so that reading past its
// end cannot fault; those bytes are then left out of every mask.
[[gnu::no_sanitize_address]] bool is_plain_decimal_fast(std::string_view value) {
  const std::size_t n = value.size();
  if (n == 0 || n > 16 || (reinterpret_cast<std::uintptr_t>(value.data()) & 4095) > 4096 - 16) return is_plain_decimal(value);
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data()));
  const unsigned in = (1u << n) - 1;
  const auto mask = [&](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)) & in; };
  // '0' to '9' moved to the lowest signed bytes: one compare.
  const unsigned digits = mask(_mm_cmplt_epi8(_mm_add_epi8(b, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118)));
  const unsigned point = mask(_mm_cmpeq_epi8(b, _mm_set1_epi8('.')));
  const unsigned sign = value[0] == '+' || value[0] == '-';
  // Digits, one point at most and a sign first; a digit at least.
  if ((digits | point | sign) == in && (point & (point - 1)) == 0 && digits != 0) return true;
  return mask(_mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'))) && is_plain_decimal(value);
}

void scan_chunk(const char* text, std::size_t size, std::size_t begin, scan_road road, csv_chunk& chunk) {
  if (road == scan_road::sse2) return scan_chunk_with<sse2_road>(text, size, begin, chunk);
  scan_chunk_with<portable_road>(text, size, begin, chunk);
}

}  // namespace quorvane
