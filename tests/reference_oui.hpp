// The vendor map that an OUI list gives, worked out from its rules with the plain CSV reader
// and a std::map: the reference that the map builder is checked against.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "engine/vendors/mac_address.hpp"
#include "engine/vendors/oui_list.hpp"

namespace quorvane::testing {

/// What an OUI list gives by its rules.
struct reference_list {
  /// Key (the first six characters of the upper-cased assignment) to name.
  std::map<std::string, std::string> vendors;
  std::size_t usable = 0;  // rows with a key
  bool failed = false;     // a csv_error came; the rows before it stay
};

/// The list `text` read as add_oui_rows reads it.
inline reference_list reference_vendors(std::string text, csv_line_ends mode, bool whole_records_only) {
  reference_list out;
  csv_cursor cursor{text.data(), text.data() + text.size(), mode};
  csv_record record;
  try {
    if (!read_csv_record(cursor, record) || (whole_records_only && !record.ended_by_line_end)) return out;
    std::size_t assignment_at = SIZE_MAX, organisation_at = SIZE_MAX;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
      if (record.values[i] == "Assignment") assignment_at = i;
      if (record.values[i] == "Organization Name") organisation_at = i;
    }
    while (read_csv_record(cursor, record)) {
      if (whole_records_only && !record.ended_by_line_end) break;
      const auto& v = record.values;
      const std::string upper = to_upper(assignment_at < v.size() ? trim(v[assignment_at]) : "");
      std::size_t cut = 0, chars = 0;
      while (cut < upper.size() && chars < 6) next_char(upper, cut), ++chars;
      if (chars < 6) continue;
      const std::string name(organisation_at < v.size() ? trim(v[organisation_at]) : "");
      ++out.usable;
      out.vendors[upper.substr(0, cut)] = name.empty() ? std::string(UNKNOWN_VENDOR) : name;
    }
  } catch (const csv_error&) {
    out.failed = true;
  }
  return out;
}

/// The bytes of `text`, as read_cached_oui_list reads a file's.
inline list_bytes bytes_of(const std::string& text) {
  return [&text](std::uint64_t at, char* into, std::size_t wanted) {
    const std::size_t n = std::min<std::size_t>(wanted, text.size() - at);
    std::memcpy(into, text.data() + at, n);
    return n;
  };
}

/// True when `map` holds exactly the entries of `expected` whose keys are hexadecimal, the
/// only ones that a MAC can match.
inline bool same_vendors(const vendor_map& map, const std::map<std::string, std::string>& expected) {
  std::size_t hex_entries = 0;
  for (const auto& [key, name] : expected) {
    oui_key value = 0;
    bool hex = key.size() == 6;
    for (const char c : key) {
      hex = hex && hex_digit(c) >= 0;
      value = value << 4 | static_cast<oui_key>(hex_digit(c) & 0xF);
    }
    if (!hex) continue;
    ++hex_entries;
    if (map.find(value) != std::optional<std::string_view>(name)) return false;
  }
  return map.size() == hex_entries;
}

}  // namespace quorvane::testing
