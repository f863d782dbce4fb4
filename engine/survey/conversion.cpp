#include "engine/survey/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "engine/csv/csv_writer.hpp"
#include "engine/csv/text.hpp"
#include "engine/vendors/mac_address.hpp"

namespace quorvane {

namespace {

constexpr std::size_t MAC_COLUMN = 0;
constexpr std::size_t VENDOR_COLUMN = 1;
constexpr std::size_t SSID_COLUMN = 2;

// Which survey field fills each output column; Vendor has none, and is skipped.
constexpr std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> copied_from() {
  using enum wigle_field;
  const wigle_field fields[] = {MAC, MAC, SSID, AuthMode, FirstSeen, Channel, Frequency, RSSI,
                                CurrentLatitude, CurrentLongitude, AltitudeMeters, Type};
  std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> copied{};
  for (std::size_t c = 0; c < OUTPUT_COLUMN_COUNT; ++c) copied[c] = c == VENDOR_COLUMN ? IGNORED_FIELD : position_of(fields[c]);
  return copied;
}
constexpr std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> COPIED_FROM = copied_from();

// The usual layout's run: SSID to AltitudeMeters, its values 1 to 9, side by side. Known at
// compile time, its copy has fixed bounds.
constexpr std::size_t USUAL_RUN_FIRST = 1, USUAL_RUN_LENGTH = 9;

// A MAC as MAC_PATTERN has it, six groups of two digits and five separators.
constexpr std::size_t MAC_TEXT_SIZE = 17;

// Where each output column's value sits among a record's values, for a survey's layout.
struct row_layout {
  static constexpr std::uint8_t NONE = 0xFF;  // the layout lacks the field (and Vendor)
  std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> value_of{};
  // For each column after Vendor, how many columns from it take values side by side (SSID to
  // AltitudeMeters in the usual layout, shorter runs in older ones): they go out as one piece.
  std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> run{};
};

row_layout layout_of(const survey_text& survey) {
  row_layout layout;
  layout.value_of.fill(row_layout::NONE);
  const auto& positions = survey.field_positions;
  for (std::size_t c = 0; c < OUTPUT_COLUMN_COUNT; ++c) {
    if (c == VENDOR_COLUMN) continue;
    const auto it = std::find(positions.begin(), positions.end(), COPIED_FROM[c]);
    if (it != positions.end()) layout.value_of[c] = static_cast<std::uint8_t>(it - positions.begin());
  }
  for (std::size_t c = OUTPUT_COLUMN_COUNT; c-- > SSID_COLUMN;) {
    const bool next_follows = c + 1 < OUTPUT_COLUMN_COUNT && layout.value_of[c] != row_layout::NONE && layout.value_of[c + 1] == layout.value_of[c] + 1;
    layout.run[c] = static_cast<std::uint8_t>(next_follows ? layout.run[c + 1] + 1 : 1);
  }
  return layout;
}

// Bytes that may begin or end a value that goes out as it stands: printable ASCII and the
// bytes of UTF-8 sequences that trimming keeps; a value that begins with a quote is quoted, and
// one that begins with = + - @ may look like a formula. The scan has checked the value's UTF-8.
constexpr std::uint8_t PLAIN_FIRST = 1, PLAIN_LAST = 2;
constexpr std::array<std::uint8_t, 256> make_plain_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = ' '; c < 0x7F; ++c)  // printable ASCII
    if (!is_ascii_trim_space(static_cast<unsigned char>(c))) table[c] = PLAIN_FIRST | PLAIN_LAST;
  for (int c = 0x80; c <= 0xFF; ++c) {
    const auto b = static_cast<unsigned char>(c);
    table[c] = static_cast<std::uint8_t>((b >= 0xC0 && !may_begin_trim_space(b) ? PLAIN_FIRST : 0) | (!may_end_trim_space(b) ? PLAIN_LAST : 0));
  }
  for (const char c : {'"', '=', '+', '-', '@'}) table[static_cast<unsigned char>(c)] = PLAIN_LAST;
  return table;
}
constexpr std::array<std::uint8_t, 256> PLAIN = make_plain_table();

// True when a raw value of a record read from the offsets goes out as it stands: nothing to
// unquote or trim, and no formula to neutralise (a number such as -67 is none).
bool goes_out_as_is(std::string_view v) {
  if (v.empty()) return true;
  if (!(PLAIN[static_cast<unsigned char>(v.back())] & PLAIN_LAST)) return false;
  if (PLAIN[static_cast<unsigned char>(v.front())] & PLAIN_FIRST) return true;
  return (v.front() == '-' || v.front() == '+') && is_plain_decimal_fast(v);
}

// Puts a value that does not go out as the text has it: without its quotes, trimmed, quoted
// again where needed. A value read by hand is final and may hold anything that needs quotes.
char* put_changed_value(char* out, const record_text& r, std::string_view raw, std::string& scratch) {
  const bool quoted = !r.from_plain_reader && raw.starts_with('"');
  return put_csv_value(out, trim(quoted ? quoted_value_text(raw, scratch) : raw), quoted || r.from_plain_reader);
}

char* put_text(char* out, const char* from, const char* to) {
  std::memcpy(out, from, static_cast<std::size_t>(to - from));
  return out + (to - from);
}

char* put_value(char* out, const record_text& r, std::size_t i, std::string& scratch) {
  const std::string_view raw = r.raw(i);
  if (r.from_plain_reader || !goes_out_as_is(raw)) return put_changed_value(out, r, raw, scratch);
  return put_text(out, raw.data(), raw.data() + raw.size());
}

// Values [first, last] of a record read from the offsets, as the text has them, commas and
// all, but for those that change.
[[gnu::always_inline]] inline char* put_run(char* out, const record_text& r, std::size_t first, std::size_t last, std::string& scratch) {
  const char* run = r.value_begin(first);
  for (std::size_t i = first; i <= last; ++i) {
    const std::string_view raw = r.raw(i);
    if (goes_out_as_is(raw)) continue;
    out = put_text(out, run, raw.data());
    out = put_changed_value(out, r, raw, scratch);
    run = raw.data() + raw.size();
  }
  return put_text(out, run, r.value_end(last));
}

// The row of a record, written straight from its values.
void write_row(csv_writer& writer, const record_text& r, const row_layout& layout, const vendor_map& vendors, std::string& scratch) {
  const std::size_t kept = std::min(r.count, KEPT_VALUES);
  // Each value's text is used before the next is taken, so `scratch` may move as it grows.
  scratch.clear();
  const auto has = [&](std::size_t c) { return layout.value_of[c] < kept; };

  std::string_view vendor = "";  // copied as it stands: never without a pointer
  bool vendor_as_is = true;
  std::string_view mac;  // a MAC goes out trimmed, in one piece, having nothing to quote or guard
  if (has(MAC_COLUMN)) {
    // mac_to_oui, with the trimmed text kept
    const std::string_view text = trim(value_text(r, layout.value_of[MAC_COLUMN], scratch));
    if (const std::int32_t key = text.size() == MAC_TEXT_SIZE ? mac_key(text.data()) : -1; key >= 0)
      vendor = vendors.find(static_cast<oui_key>(key), vendor_as_is).value_or(""), mac = text;
  }

  char* out = row_space(writer, csv_row_room(static_cast<std::size_t>(r.value_end(kept - 1) - r.value_begin(0)) + vendor.size(), OUTPUT_COLUMN_COUNT));
  if (mac.size() == MAC_TEXT_SIZE)
    out = static_cast<char*>(std::memcpy(out, mac.data(), MAC_TEXT_SIZE)) + MAC_TEXT_SIZE;
  else if (has(MAC_COLUMN))
    out = put_value(out, r, layout.value_of[MAC_COLUMN], scratch);
  *out++ = ',';
  out = vendor_as_is ? put_text(out, vendor.data(), vendor.data() + vendor.size()) : put_csv_value(out, vendor, true);
  std::size_t c = SSID_COLUMN;
  if (layout.run[c] == USUAL_RUN_LENGTH && layout.value_of[c] == USUAL_RUN_FIRST && kept > USUAL_RUN_FIRST + USUAL_RUN_LENGTH - 1 &&
      !r.from_plain_reader) {
    *out++ = ',';
    out = put_run(out, r, USUAL_RUN_FIRST, USUAL_RUN_FIRST + USUAL_RUN_LENGTH - 1, scratch);
    c += USUAL_RUN_LENGTH;
  }
  while (c < OUTPUT_COLUMN_COUNT) {
    *out++ = ',';
    const std::size_t first = layout.value_of[c], last = first + layout.run[c] - 1;
    if (layout.run[c] == 1 || last >= kept || r.from_plain_reader) {
      if (has(c)) out = put_value(out, r, first, scratch);
      ++c;
      continue;
    }
    out = put_run(out, r, first, last, scratch);
    c += layout.run[c];
  }
  *out++ = '\r';
  *out++ = '\n';
  row_written(writer, out);
}

// Writes the row of `r` when `has_first` and those of the walk's records after it, and
// finishes the file; the number of rows. `r` is taken by value, which
// the loop reads at fewer instructions than through a reference.
std::size_t write_rows(csv_writer& writer, const survey_text& survey, record_walk& walk, record_text r, bool has_first,
                       const vendor_map& vendors) {
  const row_layout layout = layout_of(survey);
  std::size_t written = 0;
  std::string scratch;
  if (has_first) {
    do {
      write_row(writer, r, layout, vendors, scratch);
      ++written;
    } while (next_data_record(survey, walk, r));
  }
  finish_csv(writer);
  return written;
}

}  // namespace

std::size_t write_conversion(csv_writer& writer, const survey_text& survey, const vendor_map& vendors) {
  write_csv_row(writer, OUTPUT_COLUMNS);
  record_walk walk = walk_records(survey);
  record_text r;
  const bool has_first = next_data_record(survey, walk, r);
  return write_rows(writer, survey, walk, r, has_first, vendors);
}

std::size_t write_conversion_file(const survey_text& survey, const vendor_map& vendors, const std::string& output_path) {
  record_walk walk = walk_records(survey);
  record_text r;
  if (!next_data_record(survey, walk, r)) return 0;
  // A failure of the output is carried, not told, until the walk has read the records after
  // it: one that cannot be read is told first, as its reading would have come first.
  std::exception_ptr output_failure;
  try {
    atomic_output file(output_path);
    csv_writer writer(file);
    write_csv_row(writer, OUTPUT_COLUMNS);
    return write_rows(writer, survey, walk, r, true, vendors);
  } catch (const csv_error&) {
    throw;
  } catch (const std::exception&) {
    output_failure = std::current_exception();
  }
  try {
    while (next_data_record(survey, walk, r)) {
    }
  } catch (const csv_error&) {
    throw;
  } catch (const std::exception&) {
  }
  std::rethrow_exception(output_failure);
}

vendor_map vendors_asked_by(const survey_text& survey) {
  vendor_map map(kept_keys::asked);
  const std::uint8_t mac = layout_of(survey).value_of[MAC_COLUMN];
  std::string scratch;
  record_walk walk = walk_records(survey);
  for (record_text r; next_data_record(survey, walk, r);) {
    scratch.clear();
    if (mac < std::min(r.count, KEPT_VALUES))
      if (const auto key = mac_to_oui(value_text(r, mac, scratch))) map.ask_for(*key);
  }
  return map;
}

}  // namespace quorvane
