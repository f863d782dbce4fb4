/*
 * Runs the Python server script as a child process for the lifetime of the object. The constructor
 * joins two pipes to the child's stdin and stdout and blocks until the child reports its three
 * ports; the destructor uses the kept pid and pipe end to stop and reap it.
 */
#include "tests/https_server.hpp"

#include <cstdio>
#include <stdexcept>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


extern char** environ;

namespace quorvane::testing {

https_server::https_server() {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // Without this the child would hold a write end of its own stdin and could never see it end.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string script = SOURCE_DIR "/tests/oui_server.py";
  const std::string workdir = dir.path.string();
  char* argv[] = {const_cast<char*>(PYTHON3), const_cast<char*>(script.c_str()), const_cast<char*>(workdir.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, PYTHON3, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " PYTHON3);
  pid = child;
  stdin_fd = to_child[1];

  std::FILE* ready = ::fdopen(from_child[0], "r");
  // Waits for the child's line; a child that exits early ends the stream, so fewer than three
  // ports match.
  const int matched = std::fscanf(ready, "good=%d wronghost=%d untrusted=%d", &good_port, &wronghost_port, &untrusted_port);
  std::fclose(ready);
  if (matched != 3) throw std::runtime_error("the test HTTPS server did not start (is openssl installed?)");
  ca_file = dir / "ca.pem";
}

https_server::~https_server() {
  ::close(stdin_fd);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace quorvane::testing
