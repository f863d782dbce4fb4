// Begins to replace a file and then waits to be interrupted: the tests signal it part way.
// usage: interrupted_writer TARGET named|unnamed
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include "engine/platform/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto kind = std::string_view(argv[2]) == "named" ? quorvane::temporary_kind::named
                                                         : quorvane::temporary_kind::unnamed_if_possible;
  quorvane::atomic_output out(argv[1], kind);
  const std::string part(1 << 20, 'x');
  out.write(part.data(), part.size());
  std::puts("writing");
  std::fflush(stdout);
  for (;;) ::pause();
}
