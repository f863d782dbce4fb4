// The scan behind scan_csv, written once for every road: each road's file includes it after
// choosing its instructions, and instantiates it with its own way to mark a block's bytes.
#pragma once

#include <cstring>

#include "engine/csv_index.hpp"
#include "engine/csv_reader.hpp"

namespace quorvane {

/// The roads, each in its own file, compiled for its instructions; the road files of a
/// processor family choose among those it has (csv_index_roads_*.cpp).
csv_scan scan_csv_portable(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand);
csv_scan scan_csv_sse2(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand);
csv_scan scan_csv_avx2(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand);

/// One bit for each byte of a 64-byte block, byte 0 in bit 0.
struct block_marks {
  std::uint64_t quote, comma, cr, lf;
};

/// The running parity of the quotes by shifts, for roads without carry-less multiplication.
/// Static: each road's file keeps its own copy, compiled for its instructions.
static inline std::uint64_t parity_by_shifts(std::uint64_t quotes) {
  for (unsigned shift = 1; shift < 64; shift *= 2) quotes ^= quotes << shift;
  return quotes;
}

// Nothing here calls a function that another file may also compile: the road's instructions
// stay in its own file. `Road` supplies `block_marks marks(const char*)` and `std::uint64_t
// inside_quotes(std::uint64_t quotes)`, the running parity of the quotes (a bit is set from an
// opening quote up to the byte before its closing quote).
template <class Road>
csv_scan scan_csv_with(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand) {
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  csv_scan result{csv_index(size), record_ends(size)};
  csv_index& index = result.index;
  record_ends& records = result.records;
  std::size_t pos = from;
  std::size_t record_start = from;
  std::uint64_t carry = 0;  // ALL when the text before `pos` ends inside quotes

  std::size_t listed_to = from;  // past the last record listed
  const auto read_by_hand_from = [&](std::size_t start) {
    // Lines with nothing on them are left out, but the walk must not take a rewritten record's
    // first bytes for them: the last before it is listed, as a record of its own.
    if (start != listed_to) records.add(start - 1, false);
    const read_by_hand read = by_hand(start);
    index.clear(start, read.resume);
    for (char* p = text + start;
         (p = static_cast<char*>(std::memchr(p, CSV_VALUE_SEPARATOR, static_cast<std::size_t>(text + read.rewritten_end - p))));
         ++p)
      index.set(static_cast<std::size_t>(p - text));
    records.add(read.rewritten_end < read.resume ? read.resume - 1 : size, true);
    listed_to = read.resume;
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
    // end, the text's end or a second quote; a CR must come before an LF. Most blocks hold no
    // quote, and a first look leaves out the bytes on either side of the block.
    std::uint64_t inside = 0;
    std::uint64_t odd;
    if ((quote | carry) == 0) {
      odd = cr & ~(m.lf >> 1);
    } else {
      inside = Road::inside_quotes(quote) ^ carry;
      odd = (quote & inside & ~((m.comma | m.lf | m.quote) << 1)) | (quote & ~inside & ~((m.comma | m.lf | m.cr | m.quote) >> 1)) |
            (cr & ~inside & ~(m.lf >> 1));
    }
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
    const std::uint64_t ends = m.comma & live & ~inside;
    const std::uint64_t line_ends = m.lf & live & ~inside;
    // A record longer than a value may be is read by hand, which measures its values.
    if (line_ends != 0 && base + static_cast<std::size_t>(__builtin_ctzll(line_ends)) - record_start > CSV_FIELD_LIMIT)
      odd |= line_ends & (~line_ends + 1);
    // Records end at their line ends; a line with nothing before its LF is no record.
    const auto take_line_ends = [&](std::uint64_t bits) {
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (at != record_start) {
          records.add(at, false);
          listed_to = at + 1;
        }
        record_start = at + 1;
      }
    };
    if (odd != 0) {
      // The record that holds it is read by hand, from the last line end before it.
      take_line_ends(line_ends & ((std::uint64_t{1} << __builtin_ctzll(odd)) - 1));
      const std::size_t start = record_start;
      const std::uint64_t before_start = start > base ? ~(ALL << (start - base)) : 0;
      index.set_word(word, (index.word(word) & ~live) | (ends & before_start));
      read_by_hand_from(start);
      continue;
    }
    index.set_word(word, (index.word(word) & ~live) | ends);
    take_line_ends(line_ends);
    carry = (inside >> 63) ? ALL : 0;
    pos = base + 64;
    // The last record, without a line end.
    if (pos >= size && record_start < size && (carry != 0 || size - record_start > CSV_FIELD_LIMIT)) read_by_hand_from(record_start);
  }
  if (record_start < size) records.add(size, false);  // the last record, without a line end
  return result;
}

}  // namespace quorvane
