/*
 * Tells from a file's first bytes which format they show, and gives for each format but plain text
 * the words that say why it is no survey. format_of tries fixed signatures at the very first byte,
 * then skips a byte order mark and white space and looks for a markup tag; whatever matches
 * nothing is text. The result also guards outputs in run.cpp: an existing file of any format but
 * text is not replaced, so a new format here widens that refusal too.
 */
#include "engine/survey/file_format.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane {

namespace {

// Magic numbers at a file's very start, with the format that each shows.
constexpr std::array<std::pair<std::string_view, file_format>, 11> MAGIC_NUMBERS = {{
    {GZIP_MAGIC, file_format::gzip},
    {std::string_view("\xFD" "7zXZ\0", 6), file_format::xz},
    {"\x28\xB5\x2F\xFD", file_format::zstd},
    {"7z\xBC\xAF\x27\x1C", file_format::seven_zip},
    {"PK\x03\x04", file_format::zip},
    {"PK\x05\x06", file_format::zip},  // an empty archive
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", file_format::ole2},
    {std::string_view("SQLite format 3\0", 16), file_format::sqlite},
    {"%PDF-", file_format::pdf},
    {"\xFF\xFE", file_format::utf16},
    {"\xFE\xFF", file_format::utf16},
}};

// Tags that begin a document of markup, after its white space; HTML's in any case.
constexpr std::array<std::pair<std::string_view, file_format>, 6> FIRST_TAGS = {{
    {"<?xml", file_format::xml},
    {"<kml", file_format::xml},
    {"<gpx", file_format::gpx},
    {"<html", file_format::html},
    {"<!doctype html", file_format::html},
    {"<!doctype", file_format::markup},
}};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds A to Z only, whatever the locale, so bytes of UTF-8 sequences pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lower` must already be in lower case: "<HTML>" matches "<html". The
// size test comes first because std::equal takes no end for `text` and would read past a shorter
// one.
bool starts_with_folded(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         std::equal(lower.begin(), lower.end(), text.begin(), [](char a, char b) { return a == ascii_lower(b); });
}

}  // namespace

file_format format_of(std::string_view start) {
  for (const auto& [magic, format] : MAGIC_NUMBERS)
    if (start.starts_with(magic)) return format;
  // The fourth byte varies, so this signature cannot stand in the table: "BZh9" matches, while
  // "BZh0" or a bare "BZh" goes on and ends as text.
  if (start.size() >= 4 && start.starts_with("BZh") && start[3] >= '1' && start[3] <= '9') return file_format::bzip2;
  if (start.starts_with(UTF8_BYTE_ORDER_MARK)) start.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
  while (!start.empty() && is_xml_space(start.front())) start.remove_prefix(1);
  // XML's own names are case-sensitive; HTML's are not, and a tag typed by hand may be in any case.
  if (start.starts_with("<?xml") || start.starts_with("<kml")) return file_format::xml;
  if (start.starts_with("<!--")) return file_format::markup;
  // The first match wins, so "<!doctype html" must stand before "<!doctype" in the table, or each
  // HTML page with a doctype would be told as markup.
  for (const auto& [tag, format] : FIRST_TAGS)
    if (starts_with_folded(start, tag)) return format;
  // Also the answer for an empty start or one of white space alone.
  return file_format::text;
}

std::string_view not_a_survey_because(file_format format) {
  switch (format) {
    case file_format::bzip2: return "is a bzip2 file (.bz2), not a CSV survey; decompress it and convert what that gives";
    case file_format::xz: return "is an xz file (.xz), not a CSV survey; decompress it and convert what that gives";
    case file_format::zstd: return "is a Zstandard file (.zst), not a CSV survey; decompress it and convert what that gives";
    case file_format::seven_zip: return "is a 7-Zip archive (.7z), not a CSV survey; extract the survey and convert it";
    case file_format::zip: return "is an .xlsx workbook or other ZIP archive, not a CSV survey; save it as CSV";
    case file_format::ole2: return "is an Excel 97-2003 workbook (.xls), not a CSV survey; save it as CSV";
    case file_format::sqlite: return "is an SQLite database, such as the WiGLE app's backup, not a CSV survey; export the survey as CSV";
    case file_format::pdf: return "is a PDF document, not a CSV survey; use the survey's CSV file";
    case file_format::utf16: return "is UTF-16 text, not a UTF-8 CSV survey; save it as CSV UTF-8";
    case file_format::xml: return "is an XML file, such as a KML export, not a CSV survey; export the survey as CSV";
    case file_format::gpx: return "is a GPX track, not a CSV survey; export the survey as CSV";
    case file_format::html: return "is an HTML page, not a CSV survey; save the survey's CSV file itself";
    case file_format::markup: return "is an XML or HTML file, not a CSV survey; export the survey as CSV";
    // A single gzip layer is inflated before a survey is looked for, so this reason fits only data
    // that is still gzip after that.
    case file_format::gzip: return "is compressed twice; decompress it once and convert what that gives";
    case file_format::text: break;
  }
  return {};
}

}  // namespace quorvane
