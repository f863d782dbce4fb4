// The local HTTPS server of the download tests (tests/oui_server.py), one per test program.
#pragma once

#include <filesystem>
#include <string>

#include "tests/test_support.hpp"

namespace quorvane::testing {

struct https_server {
  /// Starts the server and waits until it listens. Throws when it cannot start.
  https_server();
  ~https_server();
  https_server(const https_server&) = delete;
  https_server& operator=(const https_server&) = delete;

  /// https://127.0.0.1:PORT/path on the server whose certificate the test CA signed.
  std::string url(const std::string& path) const;
  std::string url_on(int port, const std::string& path) const;
  /// A file the server serves under /file/NAME.
  void serve(const std::string& name, const std::string& bytes) const;
  /// Requests served so far.
  int requests() const;

  temp_dir dir;
  /// The CA's file for the client; empty where the CA is trusted through the system's store.
  std::filesystem::path ca_file;
  int good_port = 0, wronghost_port = 0, untrusted_port = 0;
#ifdef _WIN32
  std::string trusted_ca;  // the CA as added to the current user's Root store (DER)
#else
  int pid = -1;
  int stdin_fd = -1;
#endif
};

}  // namespace quorvane::testing
