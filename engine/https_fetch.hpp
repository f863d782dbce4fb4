// One HTTPS GET with the whole body read into memory.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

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
/// host-name verification. Throws download_failure, or std::runtime_error when the client
/// itself cannot be set up.
std::string https_get(const fetch_settings& settings);

}  // namespace quorvane
