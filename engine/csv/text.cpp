/*
 * Checks, repairs, measures, trims and upper-cases UTF-8 text held in byte strings. Everything
 * that meets ill-formed input rests on one classifier, sequence_at: utf8_valid_prefix stops where
 * it fails, and split_ill_formed alternates the two to feed the replacing, sizing and counting
 * functions. next_char decodes without checking, so trimming and upper-casing need text that is
 * already well-formed, such as utf8_replace_invalid returns. Nothing is kept between calls.
 */
#include "engine/csv/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/csv/unicode_upper_table.hpp"

namespace quorvane {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether any of the `n` bytes at `p` (a multiple of 8) is not ASCII, eight at a time.
bool has_high_bit(const unsigned char* p, std::size_t n) {
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  return (any & 0x8080808080808080) != 0;
}

// Looks at the sequence that starts at `p` (a non-ASCII byte). Returns its length and sets
// `valid`; for an ill-formed sequence the length is that of its maximal subpart, at least 1.
std::size_t sequence_at(const unsigned char* p, const unsigned char* end, bool& valid) {
  const unsigned char lead = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // After E0, a second byte below A0 would spell a code point that fits in two bytes; after ED,
    // one above 9F would spell a surrogate. Both are ill-formed.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // After F0, a second byte below 90 would spell a code point that fits in three bytes; after
    // F4, one above 8F would pass U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) break;
  }
  // E2 82 41 stops at i = 2 with need = 2: invalid, length 2, and 41 is left to be read as a
  // character of its own.
  valid = i == need + 1;
  return i;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  while (p < end) {
    // Fast path: survey files are almost all ASCII. Past it, straight to the next byte that is
    // not, eight at a time.
    while (end - p >= 64 && !has_high_bit(p, 64)) p += 64;
    for (; end - p >= 8; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (const std::uint64_t high = word & 0x8080808080808080) {
        // The lowest set bit belongs to the first non-ASCII byte, as the load is little-endian:
        // for the third byte it is bit 23, and 23 / 8 moves p by 2.
        p += __builtin_ctzll(high) / 8;
        break;
      }
    }
    if (p == end) break;
    // The last bytes, fewer than eight, are stepped through singly; sequence_at must not be given
    // an ASCII byte, which it would report as invalid.
    if (*p < 0x80) {
      ++p;
      continue;
    }
    bool valid;
    const std::size_t len = sequence_at(p, end, valid);
    if (!valid) return static_cast<std::size_t>(p - begin);
    p += len;
  }
  return bytes.size();
}

std::size_t utf8_sequence_length(const char* p, const char* end) {
  bool valid;
  const std::size_t length = sequence_at(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end), valid);
  return valid ? length : 0;
}

namespace {

// Calls `good` with each well-formed run of `bytes` and `bad` for each maximal ill-formed
// subsequence between them, in order.
template <class Good, class Bad>
void split_ill_formed(std::string_view bytes, const Good& good, const Bad& bad) {
  while (true) {
    const std::size_t run = utf8_valid_prefix(bytes);
    // The run is empty when bad bytes open the text, follow one another or end it, so `good` must
    // accept that.
    good(bytes.substr(0, run));
    bytes.remove_prefix(run);
    if (bytes.empty()) return;
    bool valid;
    bytes.remove_prefix(sequence_at(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size()), valid));
    bad();
  }
}

}  // namespace

std::size_t utf8_replaced_size(std::string_view bytes) {
  std::size_t size = 0;
  split_ill_formed(bytes, [&](std::string_view run) { size += run.size(); }, [&] { size += 3; });  // U+FFFD
  return size;
}

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  // Only a starting size: a bad sequence of one to three bytes becomes three, so the result can be
  // longer.
  out.reserve(bytes.size());
  split_ill_formed(bytes, [&](std::string_view run) { out.append(run); }, [&] { out.append("\xEF\xBF\xBD"); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t count_chars(std::string_view bytes) {
  std::size_t chars = 0;
  const auto good = [&](std::string_view run) {
    // A well-formed character has exactly one byte that is not a continuation: C3 A9 adds 2 and
    // takes back 1.
    chars += run.size();
    for (const char ch : run) chars -= is_continuation(static_cast<unsigned char>(ch));
  };
  split_ill_formed(bytes, good, [&] { ++chars; });
  return chars;
}

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC
  // gives 2, then 82, then U+20AC.
  char32_t c = b0 & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += len;
  return c;
}

bool is_trim_space(char32_t c) {
  if (c < 0x80) return is_ascii_trim_space(static_cast<unsigned char>(c));
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
    case 0x2028: case 0x2029:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_slow(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_trim_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // next_char can only start at a lead byte, so start first steps back over continuations: from
    // a final E3 80 80 it moves to E3, and U+3000 is cut whole.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t after = start;
    if (!is_trim_space(next_char(text, after))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    return;
  }
  const auto* table_end = UPPER_MAPPINGS + UPPER_MAPPINGS_SIZE;
  // The search relies on the table being sorted by code. It finds the first entry not below c,
  // which may be another character's, hence the comparison after it.
  const auto* it = std::lower_bound(UPPER_MAPPINGS, table_end, c,
                                    [](const upper_mapping& m, char32_t key) { return m.code < key; });
  if (it == table_end || it->code != c) {
    append_utf8(out, c);
    return;
  }
  for (const char32_t u : it->upper) {
    // A zero ends a mapping that does not fill the array.
    if (u == 0) break;
    append_utf8(out, u);
  }
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_upper(out, next_char(text, pos));
  return out;
}

}  // namespace quorvane
