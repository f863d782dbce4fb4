// What kind of file a file's first bytes show: the formats that a spreadsheet user may take for
// a survey but that hold no CSV text.
#pragma once

#include <string_view>

namespace quorvane {

/// The first bytes of a gzip stream.
inline constexpr std::string_view GZIP_MAGIC = "\x1F\x8B";

/// The UTF-8 byte-order mark, which a spreadsheet that saves "CSV UTF-8" puts first.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class file_format {
  text,       // anything else: read as CSV text
  gzip,       // a gzip stream (1F 8B): a compressed survey, or anything compressed
  bzip2,      // "BZh" and a block size 1 to 9
  xz,         // FD "7zXZ" 00
  zstd,       // 28 B5 2F FD
  seven_zip,  // "7z" BC AF 27 1C
  zip,        // PK 03 04 or PK 05 06: .xlsx and .ods workbooks, .zip archives
  ole2,       // D0 CF 11 E0 A1 B1 1A E1: Excel 97-2003 workbooks (.xls)
  sqlite,     // "SQLite format 3" and NUL: databases, the WiGLE app's backup among them
  pdf,        // "%PDF-"
  utf16,      // a UTF-16 byte-order mark: FF FE or FE FF
  // After an optional UTF-8 byte-order mark and white space:
  xml,        // "<?xml" or "<kml"
  gpx,        // "<gpx", in any case
  html,       // "<html" or "<!DOCTYPE html", in any case
  markup,     // "<!--" or any other "<!DOCTYPE": XML or HTML
};

/// The format that a file beginning with `start` has, by its first bytes alone.
file_format format_of(std::string_view start);

/// For a format that is no CSV text: what the file is and what to do, as the end of a sentence
/// that begins with its path ("is a PDF document, not a CSV survey; ..."). Empty for text. Asked
/// of a text once inflated, so a gzip stream there was compressed twice.
std::string_view not_a_survey_because(file_format format);

}  // namespace quorvane
