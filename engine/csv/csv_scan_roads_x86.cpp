// The scan's roads on x86-64: SSE2, which every such processor has, and the portable one for
// the tests.
#include <emmintrin.h>

#include "engine/csv/csv_scan_with.hpp"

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

void scan_chunk(const char* text, std::size_t size, std::size_t begin, scan_road road, csv_chunk& chunk) {
  if (road == scan_road::sse2) return scan_chunk_with<sse2_road>(text, size, begin, chunk);
  scan_chunk_with<portable_road>(text, size, begin, chunk);
}

}  // namespace quorvane
