// The scan behind scan_chunk, written once for every road: the file of each processor family
// (csv_index_roads_*.cpp) instantiates it with its roads' ways to mark a block's bytes.
#pragma once

#include <string_view>

#include "engine/csv_index_scan.hpp"
#include "engine/csv_scan.hpp"
#include "engine/file_io.hpp"
#include "engine/text.hpp"

namespace quorvane {

// `Road` supplies `block_marks marks(const char*)` and `std::uint64_t high(const char*)`, the
// bytes of a 64-byte block that are not ASCII.
template <class Road>
void scan_chunk_with(const char* text, std::size_t size, std::size_t begin, csv_chunk& chunk) {
  static_assert(TEXT_PADDING >= 64, "the block that holds the text's end lies in the text and its padding");
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  constexpr std::uint64_t FIRST = 1;
  chunk.separators.clear();
  chunk.begin = begin;
  std::size_t record_start = begin;  // of the record being scanned
  std::size_t taken = 0;             // separators of the whole records before it
  std::size_t checked_to = begin;    // the text before it is well-formed UTF-8
  // What crosses a block's edge, as bits of the next block: its first byte is inside quotes
  // (all bits), may open a quoted value (after a comma, a line end or a quote, or at a record's
  // start), must follow a closing quote (so be a separator, a line end or a quote), or must be
  // the LF after a CR.
  std::uint64_t in_quotes = 0;
  std::uint64_t may_open = FIRST;
  std::uint64_t after_closing = 0;
  std::uint64_t after_cr = 0;

  const auto stop_before_record = [&](chunk_stop why) {
    chunk.separators.resize(taken);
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

    // UTF-8 is checked where a block has bytes that are not ASCII, or a sequence that the block
    // before began.
    if ((Road::high(text + base) & live) != 0 || checked_to < base) {
      const std::size_t block_end = more ? base + 64 : size;
      const utf8_prefix utf8 = utf8_check_prefix(std::string_view(text + checked_to, block_end - checked_to));
      if (checked_to + utf8.valid == block_end) {
        checked_to = block_end;
      } else if (utf8.cut && more) {
        checked_to += utf8.valid;
      } else {
        return stop_before_record(chunk_stop::invalid_utf8);
      }
    }

    const block_marks m = Road::marks(text + base);
    const std::uint64_t quote = m.quote & live, comma = m.comma & live, cr = m.cr & live, lf = m.lf & live;
    const std::uint64_t inside = inside_quotes(quote) ^ in_quotes;
    const std::uint64_t opening = quote & inside, closing = quote & ~inside;
    const std::uint64_t separator_follows = ((comma | lf | cr | quote) >> 1) | last | edge;
    const std::uint64_t events = (opening & ~(((comma | lf | quote) << 1) | may_open)) | (closing & ~separator_follows) |
                                 (cr & ~inside & ~((lf >> 1) | edge)) | (after_closing & ~(comma | lf | cr | quote)) |
                                 (after_cr & ~lf);

    // The separators before the first event: their records are whole.
    std::uint64_t bits = (comma | lf) & ~inside & (events ? (events & (~events + 1)) - 1 : ALL);
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(bits));
      chunk.separators.push_back(static_cast<std::uint32_t>(at - begin));
      if (text[at] != '\n') continue;
      if (at - record_start > CSV_FIELD_LIMIT) return stop_before_record(chunk_stop::event);  // its values are measured
      record_start = at + 1;
      taken = chunk.separators.size();
    }
    if (events != 0) return stop_before_record(chunk_stop::event);
    // A record longer than a value may be is read by the plain reader, which measures its values.
    if ((more ? base + 64 : size) - record_start > CSV_FIELD_LIMIT) return stop_before_record(chunk_stop::event);

    if (!more) {
      if (record_start < size) {
        if ((inside & last) != 0) return stop_before_record(chunk_stop::event);  // a quote still open
        taken = chunk.separators.size();  // the last record, without a line end
      }
      chunk.separators.resize(taken);
      chunk.end = size;
      chunk.stop = chunk_stop::text_end;
      return;
    }
    in_quotes = inside >> 63 ? ALL : 0;
    may_open = (comma | lf | quote) >> 63;
    after_closing = closing >> 63;
    after_cr = (cr & ~inside) >> 63;
    if (base + 64 - begin >= CSV_CHUNK_TARGET && taken != 0) return stop_before_record(chunk_stop::target);
  }
}

}  // namespace quorvane
