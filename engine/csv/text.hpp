// Text helpers: UTF-8 decoding, the trimming set and full upper-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);

/// Length of the well-formed sequence at `p` (a byte of 0x80 or above) before `end`; 0 when
/// the sequence there is ill-formed.
std::size_t utf8_sequence_length(const char* p, const char* end);

/// Decodes `bytes`, replacing each maximal ill-formed subsequence by one U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

/// The size that utf8_replace_invalid gives `bytes`: never less than theirs.
std::size_t utf8_replaced_size(std::string_view bytes);

/// Appends the UTF-8 form of code point `c` to `out`.
void append_utf8(std::string& out, char32_t c);

/// Number of characters that `bytes` decode to, each maximal ill-formed subsequence one U+FFFD.
std::size_t count_chars(std::string_view bytes);

/// True for the ASCII characters that trimming removes: HT to CR, FS to US and the space.
inline constexpr bool is_ascii_trim_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

/// True for the characters that trimming removes: the one definition of the set, which every
/// table of bytes that trimming keeps is built from or tested against.
bool is_trim_space(char32_t c);

/// Whether a byte of 0x80 or above may begin, or end, a character that trimming removes: a
/// value whose first and last bytes are other such bytes keeps them when trimmed.
inline constexpr bool may_begin_trim_space(unsigned char b) { return b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3; }
inline constexpr bool may_end_trim_space(unsigned char b) {
  return (b >= 0x80 && b <= 0x8A) || b == 0x9F || b == 0xA0 || b == 0xA8 || b == 0xA9 || b == 0xAF;
}

/// `text` without white space at either end, for text that may begin or end with it.
std::string_view trim_slow(std::string_view text);

/// `text` without white space at either end; `text` must be well-formed UTF-8.
inline std::string_view trim(std::string_view text) {
  // Fast path: printable ASCII at both ends, as nearly every value has.
  if (text.empty()) return text;
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return text;
  return trim_slow(text);
}

/// Full Unicode upper-casing of well-formed UTF-8 text (one character may become several).
std::string to_upper(std::string_view text);

/// Appends the upper-case form of one code point to `out`.
void append_upper(std::string& out, char32_t c);

/// Decodes the code point at `pos` of well-formed UTF-8 text and moves `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);

}  // namespace quorvane
