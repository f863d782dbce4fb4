// The first stage of reading CSV text: where its values and records end, found a chunk of
// whole records at a time, 64 bytes a block, and kept as offsets. The second stage takes the
// records from the offsets alone; a record that they cannot describe (an event) is left to the
// plain reader, and the scan goes on after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/csv_index.hpp"

namespace quorvane {

/// About what a chunk scans before it stops at the last record end: the offsets of that much
/// text stay in the processor's cache for the second stage.
inline constexpr std::size_t CSV_CHUNK_TARGET = std::size_t{32} << 10;

/// Why a chunk's records end where they do.
enum class chunk_stop : std::uint8_t {
  target,        // enough text scanned: the next chunk begins at `end`
  text_end,      // the last record taken ends at the text's end, with or without a line end
  event,         // the record at `end` holds what the offsets cannot describe: the plain reader reads it
  invalid_utf8,  // the text from `end` on holds a byte sequence that is not UTF-8
};

/// What the scan of one chunk found. Reused from chunk to chunk.
struct csv_chunk {
  /// Offsets from `begin` of each comma that ends a value and each LF that ends a record,
  /// outside quotes, in text order, for the whole records in [begin, end).
  std::vector<std::uint32_t> separators;
  std::size_t begin = 0;
  std::size_t end = 0;
  chunk_stop stop = chunk_stop::target;
};

/// Scans `text` [0, size), followed by TEXT_PADDING bytes that may be read (a text_buffer's),
/// from `begin`, which starts a record, for about CSV_CHUNK_TARGET bytes of whole records.
/// An event is a quote that neither opens a value at its start nor closes it before a
/// separator, a line end, a quote or the text's end; a CR without an LF after it, outside
/// quotes; a quote still open at the text's end; or a record longer than a value may be.
void scan_chunk(const char* text, std::size_t size, std::size_t begin, simd_road road, csv_chunk& chunk);

}  // namespace quorvane
