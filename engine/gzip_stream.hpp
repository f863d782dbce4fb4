// gzip streams, as the WiGLE app keeps its surveys (.csv.gz): recognised by their first bytes,
// inflated through zlib whole or for a look at their start.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/file_io.hpp"

namespace quorvane {

/// True when `start`, a file's first bytes, begins as a gzip stream does (1F 8B).
bool begins_as_gzip(std::string_view start);

/// Gives the stream's next bytes into [into, into + size): fewer only at its end, 0 after it.
using piece_source = std::function<std::size_t(char* into, std::size_t size)>;

/// Inflates a whole gzip stream, member after member as `gzip -dc` does, each member's CRC and
/// length checked, into a buffer grown as it fills. `size_hint` is the size the last member's
/// trailer gives, if any. Throws std::runtime_error "cannot read '{shown}': the compressed file
/// is damaged ..." or "... is incomplete ...", and "not enough memory for {size} bytes".
text_buffer inflate_gzip(const piece_source& source, std::size_t size_hint, const std::string& shown);

/// Inflates the gzip file open in `file` whole; its trailer's size is taken as a hint.
text_buffer inflate_gzip_file(input_file& file, const std::string& shown);

/// Inflates the gzip stream in `bytes` whole, as inflate_gzip_file does a file's.
text_buffer inflate_gzip_bytes(std::string_view bytes, const std::string& shown);

/// Up to `limit` bytes of what the gzip stream that `bytes` begins gives: as many as its
/// first bytes can give, with no check of its end (`bytes` may be only its first part).
std::string inflate_gzip_start(std::string_view bytes, std::size_t limit);

}  // namespace quorvane
