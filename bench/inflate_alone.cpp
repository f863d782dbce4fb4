// inflate_alone INPUT.gz: zlib's own inflation of a gzip file into memory, through its gz
// functions, with nothing else. bench/run times it beside the converter's runs of the same
// survey plain and compressed: a compressed run should cost little more than the two.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_alone INPUT.gz\n");
    return 2;
  }
  gzFile in = gzopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  gzbuffer(in, 256 << 10);
  // The whole text in memory, as a run holds it: grown by realloc, never zero-filled.
  std::size_t capacity = std::size_t{64} << 20, got = 0;
  char* text = static_cast<char*>(std::malloc(capacity));
  for (;;) {
    if (got == capacity && !(text = static_cast<char*>(std::realloc(text, capacity += capacity / 2)))) {
      std::fprintf(stderr, "not enough memory\n");
      return 1;
    }
    const int n = gzread(in, text + got, static_cast<unsigned>(std::min<std::size_t>(capacity - got, 1u << 30)));
    if (n < 0) {
      int err = 0;
      std::fprintf(stderr, "%s: %s\n", argv[1], gzerror(in, &err));
      return 1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::free(text);
  gzclose(in);
  std::printf("%zu\n", got);
  return 0;
}
