// A whole conversion: any survey text gives a well-formed converted text or one of the run's
// failures, the row writer writes what the rules' row gives, a map of the survey's own keys
// gives what the whole list gives, and the survey compressed reads as the survey does. The conversion runs in memory, as run_conversion runs
// it between its reading and its file: a survey file and a flushed output per input would cost
// most of each run.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/run.hpp"
#include "engine/survey/file_format.hpp"
#include "engine/survey/gzip_stream.hpp"
#include "engine/survey/survey_reader.hpp"
#include "engine/vendors/oui_list.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/general_path.hpp"
#include "tests/gzip_of.hpp"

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

// What a run makes of a survey's text: the converted text, or the message of its failure.
std::string outcome_of(quorvane::text_buffer text, const quorvane::vendor_map& vendors) {
  using namespace quorvane;
  try {
    const survey_text survey = read_survey_text(std::move(text));
    if (testing::count_records(survey) == 0) return "No data rows found in input file.";
    std::string converted;
    csv_writer writer(converted);
    write_conversion(writer, survey, vendors);
    return converted;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const vendors_from_cache vendors;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Compressed, the survey gives the same text, so the same rows or the same message; its
  // start, the look that an output gets, is the start of that text.
  const std::string compressed = testing::gzip_of(input);
  const text_buffer inflated = inflate_gzip_bytes(compressed, "in.csv.gz");
  FUZZ_CHECK(inflated.view() == input);
  FUZZ_CHECK(input.starts_with(inflate_gzip_start(compressed.substr(0, compressed.size() / 2), 4096)));
  FUZZ_CHECK(outcome_of(make_text_buffer(inflated.view()), vendors.map) == outcome_of(make_text_buffer(input), vendors.map));
  // The input itself as a gzip stream: inflated whole or refused in one line.
  if (begins_as_gzip(input)) {
    try {
      FUZZ_CHECK(inflate_gzip_start(input, 1024) == inflate_gzip_bytes(input, "in.gz").view().substr(0, 1024));
    } catch (const std::runtime_error& e) {
      FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);
    }
  }

  // What run_conversion reads, and its three failures after the vendors.
  survey_text survey;
  std::string converted;
  std::size_t written = 0;
  try {
    survey = read_survey_text(make_text_buffer(input));
    if (testing::count_records(survey) == 0) return 0;  // "No data rows found in input file."
    csv_writer writer(converted);
    written = write_conversion(writer, survey, vendors.map);
  } catch (const csv_error& e) {
    FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);  // the message is one line
    return 0;
  } catch (const not_a_survey&) {
    FUZZ_CHECK(!not_a_survey_because(format_of(input)).empty());
    return 0;
  }
  FUZZ_CHECK(not_a_survey_because(format_of(input)).empty());

  // The survey reader and the row writer against the plain reader and the rules' row.
  std::size_t rows = 0;
  FUZZ_CHECK(converted == testing::convert_by_general_path(input, vendors.map, &rows));
  FUZZ_CHECK(written == rows);  // the count that "Done. Wrote N rows" gives

  // Every road of the scan reads the same.
  for (const scan_road road : usable_roads()) {
    if (road == fastest_road()) continue;
    std::string by_road;
    csv_writer road_writer(by_road);
    FUZZ_CHECK(write_conversion(road_writer, read_survey_text(make_text_buffer(input), road), vendors.map) == written);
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
    while (read_csv_record(cursor, record)) {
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
