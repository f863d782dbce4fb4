#include "engine/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/csv_writer.hpp"
#include "engine/mac_address.hpp"
#include "engine/text.hpp"

namespace quorvane {

namespace {

// Which survey field fills each output column; Vendor has none.
constexpr std::array<std::size_t, OUTPUT_COLUMN_COUNT> COPIED_FROM = {
    MAC, 0, SSID, AuthMode, FirstSeen, Channel, Frequency, RSSI,
    CurrentLatitude, CurrentLongitude, AltitudeMeters, Type};
constexpr std::size_t VENDOR_COLUMN = 1;

// Where each output column's value sits among a record's values, for a survey's layout.
struct row_layout {
  static constexpr std::uint8_t NONE = 0xFF;  // the layout lacks the field (and Vendor)
  std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> value_of{};
  // For each column after Vendor, how many columns from it take values side by side (SSID to
  // AltitudeMeters in the usual layout, shorter runs in older ones): they go out as one piece.
  std::array<std::uint8_t, OUTPUT_COLUMN_COUNT> run{};
};

row_layout layout_of(const survey_records& rows) {
  row_layout layout;
  layout.value_of.fill(row_layout::NONE);
  const auto& positions = rows.field_positions;
  for (std::size_t c = 0; c < OUTPUT_COLUMN_COUNT; ++c) {
    if (c == VENDOR_COLUMN) continue;
    const auto it = std::find(positions.begin(), positions.end(), COPIED_FROM[c]);
    if (it != positions.end()) layout.value_of[c] = static_cast<std::uint8_t>(it - positions.begin());
  }
  for (std::size_t c = OUTPUT_COLUMN_COUNT; c-- > VENDOR_COLUMN + 1;) {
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
  for (int c = '!'; c < 0x7F; ++c) table[c] = PLAIN_FIRST | PLAIN_LAST;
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
  const bool quoted = !r.by_hand && raw.starts_with('"');
  return put_csv_value(out, trim(quoted ? quoted_value_text(raw, scratch) : raw), quoted || r.by_hand);
}

char* put_text(char* out, const char* from, const char* to) {
  std::memcpy(out, from, static_cast<std::size_t>(to - from));
  return out + (to - from);
}

char* put_value(char* out, const record_text& r, std::size_t i, std::string& scratch) {
  const std::string_view raw = r.raw(i);
  if (r.by_hand || !goes_out_as_is(raw)) return put_changed_value(out, r, raw, scratch);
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
  if (has(0)) {
    // mac_to_oui, with the trimmed text kept
    const std::string_view text = trim(value_text(r, layout.value_of[0], scratch));
    if (const std::int32_t key = text.size() == 17 ? mac_key(text.data()) : -1; key >= 0)
      vendor = vendors.find(static_cast<oui_key>(key), vendor_as_is).value_or(""), mac = text;
  }

  char* out = row_space(writer, csv_row_room(static_cast<std::size_t>(r.value_end(kept - 1) - r.value_begin(0)) + vendor.size(), OUTPUT_COLUMN_COUNT));
  if (mac.size() == 17)
    out = static_cast<char*>(std::memcpy(out, mac.data(), 17)) + 17;
  else if (has(0))
    out = put_value(out, r, layout.value_of[0], scratch);
  *out++ = ',';
  out = vendor_as_is ? put_text(out, vendor.data(), vendor.data() + vendor.size()) : put_csv_value(out, vendor, true);
  std::size_t c = VENDOR_COLUMN + 1;
  if (layout.run[c] == 9 && layout.value_of[c] == 1 && kept > 9 && !r.by_hand) {  // the usual layout's, of fixed bounds
    *out++ = ',';
    out = put_run(out, r, 1, 9, scratch);
    c += 9;
  }
  while (c < OUTPUT_COLUMN_COUNT) {
    *out++ = ',';
    const std::size_t first = layout.value_of[c], last = first + layout.run[c] - 1;
    if (layout.run[c] == 1 || last >= kept || r.by_hand) {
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

}  // namespace

std::size_t write_conversion(csv_writer& writer, const survey_records& rows, const vendor_map& vendors) {
  write_csv_row(writer, OUTPUT_COLUMNS);
  const row_layout layout = layout_of(rows);
  std::size_t written = 0;
  std::string scratch;
  record_walk walk = walk_records(rows);
  for (record_text r; next_record(rows, walk, r); ++written) write_row(writer, r, layout, vendors, scratch);
  finish_csv(writer);
  return written;
}

vendor_map vendors_asked_by(const survey_records& rows) {
  vendor_map map(kept_keys::asked);
  const std::uint8_t mac = layout_of(rows).value_of[0];
  std::string scratch;
  record_walk walk = walk_records(rows);
  for (record_text r; next_record(rows, walk, r);) {
    scratch.clear();
    if (mac < std::min(r.count, KEPT_VALUES))
      if (const auto key = mac_to_oui(value_text(r, mac, scratch))) map.ask_for(*key);
  }
  return map;
}

}  // namespace quorvane
