// The CSV reader in both line-end modes, and the writer read back by the reader.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using quorvane::csv_line_ends;

std::vector<std::vector<std::string>> read_all(std::string text, csv_line_ends mode, bool& failed) {
  quorvane::csv_cursor cursor{text.data(), text.data() + text.size(), mode};
  quorvane::csv_record record;
  std::vector<std::vector<std::string>> records;
  failed = false;
  try {
    while (quorvane::read_csv_record(cursor, record)) {
      FUZZ_CHECK(cursor.pos <= text.data() + text.size());
      for (const auto v : record.values) FUZZ_CHECK(quorvane::count_chars(v) <= quorvane::CSV_FIELD_LIMIT);
      records.emplace_back(record.values.begin(), record.values.end());
    }
  } catch (const quorvane::csv_error&) {
    failed = true;
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  bool failed;
  read_all(input, csv_line_ends::cut_at_lf, failed);
  const auto records = read_all(input, csv_line_ends::text, failed);

  // What the writer writes, the reader reads back: the values, each with the apostrophe that
  // neutralises a formula. A row of one empty value is an empty line, which reads as none.
  std::string written;
  std::vector<std::vector<std::string>> expected;
  for (const auto& values : records) {
    if (values.empty() || (values.size() == 1 && values[0].empty())) continue;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) written += ',';
      quorvane::append_csv_value(written, values[i]);
      shown.push_back((quorvane::looks_like_formula(values[i]) ? "'" : "") + values[i]);
    }
    written += "\r\n";
    expected.push_back(shown);
  }
  bool reread_failed;
  const auto reread = read_all(written, csv_line_ends::text, reread_failed);
  // A value the writer lengthened with an apostrophe may pass the limit; nothing else fails.
  bool past_limit = false;
  for (const auto& values : expected)
    for (const auto& v : values) past_limit = past_limit || quorvane::count_chars(v) > quorvane::CSV_FIELD_LIMIT;
  FUZZ_CHECK(reread_failed == past_limit);
  if (!reread_failed) FUZZ_CHECK(reread == expected);
  return 0;
}
