#include "engine/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/byte_scan.hpp"
#include "engine/csv_writer.hpp"
#include "engine/file_io.hpp"
#include "engine/text.hpp"

namespace quorvane {

namespace {

// Which survey field fills each output column; Vendor has none.
constexpr std::array<std::size_t, OUTPUT_COLUMN_COUNT> COPIED_FROM = {
    MAC, 0, SSID, AuthMode, FirstSeen, Channel, Frequency, RSSI,
    CurrentLatitude, CurrentLongitude, AltitudeMeters, Type};
constexpr std::size_t VENDOR_COLUMN = 1;

// The survey streams from memory and keeps evicting the vendor table, so the conversion loop
// finds the records a few ahead of their turn and looks up their vendors in two steps, each on
// memory that the one before asked for. KEY_AHEAD records on, the record is found (which
// brings its text in), the key is read from the MAC that starts it, and the key's filter word
// and bucket are fetched; NAME_AHEAD records on, the lookup runs and the name is fetched. A
// record then finds its text and its vendor ready.
constexpr std::size_t KEY_AHEAD = 6;
constexpr std::size_t NAME_AHEAD = 3;
constexpr std::size_t LOOKAHEAD_SLOTS = 8;  // a power of two above KEY_AHEAD
constexpr std::size_t MAC_TEXT_SIZE = 17;

constexpr oui_key NO_KEY = 0xFFFFFFFF;  // not a MAC

// A record found ahead of its turn.
struct upcoming {
  record_text text;
  bool keyed = false;  // its key was read ahead, and its vendor is found NAME_AHEAD before its turn
  oui_key key = NO_KEY;
  std::string_view vendor;
};

// The key of the MAC that starts a plain record's text, when the MAC is the whole first value
// (as nearly always): only then is it what the row itself would look up.
bool leading_key(const char* text, std::size_t size, oui_key& key) {
  if (size < MAC_TEXT_SIZE || (size > MAC_TEXT_SIZE && text[MAC_TEXT_SIZE] != ',')) return false;
  key = mac_to_oui(std::string_view(text, MAC_TEXT_SIZE)).value_or(NO_KEY);
  return true;
}

// The records of a survey, found KEY_AHEAD ahead of the one being written.
struct record_queue {
  std::array<upcoming, LOOKAHEAD_SLOTS> slots;
  survey_cursor cursor;
  std::size_t found = 0;  // records found so far
};

// Finds the next record into its slot and takes the key step for it.
void find_ahead(record_queue& queue, const survey_rows& rows, const vendor_map& vendors, bool by_position) {
  record_text text;
  if (!next_record(rows, queue.cursor, text)) return;
  upcoming& u = queue.slots[queue.found++ % LOOKAHEAD_SLOTS];
  u = {text, false, NO_KEY, {}};
  u.keyed = by_position && text.separator == ',' && leading_key(text.data, text.size, u.key);
  if (u.keyed && u.key != NO_KEY) prefetch_vendor(vendors, u.key);
}

// The name step for record `j`.
void look_up(record_queue& queue, const vendor_map& vendors, std::size_t j) {
  if (j >= queue.found) return;
  upcoming& u = queue.slots[j % LOOKAHEAD_SLOTS];
  if (!u.keyed) return;
  u.vendor = u.key == NO_KEY ? std::string_view() : find_vendor(vendors, u.key).value_or("");
  prefetch(u.vendor.data());
}

// A value that goes out as it stands: nothing to trim and no formula to neutralise.
bool unchanged_on_output(std::string_view v) { return trim(v).size() == v.size() && !looks_like_formula(v); }

// Fast path for a record kept as it stands and named by position, which is nearly every
// record: the row is written straight from the separators, without the record and row
// arrays. Its values hold no comma, quote or line break, so only the vendor's name may need
// quotes; SSID to AltitudeMeters lie side by side, and when none of them changes on output
// they are copied in one piece, commas included. The result is what convert_row and
// write_csv_row give, which the tests check byte for byte. `known_vendor`, when given, is the
// vendor found ahead for this row.
void write_plain_row(csv_writer& writer, const char* text, std::size_t size, const vendor_map& vendors,
                     const std::string_view* known_vendor) {
  std::uint32_t ends[WIGLE_FIELD_COUNT + 64];
  const std::size_t found = std::min(find_separators(text, size, ',', ends, WIGLE_FIELD_COUNT), WIGLE_FIELD_COUNT);
  // Values are read straight from the separators (an array of views would be zeroed first,
  // which costs more than the rest). Fields that the record lacks end, empty, at its end.
  for (std::size_t i = found; i < WIGLE_FIELD_COUNT; ++i) ends[i] = static_cast<std::uint32_t>(size);
  const auto field = [&](std::size_t i) {
    const std::uint32_t start = i == 0 ? 0 : std::min(ends[i - 1] + 1, ends[i]);
    return std::string_view(text + start, ends[i] - start);
  };

  const std::string_view mac = trim(field(MAC));
  std::string_view vendor;
  if (known_vendor)
    vendor = *known_vendor;
  else if (const auto key = mac_to_oui(mac))
    vendor = find_vendor(vendors, *key).value_or("");

  // Every value of the row is a piece of the record's text but the vendor.
  char* out = row_space(writer, csv_row_room(size + vendor.size(), OUTPUT_COLUMN_COUNT));
  out = put_csv_value(out, mac, false);
  *out++ = ',';
  out = put_csv_value(out, vendor, true);
  bool unchanged = found >= AltitudeMeters;  // SSID to AltitudeMeters all present
  for (std::size_t i = SSID; i <= AltitudeMeters; ++i) unchanged = unchanged && unchanged_on_output(field(i));
  if (unchanged) {
    const char* from = field(SSID).data();
    const char* to = text + ends[AltitudeMeters];
    *out++ = ',';
    std::memcpy(out, from, static_cast<std::size_t>(to - from));
    out += to - from;
  } else {
    for (std::size_t i = SSID; i <= AltitudeMeters; ++i) {
      *out++ = ',';
      out = put_csv_value(out, trim(field(i)), false);
    }
  }
  *out++ = ',';
  out = put_csv_value(out, trim(field(Type)), false);
  *out++ = '\r';
  *out++ = '\n';
  row_written(writer, out);
}

}  // namespace

output_row convert_row(const survey_record& row, const vendor_map& oui_vendors) {
  output_row out;
  for (std::size_t i = 0; i < OUTPUT_COLUMN_COUNT; ++i)
    if (i != VENDOR_COLUMN) out[i] = trim(row.fields[COPIED_FROM[i]]);
  if (const auto key = mac_to_oui(out[0])) out[VENDOR_COLUMN] = find_vendor(oui_vendors, *key).value_or("");
  return out;
}

std::string default_output_path(std::string_view path) {
  std::size_t name = path.size();
  while (name > 0 && !is_path_separator(path[name - 1])) --name;
  const std::size_t dot = path.rfind('.');
  // An extension needs something other than a dot before it within the name.
  std::size_t stem = path.size();
  if (dot != std::string_view::npos && dot >= name) {
    const std::string_view before = path.substr(name, dot - name);
    if (before.find_first_not_of('.') != std::string_view::npos) stem = dot;
  }
  return std::string(path.substr(0, stem)) + "_converted.csv";
}

void write_conversion(csv_writer& writer, const survey_rows& rows, const vendor_map& vendors) {
  write_csv_row(writer, OUTPUT_COLUMNS);
  const bool by_position = named_by_position(rows);
  record_queue queue;
  queue.cursor = first_record(rows);
  for (std::size_t i = 0; i < KEY_AHEAD; ++i) find_ahead(queue, rows, vendors, by_position);
  for (std::size_t j = 0; j < NAME_AHEAD; ++j) look_up(queue, vendors, j);
  for (std::size_t i = 0; i < queue.found; ++i) {
    find_ahead(queue, rows, vendors, by_position);  // record i + KEY_AHEAD
    look_up(queue, vendors, i + NAME_AHEAD);
    const upcoming& here = queue.slots[i % LOOKAHEAD_SLOTS];
    if (by_position && here.text.separator == ',') {
      write_plain_row(writer, here.text.data, here.text.size, vendors, here.keyed ? &here.vendor : nullptr);
      continue;
    }
    const survey_record record = fields_of(rows, here.text);
    // Values of a record without quotes cannot need them; the vendor's name still may.
    write_csv_row(writer, convert_row(record, vendors), record.plain ? 1u << VENDOR_COLUMN : ANY_VALUE);
  }
  finish_csv(writer);
}

run_result run_conversion(const std::string& input_path, const std::string& output_path,
                          const vendor_source& source) {
  const std::filesystem::path input = path_from_utf8(input_path);
  if (input_path.empty() || !regular_file_exists(input)) return {false, "Input file not found: " + input_path};

  vendor_map vendors;
  try {
    vendors = load_oui_vendors(true, source);
  } catch (const final_failure& e) {
    return {false, e.what()};
  } catch (const std::exception& e) {
    return {false, std::string("Failed to load OUI database: ") + e.what()};
  }

  survey_rows rows;
  try {
    rows = read_wigle_rows(input);
  } catch (const std::exception& e) {
    return {false, std::string("Failed to read input file: ") + e.what()};
  }
  if (rows.count == 0) return {false, "No data rows found in input file."};

  try {
    atomic_output file(output_path);
    csv_writer writer(file);
    write_conversion(writer, rows, vendors);
  } catch (const std::exception& e) {
    return {false, std::string("Failed to write output: ") + e.what()};
  }
  return {true, "Done. Wrote " + std::to_string(rows.count) + " rows to " + output_path};
}

}  // namespace quorvane
