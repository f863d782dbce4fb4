// Where the values of CSV text end: one bit for each byte that ends a value outside quotes,
// found 64 bytes at a time in one pass over the text. Readers then take values straight from
// the bits instead of scanning each record again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/file_io.hpp"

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

/// The value ends of one text: a bit for each byte position, 64 to a word.
class csv_index {
 public:
  explicit csv_index(std::size_t text_size = 0);

  std::uint64_t word(std::size_t i) const { return words_[i]; }
  const std::uint64_t* words() const { return words_.get(); }
  void set_word(std::size_t i, std::uint64_t bits) { words_[i] = bits; }
  void set(std::size_t pos) { words_[pos / 64] |= std::uint64_t{1} << (pos % 64); }
  /// Clears the bits of [from, to).
  void clear(std::size_t from, std::size_t to);

 private:
  std::unique_ptr<std::uint64_t[]> words_;
};

/// Where each record of a text ends, in order, and whether it was read by hand: one 32-bit
/// word a record while the text is under 2 GB, 64 bits beyond. Held like a text buffer, whose
/// growth moves the pages of a large block instead of copying them.
class record_ends {
 public:
  struct entry {
    std::size_t end;
    bool by_hand;
  };

  explicit record_ends(std::size_t text_size = 0) : wide_(text_size >= (std::size_t{1} << 31)) {}
  void add(std::size_t end, bool by_hand) {
    if (used_ == room_) grow();
    if (wide_)
      reinterpret_cast<std::uint64_t*>(words_.begin())[used_++] = end | (std::uint64_t{by_hand} << 63);
    else
      reinterpret_cast<std::uint32_t*>(words_.begin())[used_++] = static_cast<std::uint32_t>(end | (std::size_t{by_hand} << 31));
  }
  entry operator[](std::size_t i) const {
    if (wide_) {
      const std::uint64_t word = reinterpret_cast<const std::uint64_t*>(words_.data.get())[i];
      return {static_cast<std::size_t>(word & ~(std::uint64_t{1} << 63)), (word >> 63) != 0};
    }
    const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(words_.data.get())[i];
    return {word & 0x7FFFFFFFu, (word >> 31) != 0};
  }
  std::size_t size() const { return used_; }

 private:
  void grow();

  text_buffer words_;  // room for `room_` entries
  bool wide_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
};

/// A record that the bits cannot describe: a quote inside a value or not followed by a
/// separator, a CR without an LF, a quote still open at the end, or a record longer than a
/// value may be. The reader reads it itself, from `start`, rewriting it in place with its
/// values separated by CSV_VALUE_SEPARATOR up to `rewritten_end`, and says where the next
/// record begins (`resume`). The index then marks that record's separators and, when the
/// record ends before `resume`, the byte before `resume` as its end (else the text's end).
struct read_by_hand {
  std::size_t rewritten_end;
  std::size_t resume;
};
using hand_reader = std::function<read_by_hand(std::size_t start)>;

/// What the scan finds: the commas that end values outside quotes (in a record read by hand,
/// its CSV_VALUE_SEPARATORs), and where each record ends: at its LF, at the text's end, or for
/// a record read by hand where its text ends or the byte before `resume`. Lines with nothing
/// before their LF are left out.
struct csv_scan {
  csv_index index;
  record_ends records;
};

/// Scans `text` [0, size), followed by TEXT_PADDING zero bytes, for the records from `from`
/// on, with line ends LF, CR LF and (read by hand) a lone CR. Throws what `by_hand` throws.
csv_scan scan_csv(char* text, std::size_t size, std::size_t from, simd_road road, const hand_reader& by_hand);

}  // namespace quorvane
