// The scan behind scan_csv, written once for every road: the file of each processor family
// (csv_index_roads_*.cpp) instantiates it with its roads' ways to mark a block's bytes.
#pragma once

#include <cstring>

#include "engine/csv_index.hpp"
#include "engine/csv_reader.hpp"

namespace quorvane {

/// One bit for each byte of a 64-byte block, byte 0 in bit 0.
struct block_marks {
  std::uint64_t quote, comma, cr, lf;
};

/// The running parity of the quotes: a bit is set from an opening quote up to the byte before
/// its closing quote.
inline std::uint64_t inside_quotes(std::uint64_t quotes) {
  for (unsigned shift = 1; shift < 64; shift *= 2) quotes ^= quotes << shift;
  return quotes;
}

/// Eight bytes at a time in a 64-bit word: any processor.
struct portable_road {
  static constexpr std::uint64_t ONES = 0x0101010101010101;
  static constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;

  // One bit for each of the word's bytes that equals `c`, byte 0 in bit 0.
  static std::uint64_t bytes_equal(std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (ONES * static_cast<unsigned char>(c));
    const std::uint64_t zero = ~(((x & LOW7) + LOW7) | x) & ~LOW7;  // 0x80 in each zero byte, exactly
    return ((zero >> 7) * 0x0102040810204080) >> 56;               // gathered into the top byte
  }

  // One bit for each of the block's bytes that is not ASCII.
  static std::uint64_t high(const char* p) {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      bits |= ((((word & ~LOW7) >> 7) * 0x0102040810204080) >> 56) << (8 * i);
    }
    return bits;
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
};

// `Road` supplies `block_marks marks(const char*)`.
template <class Road>
csv_scan scan_csv_with(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand) {
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  csv_scan result{csv_index(size), size};
  csv_index& index = result.index;
  std::size_t pos = from;
  std::size_t record_start = from;
  std::uint64_t carry = 0;  // ALL when the text before `pos` ends inside quotes

  const auto read_by_hand_from = [&](std::size_t start) {
    const read_by_hand read = by_hand(start);
    index.clear(start, read.resume);
    for (char* p = text + start;
         (p = static_cast<char*>(std::memchr(p, CSV_VALUE_SEPARATOR, static_cast<std::size_t>(text + read.rewritten_end - p))));
         ++p)
      index.set(static_cast<std::size_t>(p - text));
    if (read.rewritten_end < size) {
      // What the rewrite left between the mark and the next record becomes empty lines.
      std::memset(text + read.rewritten_end + 1, '\n', read.resume - read.rewritten_end - 1);
      for (std::size_t at = read.rewritten_end; at < read.resume; ++at) index.set(at);
    } else {
      result.last_by_hand = true;
    }
    ++result.records;
    pos = record_start = read.resume;
    carry = 0;
  };

  while (pos < size) {
    const std::size_t base = pos & ~std::size_t{63};
    const std::size_t word = base / 64;
    const block_marks m = Road::marks(text + base);
    // Bytes past the text are not looked at: they may be any.
    const std::uint64_t live = (ALL << (pos - base)) & (size - base < 64 ? ~(ALL << (size - base)) : ALL);
    const std::uint64_t quote = m.quote & live;
    const std::uint64_t cr = m.cr & live;
    // A quote may open a value only at its start, and close it only before a separator, a line
    // end, the text's end or a second quote; a CR must come before an LF. A first look leaves
    // out the bytes on either side of the block.
    const std::uint64_t inside = inside_quotes(quote) ^ carry;
    std::uint64_t odd = (quote & inside & ~((m.comma | m.lf | m.quote) << 1)) |
                        (quote & ~inside & ~((m.comma | m.lf | m.cr | m.quote) >> 1)) | (cr & ~inside & ~(m.lf >> 1));
    if (odd != 0) {
      const char before = base > 0 ? text[base - 1] : '\n';
      const char next = text[base + 64];  // in the padding at the end
      const std::uint64_t after_separator = (std::uint64_t{pos == record_start} << (pos - base)) |
                                            std::uint64_t{before == ',' || before == '\n' || before == '"'};
      const std::uint64_t before_separator = (size - base <= 64 ? ALL << (size - base - 1) : 0) |  // the text's end
                                             (std::uint64_t{next == ',' || next == '\n' || next == '\r' || next == '"'} << 63);
      odd &= ~((quote & inside & after_separator) | (quote & ~inside & before_separator) |
               (cr & ~inside & (std::uint64_t{next == '\n'} << 63)));
    }
    const std::uint64_t line_ends = m.lf & live & ~inside;
    const std::uint64_t ends = (m.comma & live & ~inside) | line_ends;
    // A record longer than a value may be is read by hand, which measures its values.
    if (line_ends != 0 && base + static_cast<std::size_t>(__builtin_ctzll(line_ends)) - record_start > CSV_FIELD_LIMIT)
      odd |= line_ends & (~line_ends + 1);
    // The line ends taken: all of the block's, or those before the record read by hand.
    const std::uint64_t taken = odd != 0 ? line_ends & ((std::uint64_t{1} << __builtin_ctzll(odd)) - 1) : line_ends;
    if (taken != 0) record_start = base + 64 - static_cast<std::size_t>(__builtin_clzll(taken));
    result.records += static_cast<std::size_t>(__builtin_popcountll(taken));
    if (odd != 0) {
      // The record that holds it is read by hand, from the last line end before it.
      const std::uint64_t before_start = record_start > base ? ~(ALL << (record_start - base)) : 0;
      index.set_word(word, (index.word(word) & ~live) | (ends & before_start));
      read_by_hand_from(record_start);
      continue;
    }
    index.set_word(word, (index.word(word) & ~live) | ends);
    carry = (inside >> 63) ? ALL : 0;
    pos = base + 64;
    // The last record, without a line end.
    if (pos >= size && record_start < size && (carry != 0 || size - record_start > CSV_FIELD_LIMIT)) read_by_hand_from(record_start);
  }
  if (record_start < size) ++result.records;  // the last record, without a line end
  return result;
}

}  // namespace quorvane
