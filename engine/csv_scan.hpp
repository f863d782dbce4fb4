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
enum class simd_road : std::uint8_t {
  portable,  // plain 64-bit arithmetic: any processor
  sse2,      // every x86-64 processor's
};

/// The fastest road this build can take.
simd_road fastest_road();

/// Every road this build can take, the portable one first.
std::vector<simd_road> usable_roads();

/// About what a chunk scans before it stops at the last record end: the offsets of that much
/// text stay in the processor's cache for the second stage.
inline constexpr std::size_t CSV_CHUNK_TARGET = std::size_t{32} << 10;

/// Why a chunk's records end where they do.
enum class chunk_stop : std::uint8_t {
  target,        // enough text scanned: the next chunk begins at `end`
  text_end,      // the last record taken ends at the text's end, with or without a line end
  event,         // the record at `end` holds what the offsets cannot describe: the plain reader reads it
};

/// Offsets kept in order, written a block's worth at a time.
class offset_list {
 public:
  const std::uint32_t* begin() const { return data_.get(); }
  const std::uint32_t* end() const { return data_.get() + size_; }
  std::size_t size() const { return size_; }
  std::uint32_t operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  void truncate(std::size_t size) { size_ = std::min(size_, size); }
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

/// What the scan of one chunk found. Reused from chunk to chunk.
struct csv_chunk {
  /// Offsets from `begin` of each comma that ends a value and each LF that ends a record,
  /// outside quotes, in text order, for the whole records in [begin, end).
  offset_list separators;
  std::size_t begin = 0;
  std::size_t end = 0;
  chunk_stop stop = chunk_stop::target;
};

/// Scans `text` [0, size), followed by TEXT_PADDING bytes that may be read (a text_buffer's),
/// from `begin`, which starts a record, for about CSV_CHUNK_TARGET bytes of whole records. The
/// text is well-formed UTF-8 (no byte of it is a quote, a comma or a line end but those).
/// An event is a quote that neither opens a value at its start nor closes it before a
/// separator, a line end, a quote or the text's end; a CR without an LF after it, outside
/// quotes; a quote still open at the text's end; or a record longer than a value may be.
void scan_chunk(const char* text, std::size_t size, std::size_t begin, simd_road road, csv_chunk& chunk);

}  // namespace quorvane
