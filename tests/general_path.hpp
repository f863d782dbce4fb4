// The converted file as a plain reading and the rules make it, value by value: the reference
// that the survey reader's walk and the conversion's row writer are checked against. Records
// are read by the plain CSV reader alone, line rules and all.
#pragma once

#include <deque>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "engine/survey/conversion.hpp"
#include "engine/vendors/mac_address.hpp"

namespace quorvane::testing {

/// One data record by field. A field that the record lacks is empty, as an empty one is;
/// fields past the named ones are only counted.
struct survey_record {
  std::array<std::string_view, WIGLE_FIELD_COUNT> fields{};
  std::size_t extra_fields = 0;
};

/// The fields of a record that a walk gave, as views into the survey's text or into `scratch`.
inline survey_record fields_of(const survey_text& rows, const record_text& r, std::string& scratch) {
  scratch.clear();
  scratch.reserve(static_cast<std::size_t>(r.value_end(std::min(r.count, KEPT_VALUES) - 1) - r.value_begin(0)));
  survey_record record;
  const std::size_t named = rows.field_positions.size();
  for (std::size_t i = 0; i < std::min(r.count, named); ++i)
    if (rows.field_positions[i] != IGNORED_FIELD) record.fields[rows.field_positions[i]] = value_text(r, i, scratch);
  record.extra_fields = r.count > named ? r.count - named : 0;
  return record;
}

/// One line of the converted file, in the order of OUTPUT_COLUMNS.
using output_row = std::array<std::string_view, OUTPUT_COLUMN_COUNT>;

/// The row of a record by the rules: each column its field of the same name, trimmed, and
/// Vendor the name that the map has for the MAC's key.
inline output_row convert_row(const survey_record& record, const vendor_map& vendors) {
  output_row out;
  for (std::size_t c = 0; c < OUTPUT_COLUMN_COUNT; ++c) {
    const auto field = std::find(WIGLE_HEADER.begin(), WIGLE_HEADER.end(), OUTPUT_COLUMNS[c]);
    if (field != WIGLE_HEADER.end()) out[c] = trim(record.fields[static_cast<std::size_t>(field - WIGLE_HEADER.begin())]);
  }
  if (const auto key = mac_to_oui(out[0])) out[1] = vendors.find(*key).value_or("");
  return out;
}

/// The number of data records that the survey reader found.
inline std::size_t count_records(const survey_text& rows) {
  std::size_t count = 0;
  record_walk walk = walk_records(rows);
  for (record_text r; next_data_record(rows, walk, r);) ++count;
  return count;
}

/// The data records of a survey file, read with read_csv_record over the decoded text; their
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

  // A header of known names, each once, names the fields; one of eleven fields that are not,
  // the older layout's eleven in their order; any other, none. Vendor, the converted file's
  // own column, is known too, and its values count for nothing.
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
    if (read_csv_record(header_cursor, names) && !names.values.empty()) {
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
      if (!named.empty() && named != std::vector<std::size_t>{VENDOR}) {
        positions = named;
      } else if (names.values.size() == 11) {
        positions.clear();
        for (const char* name : {"MAC", "SSID", "AuthMode", "FirstSeen", "Channel", "RSSI", "CurrentLatitude",
                                 "CurrentLongitude", "AltitudeMeters", "AccuracyMeters", "Type"})
          positions.push_back(static_cast<std::size_t>(std::find(WIGLE_HEADER.begin(), WIGLE_HEADER.end(), name) - WIGLE_HEADER.begin()));
      }
    }
  } catch (const csv_error&) {
  }

  std::vector<survey_record> records;
  csv_cursor cursor{text.data() + data, text.data() + text.size()};
  csv_record record;
  while (read_csv_record(cursor, record)) {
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
