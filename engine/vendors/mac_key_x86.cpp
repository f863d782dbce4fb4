// The MAC's key on x86-64: its sixteen first bytes checked at once with SSE2, which every such
// processor has.
#include <emmintrin.h>

#include <cstdint>

#include "engine/vendors/mac_address.hpp"

namespace quorvane {

std::int32_t mac_key(const char* mac) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mac));
  // '0' to '9', and 'a' to 'f' of either case, moved to the lowest signed bytes: one compare each.
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(b, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118));
  const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)), _mm_set1_epi8(-122));
  const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(':')), _mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
  constexpr unsigned SEPARATORS = 0x4924;  // bytes 2, 5, 8, 11 and 14
  const auto hex_at = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  const auto separator_at = static_cast<unsigned>(_mm_movemask_epi8(separator));
  if (((hex_at & ~SEPARATORS) | (separator_at & SEPARATORS)) != 0xFFFF || hex_digit(mac[16]) < 0) return -1;
  // Each byte's digit value, then each beside the next: bytes 0, 3 and 6 are the key's.
  const auto digits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi8(_mm_and_si128(b, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)))));
  const std::uint64_t pairs = digits << 4 | digits >> 8;
  return static_cast<std::int32_t>((pairs & 0xFF) << 16 | (pairs >> 16 & 0xFF00) | (pairs >> 48 & 0xFF));
}

}  // namespace quorvane
