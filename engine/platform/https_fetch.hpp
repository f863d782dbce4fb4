// One HTTPS GET with the whole body read into memory.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvane {

/// The largest body accepted: the real list is about 3.5 MB, and a broken or hostile server
/// must not be able to fill the memory.
inline constexpr std::size_t DOWNLOAD_LIMIT = std::size_t{64} << 20;
inline constexpr const char* DOWNLOAD_TOO_LARGE = "the response is larger than 64 MB";

struct fetch_settings {
  std::string url;
  std::string ca_file;          // empty: the system's trusted roots
  long connect_timeout_s = 60;  // to set up the connection
  long stall_timeout_s = 60;    // on each wait for data
};

/// The request did not give a body: no connection, TLS or certificate failure, time-out,
/// a status outside 200-299, a broken transfer. The message is one line.
struct download_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Fetches `settings.url`, following redirects to https addresses only, with certificate and
/// host-name verification. A body over DOWNLOAD_LIMIT bytes, chunked or not, is a failed
/// download. Throws download_failure, or std::runtime_error when the client itself cannot be
/// set up.
std::string https_get(const fetch_settings& settings);

}  // namespace quorvane
