// Where the values and records of CSV text end: one bit for each comma that ends a value
// outside quotes and a list of where records end, found 64 bytes at a time in one pass over
// the text. Readers then take values straight from them instead of scanning each record again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_io.hpp"

namespace quorvane {

/// The instructions that find a block's quotes, commas and line ends.
enum class simd_road : std::uint8_t {
  portable,  // plain 64-bit arithmetic: any processor
  sse2,      // every x86-64 processor's
};

/// The fastest road this build can take.
simd_road fastest_road();

/// Every road this build and processor can take, the portable one first.
std::vector<simd_road> usable_roads();

/// The value ends of one text: a bit for each byte position, 64 to a word, set at the commas
/// that end values.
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

/// Ends the text of a record read by hand: never part of well-formed UTF-8, so never of a
/// value.
inline constexpr char REWRITTEN_END = '\xFE';

/// A record that the bits cannot describe: a quote inside a value or not followed by a
/// separator, a CR without an LF, a quote still open at the end, or a record longer than a
/// value may be. The reader reads it itself, from `start`, rewriting it in place with its
/// values separated by CSV_VALUE_SEPARATOR up to `rewritten_end`, and says where the next
/// record begins (`resume`). The index then marks that record's separators and, when the
/// record ends before `resume`, the byte before `resume` as its end (else the text's end).
struct read_by_hand {
  std::size_t rewritten_end;
  std::size_t resume;
  bool ended_by_line_end;  // not by the text's end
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

/// Scans `text` [0, size), followed by TEXT_PADDING readable bytes (those of a text_buffer),
/// for the records from `from` on, with line ends LF, CR LF and (read by hand) a lone CR. Throws what `by_hand` throws.
csv_scan scan_csv(char* text, std::size_t size, std::size_t from, simd_road road, const hand_reader& by_hand);

/// The hand reader that the survey and the list share: the plain CSV reader, line ends as a
/// text has them, its values rewritten in place up to REWRITTEN_END. `line` is the line of
/// the file at `from`, for the reader's messages; 0 when no message is shown, which spares
/// counting lines. Throws csv_error.
hand_reader read_with_csv_reader(char* text, std::size_t size, std::size_t from, std::size_t line);

/// Values of a record kept in a record_text: as many as a survey has fields, and a Vendor
/// column beside them.
inline constexpr std::size_t KEPT_VALUES = 15;

/// One record's values: value i is [i == 0 ? 0 : ends[i - 1] + 1, ends[i]) from `data`.
struct record_text {
  const char* data = nullptr;
  // Room for a word's bits beyond those kept: values past them are only counted.
  std::array<std::uint32_t, KEPT_VALUES + 65> ends;
  std::size_t count = 0;  // values of the record; the first KEPT_VALUES are in `ends`
  bool by_hand = false;   // values final; otherwise a value that begins with a quote is quoted

  std::string_view raw(std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1] + 1;
    return {data + begin, ends[i] - begin};
  }
};

/// The text of a value as the file means it: without its quotes, inner quotes single. Copies
/// into `scratch` only a value with inner quotes; `scratch` must not grow while views into it
/// live (reserve first).
std::string_view quoted_value_text(std::string_view raw, std::string& scratch);  // value_text's quoted values
inline std::string_view value_text(const record_text& record, std::size_t i, std::string& scratch) {
  const std::string_view raw = record.raw(i);
  return record.by_hand || !raw.starts_with('"') ? raw : quoted_value_text(raw, scratch);
}

/// Where a walk over the records of a scanned text stands.
struct record_walk {
  std::size_t start;       // of the next record
  std::size_t record = 0;  // in the record ends
  std::size_t word;        // of the index, holding `bits`
  std::uint64_t bits;      // value ends in that word not yet taken
};

/// A walk from `from`, where the scan began.
record_walk walk_from(const csv_index& index, std::size_t from);

/// Moves to the next record of `text` that the scan found; false after the last. Inline: its
/// callers' loops keep the walk in registers.
inline bool next_scanned_record(const char* text, const csv_scan& scan, record_walk& walk, record_text& r) {
  if (walk.record == scan.records.size()) return false;
  const std::uint64_t* const words = scan.index.words();
  std::size_t word = walk.word;
  std::uint64_t bits = walk.bits;
  std::size_t start = walk.start;
  const record_ends::entry record = scan.records[walk.record++];
  if (!record.by_hand)
    while (start < record.end && text[start] == '\n') ++start;  // lines with nothing on them, not listed
  r.data = text + start;
  r.by_hand = record.by_hand;
  // The values' ends before the record's end, a word of bits at a time.
  std::size_t n = 0;
  for (;;) {
    const std::size_t base = word * 64;
    const bool last_word = record.end < base + 64;
    const std::uint64_t before_end = last_word ? (std::uint64_t{1} << (record.end - base)) - 1 : ~std::uint64_t{0};
    std::uint64_t ends = bits & before_end;
    if (n <= KEPT_VALUES) {
      for (; ends != 0; ends &= ends - 1) r.ends[n++] = static_cast<std::uint32_t>(base - start + static_cast<std::size_t>(__builtin_ctzll(ends)));
    } else {
      n += static_cast<std::size_t>(__builtin_popcountll(ends));
    }
    if (last_word) {
      bits &= ~before_end;
      break;
    }
    bits = words[++word];
  }
  // The last value ends at the line end (without a CR before it), the text's end, or for a
  // record read by hand where the mark says.
  const std::size_t last = n == 0 ? start : start + r.ends[std::min(n, KEPT_VALUES) - 1] + 1;
  std::size_t end = record.end;
  if (r.by_hand) {
    if (const void* mark = std::memchr(text + last, REWRITTEN_END, end - last)) end = static_cast<std::size_t>(static_cast<const char*>(mark) - text);
  } else if (end > last && text[end - 1] == '\r') {
    --end;
  }
  if (n < KEPT_VALUES) r.ends[n] = static_cast<std::uint32_t>(end - start);
  r.count = n + 1;
  walk.word = word;
  walk.bits = bits;
  walk.start = record.end + 1;
  return true;
}

}  // namespace quorvane
