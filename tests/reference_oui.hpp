// The vendor map that an OUI list gives, worked out from its rules with the plain CSV reader
// and a std::map: the reference that the map builder is checked against.
#pragma once

#include <map>
#include <string>

#include "engine/csv_reader.hpp"
#include "engine/text.hpp"
#include "engine/vendor_table.hpp"

namespace quorvane::testing {

/// Key (the first six characters of the upper-cased assignment) to name, for the list `text`
/// read as add_oui_rows reads it. Rows read before a csv_error stay; `failed` says whether
/// one came.
inline std::map<std::string, std::string> reference_vendors(std::string text, csv_line_ends mode, bool whole_records_only,
                                                            bool& failed) {
  std::map<std::string, std::string> out;
  failed = false;
  csv_cursor cursor{text.data(), text.data() + text.size(), mode};
  csv_record record;
  try {
    if (!next_csv_record(cursor, record) || (whole_records_only && !record.ended_by_line_end)) return out;
    std::size_t assignment_at = SIZE_MAX, organisation_at = SIZE_MAX;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
      if (record.values[i] == "Assignment") assignment_at = i;
      if (record.values[i] == "Organization Name") organisation_at = i;
    }
    while (next_csv_record(cursor, record)) {
      if (whole_records_only && !record.ended_by_line_end) break;
      const auto& v = record.values;
      const std::string upper = to_upper(assignment_at < v.size() ? trim(v[assignment_at]) : "");
      std::size_t cut = 0, chars = 0;
      while (cut < upper.size() && chars < 6) next_char(upper, cut), ++chars;
      if (chars < 6) continue;
      const std::string name(organisation_at < v.size() ? trim(v[organisation_at]) : "");
      out[upper.substr(0, cut)] = name.empty() ? std::string(UNKNOWN_VENDOR) : name;
    }
  } catch (const csv_error&) {
    failed = true;
  }
  return out;
}

/// True when `map` holds exactly the entries of `expected`.
inline bool same_vendors(const vendor_map& map, const std::map<std::string, std::string>& expected) {
  if (vendor_count(map) != expected.size()) return false;
  for (const auto& [key, name] : expected) {
    oui_key value = 0;
    bool hex = key.size() == 6;
    for (const char c : key) {
      hex = hex && hex_digit(c) >= 0;
      value = value << 4 | static_cast<oui_key>(hex_digit(c) & 0xF);
    }
    if (hex ? find_vendor(map, value) != std::optional<std::string_view>(name) : !map.other_keys.contains(key)) return false;
  }
  return true;
}

}  // namespace quorvane::testing
