// A whole conversion: any survey file gives a well-formed converted file or one of the
// run's messages, and the fast path writes what the general path writes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/conversion.hpp"
#include "engine/csv_reader.hpp"
#include "engine/csv_writer.hpp"
#include "engine/file_io.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/general_path.hpp"

namespace {

struct workspace {
  workspace() {
    dir = std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    quorvane::write_file_atomically((dir / "oui_cache.csv").string(),
                                    "Assignment,Organization Name\n001A2B,\"Ayecom, Inc\"\nF4BD9E,=Formula Corp\nAAAAAA,\n");
    source.cache_dir = dir;
    source.url = "https://127.0.0.1:9/";  // never reached: the cache is usable
  }
  ~workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  quorvane::vendor_source source;
};

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static workspace ws;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto in = ws.dir / "scan.csv";
  const auto out = ws.dir / "out.csv";
  std::filesystem::remove(out);
  write_file_atomically(in.string(), input);

  const run_result result = run_conversion(in.string(), out.string(), ws.source);
  if (!result.success) {
    FUZZ_CHECK(result.message == "No data rows found in input file." ||
               result.message.starts_with("Failed to read input file: "));
    FUZZ_CHECK(result.message.find('\n') == std::string::npos);
    FUZZ_CHECK(!std::filesystem::exists(out));
    return 0;
  }

  // The survey reader and the fused fast path against the plain reader and the general path.
  std::size_t rows = 0;
  const std::string converted = read(out);
  FUZZ_CHECK(converted == testing::convert_by_general_path(input, load_oui_vendors(true, ws.source), &rows));
  FUZZ_CHECK(result.message == "Done. Wrote " + std::to_string(rows) + " rows to " + out.string());

  // Read back, every row has twelve values.
  std::string copy = converted;
  csv_cursor cursor{copy.data(), copy.data() + copy.size()};
  csv_record record;
  std::size_t count = 0;
  try {
    while (next_csv_record(cursor, record)) {
      FUZZ_CHECK(record.values.size() == OUTPUT_COLUMN_COUNT);
      ++count;
    }
  } catch (const csv_error&) {
    // Only a value at the reader's limit, lengthened by the formula apostrophe, can pass it.
    FUZZ_CHECK(size > CSV_FIELD_LIMIT);
    return 0;
  }
  FUZZ_CHECK(count == rows + 1);
  return 0;
}
