#include "engine/platform/interruption.hpp"

#include <array>
#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr std::array<int, 3> INTERRUPTIONS = {SIGINT, SIGTERM, SIGHUP};

struct guarded_file {
  int folder;
  const char* name;
};

// Read by the handler, which may run at any instruction: a plain pointer, set and cleared
// atomically, to a place that does not change while it is set.
std::atomic<const guarded_file*> guarded{nullptr};
guarded_file guarded_place;  // changed only while nothing is guarded

extern "C" void remove_and_end(int signal_number) {
  if (const guarded_file* file = guarded.exchange(nullptr)) ::unlinkat(file->folder, file->name, 0);
  // End as the signal ends a process that has no handler: the caller sees the usual status.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

}  // namespace

void guard_temporary(int folder, const std::filesystem::path& name) {
  guarded.store(nullptr);
  guarded_place = {folder, name.c_str()};
  guarded.store(&guarded_place);
  for (const int signal_number : INTERRUPTIONS) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    // A signal that is ignored (nohup) or handled by someone else is left to them.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : INTERRUPTIONS) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

interruptions_held::interruptions_held() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : INTERRUPTIONS) sigaddset(&held, signal_number);
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

interruptions_held::~interruptions_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void unguard_temporary() noexcept {
  guarded.store(nullptr);
  // The handlers stay: with nothing guarded they only end the process as the default would.
}

}  // namespace quorvane
