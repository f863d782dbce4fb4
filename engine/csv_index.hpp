// Where the values and records of CSV text end: one bit for each comma that ends a value and
// each LF that ends a record outside quotes, found 64 bytes at a time in one pass over the
// text. Readers then take values straight from them instead of scanning each record again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/csv_reader.hpp"

namespace quorvane {

/// The instructions that find a block's quotes, commas and line ends.
enum class simd_road : std::uint8_t {
  portable,  // plain 64-bit arithmetic: any processor
  sse2,      // every x86-64 processor's
};

/// The fastest road this build can take.
simd_road fastest_road();

/// Every road this build can take, the portable one first.
std::vector<simd_road> usable_roads();

/// The value and record ends of one text: a bit for each byte position, 64 to a word.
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

/// Ends the text of a record read by hand: never part of well-formed UTF-8, so never of a
/// value.
inline constexpr char REWRITTEN_END = '\xFE';

/// A record that the bits cannot describe: a quote inside a value or not followed by a
/// separator, a CR without an LF, a quote still open at the end, or a record longer than a
/// value may be. The reader reads it itself, from `start`, rewriting it in place with its
/// values separated by CSV_VALUE_SEPARATOR up to `rewritten_end`, where it puts REWRITTEN_END
/// unless that is the text's end, and says where the next record begins (`resume`).
struct read_by_hand {
  std::size_t rewritten_end;
  std::size_t resume;
  bool ended_by_line_end;  // not by the text's end
};
using hand_reader = std::function<read_by_hand(std::size_t start)>;

/// What the scan finds. Bits are set at the commas that end values outside quotes and the LFs
/// that end records (lines with nothing on them too); in a record read by hand, at its
/// CSV_VALUE_SEPARATORs and its REWRITTEN_END, the bytes after which, up to the next record,
/// become empty lines.
struct csv_scan {
  csv_index index;
  std::size_t size = 0;     // of the text
  std::size_t records = 0;  // record ends, empty lines included: at least the records
  bool last_by_hand = false;  // the last record was read by hand and runs to the text's end
};

/// Scans `text` [0, size), followed by TEXT_PADDING readable bytes (those of a text_buffer),
/// for the records from `from` on, with line ends LF, CR LF and (read by hand) a lone CR.
/// Writes into the text: what `by_hand` rewrites, and the empty lines after its mark. Throws
/// what `by_hand` throws.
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
  std::array<std::uint32_t, KEPT_VALUES> ends;  // values past them are only counted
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
  std::size_t start;     // of the next record; past the text's end after a record that it ended
  std::size_t word;      // of the index, holding `bits`
  std::uint64_t bits;    // ends in that word not yet taken
};

/// A walk from `from`, where the scan began.
record_walk walk_from(const csv_index& index, std::size_t from);

/// Moves to the next record of `text` that the scan found; false after the last. Inline: its
/// callers' loops keep the walk in registers.
inline bool next_scanned_record(const char* text, const csv_scan& scan, record_walk& walk, record_text& r) {
  const std::uint64_t* const words = scan.index.words();
  const std::size_t last_word = scan.size / 64;
  std::size_t word = walk.word;
  std::uint64_t bits = walk.bits;
  std::size_t start = walk.start;
  std::size_t n = 0;
  std::size_t end = scan.size;  // unless a bit ends the record
  for (;;) {
    while (bits == 0 && word < last_word) bits = words[++word];
    if (bits == 0) break;
    const std::size_t at = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
    const char c = text[at];
    if (c == ',' || c == CSV_VALUE_SEPARATOR) {
      if (n < KEPT_VALUES) r.ends[n] = static_cast<std::uint32_t>(at - start);
      ++n;
    } else if (c == '\n' && at == start) {
      ++start;  // a line with nothing on it
    } else {
      end = at;
      break;
    }
  }
  if (start >= scan.size) return false;
  r.data = text + start;
  r.by_hand = end < scan.size ? text[end] == REWRITTEN_END : scan.last_by_hand;
  // The last value ends at the line end, without a CR before it, at the mark of a record read
  // by hand, or at the text's end.
  const std::size_t last = n == 0 ? start : start + r.ends[std::min(n, KEPT_VALUES) - 1] + 1;
  std::size_t value_end = end;
  if (!r.by_hand && value_end > last && text[value_end - 1] == '\r') --value_end;
  if (n < KEPT_VALUES) r.ends[n] = static_cast<std::uint32_t>(value_end - start);
  r.count = n + 1;
  walk.word = word;
  walk.bits = bits;
  walk.start = end + 1;
  return true;
}

}  // namespace quorvane
