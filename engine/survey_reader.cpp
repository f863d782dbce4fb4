#include "engine/survey_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/csv_reader.hpp"
#include "engine/text.hpp"

namespace quorvane {

namespace {

// Position after the line that starts at `pos`; a line ends after LF, CR LF, or a lone CR.
std::size_t line_end(std::string_view text, std::size_t pos) {
  const std::size_t stop = text.find_first_of("\r\n", pos);
  if (stop == std::string_view::npos) return text.size();
  if (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') return stop + 2;
  return stop + 1;
}

bool is_metadata_line(std::string_view line) {
  return trim(line).starts_with("WigleWifi") || line.find("appRelease=") != std::string_view::npos;
}

std::vector<std::uint8_t> positional_names() {
  std::vector<std::uint8_t> positions(WIGLE_FIELD_COUNT);
  for (std::size_t i = 0; i < WIGLE_FIELD_COUNT; ++i) positions[i] = static_cast<std::uint8_t>(i);
  return positions;
}

// Older exports have fewer columns in another order: when the header holds only our own
// names, each once, it says which field is which. Any other header names nothing.
std::vector<std::uint8_t> names_from_header(char* begin, char* end) {
  csv_cursor cursor{begin, end};
  csv_record header;
  try {
    next_csv_record(cursor, header);
  } catch (const csv_error&) {
    return positional_names();
  }
  if (header.values.empty()) return positional_names();
  std::vector<std::uint8_t> positions;
  for (const std::string_view raw : header.values) {
    const std::string_view name = trim(raw);
    const auto it = std::find(WIGLE_HEADER.begin(), WIGLE_HEADER.end(), name);
    if (it == WIGLE_HEADER.end()) return positional_names();
    const auto position = static_cast<std::uint8_t>(it - WIGLE_HEADER.begin());
    if (std::find(positions.begin(), positions.end(), position) != positions.end()) return positional_names();
    positions.push_back(position);
  }
  return positions;
}

bool is_blank(const std::vector<std::string_view>& values, std::size_t named) {
  const std::size_t n = std::min(values.size(), named);
  for (std::size_t i = 0; i < n; ++i)
    if (!trim(values[i]).empty()) return false;
  return true;
}

}  // namespace

survey_record record_at(const survey_rows& rows, std::size_t index) {
  const auto& span = rows.records[index];
  survey_record record;
  record.extra_fields = span.extra_fields;
  std::string_view rest(rows.text.data.get() + span.offset, span.size);
  for (const std::uint8_t position : rows.field_positions) {
    const std::size_t cut = rest.find(CSV_VALUE_SEPARATOR);
    record.fields[position] = rest.substr(0, cut);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return record;
}

survey_rows read_wigle_rows(const std::filesystem::path& path) {
  text_buffer text = read_whole_file(path);
  try {
    return read_wigle_text(std::move(text));
  } catch (const csv_error& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

survey_rows read_wigle_text(text_buffer raw) {
  survey_rows rows;
  if (utf8_valid_prefix(raw.view()) == raw.size) {
    rows.text = std::move(raw);
  } else {
    rows.text = make_text_buffer(utf8_replace_invalid(raw.view()));
    raw = {};
  }
  const std::string_view text = rows.text.view();
  if (text.empty()) return rows;

  std::size_t line = 1;
  std::size_t header = 0;
  const std::size_t first_end = line_end(text, 0);
  if (is_metadata_line(text.substr(0, first_end))) {
    header = first_end;
    ++line;
  }
  const std::size_t data = line_end(text, header);
  ++line;
  rows.field_positions = names_from_header(rows.text.begin() + header, rows.text.begin() + data);
  const std::size_t named = rows.field_positions.size();

  csv_cursor cursor{rows.text.begin() + data, rows.text.end(), csv_line_ends::text, line};
  csv_record record;
  while (next_csv_record(cursor, record)) {
    const auto& values = record.values;
    const std::size_t extra = values.size() > named ? values.size() - named : 0;
    if (extra == 0 && is_blank(values, named)) continue;
    const char* first = values.front().data();
    const std::string_view& last = values[std::min(values.size(), named) - 1];
    const auto size = static_cast<std::size_t>(last.data() + last.size() - first);
    if (size > std::numeric_limits<std::uint32_t>::max()) throw csv_error("line " + std::to_string(cursor.line) + ": record too long");
    rows.records.push_back({static_cast<std::uint64_t>(first - rows.text.data.get()), static_cast<std::uint32_t>(size),
                            static_cast<std::uint32_t>(std::min<std::size_t>(extra, std::numeric_limits<std::uint32_t>::max()))});
  }
  return rows;
}

}  // namespace quorvane
