#include "engine/survey_reader.hpp"

#include "engine/csv_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/general_path.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;

namespace {

const std::string META = "WigleWifi-1.6,appRelease=2.70,model=Pixel 7,release=14\r\n";
const std::string HEADER =
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n";

survey_records read(const std::string& text) { return read_wigle_text(make_text_buffer(text)); }

// Every record, in order.
std::vector<survey_record> records_of(const survey_records& rows) {
  std::vector<survey_record> out;
  for (std::size_t i = 0; i < rows.records.size(); ++i) out.push_back(fields_of(rows, record_at(rows, i)));
  return out;
}

std::vector<std::string> macs(const survey_records& rows) {
  std::vector<std::string> out;
  for (const survey_record& r : records_of(rows)) out.emplace_back(r.fields[MAC]);
  return out;
}

}  // namespace

TEST(survey_reader, finds_where_the_data_begins) {
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"metadata line", META + HEADER + "m1,a\r\nm2,b\r\n", {"m1", "m2"}},
      {"metadata after white space", " \tWigleWifi-1.4\nheader\nm1\n", {"m1"}},
      {"appRelease anywhere", "x,y,appRelease=1\nheader\nm1\n", {"m1"}},
      {"no metadata: first line is the header", HEADER + "m1\n", {"m1"}},
      {"tests are case-sensitive", "wiglewifi-1.6,apprelease=2\nm1\nm2\n", {"m1", "m2"}},
      {"byte-order mark with appRelease", "\xEF\xBB\xBFWigleWifi-1.6,appRelease=2\nheader\nm1\n", {"m1"}},
      {"byte-order mark without appRelease", "\xEF\xBB\xBFWigleWifi-1.6\nMAC,SSID\nm1\n", {"MAC", "m1"}},
      {"header skipped unread, even an open quote", "meta,appRelease=1\n\"MAC,SSID\nm1,x\n", {"m1"}},
      {"CR line ends", "WigleWifi\rheader\rm1\rm2", {"m1", "m2"}},
      {"only metadata and header", META + HEADER, {}},
      {"only a header without line end", "MAC,SSID", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(macs(read(c.text)), c.expected);
  }
}

TEST(survey_reader, reads_what_the_plain_reader_reads) {
  // Records kept as they stand and records rewritten in place, next to each other in every
  // order, with blank ones and every kind of line end between them.
  const std::string cases[] = {
      "a\n\"b\"\nc\n",
      "\"a\"\n\"b\"\n\"c\"",
      "\"a\"\r\n\r\n\"b\"\r\nc",
      "a\"b\rc\rd\n\re\n",
      "x\n\n\n\"q,\"\"r\"\"\",s\n   \n\"\"\n,,,\nlast",
      "\"open to the end\nstill open",
      "a,b\r\n\"c\nd\"",
      "\"a\"\rb\r\n,,,,,,,,,,,,,,\"\"\n\"\",,\n",
      "m1," + std::string(200000, ',') + "x\nm2\n",  // a line past the field limit, of short fields
      "\"" + std::string(1000, ' ') + "\"\nm3",
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    std::string text = META + HEADER + body;
    const std::vector<survey_record> expected = quorvane::testing::read_by_plain_reader(text);
    const survey_records rows = read(META + HEADER + body);
    const std::vector<survey_record> got = records_of(rows);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fields, expected[i].fields) << "record " << i;
      EXPECT_EQ(got[i].extra_fields, expected[i].extra_fields) << "record " << i;
    }
  }
}

TEST(survey_reader, drops_blank_records_only) {
  const std::string commas14(13, ',');
  const std::string commas15(14, ',');
  const auto rows = read(META + HEADER + commas14 + "\r\n" + "   \r\n" + "\r\n" + " \t, \xC2\xA0,\r\n" + commas15 +
                         "\r\n" + ",,,,,,,,,,,,,,,x\r\n" + "m1\r\n");
  ASSERT_EQ(records_of(rows).size(), 3u);
  EXPECT_EQ(records_of(rows)[0].extra_fields, 1u);
  EXPECT_EQ(records_of(rows)[1].extra_fields, 2u);
  EXPECT_EQ(records_of(rows)[2].fields[MAC], "m1");
}

TEST(survey_reader, names_fields_by_position) {
  const auto rows = read(META + HEADER +
                         "aa:bb:cc:00:00:01,\"Net, \"\"One\"\"\",[WPA2],2024-01-01 00:00:00,6,2437,-60,1.5,-2.5,10,3,r,m,WIFI,x1,x2\r\n"
                         "short,ssid\r\n"
                         "multi,\"line\r\nbreak\"\r\n");
  ASSERT_EQ(records_of(rows).size(), 3u);
  const survey_record full = records_of(rows)[0];
  EXPECT_EQ(full.fields[SSID], "Net, \"One\"");
  EXPECT_EQ(full.fields[RSSI], "-60");
  EXPECT_EQ(full.fields[MfgrId], "m");
  EXPECT_EQ(full.fields[Type], "WIFI");
  EXPECT_EQ(full.extra_fields, 2u);
  const survey_record short_record = records_of(rows)[1];
  EXPECT_EQ(short_record.fields[SSID], "ssid");
  EXPECT_EQ(short_record.fields[Type], "");
  EXPECT_EQ(records_of(rows)[2].fields[SSID], "line\r\nbreak");
}

TEST(survey_reader, names_fields_by_an_older_header) {
  const std::string older = "MAC,SSID,AuthMode,FirstSeen,Channel,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,AccuracyMeters,Type\r\n";
  const auto rows = read(META + older + "m1,net,[ESS],2023-05-01 10:00:00,11,-70,47.1,-122.2,30,4,WIFI,extra\r\n" +
                         "m2,,,,,,,,,,\r\n");
  ASSERT_EQ(records_of(rows).size(), 2u);
  const survey_record r = records_of(rows)[0];
  EXPECT_EQ(r.fields[RSSI], "-70");
  EXPECT_EQ(r.fields[Frequency], "");
  EXPECT_EQ(r.fields[CurrentLatitude], "47.1");
  EXPECT_EQ(r.fields[AltitudeMeters], "30");
  EXPECT_EQ(r.fields[Type], "WIFI");
  EXPECT_EQ(r.extra_fields, 1u);

  // Any other header keeps the positional names.
  const std::string not_ours[] = {
      "MAC,SSID,Rssi\r\n",                                  // a name that is not ours
      "MAC,SSID,MAC\r\n",                                   // a repeated name
      "\r\n",                                               // no names at all
      "MAC,\"" + std::string(CSV_FIELD_LIMIT + 1, 'x') + "\"\r\n",  // cannot be read
  };
  for (const auto& header : not_ours) {
    SCOPED_TRACE(header.substr(0, 20));
    const auto positional = read(META + header + "m1,net,[ESS],t,11,2462,-70\r\n");
    ASSERT_EQ(records_of(positional).size(), 1u);
    EXPECT_EQ(records_of(positional)[0].fields[RSSI], "-70");
  }
  const auto trimmed = read(META + " MAC , SSID ,RSSI\r\nm1,net,-70\r\n");
  EXPECT_EQ(records_of(trimmed)[0].fields[RSSI], "-70");

  // A header that is the file's first line, re-saved by a spreadsheet with a byte-order mark:
  // the mark is not part of the first name. Only one mark, and only at the line's start.
  const std::string data = "m1,net,[ESS],2023-05-01 10:00:00,11,-70,47.1,-122.2,30,4,WIFI\r\n";
  const auto marked = read("\xEF\xBB\xBF" + older + data);
  ASSERT_EQ(records_of(marked).size(), 1u);
  EXPECT_EQ(records_of(marked)[0].fields[RSSI], "-70");
  EXPECT_EQ(records_of(marked)[0].fields[Frequency], "");
  EXPECT_EQ(records_of(marked)[0].fields[Type], "WIFI");
  for (const std::string& header : {"\xEF\xBB\xBF\xEF\xBB\xBF" + older, std::string("MAC,\xEF\xBB\xBFSSID,RSSI\r\n")}) {
    const auto positional = read(header + "m1,net,[ESS],t,11,2462,-70\r\n");
    EXPECT_EQ(records_of(positional)[0].fields[RSSI], "-70");
  }
}

TEST(survey_reader, replaces_invalid_bytes_and_reports_long_fields) {
  const auto rows = read(META + HEADER + "m1,caf\xE9\r\n");
  EXPECT_EQ(records_of(rows)[0].fields[SSID], "caf\xEF\xBF\xBD");

  quorvane::testing::temp_dir dir;
  quorvane::testing::write_file(dir / "scan.csv", META + HEADER + "m1,x\r\n\"" + std::string(CSV_FIELD_LIMIT + 1, 'y'));
  try {
    read_wigle_rows(dir / "scan.csv");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), (dir / "scan.csv").string() + ": line 4: field larger than field limit (131072 characters)");
  }
  EXPECT_THROW(read_wigle_rows(dir / "missing.csv"), std::runtime_error);
}
