// The converted file as a plain reading and the general path make it, value by value: the
// reference that the survey reader's quote-free path and the conversion's fused fast path are
// checked against. Records are read by the plain CSV reader alone, line rules and all.
#pragma once

#include <deque>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/conversion.hpp"
#include "engine/csv_reader.hpp"
#include "engine/csv_writer.hpp"
#include "engine/text.hpp"

namespace quorvane::testing {

/// The number of data records that the survey reader found.
inline std::size_t count_records(const survey_records& rows) {
  std::size_t count = 0;
  record_walk walk = walk_records(rows);
  for (record_text r; next_record(rows, walk, r);) ++count;
  return count;
}

/// The data records of a survey file, read with next_csv_record over the decoded text; their
/// values are kept in `values`.
inline std::vector<survey_record> read_by_plain_reader(std::string& text, std::deque<std::string>& values) {
  text = utf8_replace_invalid(text);
  const auto line_end = [&](std::size_t pos) {
    const std::size_t stop = text.find_first_of("\r\n", pos);
    if (stop == std::string::npos) return text.size();
    return stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
  };
  std::size_t header = 0;
  const std::string first_line = text.substr(0, line_end(0));
  if (trim(first_line).starts_with("WigleWifi") || first_line.find("appRelease=") != std::string::npos)
    header = first_line.size();
  const std::size_t data = line_end(header);

  // A header of known names, each once, names the fields; any other, none. Vendor, the
  // converted file's own column, is known too, and its values count for nothing.
  constexpr std::size_t VENDOR = WIGLE_FIELD_COUNT;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < WIGLE_FIELD_COUNT; ++i) positions.push_back(i);
  std::string header_text = text.substr(header, data - header);
  // One byte-order mark at the header's start, as a spreadsheet re-saves it, is not part of
  // the first name.
  if (header_text.starts_with("\xEF\xBB\xBF")) header_text.erase(0, 3);
  csv_cursor header_cursor{header_text.data(), header_text.data() + header_text.size()};
  csv_record names;
  try {
    if (next_csv_record(header_cursor, names) && !names.values.empty()) {
      std::vector<std::size_t> named;
      for (const auto name : names.values) {
        const auto it = std::find(WIGLE_HEADER.begin(), WIGLE_HEADER.end(), trim(name));
        const bool vendor = trim(name) == "Vendor";
        const auto at = vendor ? VENDOR : static_cast<std::size_t>(it - WIGLE_HEADER.begin());
        if ((it == WIGLE_HEADER.end() && !vendor) || std::find(named.begin(), named.end(), at) != named.end()) {
          named.clear();
          break;
        }
        named.push_back(at);
      }
      if (!named.empty() && named != std::vector<std::size_t>{VENDOR}) positions = named;
    }
  } catch (const csv_error&) {
  }

  std::vector<survey_record> records;
  csv_cursor cursor{text.data() + data, text.data() + text.size()};
  csv_record record;
  while (next_csv_record(cursor, record)) {
    const auto& v = record.values;
    bool blank = v.size() <= positions.size();
    for (std::size_t i = 0; i < v.size() && blank; ++i) blank = positions[i] == VENDOR || trim(v[i]).empty();
    if (blank) continue;
    survey_record r;
    for (std::size_t i = 0; i < std::min(v.size(), positions.size()); ++i)
      if (positions[i] != VENDOR) r.fields[positions[i]] = values.emplace_back(v[i]);
    r.extra_fields = v.size() > positions.size() ? v.size() - positions.size() : 0;
    records.push_back(r);
  }
  return records;
}

/// The converted file of `survey`: a header, then convert_row and append_csv_value for each
/// record that read_by_plain_reader finds. Throws csv_error where the reading fails.
inline std::string convert_by_general_path(std::string survey, const vendor_map& vendors, std::size_t* rows = nullptr) {
  std::deque<std::string> values;
  const std::vector<survey_record> records = read_by_plain_reader(survey, values);
  if (rows) *rows = records.size();
  std::string out;
  for (std::size_t c = 0; c < OUTPUT_COLUMNS.size(); ++c) out += (c ? "," : "") + std::string(OUTPUT_COLUMNS[c]);
  out += "\r\n";
  for (const survey_record& record : records) {
    const output_row row = convert_row(record, vendors);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out += ',';
      append_csv_value(out, row[c]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace quorvane::testing
