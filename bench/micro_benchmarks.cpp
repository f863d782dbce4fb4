// Micro-benchmarks of the hot pieces, on generated survey text and the real IEEE list.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/survey_generator.hpp"
#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/run.hpp"
#include "engine/survey/conversion.hpp"
#include "engine/survey/survey_reader.hpp"
#include "engine/vendors/mac_address.hpp"
#include "engine/vendors/oui_list.hpp"
#include "engine/vendors/vendor_source.hpp"

using namespace quorvane;

namespace {

// Debian's ieee-data package installs the list here. Without it the generated survey gets an empty
// list of assignments, and the copy in vendor_map_load throws.
const char* const IEEE_LIST = "/usr/share/ieee-data/oui.csv";
constexpr std::size_t RECORDS = 100000;

// Built on the first call and kept until the program ends, so every benchmark works on the same
// bytes and the reference stays valid.
const std::string& generated_text() {
  static const std::string text = bench::generate_survey(RECORDS, bench::read_assignments(IEEE_LIST));
  return text;
}

const survey_text& survey() {
  static const survey_text rows = read_survey_text(make_text_buffer(generated_text()));
  return rows;
}

// The values of every record, found once, each record's one after another.
const std::vector<std::string>& values_of_every_record() {
  // Each value is copied into a string of its own, because the next value may reuse `scratch`.
  // Values past WIGLE_FIELD_COUNT are dropped, so a long record cannot shift the ones after it;
  // mac_to_oui_keys steps by that width and needs every record to fill it.
  static const std::vector<std::string> values = [] {
    std::vector<std::string> out;
    std::string scratch;
    record_walk walk = walk_records(survey());
    for (record_text r; next_data_record(survey(), walk, r);)
      for (std::size_t i = 0; i < std::min(r.count, WIGLE_FIELD_COUNT); ++i) out.emplace_back(value_text(r, i, scratch));
    return out;
  }();
  return values;
}

// Parsed straight from the list, without the cache folder that vendor_map_load goes through.
const vendor_map& vendors() {
  static const vendor_map map = [] {
    text_buffer list = read_whole_file(IEEE_LIST);
    vendor_map m;
    add_oui_rows(m, list.begin(), list.end(), csv_line_ends::text);
    return m;
  }();
  return map;
}

// The library wants the total over all iterations, not the size of one: 10 rounds over 8 MB are
// reported as 80 MB.
void bytes_processed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void utf8_check(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utf8_valid_prefix(generated_text()));
  bytes_processed(state, generated_text().size());
}
BENCHMARK(utf8_check);

void utf8_decode_with_replacement(benchmark::State& state) {
  std::string text = generated_text();
  // 0xFF occurs nowhere in valid UTF-8, so offsets 1000, 6000, 11000 and so on each need a
  // replacement, with long valid stretches between them.
  for (std::size_t i = 1000; i < text.size(); i += 5000) text[i] = '\xFF';  // sparse invalid bytes
  for (auto _ : state) benchmark::DoNotOptimize(utf8_replace_invalid(text));
  bytes_processed(state, text.size());
}
BENCHMARK(utf8_decode_with_replacement);

void csv_reader(benchmark::State& state) {
  const std::string& text = generated_text();
  csv_record record;
  for (auto _ : state) {
    // Reading moves the cursor to the end of the text, so each round needs a fresh one.
    csv_cursor cursor{text.data(), text.data() + text.size()};
    std::size_t values = 0;
    while (read_csv_record(cursor, record)) values += record.values.size();
    benchmark::DoNotOptimize(values);
  }
  bytes_processed(state, text.size());
}
BENCHMARK(csv_reader)->Unit(benchmark::kMillisecond);

void read_survey_text(benchmark::State& state) {
  for (auto _ : state) {
    // The reader takes over the buffer it is given, so each round needs its own copy, made while
    // the clock is stopped.
    state.PauseTiming();
    text_buffer copy = make_text_buffer(generated_text());
    state.ResumeTiming();
    // Qualified to name the engine's function, not this benchmark of the same name.
    const survey_text rows = quorvane::read_survey_text(std::move(copy));
    record_walk walk = walk_records(rows);
    std::size_t records = 0;
    // Walking the records is timed along with the reading.
    for (record_text r; next_data_record(rows, walk, r);) ++records;
    benchmark::DoNotOptimize(records);
  }
  bytes_processed(state, generated_text().size());
}
BENCHMARK(read_survey_text)->Unit(benchmark::kMillisecond);

void trimming(benchmark::State& state) {
  const auto& values = values_of_every_record();
  for (auto _ : state) {
    std::size_t kept = 0;
    // Summing the sizes makes the result depend on every trim, so none can be optimised away.
    for (const std::string& value : values) kept += trim(value).size();
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(trimming)->Unit(benchmark::kMillisecond);

void mac_to_oui_keys(benchmark::State& state) {
  const auto& values = values_of_every_record();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    // Starts at the MAC's position and steps one record's width, so only MACs are parsed; one
    // without a key adds 0.
    for (std::size_t i = position_of(wigle_field::MAC); i < values.size(); i += WIGLE_FIELD_COUNT) sum += mac_to_oui(values[i]).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size() / WIGLE_FIELD_COUNT));
}
BENCHMARK(mac_to_oui_keys)->Unit(benchmark::kMillisecond);

void vendor_map_load(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvane-bench-cache";
  std::filesystem::create_directories(dir);
  // Overwriting lets a run succeed after an earlier one stopped before removing its folder.
  std::filesystem::copy_file(IEEE_LIST, dir / "oui_cache.csv", std::filesystem::copy_options::overwrite_existing);
  vendor_source source;
  source.cache_dir = dir;
  source.url = "https://127.0.0.1:9/";  // never reached: the cache is usable
  for (auto _ : state) benchmark::DoNotOptimize(load_oui_vendors(true, source).size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(vendor_map_load)->Unit(benchmark::kMillisecond);

void convert_survey(benchmark::State& state) {
  // Fetched before the loop, so that parsing the list is not timed.
  const vendor_map& map = vendors();
  std::size_t rows = 0;
  for (auto _ : state) {
    atomic_output file("/dev/null");  // a device: written directly
    csv_writer writer(file);
    // Every round writes the same rows, so the last count times the iterations gives the total.
    rows = write_conversion(writer, survey(), map);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(convert_survey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
