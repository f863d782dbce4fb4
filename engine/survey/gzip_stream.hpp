// gzip streams, as the WiGLE app keeps its surveys (.csv.gz): recognised by their first bytes,
// inflated through zlib whole or for a look at their start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/platform/file_io.hpp"

namespace quorvane {

/// True when `start`, a file's first bytes, begins as a gzip stream does (1F 8B).
bool begins_as_gzip(std::string_view start);

/// Gives the stream's `size` bytes from `offset` on into [into, into + size): fewer only at its
/// end.
using byte_reader = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t size)>;

/// Inflates a whole gzip stream of `size` bytes, member after member as `gzip -dc` does, each
/// member's CRC and length checked and zeros after the last ignored, into a buffer grown as it
/// fills and sized first by the last member's trailer. Throws std::runtime_error "cannot read
/// '{shown}': the compressed file is damaged ..." or "... is incomplete ...", and "not enough
/// memory for {size} bytes".
text_buffer inflate_gzip(const byte_reader& read_at, std::size_t size, const std::string& shown);

/// Inflates the gzip file open in `file` whole, as inflate_gzip does.
text_buffer inflate_gzip_file(input_file& file, const std::string& shown);

/// Inflates the gzip stream in `bytes` whole, as inflate_gzip_file does a file's.
text_buffer inflate_gzip_bytes(std::string_view bytes, const std::string& shown);

/// Up to `limit` bytes of what the gzip stream that `bytes` begins gives: as many as its
/// first bytes can give, with no check of its end (`bytes` may be only its first part).
std::string inflate_gzip_start(std::string_view bytes, std::size_t limit);

}  // namespace quorvane
