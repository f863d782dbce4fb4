// What the test HTTPS server offers, the same on every platform; starting and stopping it are
// in https_server_posix.cpp and https_server_windows.cpp.
#include "tests/https_server.hpp"

#include "engine/platform/https_fetch.hpp"

namespace quorvane::testing {

std::string https_server::url(const std::string& path) const { return url_on(good_port, path); }

std::string https_server::url_on(int port, const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

void https_server::serve(const std::string& name, const std::string& bytes) const { write_file(dir / name, bytes); }

int https_server::requests() const { return std::stoi(https_get({url("/count"), ca_file.string(), 5, 5})); }

}  // namespace quorvane::testing
