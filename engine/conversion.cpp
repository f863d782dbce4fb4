#include "engine/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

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

// A survey of up to this many records takes from the list only its own keys' names, which
// spares the memory pages of a whole map (10 records: 25 to 13 ms; 10 thousand: 41 to 30 ms).
// Each record costs an insert, though, into a table as large as the survey's distinct keys,
// most of them random MACs: at 100 thousand records the whole list costs a quarter less.
constexpr std::size_t MOST_RECORDS_ASKING = 16384;

// A value that goes out as it stands: nothing to trim and no formula to neutralise.
bool unchanged_on_output(std::string_view v) { return trim(v).size() == v.size() && !looks_like_formula(v); }

// Fast path for a record kept as it stands and named by position, which is nearly every
// record: the row is written straight from the separators, without the record and row
// arrays. Its values hold no comma, quote or line break, so only the vendor's name may need
// quotes; SSID to AltitudeMeters lie side by side, and when none of them changes on output
// they are copied in one piece, commas included. The result is what convert_row and
// write_csv_row give, which the tests check byte for byte.
void write_plain_row(csv_writer& writer, const char* text, std::size_t size, const vendor_map& vendors) {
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
  if (const auto key = mac_to_oui(mac)) vendor = vendors.find(*key).value_or("");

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

// What went wrong, in words for the user: the standard library names exhausted memory
// "std::bad_alloc".
std::string describe(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
  return e.what();
}

// The first bytes of an existing output that show whether it is a survey file.
constexpr std::size_t SURVEY_SIGN_BYTES = std::size_t{64} << 10;

// True when the output is another survey, which a slip such as `quorvane *.csv` over two
// surveys would lose. The input itself, converted in place, is not another.
bool output_is_another_survey(const std::filesystem::path& input, const std::string& output_path) {
  if (output_path.empty()) return false;
  const std::filesystem::path output = path_from_utf8(output_path);
  if (same_file(input, output)) return false;
  const auto start = read_start_of_regular_file(output, SURVEY_SIGN_BYTES);
  return start && begins_as_survey(*start);
}

}  // namespace

output_row convert_row(const survey_record& row, const vendor_map& oui_vendors) {
  output_row out;
  for (std::size_t i = 0; i < OUTPUT_COLUMN_COUNT; ++i)
    if (i != VENDOR_COLUMN) out[i] = trim(row.fields[COPIED_FROM[i]]);
  if (const auto key = mac_to_oui(out[0])) out[VENDOR_COLUMN] = oui_vendors.find(*key).value_or("");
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

void write_conversion(csv_writer& writer, const survey_records& rows, const vendor_map& vendors) {
  write_csv_row(writer, OUTPUT_COLUMNS);
  const bool by_position = named_by_position(rows);
  for (std::size_t i = 0; i < rows.records.size(); ++i) {
    const record_text text = record_at(rows, i);
    if (by_position && text.separator == ',') {
      write_plain_row(writer, text.data, text.size, vendors);
      continue;
    }
    write_csv_row(writer, convert_row(fields_of(rows, text), vendors));
  }
  finish_csv(writer);
}

vendor_map vendors_asked_by(const survey_records& rows) {
  vendor_map map(kept_keys::asked);
  for (std::size_t i = 0; i < rows.records.size(); ++i)
    if (const auto key = mac_to_oui(fields_of(rows, record_at(rows, i)).fields[MAC])) map.ask_for(*key);
  return map;
}

run_result run_conversion(const std::string& input_path, const std::string& output_path,
                          const vendor_source& source) {
  const std::filesystem::path input = path_from_utf8(input_path);
  if (input_path.empty() || !regular_file_exists(input)) return {false, "Input file not found: " + input_path};
  if (output_is_another_survey(input, output_path))
    return {false, "Output file is a WiGLE survey and was not replaced: " + output_path};

  // The survey is read first, so that the list can be taken for its keys only; a failure to
  // read it is still told after the list's own.
  survey_records rows;
  std::string read_failure;
  try {
    rows = read_wigle_rows(input);
  } catch (const std::exception& e) {
    read_failure = "Failed to read input file: " + describe(e);
  }

  vendor_map vendors;
  try {
    vendors = load_oui_vendors(true, source, rows.records.size() <= MOST_RECORDS_ASKING ? vendors_asked_by(rows) : vendor_map());
  } catch (const final_failure& e) {
    return {false, e.what()};
  } catch (const std::exception& e) {
    return {false, "Failed to load OUI database: " + describe(e)};
  }

  if (!read_failure.empty()) return {false, read_failure};
  if (rows.records.size() == 0) return {false, "No data rows found in input file."};

  try {
    atomic_output file(output_path);
    csv_writer writer(file);
    write_conversion(writer, rows, vendors);
  } catch (const std::exception& e) {
    return {false, "Failed to write output: " + describe(e)};
  }
  return {true, "Done. Wrote " + std::to_string(rows.records.size()) + " rows to " + output_path};
}

}  // namespace quorvane
