#include "engine/vendor_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/byte_scan.hpp"
#include "engine/console.hpp"
#include "engine/file_io.hpp"
#include "engine/https_fetch.hpp"
#include "engine/text.hpp"

namespace quorvane {

namespace {

constexpr std::size_t MIN_SLOTS = 1024;
constexpr unsigned PRESENT_SHIFT = 4;  // keys are 24 bits; the filter looks at the top 20

std::size_t slot_of(oui_key key, std::size_t mask) {
  return (static_cast<std::size_t>(key) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
}

// The one place where the table's parts are sized: the slots and the presence filter always
// come into being together, so a lookup never meets one without the other, whatever rows
// arrived. Makes room for `entries` keys, rehashing what is there.
void make_room(vendor_map& map, std::size_t entries) {
  std::size_t slots = map.buckets.empty() ? MIN_SLOTS : map.buckets.size();
  while (slots < entries * 2) slots *= 2;
  if (map.present.empty()) map.present.assign((std::size_t{1} << (24 - PRESENT_SHIFT)) / 64, 0);
  if (slots == map.buckets.size()) return;
  std::vector<vendor_map::slot> old = std::move(map.buckets);
  map.buckets.assign(slots, {vendor_map::EMPTY_SLOT, 0, 0});
  const std::size_t mask = slots - 1;
  for (const auto& s : old) {
    if (s.key == vendor_map::EMPTY_SLOT) continue;
    std::size_t i = slot_of(s.key, mask);
    while (map.buckets[i].key != vendor_map::EMPTY_SLOT) i = (i + 1) & mask;
    map.buckets[i] = s;
  }
}

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}
constexpr std::array<std::int8_t, 256> HEX_VALUE = make_hex_table();

int hex_value(char c) { return HEX_VALUE[static_cast<unsigned char>(c)]; }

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

void add_row(vendor_map& map, std::string_view key, std::string_view organisation) {
  const std::string_view name = organisation.empty() ? UNKNOWN_VENDOR : organisation;
  oui_key value = 0;
  for (const char c : key) {
    const int digit = key.size() == 6 ? hex_value(c) : -1;
    if (digit < 0) {
      map.other_keys.emplace(key);
      return;
    }
    value = value << 4 | static_cast<oui_key>(digit);
  }
  add_vendor(map, value, name);
}

// Reads the cache file into `map`. True when the whole file was read without a failure.
bool read_cache(vendor_map& map, const std::filesystem::path& path) noexcept {
  try {
    text_buffer text = read_whole_file(path);
    const std::size_t valid = utf8_valid_prefix(text.view());
    // The record that an invalid sequence cuts is not read.
    add_oui_rows(map, text.begin(), text.begin() + valid, csv_line_ends::text, valid < text.size);
    return valid == text.size;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void add_vendor(vendor_map& map, oui_key key, std::string_view name) {
  if ((map.entries + 1) * 2 > map.buckets.size()) make_room(map, map.entries + 1);
  if (map.text.size() + name.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("the OUI list holds more than 4 GB of organisation names");
  const oui_key top = (key & 0xFFFFFF) >> PRESENT_SHIFT;
  map.present[top / 64] |= std::uint64_t{1} << (top % 64);
  const std::size_t mask = map.buckets.size() - 1;
  std::size_t i = slot_of(key, mask);
  while (map.buckets[i].key != vendor_map::EMPTY_SLOT && map.buckets[i].key != key) i = (i + 1) & mask;
  auto& s = map.buckets[i];
  if (s.key != key) ++map.entries;  // otherwise a later row for the same key wins
  s.key = key;
  s.name_offset = static_cast<std::uint32_t>(map.text.size());
  s.name_size = static_cast<std::uint32_t>(name.size());
  map.text.append(name);
}

std::size_t vendor_count(const vendor_map& map) { return map.entries + map.other_keys.size(); }

std::optional<std::string_view> find_vendor(const vendor_map& map, oui_key key) {
  if (map.buckets.empty() || key > 0xFFFFFF) return std::nullopt;
  const oui_key top = key >> PRESENT_SHIFT;
  if ((map.present[top / 64] >> (top % 64) & 1) == 0) return std::nullopt;
  const std::size_t mask = map.buckets.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    const auto& s = map.buckets[i];
    if (s.key == key) return std::string_view(map.text).substr(s.name_offset, s.name_size);
    if (s.key == vendor_map::EMPTY_SLOT) return std::nullopt;
  }
}

void prefetch_vendor(const vendor_map& map, oui_key key) {
  if (map.buckets.empty() || key > 0xFFFFFF) return;
  const oui_key top = key >> PRESENT_SHIFT;
  prefetch(&map.present[top / 64]);
  prefetch(&map.buckets[slot_of(key, map.buckets.size() - 1)]);
}

std::optional<oui_key> mac_to_oui(std::string_view mac) {
  mac = trim(mac);
  if (mac.size() != 17) return std::nullopt;
  // Six pairs of hex digits; any digit that is not one makes `bad` negative.
  int bad = 0;
  oui_key key = 0;
  for (std::size_t group = 0; group < 6; ++group) {
    const int hi = hex_value(mac[group * 3]);
    const int lo = hex_value(mac[group * 3 + 1]);
    bad |= hi | lo;
    if (group < 3) key = key << 8 | static_cast<oui_key>((hi << 4 | lo) & 0xFF);
  }
  for (std::size_t at = 2; at < 17; at += 3) bad |= (mac[at] == ':' || mac[at] == '-') ? 0 : -1;
  if (bad < 0) return std::nullopt;
  return key;
}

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
  make_room(map, expected);
  map.text.reserve(map.text.size() + expected * 24);
  std::size_t usable = 0;
  std::string scratch;
  while (next_csv_record(cursor, record)) {
    if (whole_records_only && !record.ended_by_line_end) break;
    const auto& v = record.values;
    const std::string_view assignment = assignment_at < v.size() ? trim(v[assignment_at]) : std::string_view();
    const std::string_view key = assignment_key(assignment, scratch);
    if (key.empty()) continue;
    add_row(map, key, organisation_at < v.size() ? trim(v[organisation_at]) : std::string_view());
    ++usable;
  }
  return usable;
}

std::filesystem::path _get_app_dir() { return executable_path().parent_path(); }

std::filesystem::path _oui_cache_path(const vendor_source& source) {
  return (source.cache_dir.empty() ? _get_app_dir() : source.cache_dir) / OUI_CACHE_FILE_NAME;
}

vendor_map load_oui_vendors(bool use_cache, const vendor_source& source) {
  vendor_map map;
  const std::filesystem::path cache = _oui_cache_path(source);
  if (use_cache && regular_file_exists(cache) && read_cache(map, cache) && vendor_count(map) > 0) return map;

  const fetch_settings fetch{source.url, source.ca_file, source.connect_timeout_s, source.stall_timeout_s};
  std::string text;
  try {
    text = utf8_replace_invalid(https_get(fetch));
    const std::string_view content = trim(text);
    if (content.empty()) throw final_failure("OUI data is empty.");
    text_buffer pieces = make_text_buffer(content);
    std::size_t usable;
    try {
      usable = add_oui_rows(map, pieces.begin(), pieces.end(), csv_line_ends::pieces);
    } catch (const csv_error& e) {
      throw std::runtime_error(std::string("cannot parse the downloaded OUI list: ") + e.what());
    }
    // An error page served with status 200 must not become the cache.
    if (usable == 0) throw download_failure("the response holds no OUI entries");
  } catch (const download_failure& e) {
    const std::string failure = e.what();
    if (regular_file_exists(cache)) {
      write_error_line("Download failed (" + failure + "), using cache.");
      read_cache(map, cache);
    }
    if (vendor_count(map) == 0) throw final_failure("Cannot download OUI data: " + failure);
    return map;
  }

  try {
    write_file_atomically(utf8_of(cache), text);
  } catch (const std::exception&) {
    // A cache that cannot be written only means the next run downloads again.
  }
  return map;
}

}  // namespace quorvane
