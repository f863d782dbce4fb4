#include "engine/survey_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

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

// The positions that a header line [begin, end) gives its fields, parsed in place: older
// exports have fewer columns in another order, and a converted file names Vendor beside them.
// Nothing for a header that holds any other name, or one name twice, or no survey field.
std::optional<std::vector<std::uint8_t>> header_positions(char* begin, char* end) {
  // A spreadsheet that saves "CSV UTF-8" puts a byte-order mark before the first name.
  constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  if (std::string_view(begin, static_cast<std::size_t>(end - begin)).starts_with(BYTE_ORDER_MARK)) begin += BYTE_ORDER_MARK.size();
  // More names than ours cannot each be one of ours, once: those are only counted.
  constexpr std::size_t KNOWN_NAMES = WIGLE_FIELD_COUNT + 1;
  csv_cursor cursor{begin, end, csv_line_ends::text, 1, KNOWN_NAMES};
  csv_record header;
  try {
    next_csv_record(cursor, header);
  } catch (const csv_error&) {
    return std::nullopt;
  }
  if (header.values.empty() || header.count > KNOWN_NAMES) return std::nullopt;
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

// The blank-record test over a record's text [begin, end), its values separated by
// `separator`; the value at `ignored` (counted from 1; 0 for none) does not count.
bool is_blank_text(const char* begin, const char* end, std::size_t named, char separator, std::size_t ignored) {
  if (begin == end) return true;
  const auto first = static_cast<unsigned char>(*begin);
  if (first > ' ' && first < 0x80 && first != static_cast<unsigned char>(separator) && ignored != 1) return false;  // nearly every record
  std::size_t fields = 1;
  const char* value = begin;
  for (const char* p = begin;; ++p) {
    if (p != end && *p != separator) continue;
    if (fields <= named && fields != ignored && !trim(std::string_view(value, static_cast<std::size_t>(p - value))).empty())
      return false;
    if (p == end) break;
    ++fields;
    value = p + 1;
  }
  return fields <= named;  // a record with extra fields is never blank
}

}  // namespace

bool begins_as_survey(std::string start) {
  const std::size_t first_end = line_end(start, 0);
  if (is_metadata_line(std::string_view(start).substr(0, first_end))) return true;
  const auto positions = header_positions(start.data(), start.data() + first_end);
  const auto names = [&](std::uint8_t position) { return std::find(positions->begin(), positions->end(), position) != positions->end(); };
  return positions && names(MAC) && !names(IGNORED_FIELD);
}

bool named_by_position(const survey_records& rows) { return rows.field_positions == positional_names(); }

record_index::record_index(std::size_t text_size) : word_size_(text_size < (std::size_t{1} << 31) ? 4 : 8) {}

void record_index::add(entry e) {
  // Room that is not yet written costs no memory: its pages come as they are first written.
  if ((size_ + 1) * word_size_ > words_.size) resize_text_buffer(words_, std::max<std::size_t>(4096, 2 * words_.size));
  char* at = words_.begin() + size_ * word_size_;
  if (word_size_ == 4) {
    const auto word = static_cast<std::uint32_t>(e.offset | (e.rewritten ? std::size_t{1} << 31 : 0));
    std::memcpy(at, &word, 4);
  } else {
    const auto word = static_cast<std::uint64_t>(e.offset) | (e.rewritten ? std::uint64_t{1} << 63 : 0);
    std::memcpy(at, &word, 8);
  }
  ++size_;
}

record_index::entry record_index::operator[](std::size_t i) const {
  const char* at = words_.data.get() + i * word_size_;
  if (word_size_ == 4) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return {word & 0x7FFFFFFFu, (word >> 31) != 0};
  }
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return {static_cast<std::size_t>(word & ~(std::uint64_t{1} << 63)), (word >> 63) != 0};
}

record_text record_at(const survey_records& rows, std::size_t i) {
  const record_index::entry e = rows.records[i];
  const char* const begin = rows.text.data.get() + e.offset;
  const auto left = rows.text.size - e.offset;
  const char* end = static_cast<const char*>(std::memchr(begin, e.rewritten ? REWRITTEN_END : '\n', left));
  if (!end) end = begin + left;
  if (!e.rewritten && end != begin && end[-1] == '\r') --end;
  return {begin, static_cast<std::size_t>(end - begin), e.rewritten ? CSV_VALUE_SEPARATOR : ','};
}

survey_record fields_of(const survey_records& rows, const record_text& text) {
  const char* const begin = text.data;
  const std::size_t size = text.size;
  const char separator = text.separator;
  const std::size_t named = rows.field_positions.size();

  std::uint32_t ends[WIGLE_FIELD_COUNT + 64];
  const std::size_t found = find_separators(begin, size, separator, ends, named);

  survey_record record;
  const std::uint8_t* const positions = rows.field_positions.data();
  const std::size_t complete = std::min(found, named);  // values that end at a separator
  std::uint32_t start = 0;
  // A Vendor column's values are left out.
  for (std::size_t i = 0; i < complete; ++i) {
    if (positions[i] != IGNORED_FIELD) record.fields[positions[i]] = std::string_view(begin + start, ends[i] - start);
    start = ends[i] + 1;
  }
  if (found < named) {
    if (positions[found] != IGNORED_FIELD) record.fields[positions[found]] = std::string_view(begin + start, size - start);
  } else {  // a separator after the last named value: extra fields follow
    record.extra_fields = 1 + static_cast<std::size_t>(std::count(begin + start, begin + size, separator));
  }
  return record;
}

survey_records read_wigle_rows(const std::filesystem::path& path) {
  text_buffer text = read_whole_file(path);
  try {
    return read_wigle_text(std::move(text));
  } catch (const csv_error& e) {
    throw std::runtime_error(utf8_of(path) + ": " + e.what());
  }
}

survey_records read_wigle_text(text_buffer raw) {
  survey_records rows;
  // Invalid bytes are replaced where they stand: the file is never held twice.
  if (utf8_valid_prefix(raw.view()) != raw.size) {
    const std::size_t size = raw.size;
    const std::size_t decoded = utf8_replaced_size(raw.view());
    resize_text_buffer(raw, decoded);
    utf8_replace_invalid_in_place(raw.data.get(), size, decoded);
  }
  rows.text = std::move(raw);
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
  rows.field_positions = header_positions(rows.text.begin() + header, rows.text.begin() + data).value_or(positional_names());
  const std::size_t named = rows.field_positions.size();
  const auto vendor = std::find(rows.field_positions.begin(), rows.field_positions.end(), IGNORED_FIELD);
  const std::size_t ignored = vendor == rows.field_positions.end() ? 0 : static_cast<std::size_t>(vendor - rows.field_positions.begin()) + 1;

  rows.records = record_index(text.size());

  // Most records hold no quote and end at LF or CR LF: those stay as they stand, found with a
  // few memchr calls. Any other record goes through the CSV reader, which rewrites it in
  // place and so frees at least a byte (a quote, a line end) behind its text, where its end is
  // marked. The next LF, CR and quote are remembered, so that each memchr covers new text.
  char* const begin = rows.text.begin();
  char* pos = begin + data;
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

  csv_record record;
  while (pos < end) {
    char* const lf = next(next_lf, '\n');
    char* const cr = next(next_cr, '\r');
    if (next(next_quote, '"') >= lf && (cr >= lf || cr + 1 == lf) &&
        static_cast<std::size_t>(lf - pos) <= CSV_FIELD_LIMIT) {
      char* const stop = cr + 1 == lf ? cr : lf;
      if (!is_blank_text(pos, stop, named, ',', ignored)) rows.records.add({static_cast<std::size_t>(pos - begin), false});
      pos = lf == end ? end : lf + 1;
      ++line;
      continue;
    }
    // No value is kept: the blank test reads the rewritten text.
    csv_cursor cursor{pos, end, csv_line_ends::text, line, 0};
    char* const first = pos;
    next_csv_record(cursor, record);
    pos = cursor.pos;
    line = cursor.line;
    if (static_cast<std::size_t>(record.end - first) > std::numeric_limits<std::uint32_t>::max())
      throw csv_error("line " + std::to_string(line) + ": record too long");
    if (record.end != end) *record.end = REWRITTEN_END;
    if (!is_blank_text(first, record.end, named, CSV_VALUE_SEPARATOR, ignored))
      rows.records.add({static_cast<std::size_t>(first - begin), true});
  }
  return rows;
}

}  // namespace quorvane
