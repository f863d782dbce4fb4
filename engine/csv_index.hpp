// Where the values of CSV text end: one bit for each byte that ends a value outside quotes,
// found 64 bytes at a time in one pass over the text. Readers then take values straight from
// the bits instead of scanning each record again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

/// The instructions that find a block's quotes, commas and line ends.
enum class simd_road : std::uint8_t {
  portable,  // plain 64-bit arithmetic: any processor
  sse2,      // x86-64's own
  avx2,      // with carry-less multiplication for the quotes
};

/// The fastest road this processor can take, chosen once.
simd_road fastest_road();

/// Every road this build and processor can take, the portable one first.
std::vector<simd_road> usable_roads();

/// The value ends of one text: a bit for each byte position, 64 to a word, plus the position
/// just past the text, which always ends a value (the last one, with or without a line end).
class csv_index {
 public:
  /// The index of `text_size` bytes with no value ends found yet but the one past the text.
  explicit csv_index(std::size_t text_size = 0);

  std::uint64_t word(std::size_t i) const { return words_[i]; }
  void set_word(std::size_t i, std::uint64_t bits) { words_[i] = bits; }
  void set(std::size_t pos) { words_[pos / 64] |= std::uint64_t{1} << (pos % 64); }
  /// Clears the bits of [from, to).
  void clear(std::size_t from, std::size_t to);

 private:
  std::unique_ptr<std::uint64_t[]> words_;
};

/// A record that the bits cannot describe: a quote inside a value or not followed by a
/// separator, a CR without an LF, a quote still open at the end, or a record longer than a
/// value may be. The reader reads it itself, from `start`, rewriting it in place with its
/// values separated by CSV_VALUE_SEPARATOR up to `rewritten_end`, and says where the next
/// record begins (`resume`). The index then marks that record's separators and, when the
/// record ends before `resume`, the byte before `resume` as its end.
struct read_by_hand {
  std::size_t rewritten_end;
  std::size_t resume;
};
using hand_reader = std::function<read_by_hand(std::size_t start)>;

/// What the scan gives beside the bits.
struct csv_scan {
  csv_index index;
  /// Records that end in the text, plus one when the last lacks a line end: at least the
  /// number of records.
  std::size_t records = 0;
};

/// Scans `text` [0, size), followed by TEXT_PADDING zero bytes, for the value ends of the
/// records from `from` on, with line ends LF, CR LF and (read by hand) a lone CR. Throws what
/// `by_hand` throws.
csv_scan scan_csv(char* text, std::size_t size, std::size_t from, simd_road road, const hand_reader& by_hand);

/// Walks the bits of an index in order.
struct index_walk {
  const csv_index* index;
  std::size_t word;   // of `bits`
  std::uint64_t bits;  // those not yet taken

  index_walk(const csv_index& i, std::size_t from)
      : index(&i), word(from / 64), bits(i.word(from / 64) & (~std::uint64_t{0} << (from % 64))) {}

  /// The next value end; the caller stops at the one past the text.
  std::size_t next() {
    while (bits == 0) bits = index->word(++word);
    const std::size_t at = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
    return at;
  }
};

}  // namespace quorvane
