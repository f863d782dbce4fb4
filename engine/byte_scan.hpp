// Eight bytes at a time: which bytes of a word equal a given byte. The hot loops of the
// reader and the writer use it to skip over ordinary text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

inline constexpr std::uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) {  // byte 0 in the low bits, as on x86
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped |= ((w >> (8 * i)) & 0xFF) << (8 * (7 - i));
    w = swapped;
  }
  return w;
}

/// The high bit of each byte of `word` that equals `c`, exactly (no false positives).
inline std::uint64_t bytes_equal(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
  return ~(((x & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | x | LOW_SEVEN_BITS);
}

#if defined(__SSE2__)
/// One bit for each of the 16 bytes at `p` that equals `c`, byte 0 in bit 0.
inline std::uint32_t bytes_equal16(const char* p, char c) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
}
#else
inline std::uint32_t bytes_equal16(const char* p, char c) {
  std::uint32_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const std::uint64_t marks = bytes_equal(load_word(p + 8 * half), c);
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint32_t>((marks >> (8 * i + 7)) & 1) << (8 * half + i);
  }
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
