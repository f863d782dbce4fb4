// Runs a program and reports its peak resident memory on standard error, as
// "peak-kb: N" after whatever the program wrote there.
// usage: peak_memory PROGRAM [ARGS...]     (exits with the program's status)
//
// A child's peak counts from the memory of the process that forked it: measured from Python,
// a small program would seem to need Python's 10 MB. This launcher is linked statically and
// allocates nothing, so what it adds is a few hundred kilobytes at most.
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return 2;
  std::fprintf(stderr, "peak-kb: %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
