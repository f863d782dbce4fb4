// Sixteen bytes at a time: which bytes of a block equal a given byte, or are not ASCII. The
// reader, the row writer and the UTF-8 check use them to skip over ordinary text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

#if defined(__SSE2__)
/// One bit for each of the 16 bytes at `p` that equals `c`, byte 0 in bit 0.
inline std::uint32_t bytes_equal16(const char* p, char c) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
}

/// One bit for each of the 16 bytes at `p` that is not ASCII, byte 0 in bit 0.
inline std::uint32_t high_bits16(const void* p) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(static_cast<const __m128i*>(p))));
}
#else
inline std::uint32_t bytes_equal16(const char* p, char c) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(p[i] == c) << i;
  return bits;
}

inline std::uint32_t high_bits16(const void* p) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(static_cast<const unsigned char*>(p)[i] >> 7) << i;
  return bits;
}
#endif

/// One bit for each of the 64 bytes at `p` that equals `c`, byte 0 in bit 0.
inline std::uint64_t bytes_equal64(const char* p, char c) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint64_t{bytes_equal16(p + 16 * i, c)} << (16 * i);
  return bits;
}

// The scan below reads whole blocks of 64 bytes, one branch per block: the text must be
// followed by 64 readable bytes (a text_buffer's padding) beyond `size`.

/// Stores the offsets in [text, text + size) of the bytes equal to `separator` in `ends`, which
/// has room for `wanted` + 64. Stops once `wanted` are found; returns how many were stored,
/// which may be more than `wanted`.
inline std::size_t find_separators(const char* text, std::size_t size, char separator, std::uint32_t* ends,
                                   std::size_t wanted) {
  std::size_t found = 0;
  for (std::size_t at = 0; found < wanted && at < size; at += 64) {
    std::uint64_t marks = bytes_equal64(text + at, separator);
    if (size - at < 64) marks &= (std::uint64_t{1} << (size - at)) - 1;
    for (; marks != 0; marks &= marks - 1)
      ends[found++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(marks)));
  }
  return found;
}

}  // namespace quorvane
