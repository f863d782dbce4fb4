// The scan with AVX2, and carry-less multiplication for the quotes' parity. Everything after
// the pragma is compiled for those instructions, and only called once the processor is known
// to have them; the headers of code shared with other files come first, so that none of it is.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/csv_index.hpp"
#include "engine/csv_reader.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,pclmul"))), apply_to = function)
#else
#pragma GCC target("avx2,pclmul")
#endif

#include "engine/csv_index_scan.hpp"

namespace quorvane {

namespace {

struct avx2_road {
  static std::uint64_t equal(__m256i low, __m256i high, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
    const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
    return std::uint64_t{hi} << 32 | lo;
  }

  static block_marks marks(const char* p) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return {equal(low, high, '"'), equal(low, high, ','), equal(low, high, '\r'), equal(low, high, '\n')};
  }

  // Multiplying by all ones without carries gives each bit the parity of the bits up to it.
  static std::uint64_t inside_quotes(std::uint64_t quotes) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(quotes)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
};

}  // namespace

csv_scan scan_csv_avx2(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand) {
  return scan_csv_with<avx2_road>(text, size, from, by_hand);
}

}  // namespace quorvane

#if defined(__clang__)
#pragma clang attribute pop
#endif
