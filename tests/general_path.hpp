// The converted file as the general path makes it, value by value: the reference that the
// fused fast path of the conversion run is checked against.
#pragma once

#include <string>

#include "engine/conversion.hpp"
#include "engine/csv_writer.hpp"
#include "engine/file_io.hpp"

namespace quorvane::testing {

inline std::string convert_by_general_path(const std::string& survey, const vendor_map& vendors) {
  const survey_rows rows = read_wigle_text(make_text_buffer(survey));
  std::string out;
  for (std::size_t c = 0; c < OUTPUT_COLUMNS.size(); ++c) out += (c ? "," : "") + std::string(OUTPUT_COLUMNS[c]);
  out += "\r\n";
  for (std::size_t i = 0; i < rows.records.size(); ++i) {
    const output_row row = convert_row(record_at(rows, i), vendors);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out += ',';
      append_csv_value(out, row[c]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace quorvane::testing
