// The scan behind scan_chunk, written once for every road: the file of each processor family
// (csv_scan_roads_*.cpp) instantiates it with its roads' ways to mark a block's bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/csv/csv_rules.hpp"
#include "engine/csv/csv_scan.hpp"
#include "engine/csv/text.hpp"

namespace quorvane {

/// One bit for each byte of a 64-byte block, byte 0 in bit 0.
struct block_marks {
  std::uint64_t quote, comma, cr, lf;
  std::uint64_t high;  // bytes of UTF-8 sequences: 0x80 and above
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
    block_marks m{0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      m.quote |= bytes_equal(word, CSV_QUOTE) << (8 * i);
      m.comma |= bytes_equal(word, CSV_COMMA) << (8 * i);
      m.cr |= bytes_equal(word, CSV_CR) << (8 * i);
      m.lf |= bytes_equal(word, CSV_LF) << (8 * i);
      m.high |= ((((word & ~LOW7) >> 7) * 0x0102040810204080) >> 56) << (8 * i);
    }
    return m;
  }
};

// `Road` supplies `block_marks marks(const char*)`.
template <class Road>
void scan_chunk_with(const char* text, std::size_t size, std::size_t begin, csv_chunk& chunk) {
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  constexpr std::uint64_t HIGH = std::uint64_t{1} << 63;
  offset_list& value_ends = chunk.value_ends;
  offset_list& record_ends = chunk.record_ends;
  value_ends.clear();
  value_ends.push_back(BEFORE_CHUNK);
  record_ends.clear();
  chunk.begin = begin;
  chunk.open_end = false;
  // The record being scanned began in this block or after it.
  std::size_t record_block = begin;
  // What crosses a block's edge, as bits of the next block: its first byte is inside quotes
  // (all bits), may open a quoted value (after a comma, a line end or a quote, or at a record's
  // start), must follow a closing quote (so be a separator, a line end or a quote), or must be
  // the LF after a CR.
  std::uint64_t in_quotes = 0;
  std::uint64_t may_open = 1;
  std::uint64_t after_closing = 0;
  std::uint64_t after_cr = 0;

  const auto after_records = [&] { return begin + (record_ends.empty() ? 0 : record_ends.back() + 1); };
  const auto stop = [&](chunk_stop why) {
    chunk.stop = why;
    chunk.end = chunk.open_end ? size : after_records();
  };
  if (begin >= size) return stop(chunk_stop::text_end);

  std::size_t valid_to = begin;  // the text before it is well-formed UTF-8
  char tail[64];  // the text's last block, zeros after its end
  for (std::size_t base = begin;; base += 64) {
    // A record longer than a value may be is read by the plain reader, which measures its values.
    // Measured from the block of the last record end, not the record's start: a record up to
    // a block shorter may go to the plain reader too.
    if (base + 64 - record_block > CSV_FIELD_LIMIT) return stop(chunk_stop::event);
    const char* block = text + base;
    const std::size_t left = size - base;
    std::uint64_t last = 0;    // the text's last byte
    std::uint64_t edge = HIGH; // the next block says what may follow the block's last byte
    if (left <= 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, left);
      block = tail;
      last = std::uint64_t{1} << (left - 1);
      edge = 0;
    }

    const block_marks m = Road::marks(block);
    const std::uint64_t quote = m.quote, comma = m.comma, cr = m.cr, lf = m.lf;
    std::uint64_t inside = in_quotes, closing = 0, events = 0;
    if ((quote | after_closing) != 0) {  // most blocks hold no quote
      inside = inside_quotes(quote) ^ in_quotes;
      const std::uint64_t opening = quote & inside;
      closing = quote & ~inside;
      const std::uint64_t separator_follows = ((comma | lf | cr | quote) >> 1) | last | edge;
      events = (opening & ~(((comma | lf | quote) << 1) | may_open)) | (closing & ~separator_follows) |
               (after_closing & ~(comma | lf | cr | quote));
    }
    const std::uint64_t cr_out = cr & ~inside;
    events |= (cr_out & ~((lf >> 1) | edge)) | (after_cr & ~lf);
    // Each sequence that begins in the block, found from the high mask (bytes before
    // `valid_to` end one that the last block began). A byte that is no UTF-8 is an event: the
    // plain reader reads its record, decoding it.
    if (m.high != 0) {
      for (std::uint64_t leads = m.high & (ALL << (valid_to - std::min(valid_to, base))); leads != 0;) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(leads));
        const std::size_t length = utf8_sequence_length(text + at, text + size);
        if (length == 0) {
          events |= leads & (~leads + 1);
          break;
        }
        valid_to = at + length;
        leads = valid_to - base < 64 ? leads & (ALL << (valid_to - base)) : 0;
      }
    }

    // What comes before the first event: its records are whole.
    const std::uint64_t taken = events ? (events & (~events + 1)) - 1 : ALL;
    const auto offset = static_cast<std::uint32_t>(base - begin);
    value_ends.append_bits(offset, (comma | cr | lf) & ~inside & taken);
    if (const std::uint64_t ends = lf & ~inside & taken) {
      record_ends.append_bits(offset, ends);
      record_block = base;
    }
    if (events != 0) return stop(chunk_stop::event);

    if (left <= 64) {
      if (after_records() < size) {
        if ((inside & last) != 0) return stop(chunk_stop::event);  // a quote still open
        // The last record, without a line end: its last value ends at the text's end.
        value_ends.push_back(static_cast<std::uint32_t>(size - begin));
        record_ends.push_back(static_cast<std::uint32_t>(size - begin));
        chunk.open_end = true;
      }
      return stop(chunk_stop::text_end);
    }
    in_quotes = inside & HIGH ? ALL : 0;
    may_open = (comma | lf | quote) >> 63;
    after_closing = closing >> 63;
    after_cr = cr_out >> 63;
    if (base + 64 - begin >= CSV_CHUNK_TARGET && !record_ends.empty()) return stop(chunk_stop::target);
  }
}

}  // namespace quorvane
