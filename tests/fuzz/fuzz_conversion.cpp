// A whole conversion: any survey text gives a well-formed converted text or one of the run's
// failures, the fast path writes what the general path writes, and a map of the survey's own
// keys gives what the whole list gives. The conversion runs in memory, as run_conversion runs
// it between its reading and its file: a survey file and a flushed output per input would cost
// most of each run.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/conversion.hpp"
#include "engine/csv_reader.hpp"
#include "engine/csv_writer.hpp"
#include "engine/file_io.hpp"
#include "engine/survey_reader.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/general_path.hpp"

namespace {

constexpr char VENDOR_LIST[] = "Assignment,Organization Name\n001A2B,\"Ayecom, Inc\"\nF4BD9E,=Formula Corp\nAAAAAA,\n";

// The vendors, loaded once from a cache file as the program loads them.
struct vendors_from_cache {
  vendors_from_cache() {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    quorvane::write_file_atomically((dir / "oui_cache.csv").string(), VENDOR_LIST);
    quorvane::vendor_source source;
    source.cache_dir = dir;
    source.url = "https://127.0.0.1:9/";  // never reached: the cache is usable
    map = quorvane::load_oui_vendors(true, source);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  quorvane::vendor_map map;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const vendors_from_cache vendors;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // What run_conversion reads, and its two failures after the vendors.
  survey_records survey;
  try {
    survey = read_wigle_text(make_text_buffer(input));
  } catch (const csv_error& e) {
    FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);  // the message is one line
    return 0;
  }
  if (testing::count_records(survey) == 0) return 0;  // "No data rows found in input file."

  std::string converted;
  csv_writer writer(converted);
  const std::size_t written = write_conversion(writer, survey, vendors.map);

  // The survey reader and the fused fast path against the plain reader and the general path.
  std::size_t rows = 0;
  FUZZ_CHECK(converted == testing::convert_by_general_path(input, vendors.map, &rows));
  FUZZ_CHECK(written == rows);  // the count that "Done. Wrote N rows" gives
  FUZZ_CHECK(survey.scan.records >= rows);

  // Every road of the index reads the same.
  for (const simd_road road : usable_roads()) {
    if (road == fastest_road()) continue;
    std::string by_road;
    csv_writer road_writer(by_road);
    FUZZ_CHECK(write_conversion(road_writer, read_wigle_text(make_text_buffer(input), road), vendors.map) == written);
    FUZZ_CHECK(by_road == converted);
  }

  // A map that keeps only the survey's own keys converts it as the whole list does.
  vendor_map asked = vendors_asked_by(survey);
  text_buffer list = make_text_buffer(VENDOR_LIST);
  add_oui_rows(asked, list.begin(), list.end(), csv_line_ends::text);
  std::string converted_asked;
  csv_writer asked_writer(converted_asked);
  write_conversion(asked_writer, survey, asked);
  FUZZ_CHECK(converted_asked == converted);

  // Read back, every row has twelve values.
  csv_cursor cursor{converted.data(), converted.data() + converted.size()};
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
