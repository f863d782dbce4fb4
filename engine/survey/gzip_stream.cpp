#include "engine/survey/gzip_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/survey/file_format.hpp"

namespace quorvane {

namespace {

// zlib's window bits for a gzip stream and no other (16 + the largest window).
constexpr int GZIP_ONLY = 16 + MAX_WBITS;

// What is read of the compressed file at a time: never the whole of it beside its text.
constexpr std::size_t COMPRESSED_PIECE = std::size_t{256} << 10;

// DEFLATE gives at most 1,032 bytes for one: a trailer's size beyond that is no real one.
constexpr std::size_t MOST_INFLATED_PER_BYTE = 1032;

// The smallest buffer that an inflation starts with.
constexpr std::size_t FIRST_CAPACITY = std::size_t{64} << 10;

// A z_stream set up for gzip, ended whatever happens.
struct gzip_inflater {
  z_stream z{};
  gzip_inflater() {
    if (inflateInit2(&z, GZIP_ONLY) != Z_OK) throw std::bad_alloc();
  }
  ~gzip_inflater() { inflateEnd(&z); }
  gzip_inflater(const gzip_inflater&) = delete;
  gzip_inflater& operator=(const gzip_inflater&) = delete;
};

uInt clamped(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

[[noreturn]] void throw_damaged(const std::string& shown, std::string_view why) {
  throw std::runtime_error("cannot read '" + shown + "': the compressed file is " + std::string(why));
}

// Gives the stream's next bytes into [into, into + size): fewer only at its end, 0 after it.
using piece_source = std::function<std::size_t(char* into, std::size_t size)>;

// The text's first buffer, of `capacity` bytes; of FIRST_CAPACITY when that much cannot be had
// (`capacity` follows), as the hint of a cut-off file may be any four bytes: the text grows then.
text_buffer first_buffer(std::size_t& capacity) {
  try {
    return make_text_buffer(capacity);
  } catch (const std::bad_alloc&) {
    if (capacity == FIRST_CAPACITY) throw;
    capacity = FIRST_CAPACITY;
    return make_text_buffer(capacity);
  }
}

// After a member's end: true when the input at `z` is zeros, which pad a block as a tape or a
// writer's buffer leaves them (gzip -d ignores them too; nothing else may follow them), now
// consumed; false when it begins another member, which inflate is reset for. Inflate checks the
// magic's second byte itself if it comes in the next piece.
bool skipped_padding(z_stream& z, bool& padded, const std::string& shown) {
  if (padded || z.next_in[0] == 0) {
    if (std::any_of(z.next_in, z.next_in + z.avail_in, [](unsigned char b) { return b != 0; }))
      throw_damaged(shown, "damaged: bytes that are no compressed data follow its end");
    padded = true;
    z.avail_in = 0;
    return true;
  }
  const auto magic = [](std::size_t i) { return static_cast<unsigned char>(GZIP_MAGIC[i]); };
  if (z.next_in[0] != magic(0) || (z.avail_in > 1 && z.next_in[1] != magic(1)))
    throw_damaged(shown, "damaged: bytes that are no compressed data follow its end");
  if (inflateReset(&z) != Z_OK) throw_damaged(shown, "damaged");
  return false;
}

// Inflates the stream that `source` gives a piece at a time, member after member, into a
// buffer grown as it fills; `size_hint` is what the trailer says, if anything.
text_buffer inflate_pieces(const piece_source& source, std::size_t size_hint, const std::string& shown) {
  gzip_inflater inflater;
  z_stream& z = inflater.z;
  std::vector<unsigned char> piece(COMPRESSED_PIECE);
  // One byte more than the hint, so that a text of just that size needs no growth to end.
  std::size_t capacity = std::max(size_hint + 1, FIRST_CAPACITY);
  std::size_t wanted = std::max(size_hint, capacity - 1);  // for the message, should memory run out
  std::size_t got = 0;
  bool member_ended = false;  // what follows must be another member, zeros or nothing
  bool padded = false;        // zeros have followed the last member: only zeros may follow
  try {
    text_buffer text = first_buffer(capacity);
    for (;;) {
      if (z.avail_in == 0) {
        z.next_in = piece.data();
        z.avail_in = static_cast<uInt>(source(reinterpret_cast<char*>(piece.data()), piece.size()));
        if (z.avail_in == 0) break;
      }
      if (member_ended) {
        if (skipped_padding(z, padded, shown)) continue;
        member_ended = false;
      }
      if (got == capacity) {
        capacity += capacity / 2;
        wanted = std::max(wanted, capacity);
        resize_text_buffer(text, capacity);
      }
      const uInt room = clamped(capacity - got);
      z.next_out = reinterpret_cast<Bytef*>(text.begin() + got);
      z.avail_out = room;
      const int status = inflate(&z, Z_NO_FLUSH);
      got += room - z.avail_out;
      if (status == Z_STREAM_END) {
        member_ended = true;
      } else if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        throw_damaged(shown, std::string("damaged (") + (z.msg ? z.msg : "invalid data") + ")");
      }
    }
    if (!member_ended) throw_damaged(shown, "incomplete: it breaks off before its end");
    resize_text_buffer(text, got);
    return text;
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("not enough memory for " + std::to_string(std::max(wanted, got)) + " bytes");
  }
}

}  // namespace

bool begins_as_gzip(std::string_view start) { return start.starts_with(GZIP_MAGIC); }

text_buffer inflate_gzip(const byte_reader& read_at, std::size_t size, const std::string& shown) {
  // The size that the last member's trailer gives, mod 2^32: a hint, if it can be one.
  unsigned char trailer[4] = {};
  std::size_t hint = 0;
  if (size >= sizeof trailer && read_at(size - sizeof trailer, reinterpret_cast<char*>(trailer), sizeof trailer) == sizeof trailer) {
    hint = std::size_t{trailer[0]} | std::size_t{trailer[1]} << 8 | std::size_t{trailer[2]} << 16 | std::size_t{trailer[3]} << 24;
    if (hint / MOST_INFLATED_PER_BYTE > size) hint = 0;
  }
  std::uint64_t offset = 0;
  return inflate_pieces(
      [&](char* into, std::size_t want) {
        const std::size_t got = read_at(offset, into, want);
        offset += got;
        return got;
      },
      hint, shown);
}

text_buffer inflate_gzip_file(input_file& file, const std::string& shown) {
  return inflate_gzip([&](std::uint64_t at, char* into, std::size_t want) { return file.read_at(at, into, want); },
                      file.size_at_opening(), shown);
}

text_buffer inflate_gzip_bytes(std::string_view bytes, const std::string& shown) {
  return inflate_gzip(
      [&](std::uint64_t at, char* into, std::size_t want) {
        const std::size_t got = at < bytes.size() ? std::min<std::size_t>(want, bytes.size() - at) : 0;
        if (got != 0) std::memcpy(into, bytes.data() + at, got);
        return got;
      },
      bytes.size(), shown);
}

std::string inflate_gzip_start(std::string_view bytes, std::size_t limit) {
  std::string out(limit, '\0');
  try {
    gzip_inflater inflater;
    z_stream& z = inflater.z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = clamped(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = clamped(limit);
    // Member after member, as far as they go; whatever fails only ends the look.
    while (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_in > 0 && z.avail_out > 0 && inflateReset(&z) == Z_OK) {
    }
    out.resize(limit - z.avail_out);
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

}  // namespace quorvane
