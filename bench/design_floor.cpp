// design_floor INPUT OUTPUT: the least that a converter of this design can cost. The survey is
// read whole with read() into memory backed by huge pages (on a virtual machine each fresh
// 4 KB page is dear, and Debian's transparent huge pages are given only to memory that asks),
// written to the output and flushed. bench/run times it beside copy_through_memory, which
// reads and writes as the program does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "%s '%s': %s\n", what, path, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: design_floor INPUT OUTPUT\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0) return fail("cannot read", argv[1]);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const std::size_t room = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE + HUGE_PAGE;
  void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return fail("cannot map memory for", argv[1]);
  // Huge pages start at a huge page's boundary.
  char* text = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
  ::madvise(text, room - HUGE_PAGE, MADV_HUGEPAGE);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::read(in, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot read", argv[1]);
    got += static_cast<std::size_t>(n);
  }
  ::close(in);
  // A new file, as the program's replacement is: truncating an old one costs more than writing.
  ::unlink(argv[2]);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return fail("cannot create", argv[2]);
  for (std::size_t put = 0; put < size;) {
    const ssize_t n = ::write(out, text + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write", argv[2]);
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(out) != 0 || ::close(out) != 0) return fail("cannot write", argv[2]);
  return 0;
}
