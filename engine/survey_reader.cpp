#include "engine/survey_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/byte_scan.hpp"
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
  // More names than ours cannot each be one of ours, once: those are only counted.
  csv_cursor cursor{begin, end, csv_line_ends::text, 1, WIGLE_FIELD_COUNT};
  csv_record header;
  try {
    next_csv_record(cursor, header);
  } catch (const csv_error&) {
    return positional_names();
  }
  if (header.values.empty() || header.count > WIGLE_FIELD_COUNT) return positional_names();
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

bool is_blank(const std::vector<std::string_view>& values) {
  for (const std::string_view v : values)
    if (!trim(v).empty()) return false;
  return true;
}

// The blank-record test for a line without quotes, [begin, end) without its line end.
bool is_blank_line(const char* begin, const char* end, std::size_t named) {
  const auto first = static_cast<unsigned char>(*begin);
  if (first > ' ' && first < 0x80 && first != ',') return false;  // nearly every record
  std::size_t fields = 1;
  const char* value = begin;
  for (const char* p = begin;; ++p) {
    if (p != end && *p != ',') continue;
    if (fields <= named && !trim(std::string_view(value, static_cast<std::size_t>(p - value))).empty()) return false;
    if (p == end) break;
    ++fields;
    value = p + 1;
  }
  return fields <= named;  // a record with extra fields is never blank
}

}  // namespace

std::size_t find_separators(const char* text, std::size_t size, char separator, std::uint32_t* ends,
                            std::size_t wanted) {
  // Whole blocks of 64 bytes: one branch per block rather than per sixteen bytes, and the
  // text's padding makes the last block readable.
  std::size_t found = 0;
  for (std::size_t at = 0; found < wanted && at < size; at += 64) {
    std::uint64_t marks = bytes_equal64(text + at, separator);
    if (size - at < 64) marks &= (std::uint64_t{1} << (size - at)) - 1;
    for (; marks != 0; marks &= marks - 1)
      ends[found++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(marks)));
  }
  return found;
}

bool named_by_position(const survey_rows& rows) { return rows.field_positions == positional_names(); }

survey_record record_at(const survey_rows& rows, std::size_t index) {
  const auto& span = rows.records[index];
  const char* const begin = rows.text.data.get() + span.offset;
  const std::size_t size = span.size;
  const char separator = span.separator;
  const std::size_t named = rows.field_positions.size();

  std::uint32_t ends[WIGLE_FIELD_COUNT + 64];
  const std::size_t found = find_separators(begin, size, separator, ends, named);

  survey_record record;
  record.plain = separator == ',';
  const std::uint8_t* const positions = rows.field_positions.data();
  const std::size_t complete = std::min(found, named);  // values that end at a separator
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < complete; ++i) {
    record.fields[positions[i]] = std::string_view(begin + start, ends[i] - start);
    start = ends[i] + 1;
  }
  if (found < named) {
    record.fields[positions[found]] = std::string_view(begin + start, size - start);
  } else {  // a separator after the last named value: extra fields follow
    record.extra_fields = 1 + static_cast<std::size_t>(std::count(begin + start, begin + size, separator));
  }
  return record;
}

survey_rows read_wigle_rows(const std::filesystem::path& path) {
  text_buffer text = read_whole_file(path);
  try {
    return read_wigle_text(std::move(text));
  } catch (const csv_error& e) {
    throw std::runtime_error(utf8_of(path) + ": " + e.what());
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

  // Most records hold no quote and end at LF or CR LF: those are kept as they stand, found
  // with a few memchr calls. Any other record goes through the CSV reader, which rewrites it
  // in place. The next LF, CR and quote are remembered, so that each memchr covers new text.
  char* pos = rows.text.begin() + data;
  char* const end = rows.text.end();
  char* next_lf = nullptr;  // none yet: not searched
  char* next_cr = nullptr;
  char* next_quote = nullptr;
  auto next = [&](char*& cached, char c) {
    if (cached == nullptr || cached < pos) {
      cached = static_cast<char*>(std::memchr(pos, c, static_cast<std::size_t>(end - pos)));
      if (!cached) cached = end;
    }
    return cached;
  };
  // Records are rarely shorter than 64 bytes; unused room costs address space, not memory.
  rows.records.reserve(static_cast<std::size_t>(end - pos) / 64 + 16);
  csv_record record;
  while (pos < end) {
    char* const lf = next(next_lf, '\n');
    char* const cr = next(next_cr, '\r');
    if (next(next_quote, '"') >= lf && (cr >= lf || cr + 1 == lf) &&
        static_cast<std::size_t>(lf - pos) <= CSV_FIELD_LIMIT) {
      char* const stop = cr + 1 == lf ? cr : lf;
      if (stop != pos && !is_blank_line(pos, stop, named))
        rows.records.push_back({static_cast<std::uint64_t>(pos - rows.text.begin()), static_cast<std::uint32_t>(stop - pos), ','});
      pos = lf == end ? end : lf + 1;
      ++line;
      continue;
    }
    // Only the named values are looked at here; the rest are counted.
    csv_cursor cursor{pos, end, csv_line_ends::text, line, named};
    char* const first = pos;
    next_csv_record(cursor, record);
    pos = cursor.pos;
    line = cursor.line;
    if (record.count <= named && is_blank(record.values)) continue;
    const auto size = static_cast<std::size_t>(record.end - first);
    if (size > std::numeric_limits<std::uint32_t>::max()) throw csv_error("line " + std::to_string(line) + ": record too long");
    rows.records.push_back({static_cast<std::uint64_t>(first - rows.text.begin()), static_cast<std::uint32_t>(size),
                            CSV_VALUE_SEPARATOR});
  }
  return rows;
}

}  // namespace quorvane
