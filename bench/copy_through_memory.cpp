// copy_through_memory INPUT OUTPUT: the converter's own reading and writing without the
// conversion. The file is read whole into memory, as a run reads a survey, and written back
// through the same atomic replacement (a temporary file, flushed before the rename). bench/run
// times it beside the plain copy: what is left above it is the conversion itself.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>

#include "engine/platform/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: copy_through_memory INPUT OUTPUT\n";
    return 2;
  }
  try {
    const quorvane::text_buffer text = quorvane::read_whole_file(quorvane::path_from_utf8(argv[1]));
    quorvane::atomic_output out(argv[2]);
    constexpr std::size_t CHUNK = std::size_t{1} << 20;  // as the converted file is handed over
    for (std::size_t at = 0; at < text.size; at += CHUNK)
      out.write(text.data.get() + at, std::min(CHUNK, text.size - at));
    out.commit();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
