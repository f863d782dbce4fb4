/*
 * Tells a file's format from its first bytes and words the refusal for formats that are not a CSV
 * survey. Detection tries fixed signatures first, then XML openings, and falls back to text. The
 * resulting value drives two independent switches, one choosing the message and the other
 * separating binary formats from textual ones.
 */
#include "engine/file_format.hpp"

#include <array>
#include <utility>

namespace quorvane {

namespace {

// Magic numbers at a file's very start, with the format that each shows.
constexpr std::array<std::pair<std::string_view, file_format>, 8> MAGIC_NUMBERS = {{
    {"\x1F\x8B", file_format::gzip},
    {"PK\x03\x04", file_format::zip},
    {"PK\x05\x06", file_format::zip},  // an empty archive
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", file_format::ole2},
    {std::string_view("SQLite format 3\0", 16), file_format::sqlite},
    {"%PDF-", file_format::pdf},
    {"\xFF\xFE", file_format::utf16},
    {"\xFE\xFF", file_format::utf16},
}};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

file_format format_of(std::string_view start) {
  // Input shorter than a signature cannot match it: a lone "PK" ends as text.
  for (const auto& [magic, format] : MAGIC_NUMBERS)
    if (start.starts_with(magic)) return format;
  // The byte-order mark must go before the spaces, as its bytes would stop that loop: EF BB BF, a
  // newline, then "<kml" gives xml.
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  while (!start.empty() && is_xml_space(start.front())) start.remove_prefix(1);
  if (start.starts_with("<?xml") || start.starts_with("<kml")) return file_format::xml;
  return file_format::text;
}

// Each message lacks a subject, so it has to follow the file's name. An empty result means no
// objection.
std::string_view not_a_survey_because(file_format format) {
  switch (format) {
    case file_format::zip: return "is an .xlsx workbook or other ZIP archive, not a CSV survey; save it as CSV";
    case file_format::ole2: return "is an Excel 97-2003 workbook (.xls), not a CSV survey; save it as CSV";
    case file_format::sqlite: return "is an SQLite database, such as the WiGLE app's backup, not a CSV survey; export the survey as CSV";
    case file_format::pdf: return "is a PDF document, not a CSV survey; use the survey's CSV file";
    case file_format::utf16: return "is UTF-16 text, not a UTF-8 CSV survey; save it as CSV UTF-8";
    case file_format::xml: return "is an XML file, such as a KML export, not a CSV survey; export the survey as CSV";
    // True only if `format` came from bytes already decompressed once.
    case file_format::gzip: return "is compressed twice; decompress it once and convert what that gives";
    case file_format::text: break;
  }
  return {};
}

// UTF-16 and XML give false here although not_a_survey_because refuses them.
bool is_binary_document(file_format format) {
  switch (format) {
    case file_format::gzip:
    case file_format::zip:
    case file_format::ole2:
    case file_format::sqlite:
    case file_format::pdf: return true;
    case file_format::text:
    case file_format::utf16:
    case file_format::xml: break;
  }
  return false;
}

}  // namespace quorvane
