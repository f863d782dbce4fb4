#include "engine/survey/survey_reader.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/text.hpp"
#include "engine/survey/file_format.hpp"
#include "engine/survey/gzip_stream.hpp"

namespace quorvane {

namespace {

bool is_metadata_line(std::string_view line) {
  // Decoding keeps every ASCII byte where it is; trimming reads characters, so a line with
  // bytes that are no UTF-8 is decoded first, into a copy.
  if (line.find("appRelease=") != std::string_view::npos) return true;
  if (utf8_valid_prefix(line) == line.size()) return trim(line).starts_with("WigleWifi");
  return trim(utf8_replace_invalid(line)).starts_with("WigleWifi");
}

// The older layout's fields in its order: eleven fields named otherwise (a logger's own names,
// a spreadsheet's re-saved ones) stand for these.
constexpr std::array<std::uint8_t, 11> older_layout() {
  using enum wigle_field;
  std::array<std::uint8_t, 11> layout{};
  const wigle_field fields[] = {MAC, SSID, AuthMode, FirstSeen, Channel, RSSI, CurrentLatitude, CurrentLongitude, AltitudeMeters, AccuracyMeters, Type};
  for (std::size_t i = 0; i < layout.size(); ++i) layout[i] = position_of(fields[i]);
  return layout;
}
constexpr std::array<std::uint8_t, 11> OLDER_LAYOUT = older_layout();

// Reads the header line [begin, end) as CSV into `header` (whose values are views into its own
// text, so it is never moved); false when it cannot be read.
bool read_header(const char* begin, const char* end, csv_record& header) {
  // A spreadsheet that saves "CSV UTF-8" puts a byte-order mark before the first name.
  if (std::string_view(begin, static_cast<std::size_t>(end - begin)).starts_with(UTF8_BYTE_ORDER_MARK)) begin += UTF8_BYTE_ORDER_MARK.size();
  // More names than ours cannot each be one of ours, once: those are only counted.
  csv_cursor cursor{begin, end, csv_line_ends::text, 1, WIGLE_FIELD_COUNT + 1};
  try {
    read_csv_record(cursor, header);
  } catch (const csv_error&) {
    return false;
  }
  return true;
}

// The positions that a header's names give its fields: older exports have fewer columns in
// another order, and a converted file names Vendor beside them. Nothing for a header that
// holds any other name, or one name twice, or no survey field.
std::optional<std::vector<std::uint8_t>> named_positions(const csv_record& header) {
  if (header.values.empty() || header.count > header.values.size()) return std::nullopt;
  std::vector<std::uint8_t> positions;
  for (const std::string_view raw : header.values) {
    const std::string_view name = trim(raw);
    const auto it = std::find(WIGLE_HEADER.begin(), WIGLE_HEADER.end(), name);
    if (it == WIGLE_HEADER.end() && name != VENDOR_COLUMN_NAME) return std::nullopt;
    const auto position = it == WIGLE_HEADER.end() ? IGNORED_FIELD : static_cast<std::uint8_t>(it - WIGLE_HEADER.begin());
    if (std::find(positions.begin(), positions.end(), position) != positions.end()) return std::nullopt;
    positions.push_back(position);
  }
  if (positions == std::vector<std::uint8_t>{IGNORED_FIELD}) return std::nullopt;
  return positions;
}

// The positions that a header line [begin, end) gives: by its names, or, for eleven fields
// that are not our names, the older layout's. Nothing for any other: the fields go by position.
std::optional<std::vector<std::uint8_t>> header_positions(const char* begin, const char* end) {
  csv_record header;
  if (!read_header(begin, end, header)) return std::nullopt;
  if (auto named = named_positions(header)) return named;
  if (header.count == OLDER_LAYOUT.size()) return std::vector<std::uint8_t>(OLDER_LAYOUT.begin(), OLDER_LAYOUT.end());
  return std::nullopt;
}

}  // namespace

bool begins_as_survey(std::string_view bytes) {
  const std::size_t first_end = line_end(bytes, 0);
  if (is_metadata_line(bytes.substr(0, first_end))) return true;
  csv_record header;
  if (!read_header(bytes.data(), bytes.data() + first_end, header)) return false;
  if (const auto positions = named_positions(header)) {
    const auto names = [&](std::uint8_t position) { return std::find(positions->begin(), positions->end(), position) != positions->end(); };
    return names(position_of(wigle_field::MAC)) && !names(IGNORED_FIELD);
  }
  // A logger's own eleven names, in the older layout's order.
  return header.count == OLDER_LAYOUT.size() && trim(header.values.front()) == WIGLE_HEADER[position_of(wigle_field::MAC)];
}

record_walk walk_records(const survey_text& survey) {
  return walk_from(survey.text.data.get(), survey.text.size, survey.data, survey.road, survey.data_line);
}

bool is_blank_record(const record_text& r, const std::vector<std::uint8_t>& positions) {
  if (r.count > positions.size()) return false;  // values past the named ones
  for (std::size_t i = 0; i < r.count; ++i) {
    std::string_view v = r.raw(i);
    // Quotes around a value are not its text; doubled inner quotes are not white space.
    if (!r.from_plain_reader && v.starts_with(CSV_QUOTE)) v = between_quotes(v);
    if (positions[i] != IGNORED_FIELD && !trim(v).empty()) return false;
  }
  return true;
}

survey_text read_survey_file(const std::filesystem::path& path, scan_road road) {
  const std::string shown = utf8_of(path);
  input_file file(path);
  // The app keeps its surveys compressed, whatever they are named.
  char magic[GZIP_MAGIC.size()];
  const bool compressed = begins_as_gzip(std::string_view(magic, file.read_at(0, magic, sizeof magic)));
  text_buffer text = compressed ? inflate_gzip_file(file, shown) : read_whole_file(file);
  try {
    return read_survey_text(std::move(text), road);
  } catch (const not_a_survey& e) {
    throw std::runtime_error(shown + " " + e.what());
  }
}

survey_text read_survey_text(text_buffer raw, scan_road road) {
  if (const std::string_view why = not_a_survey_because(format_of(raw.view())); !why.empty()) throw not_a_survey(std::string(why));
  // Nothing is decoded where it stands: the plain reader decodes what it copies, the header's
  // names among it.
  survey_text survey;
  survey.text = std::move(raw);
  survey.road = road;
  const std::string_view text = survey.text.view();
  survey.field_positions.resize(WIGLE_FIELD_COUNT);
  std::iota(survey.field_positions.begin(), survey.field_positions.end(), std::uint8_t{0});
  if (text.empty()) return survey;

  std::size_t line = 1;
  std::size_t header = 0;
  const std::size_t first_end = line_end(text, 0);
  if (is_metadata_line(text.substr(0, first_end))) {
    header = first_end;
    ++line;
  }
  survey.data = line_end(text, header);
  survey.data_line = line + 1;
  if (auto named = header_positions(survey.text.begin() + header, survey.text.begin() + survey.data)) survey.field_positions = std::move(*named);
  return survey;
}

}  // namespace quorvane
