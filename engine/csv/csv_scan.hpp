// The first stage of reading CSV text: where its values and records end, found a chunk of
// whole records at a time, 64 bytes a block, and kept as offsets. The second stage takes the
// records from the offsets alone; a record that they cannot describe (an event) is left to the
// plain reader, and the scan goes on after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

/// The instructions that find a block's quotes, commas and line ends.
enum class scan_road : std::uint8_t {
  portable,  // plain 64-bit arithmetic: any processor
  sse2,      // every x86-64 processor's
};

/// The fastest road this build can take.
scan_road fastest_road();

/// Every road this build can take, the portable one first.
std::vector<scan_road> usable_roads();

/// The first double quote, CR or LF in [p, end), or `end`.
const char* find_quote_or_line_end(const char* p, const char* end);

/// About what a chunk scans before it stops at the last record end: the offsets of that much
/// text stay in the processor's cache for the second stage.
inline constexpr std::size_t CSV_CHUNK_TARGET = std::size_t{32} << 10;

/// Why a chunk's records end where they do.
enum class chunk_stop : std::uint8_t {
  target,        // enough text scanned: the next chunk begins at `end`
  text_end,      // the last record taken ends at the text's end, with or without a line end
  event,         // the record at `end` holds what the offsets cannot describe: the plain reader reads it
};

/// Offsets kept in order, written a block's worth at a time. Reused from chunk to chunk, so
/// that it grows only while the first chunks are scanned.
class offset_list {
 public:
  const std::uint32_t* begin() const { return data_.get(); }
  const std::uint32_t* end() const { return data_.get() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t operator[](std::size_t i) const { return data_[i]; }
  std::uint32_t back() const { return data_[size_ - 1]; }
  void clear() { size_ = 0; }
  void push_back(std::uint32_t offset) { append_bits(offset, 1); }
  /// Appends `base` plus the place of each set bit, lowest first.
  void append_bits(std::uint32_t base, std::uint64_t bits) {
    if (capacity_ - size_ < 64) grow();
    std::uint32_t* out = data_.get() + size_;
    for (; bits != 0; bits &= bits - 1) *out++ = base + static_cast<std::uint32_t>(__builtin_ctzll(bits));
    size_ = static_cast<std::size_t>(out - data_.get());
  }

 private:
  void grow() {
    const std::size_t capacity = std::max<std::size_t>(2 * capacity_, 4096);
    std::unique_ptr<std::uint32_t[]> data(new std::uint32_t[capacity]);
    std::copy(begin(), end(), data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<std::uint32_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// Stands first among a chunk's value ends, as the end of the value before its first: plus one,
/// in 32 bits, it is the chunk's start.
inline constexpr std::uint32_t BEFORE_CHUNK = 0xFFFFFFFF;

/// What the scan of one chunk found. Reused from chunk to chunk.
struct csv_chunk {
  /// BEFORE_CHUNK, then the offset from `begin` of each comma, CR and LF outside quotes, in
  /// text order. A value ends at each; the CR of a CR LF ends the record's last value.
  offset_list value_ends;
  /// The offset of each record's end among them: its LF, or (for a last record that no line end
  /// closes) the text's end, which then ends `value_ends` too.
  offset_list record_ends;
  std::size_t begin = 0;
  std::size_t end = 0;  // where the record after the chunk's last begins
  chunk_stop stop = chunk_stop::target;
  bool open_end = false;  // its last record ends at the text's end, without a line end
};

/// Scans `text` [0, size) from `begin`, which starts a record, for about CSV_CHUNK_TARGET
/// bytes of whole records. An event is a quote that neither opens a value at its start nor
/// closes it before a separator, a line end, a quote or the text's end; a CR without an LF
/// after it, outside quotes; a quote still open at the text's end; a byte that is no
/// well-formed UTF-8; or a record longer than a value may be.
void scan_chunk(const char* text, std::size_t size, std::size_t begin, scan_road road, csv_chunk& chunk);

}  // namespace quorvane
