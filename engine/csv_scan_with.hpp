// The scan behind scan_chunk, written once for every road: the file of each processor family
// (csv_scan_roads_*.cpp) instantiates it with its roads' ways to mark a block's bytes.
#pragma once

#include <cstring>
#include <string_view>

#include "engine/csv_reader.hpp"
#include "engine/csv_scan.hpp"
#include "engine/file_io.hpp"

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
void scan_chunk_with(const char* text, std::size_t size, std::size_t begin, csv_chunk& chunk) {
  static_assert(TEXT_PADDING >= 64, "the block that holds the text's end lies in the text and its padding");
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  constexpr std::uint64_t FIRST = 1;
  chunk.separators.clear();
  chunk.begin = begin;
  std::size_t record_start = begin;  // of the record being scanned
  std::size_t taken = 0;             // separators of the whole records before it
  // What crosses a block's edge, as bits of the next block: its first byte is inside quotes
  // (all bits), may open a quoted value (after a comma, a line end or a quote, or at a record's
  // start), must follow a closing quote (so be a separator, a line end or a quote), or must be
  // the LF after a CR.
  std::uint64_t in_quotes = 0;
  std::uint64_t may_open = FIRST;
  std::uint64_t after_closing = 0;
  std::uint64_t after_cr = 0;

  const auto stop_before_record = [&](chunk_stop why) {
    chunk.separators.truncate(taken);
    chunk.end = record_start;
    chunk.stop = why;
  };
  if (begin >= size) return stop_before_record(chunk_stop::text_end);

  for (std::size_t base = begin;; base += 64) {
    const std::size_t left = size - base;
    const bool more = left > 64;  // blocks after this one
    const std::uint64_t live = more || left == 64 ? ALL : ~(ALL << left);
    const std::uint64_t last = more ? 0 : std::uint64_t{1} << (left - 1);  // the text's last byte
    const std::uint64_t edge = more ? std::uint64_t{1} << 63 : 0;  // the next block says what may follow it

    const block_marks m = Road::marks(text + base);
    const std::uint64_t quote = m.quote & live, comma = m.comma & live, cr = m.cr & live, lf = m.lf & live;
    const std::uint64_t inside = inside_quotes(quote) ^ in_quotes;
    const std::uint64_t opening = quote & inside, closing = quote & ~inside;
    const std::uint64_t separator_follows = ((comma | lf | cr | quote) >> 1) | last | edge;
    const std::uint64_t events = (opening & ~(((comma | lf | quote) << 1) | may_open)) | (closing & ~separator_follows) |
                                 (cr & ~inside & ~((lf >> 1) | edge)) | (after_closing & ~(comma | lf | cr | quote)) |
                                 (after_cr & ~lf);

    // The separators before the first event: their records are whole.
    const std::uint64_t before_event = events ? (events & (~events + 1)) - 1 : ALL;
    const std::uint64_t separators = (comma | lf) & ~inside & before_event;
    const std::uint64_t line_ends = lf & ~inside & before_event;
    chunk.separators.append_bits(static_cast<std::uint32_t>(base - begin), separators);
    if (line_ends != 0) {
      // Only the block's first record can have begun before it: the others are shorter than it.
      if (base + static_cast<std::size_t>(__builtin_ctzll(line_ends)) - record_start > CSV_FIELD_LIMIT)
        return stop_before_record(chunk_stop::event);  // its values are measured
      const int last_end = 63 - __builtin_clzll(line_ends);
      record_start = base + static_cast<std::size_t>(last_end) + 1;
      // The records end at the block's last line end: the commas after it begin the next.
      taken = chunk.separators.size();
      for (std::uint64_t after = separators & (ALL << last_end << 1); after != 0; after &= after - 1) --taken;
    }
    if (events != 0) return stop_before_record(chunk_stop::event);
    // A record longer than a value may be is read by the plain reader, which measures its values.
    if ((more ? base + 64 : size) - record_start > CSV_FIELD_LIMIT) return stop_before_record(chunk_stop::event);

    if (!more) {
      if (record_start < size) {
        if ((inside & last) != 0) return stop_before_record(chunk_stop::event);  // a quote still open
        taken = chunk.separators.size();  // the last record, without a line end
        record_start = size;
      }
      return stop_before_record(chunk_stop::text_end);
    }
    in_quotes = inside >> 63 ? ALL : 0;
    may_open = (comma | lf | quote) >> 63;
    after_closing = closing >> 63;
    after_cr = (cr & ~inside) >> 63;
    if (base + 64 - begin >= CSV_CHUNK_TARGET && taken != 0) return stop_before_record(chunk_stop::target);
  }
}

}  // namespace quorvane
