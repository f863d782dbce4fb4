#include "engine/oui_list.hpp"

#include <algorithm>
#include <optional>
#include <array>
#include <cstring>
#include <string>

#include "engine/mac_address.hpp"
#include "engine/text.hpp"

namespace quorvane {

namespace {

// The first six characters of the upper-cased assignment, or empty when it has fewer.
std::string_view assignment_key(std::string_view assignment, std::string& scratch) {
  // Fast path: six ASCII characters, as every real assignment has.
  if (assignment.size() >= 6) {
    bool ascii = true;
    for (std::size_t i = 0; i < 6; ++i) ascii = ascii && static_cast<unsigned char>(assignment[i]) < 0x80;
    if (ascii) {
      scratch.assign(assignment.substr(0, 6));
      for (char& c : scratch)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      return scratch;
    }
  }
  // One character may upper-case to several, so count characters of the result.
  scratch.clear();
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte length of the first six characters
  for (std::size_t pos = 0; pos < assignment.size() && chars < 6;) {
    append_upper(scratch, next_char(assignment, pos));
    for (; cut < scratch.size() && chars < 6; ++chars) next_char(scratch, cut);
  }
  if (chars < 6) return {};
  return std::string_view(scratch).substr(0, cut);
}

// The hexadecimal key of a six-character assignment; nothing for any other.
std::optional<oui_key> hex_key(std::string_view key) {
  if (key.size() != 6) return std::nullopt;
  oui_key value = 0;
  for (const char c : key) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<oui_key>(digit);
  }
  return value;
}

// Rows go into the table a few rows after they are read, their slot fetched meanwhile: the
// table is larger than the caches, and each insert would otherwise wait for memory. The order
// of the inserts is the order of the rows, so a later row for a key still wins.
struct insert_queue {
  static constexpr std::size_t AHEAD = 8;
  struct row {
    oui_key key;
    std::string_view name;
  };
  std::array<row, AHEAD> rows{};
  std::size_t queued = 0;  // rows ever queued; all but the last AHEAD are inserted
};

void queue_insert(insert_queue& q, vendor_map& map, oui_key key, std::string_view name) {
  prefetch_vendor(map, key);
  insert_queue::row& slot = q.rows[q.queued++ % insert_queue::AHEAD];
  if (q.queued > insert_queue::AHEAD) add_vendor(map, slot.key, slot.name);  // the oldest, whose place this takes
  slot = {key, name};
}

// Inserts the rows still queued, oldest first.
void finish_inserts(const insert_queue& q, vendor_map& map) {
  for (std::size_t i = q.queued - std::min(q.queued, insert_queue::AHEAD); i < q.queued; ++i)
    add_vendor(map, q.rows[i % insert_queue::AHEAD].key, q.rows[i % insert_queue::AHEAD].name);
}

}  // namespace

std::size_t add_oui_rows(vendor_map& map, char* begin, char* end, csv_line_ends line_ends, bool whole_records_only) {
  // The header's names are read from its rewritten text, not kept one by one: a header of a
  // million commas costs nothing beyond its text.
  csv_cursor cursor{begin, end, line_ends, 1, 0};
  csv_record record;
  if (!next_csv_record(cursor, record)) return 0;
  if (whole_records_only && !record.ended_by_line_end) return 0;
  // Named columns are matched exactly; with a repeated name the last column counts.
  std::size_t assignment_at = SIZE_MAX;
  std::size_t organisation_at = SIZE_MAX;
  const char* name = begin;
  for (std::size_t i = 0; i < record.count; ++i) {
    const auto left = static_cast<std::size_t>(record.end - name);
    const auto* stop = static_cast<const char*>(std::memchr(name, CSV_VALUE_SEPARATOR, left));
    if (!stop) stop = record.end;
    const std::string_view value(name, static_cast<std::size_t>(stop - name));
    if (value == "Assignment") assignment_at = i;
    if (value == "Organization Name") organisation_at = i;
    name = stop == record.end ? stop : stop + 1;
  }
  // Data rows keep only the values up to the last named column.
  cursor.keep_values = 0;
  if (assignment_at != SIZE_MAX) cursor.keep_values = assignment_at + 1;
  if (organisation_at != SIZE_MAX) cursor.keep_values = std::max(cursor.keep_values, organisation_at + 1);
  // Room for the entries a list of this size holds (a row of the IEEE list is about 90 bytes).
  const auto expected = static_cast<std::size_t>(end - begin) / 64;
  reserve_vendors(map, expected);
  map.text.reserve(map.text.size() + expected * 24);
  std::size_t usable = 0;
  std::string scratch;
  insert_queue inserts;
  const auto add = [&](std::string_view assignment, std::string_view organisation) {
    const std::string_view key = assignment_key(trim(assignment), scratch);
    if (key.empty()) return;
    ++usable;
    organisation = trim(organisation);
    if (const auto value = hex_key(key))
      queue_insert(inserts, map, *value, organisation.empty() ? UNKNOWN_VENDOR : organisation);
    else
      map.other_keys.emplace(key);  // never matches a MAC, but makes the list usable
  };
  try {
    while (next_csv_record(cursor, record)) {
      if (whole_records_only && !record.ended_by_line_end) break;
      const auto& v = record.values;
      add(assignment_at < v.size() ? v[assignment_at] : std::string_view(),
          organisation_at < v.size() ? v[organisation_at] : std::string_view());
    }
  } catch (const csv_error&) {
    finish_inserts(inserts, map);  // the rows read before the failure stay
    throw;
  }
  finish_inserts(inserts, map);
  return usable;
}

}  // namespace quorvane
