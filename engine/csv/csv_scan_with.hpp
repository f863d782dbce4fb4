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

inline constexpr std::uint64_t ALL_BITS = ~std::uint64_t{0};
inline constexpr std::uint64_t LAST_BIT = std::uint64_t{1} << 63;

/// What one block leaves to the next, as bits of the next block (its first byte in bit 0):
/// whether it begins inside quotes (all 1's = true, all 0's = false), and whether its first
/// byte may open a quoted value (after a comma, an LF or a quote, or at a record's start:
/// `...,|"a"`), must follow a closing quote (so be a separator, a line end or a quote:
/// `"a"|,`), or must be the LF after a CR (`a\r|\n`), each bit 0 alone.
struct block_edge {
  std::uint64_t in_quotes = 0;
  std::uint64_t may_open = 1;
  std::uint64_t after_closing = 0;
  std::uint64_t after_cr = 0;
};

/// What a block's bytes are, read with what the block before it left.
struct block_reading {
  std::uint64_t inside;   // bytes inside quotes: from an opening quote to the byte before its closing one
  std::uint64_t closing;  // closing quotes
  std::uint64_t cr_out;   // CRs outside quotes
  std::uint64_t events;   // bytes that break a rule of quotes or CRs
};

/// Reads a block's marks. `last` is the text's last byte, if the block holds it; `edge_open`
/// is the block's last byte when the next block says what may follow it (all but the last).
[[gnu::always_inline]] inline block_reading read_block(const block_marks& m, const block_edge& edge, std::uint64_t last,
                                                       std::uint64_t edge_open) {
  block_reading b{edge.in_quotes, 0, 0, 0};
  if ((m.quote | edge.after_closing) != 0) {  // most blocks hold no quote
    b.inside = inside_quotes(m.quote) ^ edge.in_quotes;
    const std::uint64_t opening = m.quote & b.inside;
    b.closing = m.quote & ~b.inside;
    const std::uint64_t separator_follows = ((m.comma | m.lf | m.cr | m.quote) >> 1) | last | edge_open;
    b.events = (opening & ~(((m.comma | m.lf | m.quote) << 1) | edge.may_open)) | (b.closing & ~separator_follows) |
               (edge.after_closing & ~(m.comma | m.lf | m.cr | m.quote));
  }
  b.cr_out = m.cr & ~b.inside;
  b.events |= (b.cr_out & ~((m.lf >> 1) | edge_open)) | (edge.after_cr & ~m.lf);
  return b;
}

/// The edge that a block read as `b` leaves to the next.
[[gnu::always_inline]] inline block_edge next_edge(const block_marks& m, const block_reading& b) {
  return {b.inside & LAST_BIT ? ALL_BITS : 0, (m.comma | m.lf | m.quote) >> 63, b.closing >> 63, b.cr_out >> 63};
}

/// The first byte that is no well-formed UTF-8 among the sequences that begin in the block at
/// `base` (`high`: its bytes of 0x80 and above), as a bit; 0 for none. Bytes before `valid_to`
/// end a sequence that the block before began; `valid_to` moves past each sequence checked.
[[gnu::always_inline]] inline std::uint64_t utf8_event(const char* text, std::size_t size, std::size_t base, std::uint64_t high,
                                                       std::size_t& valid_to) {
  for (std::uint64_t leads = high & (ALL_BITS << (valid_to - std::min(valid_to, base))); leads != 0;) {
    const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(leads));
    const std::size_t length = utf8_sequence_length(text + at, text + size);
    if (length == 0) return leads & (~leads + 1);
    valid_to = at + length;
    leads = valid_to - base < 64 ? leads & (ALL_BITS << (valid_to - base)) : 0;
  }
  return 0;
}

/// The last block's finish, its events none: the last record, when no line end closes it,
/// ends at the text's end, unless a quote is still open there. `inside_last`: the text's last
/// byte is inside quotes.
[[gnu::always_inline]] inline chunk_stop finish_last_block(csv_chunk& chunk, std::size_t size, std::size_t after_records,
                                                           bool inside_last) {
  if (after_records < size) {
    if (inside_last) return chunk_stop::event;
    chunk.value_ends.push_back(static_cast<std::uint32_t>(size - chunk.begin));
    chunk.record_ends.push_back(static_cast<std::uint32_t>(size - chunk.begin));
    chunk.open_end = true;
  }
  return chunk_stop::text_end;
}

// `Road` supplies `block_marks marks(const char*)`.
template <class Road>
void scan_chunk_with(const char* text, std::size_t size, std::size_t begin, csv_chunk& chunk) {
  chunk.value_ends.clear();
  chunk.value_ends.push_back(BEFORE_CHUNK);
  chunk.record_ends.clear();
  chunk.begin = begin;
  chunk.open_end = false;
  const auto after_records = [&] { return begin + (chunk.record_ends.empty() ? 0 : chunk.record_ends.back() + 1); };
  const auto stop = [&](chunk_stop why) {
    chunk.stop = why;
    chunk.end = chunk.open_end ? size : after_records();
  };
  if (begin >= size) return stop(chunk_stop::text_end);

  block_edge edge;
  std::size_t record_block = begin;  // the record being scanned began in this block or after it
  std::size_t valid_to = begin;      // the text before it is well-formed UTF-8
  char tail[64];                     // the text's last block, zeros after its end
  for (std::size_t base = begin;; base += 64) {
    // A record longer than a value may be is read by the plain reader, which measures its values.
    // Measured from the block of the last record end, not the record's start: a record up to
    // a block shorter may go to the plain reader too.
    if (base + 64 - record_block > CSV_FIELD_LIMIT) return stop(chunk_stop::event);
    const char* block = text + base;
    const std::size_t left = size - base;
    std::uint64_t last = 0;             // the text's last byte
    std::uint64_t edge_open = LAST_BIT; // the next block says what may follow the block's last byte
    if (left <= 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, left);
      block = tail;
      last = std::uint64_t{1} << (left - 1);
      edge_open = 0;
    }
    const block_marks m = Road::marks(block);
    block_reading b = read_block(m, edge, last, edge_open);
    // A byte that is no UTF-8 is an event too: the plain reader reads its record, decoding it.
    if (m.high != 0) b.events |= utf8_event(text, size, base, m.high, valid_to);

    // What comes before the first event: its records are whole.
    const std::uint64_t taken = b.events ? (b.events & (~b.events + 1)) - 1 : ALL_BITS;
    const auto offset = static_cast<std::uint32_t>(base - begin);
    chunk.value_ends.append_bits(offset, (m.comma | m.cr | m.lf) & ~b.inside & taken);
    if (const std::uint64_t ends = m.lf & ~b.inside & taken) {
      chunk.record_ends.append_bits(offset, ends);
      record_block = base;
    }
    if (b.events != 0) return stop(chunk_stop::event);
    if (left <= 64) return stop(finish_last_block(chunk, size, after_records(), (b.inside & last) != 0));
    edge = next_edge(m, b);
    if (base + 64 - begin >= CSV_CHUNK_TARGET && !chunk.record_ends.empty()) return stop(chunk_stop::target);
  }
}

}  // namespace quorvane
