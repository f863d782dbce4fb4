// Makes gzip streams for the tests and the fuzz targets, through zlib, as the survey app and
// gzip make them.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::testing {

/// One gzip member of `bytes`: without a name and with time 0, as the survey app's writer
/// (Java's GZIPOutputStream) makes it, unless a name and time are given.
inline std::string gzip_of(std::string_view bytes, int level = -1, const std::string& name = "", unsigned long time = 0) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2 failed");
  gz_header header{};
  std::string name_field = name;
  header.time = time;
  header.os = 3;  // Unix, as gzip writes it
  header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name_field.data());
  if (!name.empty() || time != 0) deflateSetHeader(&z, &header);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64 + name.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace quorvane::testing
