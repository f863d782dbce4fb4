/*
 * Checks how survey text becomes records, by building small surveys in memory and comparing the
 * fields that come out with values written down here or with those of a slower reader. A survey
 * goes through `read_survey_text` into a `survey_text`, and `records_of` walks that to the end and
 * copies out the values, so most checks index a plain vector. The tests that loop over
 * `usable_roads()` give the same bytes to each scanning road and hold them all to one expected
 * result. Field names come from the header line, so many cases differ only in their header and
 * then look at which value turns up as RSSI. Line numbers in expected errors count from the first
 * line of the text, metadata and header included.
 */
#include "engine/survey/survey_reader.hpp"

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"
#include "engine/run.hpp"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/general_path.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::fields_of;
using quorvane::testing::survey_record;

namespace {

const std::string META = "WigleWifi-1.6,appRelease=2.70,model=Pixel 7,release=14\r\n";
// The fourteen names stand in the order that fields take by position, so a record reads the same
// by name or by place. Tests that need the two to differ use another header.
const std::string HEADER =
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n";

// Eleven fields in the older layout's order under names of their own: an ESP8266 logger's,
// and an export that a spreadsheet saved again, its names quoted.
constexpr const char* ESP_LOGGER_HEADER = "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n";
// The quoted third name ends in a space and a tab. It is still one name, which keeps the count at
// eleven.
constexpr const char* RESAVED_HEADER =
    "MAC,SSID,\"Encryption \t\",FirstSeen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\r\n";

survey_text read(const std::string& text) { return read_survey_text(make_text_buffer(text)); }

// Every record, in order, its values kept in `kept` (a record read by hand lives only until
// the walk's next step).
std::vector<survey_record> records_of(const survey_text& rows) {
  // A deque, because the records hold views into these strings: adding at the end of a deque
  // leaves its elements where they are, while a growing vector would move them. Being static, it
  // also keeps the views valid after the `survey_text` is gone, as in `records_of(read(...))`. It
  // is not emptied between calls.
  static std::deque<std::string> kept;
  std::vector<survey_record> out;
  record_walk walk = walk_records(rows);
  std::string scratch;
  for (record_text r; next_data_record(rows, walk, r);) {
    survey_record record = fields_of(rows, r, scratch);
    // Each view is pointed at its own copy before the loop asks for the next record, which may end
    // the life of what the view showed until then.
    for (std::string_view& field : record.fields) field = kept.emplace_back(field);
    out.push_back(record);
  }
  return out;
}

// Gives one entry per record that the walk yields, so comparing the result checks both how many
// records there are and where the first one starts.
std::vector<std::string> macs(const survey_text& rows) {
  std::vector<std::string> out;
  for (const survey_record& r : records_of(rows)) out.emplace_back(r.fields[position_of(wigle_field::MAC)]);
  return out;
}

}  // namespace

TEST(survey_reader, finds_where_the_data_begins) {
  struct {
    const char* name;
    std::string text;
    // The MAC field of each record in order. A line wrongly taken for data, or skipped, shows as
    // an entry too many or too few: with a byte-order mark before `WigleWifi` and no `appRelease`,
    // the first line counts as the header, and so `MAC,SSID` is a record.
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
  // Records taken from the offsets and records read by the plain reader, next to each other
  // in every order, with blank ones and every kind of line end between them.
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
    std::deque<std::string> values;
    const std::vector<survey_record> expected = quorvane::testing::read_by_plain_reader(text, values);
    // The expected records are worked out once per body, and every road must match them, so a
    // failure names the road that went astray.
    for (const scan_road road : usable_roads()) {
      SCOPED_TRACE(static_cast<int>(road));
      const survey_text rows = read_survey_text(make_text_buffer(META + HEADER + body), road);
      const std::vector<survey_record> got = records_of(rows);
      // Stops the test on a different count, since the loop below indexes `expected` by the size
      // of `got`.
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].fields, expected[i].fields) << "record " << i;
        EXPECT_EQ(got[i].extra_fields, expected[i].extra_fields) << "record " << i;
      }
    }
  }
}

TEST(survey_reader, every_road_converts_as_the_plain_reader_and_the_general_path) {
  // Random surveys of the pieces that change how a record is read: quoted values with commas,
  // doubled quotes and line breaks, quotes inside values, CRs alone, blank lines, white space,
  // multi-byte characters, long values; shifted so that each falls across 64-byte blocks.
  const char* const pieces[] = {
      "00:1a:2b:00:00:01", "f4-bd-9e-00-00-02", "plain", "", " ", "-67", "-", "=x", "+1e5", "@", "-1.2.3", "-.5",
      "+5.", "-.", "--5", "-1.0E-4", "-122.4615384", "-123456789012345", "-1234567890123456", "+12345678901234.5",
      "-12345678.12345678", "-1 ", "-1a", "\"\nfirst a line break\"x", "\"\r\n\"",
      "\"q\"", "\"a,b\"", "\"say \"\"hi\"\"\"", "\"two\nlines\"", "\"cr\rin\"", "\"\"",
      "a\"b", "\"x\"y", "caf\xC3\xA9", "\xC2\xA0nb\xC2\xA0", "\xE2\x80\x83", "\xFF", "\"", "\"open,\n",
  };
  // Some of these do more than end a line: two add a blank record after it, and the last one first
  // adds a run of empty values to the record it ends.
  const char* const line_ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n   \r\n", ",,,,,,,,,,,,,,\n"};
  // With the empty header, the first generated line stands right after the metadata and is taken
  // as the header.
  const char* const headers[] = {"", "SSID,MAC,Type,RSSI\r\n", "MAC,Vendor,SSID\r\n", ESP_LOGGER_HEADER, RESAVED_HEADER};
  vendor_map vendors;
  vendors.add(0x001A2B, "Ayecom, Inc");
  vendors.add(0xF4BD9E, "=Formula \"Corp\"");
  // A fixed start makes every run build the same surveys. Each call of `next` moves the state on,
  // so a draw added or removed anywhere changes all the surveys after it.
  std::uint64_t state = 12345;
  const auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a multiply-and-add sequence repeat after few steps, so only the upper
    // 31 bits are used.
    return (state >> 33) % n;
  };
  // The shifts run from 0 to 65, more than the 64 places of a block, so a piece meets each place
  // whatever the length of the lines before it. Its last copy ends the text without a line end.
  std::vector<std::string> surveys;
  // Each piece at every place of a block, after a value and at a record's start.
  for (const char* piece : pieces)
    for (std::size_t shift = 0; shift < 66; ++shift)
      surveys.push_back(META + HEADER + std::string(shift, 'w') + piece + "\r\n" + piece + ",x" + piece + "\n" + piece);
  for (int round = 0; round < 400; ++round) {
    // One round in five draws its header from the list, the others use the full one. Up to 63
    // letters then move the first record along within a block.
    std::string text = META + (round % 5 == 0 ? headers[next(std::size(headers))] : HEADER) + std::string(next(64), 'p');
    const std::size_t records = 1 + next(40);
    for (std::size_t r = 0; r < records; ++r) {
      // From 1 to 17 values, around the fourteen named fields: records come out short, full, or
      // with fields to spare.
      const std::size_t values = 1 + next(17);
      for (std::size_t v = 0; v < values; ++v) {
        if (v) text += ',';
        // A quarter of the values are runs of up to 149 letters, enough to cover two whole 64-byte
        // blocks.
        text += next(4) == 0 ? std::string(next(150), 'w') : pieces[next(std::size(pieces))];
      }
      text += next(3) == 0 ? line_ends[next(std::size(line_ends))] : "\r\n";
    }
    // Dropping the last byte leaves the final record with no line end, or turns a closing CRLF
    // into a CR alone.
    if (next(3) == 0) text.resize(text.size() - 1);
    surveys.push_back(text);
  }
  for (const std::string& text : surveys) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::size_t expected_rows = 0;
    const std::string expected = quorvane::testing::convert_by_general_path(text, vendors, &expected_rows);
    for (const scan_road road : usable_roads()) {
      SCOPED_TRACE(static_cast<int>(road));
      const survey_text rows = read_survey_text(make_text_buffer(text), road);
      std::string converted;
      csv_writer writer(converted);
      const std::size_t written = write_conversion(writer, rows, vendors);
      EXPECT_EQ(written, expected_rows);
      // When no row is expected, only the counts are compared and the written text is left
      // unchecked.
      if (expected_rows > 0) ASSERT_EQ(converted, expected);
    }
  }
}

TEST(survey_reader, every_road_finds_a_value_past_the_limit_wherever_it_ends) {
  for (const std::size_t shift : {0, 1, 31, 62, 63, 64, 100}) {
    for (const std::size_t extra : {0, 1}) {
      for (const char* quote : {"", "\""}) {
        // The quotes lie outside the limit: with `extra` at 0, the quoted value takes up 131074
        // bytes and must still be read, since its content is exactly 131072 characters.
        const std::string value = std::string(quote) + std::string(CSV_FIELD_LIMIT + extra, 'v') + quote;
        const std::string text = META + HEADER + "m1\n" + std::string(shift, 'x') + "," + value + "\nm2\n" + value;
        for (const scan_road road : usable_roads()) {
          SCOPED_TRACE(::testing::Message() << shift << " " << extra << quote << " road " << static_cast<int>(road));
          if (extra == 0) {
            // The four are `m1`, the record with the long value, `m2`, and the long value again,
            // which ends with the text and not with a line end.
            EXPECT_EQ(quorvane::testing::count_records(read_survey_text(make_text_buffer(text), road)), 4u);
            continue;
          }
          try {
            quorvane::testing::count_records(read_survey_text(make_text_buffer(text), road));
            ADD_FAILURE() << "no failure";
          } catch (const csv_error& e) {
            EXPECT_STREQ(e.what(), "line 4: field larger than field limit (131072 characters)");
          }
        }
      }
    }
  }
}

TEST(survey_reader, every_road_reads_short_odd_lines_many_to_a_block) {
  // A quote inside each value: every record read by hand, many to a block.
  std::string text = META + HEADER;
  // Records of three bytes, and of two for every seventh, so a 64-byte block holds more than
  // twenty. The CR is followed by an `a`, never by an LF, so it must end the line by itself.
  for (int i = 0; i < 3000; ++i) text += i % 7 ? "a\"\n" : "b\r";
  for (const scan_road road : usable_roads()) {
    SCOPED_TRACE(static_cast<int>(road));
    EXPECT_EQ(quorvane::testing::count_records(read_survey_text(make_text_buffer(text), road)), 3000u);
  }
}

TEST(survey_reader, drops_blank_records_only) {
  // The names count fields, not commas: 13 commas part fourteen empty values.
  const std::string commas14(13, ',');
  const std::string commas15(14, ',');
  // The first four records are blank, a no-break space counting as white space, and are dropped. A
  // value past the fourteenth field keeps a record even when it is empty, so the fifteen empty
  // values stay, with one extra field.
  const auto rows = read(META + HEADER + commas14 + "\r\n" + "   \r\n" + "\r\n" + " \t, \xC2\xA0,\r\n" + commas15 +
                         "\r\n" + ",,,,,,,,,,,,,,,x\r\n" + "m1\r\n");
  ASSERT_EQ(records_of(rows).size(), 3u);
  EXPECT_EQ(records_of(rows)[0].extra_fields, 1u);
  EXPECT_EQ(records_of(rows)[1].extra_fields, 2u);
  EXPECT_EQ(records_of(rows)[2].fields[position_of(wigle_field::MAC)], "m1");
}

TEST(survey_reader, names_fields_by_position) {
  const auto rows = read(META + HEADER +
                         "aa:bb:cc:00:00:01,\"Net, \"\"One\"\"\",[WPA2],2024-01-01 00:00:00,6,2437,-60,1.5,-2.5,10,3,r,m,WIFI,x1,x2\r\n"
                         "short,ssid\r\n"
                         "multi,\"line\r\nbreak\"\r\n");
  ASSERT_EQ(records_of(rows).size(), 3u);
  const survey_record full = records_of(rows)[0];
  EXPECT_EQ(full.fields[position_of(wigle_field::SSID)], "Net, \"One\"");
  EXPECT_EQ(full.fields[position_of(wigle_field::RSSI)], "-60");
  EXPECT_EQ(full.fields[position_of(wigle_field::MfgrId)], "m");
  EXPECT_EQ(full.fields[position_of(wigle_field::Type)], "WIFI");
  EXPECT_EQ(full.extra_fields, 2u);
  // This record follows a full one, so a field left over from that one would show here as `WIFI`
  // instead of an empty value.
  const survey_record short_record = records_of(rows)[1];
  EXPECT_EQ(short_record.fields[position_of(wigle_field::SSID)], "ssid");
  EXPECT_EQ(short_record.fields[position_of(wigle_field::Type)], "");
  EXPECT_EQ(records_of(rows)[2].fields[position_of(wigle_field::SSID)], "line\r\nbreak");
}

TEST(survey_reader, names_fields_by_an_older_header) {
  const std::string older = "MAC,SSID,AuthMode,FirstSeen,Channel,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,AccuracyMeters,Type\r\n";
  const auto rows = read(META + older + "m1,net,[ESS],2023-05-01 10:00:00,11,-70,47.1,-122.2,30,4,WIFI,extra\r\n" +
                         "m2,,,,,,,,,,\r\n");
  ASSERT_EQ(records_of(rows).size(), 2u);
  const survey_record r = records_of(rows)[0];
  EXPECT_EQ(r.fields[position_of(wigle_field::RSSI)], "-70");
  EXPECT_EQ(r.fields[position_of(wigle_field::Frequency)], "");
  EXPECT_EQ(r.fields[position_of(wigle_field::CurrentLatitude)], "47.1");
  EXPECT_EQ(r.fields[position_of(wigle_field::AltitudeMeters)], "30");
  EXPECT_EQ(r.fields[position_of(wigle_field::Type)], "WIFI");
  // Extra fields are counted from the header's names: twelve values under eleven names leave one,
  // though fourteen positions would have taken them all.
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
    // The seventh value is RSSI only by position, so finding -70 there shows that the header was
    // set aside. A header too long to read must not raise an error either.
    const auto positional = read(META + header + "m1,net,[ESS],t,11,2462,-70\r\n");
    ASSERT_EQ(records_of(positional).size(), 1u);
    EXPECT_EQ(records_of(positional)[0].fields[position_of(wigle_field::RSSI)], "-70");
  }
  const auto trimmed = read(META + " MAC , SSID ,RSSI\r\nm1,net,-70\r\n");
  // White space around the names is ignored: by position, the third value would be AuthMode.
  EXPECT_EQ(records_of(trimmed)[0].fields[position_of(wigle_field::RSSI)], "-70");

  // A header that is the file's first line, re-saved by a spreadsheet with a byte-order mark:
  // the mark is not part of the first name. Only one mark, and only at the line's start.
  const std::string data = "m1,net,[ESS],2023-05-01 10:00:00,11,-70,47.1,-122.2,30,4,WIFI\r\n";
  const auto marked = read("\xEF\xBB\xBF" + older + data);
  ASSERT_EQ(records_of(marked).size(), 1u);
  EXPECT_EQ(records_of(marked)[0].fields[position_of(wigle_field::RSSI)], "-70");
  EXPECT_EQ(records_of(marked)[0].fields[position_of(wigle_field::Frequency)], "");
  EXPECT_EQ(records_of(marked)[0].fields[position_of(wigle_field::Type)], "WIFI");
  // (Eleven fields would go by the older layout's order whatever their names: see below.)
  for (const std::string& header : {std::string("\xEF\xBB\xBF\xEF\xBB\xBFMAC,SSID,RSSI\r\n"), std::string("MAC,\xEF\xBB\xBFSSID,RSSI\r\n")}) {
    // No metadata here, so the header is the first line of the text. Had its names been accepted,
    // RSSI would be the third value, `[ESS]`.
    const auto positional = read(header + "m1,net,[ESS],t,11,2462,-70\r\n");
    EXPECT_EQ(records_of(positional)[0].fields[position_of(wigle_field::RSSI)], "-70");
  }
}

TEST(survey_reader, names_eleven_fields_by_the_older_layout_whatever_their_header_calls_them) {
  const std::string record = "m1,net,[ESS],2023-05-01 10:00:00,11,-70,47.1,-122.2,30,4,WIFI,extra\r\n";
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a logger's own names", ESP_LOGGER_HEADER + record},
      {"re-saved by a spreadsheet, a name quoted", RESAVED_HEADER + record},
      {"after a byte-order mark", "\xEF\xBB\xBF" + std::string(RESAVED_HEADER) + record},
      {"after a metadata line", META + ESP_LOGGER_HEADER + record},
      {"eleven names of no survey at all", "a,b,c,d,e,f,g,h,i,j,k\n" + record},
      {"eleven empty names", ",,,,,,,,,,\n" + record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<survey_record> records = records_of(read(c.text));
    ASSERT_EQ(records.size(), 1u);
    const survey_record& r = records[0];
    EXPECT_EQ(r.fields[position_of(wigle_field::AuthMode)], "[ESS]");
    EXPECT_EQ(r.fields[position_of(wigle_field::Frequency)], "");
    EXPECT_EQ(r.fields[position_of(wigle_field::RSSI)], "-70");
    EXPECT_EQ(r.fields[position_of(wigle_field::CurrentLatitude)], "47.1");
    EXPECT_EQ(r.fields[position_of(wigle_field::CurrentLongitude)], "-122.2");
    EXPECT_EQ(r.fields[position_of(wigle_field::AccuracyMeters)], "4");
    EXPECT_EQ(r.fields[position_of(wigle_field::Type)], "WIFI");
    EXPECT_EQ(r.extra_fields, 1u);
  }

  // Survey names name their own fields, eleven or not; any other count goes by position.
  const auto named = read("SSID,MAC,AuthMode,FirstSeen,Channel,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,AccuracyMeters,Type\n" + record);
  // This header puts SSID first, so the second value, `net`, is the MAC. The older layout's order
  // would have given `m1`.
  EXPECT_EQ(records_of(named)[0].fields[position_of(wigle_field::MAC)], "net");
  EXPECT_EQ(records_of(named)[0].fields[position_of(wigle_field::RSSI)], "-70");
  for (const std::string& header : {std::string("MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,Type\n"),
                                    std::string("MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type,x\n"),
                                    std::string("MAC,SSID,\"Encryption,\",Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters\n")}) {
    SCOPED_TRACE(header);
    // The sixth value is -70 and the seventh 47.1, so 47.1 as RSSI means the fields went by
    // position. The last header holds ten commas but only ten names, one comma being inside
    // quotes, and so it must not pass for eleven.
    EXPECT_EQ(records_of(read(header + record))[0].fields[position_of(wigle_field::RSSI)], "47.1");
  }
}

TEST(survey_reader, begins_as_survey_with_a_logger_s_eleven_names_after_mac) {
  struct {
    std::string start;
    bool survey;
  } cases[] = {
      {ESP_LOGGER_HEADER, true},
      {RESAVED_HEADER, true},
      {"\xEF\xBB\xBF MAC ,b,c,d,e,f,g,h,i,j,k\r\n", true},
      {"\"MAC\",b,c,d,e,f,g,h,i,j,k", true},
      {"BSSID,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n", false},
      {"mac,b,c,d,e,f,g,h,i,j,k\n", false},
      {"MAC,b,c,d,e,f,g,h,i,j\n", false},
      {"MAC,b,c,d,e,f,g,h,i,j,k,l\n", false},
      // A converted file's header of eleven names, Vendor among them, names its fields.
      {"MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\n", false},
  };
  // The first name must be exactly `MAC` once a byte-order mark, quotes and white space are taken
  // off, and there must be eleven names in all. A line end is not required.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(begins_as_survey(c.start), c.survey);
  }
}

TEST(survey_reader, replaces_invalid_bytes_and_reports_long_fields) {
  const auto rows = read(META + HEADER + "m1,caf\xE9\r\n");
  // A lone `E9` byte is not valid UTF-8 and becomes the three bytes of U+FFFD. The CRLF right
  // after it must still end the record.
  EXPECT_EQ(records_of(rows)[0].fields[position_of(wigle_field::SSID)], "caf\xEF\xBF\xBD");

  quorvane::testing::temp_dir dir;
  quorvane::testing::write_file(dir / "scan.csv", META + HEADER + "m1,x\r\n\"" + std::string(CSV_FIELD_LIMIT + 1, 'y'));
  try {
    quorvane::testing::count_records(read_survey_file(dir / "scan.csv"));  // the walk that reaches it fails
    FAIL() << "no error";
  } catch (const csv_error& e) {
    EXPECT_STREQ(e.what(), "line 4: field larger than field limit (131072 characters)");
  }
  // A file that cannot be opened fails in the read itself, before there is anything to walk.
  EXPECT_THROW(read_survey_file(dir / "missing.csv"), std::runtime_error);
}
