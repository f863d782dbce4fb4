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

  const survey_rows rows = read_wigle_text(make_text_buffer(input));
  std::string converted = read(out);
  FUZZ_CHECK(converted == testing::convert_by_general_path(input, load_oui_vendors(true, ws.source)));
  FUZZ_CHECK(result.message == "Done. Wrote " + std::to_string(rows.records.size()) + " rows to " + out.string());

  // Read back, every row has twelve values.
  csv_cursor cursor{converted.data(), converted.data() + converted.size()};
  csv_record record;
  std::size_t count = 0;
  try {
    while (next_csv_record(cursor, record)) {
      FUZZ_CHECK(record.values.size() == OUTPUT_COLUMN_COUNT);
      ++count;
    }
    FUZZ_CHECK(count == rows.records.size() + 1);
  } catch (const csv_error&) {
    // a value lengthened by the formula apostrophe may pass the reader's limit
  }
  return 0;
}
