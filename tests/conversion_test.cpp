/*
 * Checks the conversion of a survey from the path it is given to the bytes and message it leaves.
 * Most tests write an input into a folder of their own, call run_conversion through the fixture
 * with a vendor cache at hand, then compare the message, the output file and what the folder
 * holds. Two of them compare the output with that of a second converter that takes the general
 * path, so neither can drift from the other unnoticed. The rest cover default output paths, the
 * choice of vendor keys, refusals to replace a file, and runs of several surveys.
 */
#include "engine/run.hpp"

#include "tests/general_path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/conversion_fixture.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::list_dir;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

// The extension is what follows the last dot of the last path part, so "scan.tar.gz" loses ".gz"
// and a dot in a folder's name does not count. A name with nothing but dots before that last dot
// has no extension: ".csv" and "..csv" are kept whole and get the suffix added, while "x." loses
// its bare dot.
TEST(default_output_path, replaces_the_last_extension) {
  const std::pair<std::string, std::string> cases[] = {
      {"scan.csv", "scan_converted.csv"},
      {"data/scan.csv", "data/scan_converted.csv"},
      {"scan.tar.gz", "scan.tar_converted.csv"},
      {"scan", "scan_converted.csv"},
      {"x.", "x_converted.csv"},
      {".csv", ".csv_converted.csv"},
      {"..csv", "..csv_converted.csv"},
      {"data.d/scan", "data.d/scan_converted.csv"},
      {"/tmp/a.b/.hidden", "/tmp/a.b/.hidden_converted.csv"},
      {" scan.csv ", " scan_converted.csv"},  // not trimmed: the extension is ".csv "
      {"", "_converted.csv"},
#ifdef _WIN32
      {"C:\\data.d\\scan.csv", "C:\\data.d\\scan_converted.csv"},
      {"dir.x\\scan", "dir.x\\scan_converted.csv"},
#else
      {"dir.x\\scan", "dir_converted.csv"},  // a backslash is an ordinary character here
#endif
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(default_output_path(path), expected);
  }
}

// Seven records follow the header and six are written. The record of three spaces is dropped, but
// the one made of commas alone stays as an empty row, so the row count tells the two apart.
TEST_F(conversion, writes_the_converted_file) {
  // Each record brings its own edge: doubled quotes and a fifteenth field, white space around the
  // MAC and a no-break space after the SSID, a line break inside quotes, a byte-order mark within
  // a value, and a byte that is no UTF-8. Short records such as the second, with nine fields, must
  // be padded.
  write_file(dir / "scan.csv",
             META + HEADER +
                 "00:1a:2b:3c:4d:5e,\"Lab, \"\"2\"\"\",[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,r,m,WIFI,x\r\n"
                 "  00-D0-EF-00-00-01\t, Caf\xC3\xA9 \xC2\xA0,[ESS],t,1,2412,-70,1,2,3\r\n"
                 "not a mac,\"multi\nline\",,,,,,,,,,,,BLE\r\n"
                 "aa:bb:cc:dd:ee:ff,\xEF\xBB\xBFmark,=cmd|' /C calc'!A0,,,,,,,,,,,\r\n"
                 ",,,,,,,,,,,,,,\r\n"
                 "   \r\n"
                 "00:d0:ef:00:00:02,bad \xFF byte\r\n");
  const run_result result = run(dir / "scan.csv", dir / "out.csv");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Done. Wrote 6 rows to " + (dir / "out.csv").string());
  // AccuracyMeters, RCOIs and MfgrId are gone and Vendor stands second, which makes twelve
  // columns. A value that begins with `=` gets an apostrophe before it, so that a spreadsheet
  // shows it as text, yet the numbers -61 and -122.3 stay bare. The byte FF comes out as EF BF BD,
  // the replacement character, and the vendor with a comma in its name is quoted.
  EXPECT_EQ(read_file(dir / "out.csv"),
            OUT_HEADER +
                "00:1a:2b:3c:4d:5e,\"Ayecom, Inc\",\"Lab, \"\"2\"\"\",[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,WIFI\r\n"
                "00-D0-EF-00-00-01,IGT,Caf\xC3\xA9,[ESS],t,1,2412,-70,1,2,3,\r\n"
                "not a mac,,\"multi\nline\",,,,,,,,,BLE\r\n"
                "aa:bb:cc:dd:ee:ff,,\xEF\xBB\xBFmark,'=cmd|' /C calc'!A0,,,,,,,,\r\n"
                ",,,,,,,,,,,\r\n"
                "00:d0:ef:00:00:02,IGT,bad \xEF\xBF\xBD byte,,,,,,,,,\r\n");
}

TEST_F(conversion, fast_path_writes_what_the_general_path_writes) {
  // Every row must match the rules' row, value by value, as the writer puts it.
  const std::string lines[] = {
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,r,m,WIFI",
      "00:d0:ef:00:00:01, padded ,[ESS],t,1,2412,-70,1,2,3,4,,,BLE ",
      "00:d0:ef:00:00:02,=SUM(A1),@x,+y,-z,-5,-.5,-1.2.3,1,2,3,,,-",
      "00:d0:ef:00:00:03,\xC2\xA0nbsp\xC2\xA0,caf\xC3\xA9,,,,,,,,",
      "00:d0:ef:00:00:04,short",
      "00:d0:ef:00:00:05",
      "not a mac,a,b,c,d,e,f,g,h,i,j,k,l,m,extra1,extra2",
      " 00-1A-2B-00-00-09 ,x,y,z,1,2,3,4,5,6,7,8,9,\tLTE\t",
      "00:1a:2b:00:00:0a,\"quoted, so general\",a,b,c,d,e,f,g,h,i,j,k,l",
      ",,,,,,,,,,,,,,",
      "00:1a:2b:00:00:0b,\xEF\xBB\xBFmark,,,,,,,,,",
  };
  // A short survey takes from the list only its own keys; a long one, the whole list.
  vendor_source source;
  // The URL is left at its default here, as the cache file in this folder supplies the list.
  source.cache_dir = cache_dir.path;
  // The comparison uses the full list. If a short run failed to ask for one of its own keys, its
  // Vendor column would be empty where this list gives a name, and the files would differ.
  const vendor_map whole_list = load_oui_vendors(true, source);
  // One copy gives 11 records and 2000 give 22,000, so the same rows go through both ways of
  // taking the vendor list.
  for (const int copies : {1, 2000}) {
    SCOPED_TRACE(copies);
    std::string text = META + HEADER;
    for (int i = 0; i < copies; ++i)
      for (const auto& line : lines) text += line + "\r\n";
    write_file(dir / "scan.csv", text);
    // An assertion, not an expectation: after a failed run, out.csv would be missing or left over
    // from the pass before, and comparing it would mislead.
    ASSERT_TRUE(run(dir / "scan.csv", dir / "out.csv").success);
    EXPECT_EQ(read_file(dir / "out.csv"), quorvane::testing::convert_by_general_path(text, whole_list));
  }
}

// The comparison is again with the general path, so these cases do not spell out the expected
// bytes; what matters is that both readers agree on which line is metadata, which is the header
// and where the first record begins.
TEST_F(conversion, first_lines_with_bytes_that_are_no_utf8_are_read_as_any_other) {
  // Nothing is decoded before the walk: the record after the header is read by hand where it
  // holds such a byte, as any record is, and a header or metadata line with one still counts.
  const std::string header = HEADER.substr(0, HEADER.size() - 6);  // without "Type\r\n"
  // The second text splits its literal after \xFF because a hex escape takes in every hex digit
  // that follows, and the `a` of appRelease is one. The first text damages the header's last name,
  // the third puts a lone lead byte before the metadata line, and the last has a byte-order mark
  // before the header.
  const std::string texts[] = {
      header + "Typ\xFF\r\n00:1a:2b:00:00:01,\"Lab, \xFF 2\",=x,,,,,,,,,,,WIFI\r\n00:1a:2b:00:00:02,ok\r\n",
      "WigleWifi-1.6,\xFF" "appRelease=2\r\n" + HEADER + "00:1a:2b:00:00:03,caf\xE9,,,,,,,,,,,,BLE\r\n",
      "\xC2 WigleWifi-1.6\r\n" + HEADER + "00:1a:2b:00:00:04,x\r\n",  // not a space before it
      "\xEF\xBB\xBF" + header + "Type\r\n00:1a:2b:00:00:05, \xC2\xA0x\xFF ,-5\r\n",
  };
  vendor_source source;
  source.cache_dir = cache_dir.path;
  const vendor_map whole_list = load_oui_vendors(true, source);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    write_file(dir / "scan.csv", text);
    ASSERT_TRUE(run(dir / "scan.csv", dir / "out.csv").success);
    EXPECT_EQ(read_file(dir / "out.csv"), quorvane::testing::convert_by_general_path(text, whole_list));
  }
}

// A key is the first three bytes of a MAC read as one 24-bit number, so 00:1a:2b:00:00:01 asks for
// 0x001A2B. Leaving out a key that is needed would leave its vendor empty in the output.
TEST(vendors_asked_by, asks_for_the_keys_of_the_survey_s_macs_and_no_others) {
  // A layout named by its header with the MAC second; a quoted MAC, one with white space, one
  // in a record read by hand (a lone CR), a record without a MAC value, a value that is none.
  const std::string text = "SSID,MAC,Type\r\n"
                           "a,00:1a:2b:00:00:01,WIFI\r\n"
                           "b,\"f4-bd-9e-00-00-02\",WIFI\r\n"
                           "c, 11:22:33:44:55:66 ,WIFI\r\n"
                           "d,aa:bb:cc:00:00:03,W\rI\r\n"
                           "e\r\n"
                           "f,not a mac,WIFI\r\n";
  const vendor_map asked = vendors_asked_by(read_survey_text(make_text_buffer(text)));
  // One key for each of the four records with a usable MAC. The keys are streamed in hex so that a
  // failure reads like the MACs in the text.
  for (const oui_key key : {0x001A2B, 0xF4BD9E, 0x112233, 0xAABBCC}) EXPECT_TRUE(asked.wants(key)) << std::hex << key;
  // These must not be asked for: 0x445566 and 0x000001 are the second halves of MACs in the text,
  // and 0x000000 is what a missing value would give if it were read as zeros.
  for (const oui_key key : {0x000000, 0x445566, 0x0A0000, 0x000001}) EXPECT_FALSE(asked.wants(key)) << std::hex << key;
}

// Every case uses the same out.csv, which must not exist after any of them, so a file left by one
// failure would show up at once.
TEST_F(conversion, reports_each_failure_without_touching_the_output) {
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "empty.csv", "");
  write_file(dir / "headers.csv", META + HEADER);
  write_file(dir / "long.csv", META + HEADER + "\"" + std::string(CSV_FIELD_LIMIT + 1, 'x'));
  write_file(dir / "sheet.xlsx", "PK\x03\x04");
  // Twenty bytes keep the gzip header, which takes ten, and the first few bytes of the compressed
  // data, so the file is recognised as gzip but breaks off before its end.
  write_file(dir / "cut.csv.gz", quorvane::testing::gzip_of(META + HEADER).substr(0, 20));
  // A complete gzip file of nothing is not damaged: it must be reported as an empty survey is,
  // unlike the cut one above.
  write_file(dir / "empty.csv.gz", quorvane::testing::gzip_of(""));
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"missing.csv", "Input file not found: " + (dir / "missing.csv").string()},
      {"folder", "Input file not found: " + (dir / "folder").string()},
      {"empty.csv", "No data rows found in input file."},
      {"headers.csv", "No data rows found in input file."},
      {"long.csv", "Failed to read input file: " + (dir / "long.csv").string() +
                       ": line 3: field larger than field limit (131072 characters)"},
      {"sheet.xlsx", "Failed to read input file: " + (dir / "sheet.xlsx").string() +
                         " is an .xlsx workbook or other ZIP archive, not a CSV survey; save it as CSV"},
      {"cut.csv.gz", "Failed to read input file: cannot read '" + (dir / "cut.csv.gz").string() +
                         "': the compressed file is incomplete: it breaks off before its end"},
      {"empty.csv.gz", "No data rows found in input file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const run_result result = run(dir / c.input, dir / "out.csv");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv"));
  }
  // The vendor map's failure is told first: without it, neither a missing record nor an
  // unreadable one is.
  std::filesystem::remove(cache_dir / "oui_cache.csv");
  // With the cache gone and no listener at the fixture's URL, loading the list has to fail. These
  // four inputs exist, and each had a message of its own in the table above; now the list's
  // failure takes its place.
  for (const char* input : {"empty.csv", "long.csv", "sheet.xlsx", "cut.csv.gz"}) {
    const run_result no_vendors = run(dir / input, dir / "out.csv");
    EXPECT_TRUE(no_vendors.message.starts_with("Cannot download OUI data: ")) << no_vendors.message;
  }
}

// Several names differ from the known ones ("Encryption", "Seen", "Latitude"), so the columns
// cannot be placed by name. The count of eleven with MAC first lets them be read by position.
TEST_F(conversion, an_eleven_field_header_of_other_names_converts_in_the_older_layout_s_order) {
  // As an ESP8266 logger writes its log, and an app's export after a spreadsheet saved it.
  const std::string logger =
      "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n"
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\n";
  // The saved copy adds what a spreadsheet may leave: a byte-order mark, and quotes around a name
  // that ends in white space. It must give the same row as the plain log.
  const std::string resaved =
      "\xEF\xBB\xBFMAC,SSID,\"Encryption \t\",FirstSeen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\r\n"
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\r\n";
  // The older layout has no frequency, so that column stays empty between channel 6 and -61, and
  // the accuracy 3.9 is dropped.
  const std::string row = "00:1a:2b:3c:4d:5e,\"Ayecom, Inc\",Home,[WPA2],2024-06-01 08:00:00,6,,-61,47.6,-122.3,54.2,WIFI\r\n";
  for (const std::string& survey : {logger, resaved, quorvane::testing::gzip_of(logger)}) {
    // The third survey is gzip data, so only its first 40 bytes go into the trace.
    SCOPED_TRACE(survey.substr(0, 40));
    write_file(dir / "log.csv", survey);
    const run_result r = run(dir / "log.csv", dir / "out.csv");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(read_file(dir / "out.csv"), OUT_HEADER + row);
  }
}

TEST_F(conversion, each_kind_of_file_that_holds_no_csv_text_is_named_plain_or_compressed) {
  const std::string decompress = ", not a CSV survey; decompress it and convert what that gives";
  // Most kinds are told by their first bytes, markup by its opening tag, in capitals or not, after
  // a byte-order mark or white space. The xz bytes hold NULs, so their length is given, as a
  // string built from the bare literal would stop at the first one.
  struct {
    const char* name;
    std::string bytes;
    std::string what;
  } cases[] = {
      {"bzip2", "BZh91AY&SY\x01\x02", "a bzip2 file (.bz2)" + decompress},
      {"xz", std::string("\xFD" "7zXZ\0\0\x04\xE6", 10), "an xz file (.xz)" + decompress},
      {"zstd", "\x28\xB5\x2F\xFD\x24\x05", "a Zstandard file (.zst)" + decompress},
      {"7-Zip", "7z\xBC\xAF\x27\x1C\x00\x04", "a 7-Zip archive (.7z), not a CSV survey; extract the survey and convert it"},
      {"a GPX track", "<?xml version=\"1.0\"?>\n<gpx>", "an XML file, such as a KML export, not a CSV survey; export the survey as CSV"},
      {"a GPX track without a declaration", "\xEF\xBB\xBF\r\n <GPX version=\"1.1\">", "a GPX track, not a CSV survey; export the survey as CSV"},
      {"an HTML page", "<!DOCTYPE html>\n<html lang=\"en\">", "an HTML page, not a CSV survey; save the survey's CSV file itself"},
      {"an HTML page in capitals", "\t<HTML><HEAD>", "an HTML page, not a CSV survey; save the survey's CSV file itself"},
      {"an old HTML doctype", "<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", "an HTML page, not a CSV survey; save the survey's CSV file itself"},
      {"XML that begins with a comment", "<!-- exported -->\n<kml>", "an XML or HTML file, not a CSV survey; export the survey as CSV"},
      {"another doctype", "<!DOCTYPE kml>", "an XML or HTML file, not a CSV survey; export the survey as CSV"},
  };
  for (const auto& c : cases) {
    // The message must be the same for both forms: what counts is the content after decompression,
    // not the gzip wrapping around it.
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ""));
      write_file(dir / "in.csv", compressed ? quorvane::testing::gzip_of(c.bytes) : c.bytes);
      const run_result r = run(dir / "in.csv", dir / "out.csv");
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, "Failed to read input file: " + (dir / "in.csv").string() + " is " + c.what);
      // Only the input is left in the folder, so neither an output nor a temporary file was made.
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.csv"});
    }
  }
  // No other bytes are guessed at: a survey's first line or first MAC may begin with `<`.
  const std::pair<std::string, std::string> surveys[] = {
      {"<no metadata>\n", "<html>"}, {"<!- x\n", "<gpx"}, {"BZh0\n", "<!--"}, {"\x28\xB5\x2F\n", "<?xml"}};
  for (const auto& [first_line, mac] : surveys) {
    SCOPED_TRACE(first_line + mac);
    write_file(dir / "in.csv", first_line + mac + ",Home\n");
    const run_result r = run(dir / "in.csv", dir / "out.csv");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(read_file(dir / "out.csv"), OUT_HEADER + mac + ",,Home,,,,,,,,,\r\n");
  }
}

// When both the input and the output are at fault, the user must hear of the input, whichever walk
// comes upon the bad record.
TEST_F(conversion, an_unreadable_record_is_told_before_the_output_s_failure) {
  // Past the size whose keys are walked for first, the record is found by the writing walk.
  std::string survey = many_rows(40000);
  // The 40,000 rows come to about 2.67 million bytes, over the 2 MiB (2,097,152) asserted here. If
  // the rows grew shorter, this check would fail rather than let the test pass along the other
  // way.
  ASSERT_GT(survey.size(), std::size_t{2} << 20);
  const std::size_t line = 2 + 40000 + 1;
  survey += "m1,\"" + std::string(CSV_FIELD_LIMIT + 1, 'y') + "\"\r\n";
  write_file(dir / "big.csv", survey);
  const std::string read_failure = "Failed to read input file: " + (dir / "big.csv").string() + ": line " + std::to_string(line) +
                                   ": field larger than field limit (131072 characters)";
  // The folder "missing" does not exist, so this output cannot be created, yet the read failure is
  // the one told. The next run has a usable output and must say the same.
  EXPECT_EQ(run(dir / "big.csv", dir / "missing" / "out.csv").message, read_failure);
  EXPECT_EQ(run(dir / "big.csv", dir / "out.csv").message, read_failure);
  // Rows before the bad record had already been walked for writing, so this also shows that no
  // partial output is left behind.
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"big.csv"});
}


// What stands at the output path decides: a survey may be the user's sole copy and a file of
// another kind was surely picked by mistake, so both are kept, while other text is replaced,
// earlier results included.
TEST_F(conversion, another_survey_or_a_file_of_no_csv_text_at_the_output_is_not_replaced) {
  using quorvane::testing::gzip_of;
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "scan.csv", META + HEADER + row);
  enum refusal { replaced, a_survey, not_csv };
  // Over 200 KiB of text, so that the survey must be recognised from its beginning. The table also
  // cuts its compressed form to 200 bytes, which still holds the header.
  std::string long_survey = META + HEADER;
  while (long_survey.size() < (200u << 10)) long_survey += row;
  // A header makes a survey if all its names are known and MAC is there once, so "Notes", a second
  // MAC or the Vendor column of a converted file is enough to let it be replaced. Eleven names
  // that begin with MAC count too, whatever the others are. For the look's edge, 65535 letters and
  // a four-byte character put the end of the first 65536 bytes right after the lead byte.
  struct {
    const char* name;
    std::string output;  // what stands at the output path
    refusal refused;
  } cases[] = {
      {"a survey", META + HEADER + row, a_survey},
      {"a survey without its metadata line", HEADER + row, a_survey},
      {"only a metadata line", META, a_survey},
      {"an older layout's header", "MAC,SSID,AuthMode,FirstSeen,Channel,Type\r\n" + row, a_survey},
      {"a header after a byte-order mark", "\xEF\xBB\xBF" + HEADER, a_survey},
      {"a header with spaces around names", " MAC , SSID\n", a_survey},
      {"a converted file", OUT_HEADER + "00:1a:2b:3c:4d:5e,Ayecom,Home,[WPA2],t,6,2437,-61,1,2,3,WIFI\r\n", replaced},
      {"an empty file", "", replaced},
      {"another CSV", "Name,Value\r\nMAC,1\r\n", replaced},
      {"a header without MAC", "SSID,AuthMode\r\n", replaced},
      {"a header that names MAC twice", "MAC,MAC\r\n", replaced},
      {"a header with one unknown name", "MAC,SSID,Notes\r\n", replaced},
      // Bytes that are no UTF-8 are not white space, and a sequence cut at the end is read no
      // further than the file.
      {"an invalid lead byte before the header", "\xE2@(MAC,SSID,AuthMode\r\n", replaced},
      {"a line that ends in a lone lead byte", std::string(99, 'x') + "\xE2", replaced},
      {"a first line cut in a sequence at the look's edge", std::string(65535, 'A') + "\xF0\x9F\x98\x80\r\n", replaced},
      {"a compressed survey", gzip_of(META + HEADER + row), a_survey},
      {"a compressed survey of two members", gzip_of(META) + gzip_of(HEADER + row), a_survey},
      {"a long compressed survey", gzip_of(long_survey), a_survey},
      {"the start of a compressed survey", gzip_of(long_survey).substr(0, 200), a_survey},
      {"a compressed converted file", gzip_of(OUT_HEADER), not_csv},
      {"a damaged compressed file", "\x1F\x8B\x08\x00garbage", not_csv},
      {"a workbook", "PK\x03\x04\x14\x00\x06\x00", not_csv},
      {"an empty ZIP archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), not_csv},
      {"an Excel 97-2003 workbook", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", not_csv},
      {"a database", std::string("SQLite format 3\0", 16), not_csv},
      {"a PDF", "%PDF-1.4\n", not_csv},
      {"UTF-16 text", std::string("\xFF\xFEN\0a\0m\0e\0", 10), not_csv},
      {"an XML file", "<?xml version=\"1.0\"?><kml/>", not_csv},
      {"the app's KML export", "\xEF\xBB\xBF<kml xmlns=\"http://www.opengis.net/kml/2.2\">", not_csv},
      {"an HTML page", "\r\n<!DOCTYPE html><html>", not_csv},
      {"a GPX track", "<GPX>", not_csv},
      {"markup after a comment", "<!-- saved -->", not_csv},
      {"bzip2", "BZh91AY&SY", not_csv},
      {"xz", std::string("\xFD" "7zXZ\0", 6), not_csv},
      {"zstd", "\x28\xB5\x2F\xFD", not_csv},
      {"7-Zip", "7z\xBC\xAF\x27\x1C", not_csv},
      {"a compressed HTML page", gzip_of("<html>"), not_csv},
      {"a logger's eleven names", "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n", a_survey},
      {"a re-saved header of eleven", "\xEF\xBB\xBFMAC,SSID,\"Encryption \t\",FirstSeen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\r\n",
       a_survey},
      {"a compressed logger's log", gzip_of("MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n"), a_survey},
      {"eleven names that do not begin with MAC", "BSSID,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,Altitude,Accuracy,Type\n", replaced},
      {"text that begins with <", "<none of those>\r\n", replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, as a case that is replaced leaves a converted file here.
    write_file(dir / "out.csv", c.output);
    const run_result r = run(dir / "scan.csv", dir / "out.csv");
    if (c.refused == replaced) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
    } else {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, std::string(c.refused == a_survey ? "Output file is a WiGLE survey" : "Output file is not a CSV file") +
                               " and was not replaced: " + (dir / "out.csv").string());
      // Refused means untouched to the last byte, the damaged and cut files included.
      EXPECT_EQ(read_file(dir / "out.csv"), c.output);
    }
    // Holds for both outcomes: no temporary file stays beside the output, whether it was replaced
    // or refused.
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
  }
  // Refused before the vendor list is loaded: without a cache, no download is tried.
  std::filesystem::remove(cache_dir / "oui_cache.csv");
  for (const std::string& output : {HEADER + row, gzip_of(HEADER + row), std::string("%PDF-1.4")}) {
    write_file(dir / "out.csv", output);
    // Had the list been loaded first, the message would begin with "Cannot download OUI data: "
    // instead.
    EXPECT_TRUE(run(dir / "scan.csv", dir / "out.csv").message.starts_with("Output file is ")) << output;
  }
}

// A survey at the output path is refused in general, but the input itself is allowed there. That
// exception must depend on the file and not on how its path is spelled.
TEST_F(conversion, the_input_converts_in_place_by_any_path) {
  std::vector<std::string> outputs = {(dir / "scan.csv").string(), (dir / "." / "scan.csv").string(),
                                      (dir / "sub" / ".." / "scan.csv").string()};
  // The path "sub/../scan.csv" resolves on POSIX systems only while "sub" exists, so the folder is
  // made before the runs. The strings above could be built earlier, as joining paths does not
  // touch the disk.
  std::filesystem::create_directory(dir / "sub");
#ifdef _WIN32
  outputs.push_back((dir / "SCAN.CSV").string());  // the same file to Windows
#else
  // The link's target is relative and is resolved from the link's own folder, so it leads to dir /
  // "scan.csv".
  std::filesystem::create_symlink("scan.csv", dir / "alias.csv");
  outputs.push_back((dir / "alias.csv").string());
#endif
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    // The pass before has turned scan.csv into a converted file, so each spelling gets a new
    // survey.
    write_file(dir / "scan.csv", many_rows(2));
    const run_result r = run(dir / "scan.csv", output);
    EXPECT_TRUE(r.success) << r.message;
    // Read by its plain name whatever the output was: had the run replaced the link and not the
    // file it leads to, this would still be the survey.
    EXPECT_TRUE(read_file(dir / "scan.csv").starts_with(OUT_HEADER));
  }
}

// Converting must settle after one pass: a converted file is recognised by its header, its Vendor
// column is not taken for the SSID, and nothing is escaped twice.
TEST_F(conversion, a_converted_file_converted_again_keeps_its_columns) {
  write_file(dir / "scan.csv", META + HEADER +
                                   "00:1a:2b:3c:4d:5e,\"Lab, 2\",[WPA2],t,6,2437,-61,47.6,-122.3,54.2,3.9,r,m,WIFI\r\n"
                                   "00:d0:ef:00:00:01,=cmd,[ESS],t,1,2412,-70,1,2,3,,,,BLE\r\n"
                                   "not a mac,x,,,,,,,,,,,,\r\n");
  ASSERT_TRUE(run(dir / "scan.csv", dir / "first.csv").success);
  const std::string first = read_file(dir / "first.csv");
  EXPECT_EQ(first, OUT_HEADER +
                       "00:1a:2b:3c:4d:5e,\"Ayecom, Inc\",\"Lab, 2\",[WPA2],t,6,2437,-61,47.6,-122.3,54.2,WIFI\r\n"
                       "00:d0:ef:00:00:01,IGT,'=cmd,[ESS],t,1,2412,-70,1,2,3,BLE\r\n"
                       "not a mac,,x,,,,,,,,,\r\n");
  // Every column stays where it was; the vendors are looked up afresh, the neutralised value
  // stays as it is.
  std::string stale = first;
  // Puts an outdated name in the second row. The lookup by MAC has to bring "IGT" back, which
  // shows that the old vendor value is not carried over.
  stale.replace(stale.find("IGT"), 3, "Old Name");
  const std::pair<const char*, std::string> again[] = {
      {"as written", first}, {"after a byte-order mark", "\xEF\xBB\xBF" + first}, {"with a stale vendor", stale}};
  for (const auto& [name, text] : again) {
    SCOPED_TRACE(name);
    write_file(dir / "again.csv", text);
    ASSERT_TRUE(run(dir / "again.csv", dir / "again.csv").success);
    // Identical bytes in all three cases: the byte-order mark is dropped, the stale name
    // corrected, and `'=cmd` gains no second apostrophe, since it now begins with one instead of
    // `=`.
    EXPECT_EQ(read_file(dir / "again.csv"), first);
  }
  // A survey converted in place twice is as once.
  ASSERT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  ASSERT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  EXPECT_EQ(read_file(dir / "scan.csv"), first);
}


TEST(several_surveys, are_two_or_more_survey_files_and_not_all_one) {
  // This is a plain test without the fixture, so it makes its own folder. No vendor list is needed
  // to tell what a file is.
  quorvane::testing::temp_dir dir;
  const std::string survey = META + HEADER + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "a.csv", survey);
  write_file(dir / "b.csv.gz", quorvane::testing::gzip_of(survey));
  write_file(dir / "notes.csv", "Name,Value\r\n");
  const std::string logger = "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n";
  write_file(dir / "esp1.csv", logger + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,-61,1,2,3,4,WIFI\n");
  // A header with no record after it still makes the file a survey.
  write_file(dir / "esp2.csv", logger);
  const auto at = [&](const char* name) { return (dir / name).string(); };
  // Two different survey files are needed. The spelling with "." names the same a.csv, so that
  // pair counts as one file, and adding b.csv.gz to it makes two. Paired with a survey, a file of
  // another kind, a missing file or a folder gives false.
  struct {
    const char* name;
    std::vector<std::string> paths;
    bool several;
  } cases[] = {
      {"two surveys", {at("a.csv"), at("b.csv.gz")}, true},
      {"one file twice", {at("a.csv"), (dir.path / "." / "a.csv").string()}, false},
      {"one file twice and another", {at("a.csv"), (dir.path / "." / "a.csv").string(), at("b.csv.gz")}, true},
      {"a survey and a file that is none", {at("a.csv"), at("notes.csv")}, false},
      {"a survey and a missing file", {at("a.csv"), at("missing.csv")}, false},
      {"one survey", {at("a.csv")}, false},
      {"a survey and its folder", {at("a.csv"), dir.path.string()}, false},
      {"two logs of a logger's eleven names", {at("esp1.csv"), at("esp2.csv")}, true},
      {"such a log and an app's survey", {at("esp2.csv"), at("b.csv.gz")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(are_several_surveys(c.paths), c.several);
  }
}

// Each input has its default output beside it. A failure of one survey must not stop the others,
// whereas a failure of the shared list ends the run for all that remain.
TEST_F(conversion, several_surveys_share_one_list_and_fail_alone) {
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "a.csv", META + HEADER + row);
  write_file(dir / "b.csv.gz", quorvane::testing::gzip_of(META + HEADER + row + row));
  write_file(dir / "c.csv", META + HEADER + "\"" + std::string(CSV_FIELD_LIMIT + 1, 'x'));
  // Stands where the unreadable c.csv would write its result, to show that a failed survey leaves
  // an earlier result alone.
  write_file(dir / "c_converted.csv", "earlier result");
  const std::vector<std::string> inputs = {(dir / "a.csv").string(), (dir / "b.csv.gz").string(), (dir / "c.csv").string()};
  vendor_source source;
  source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
  source.cache_dir = cache_dir.path;
  std::vector<std::string> seen;
  // The callback gets each result as it comes; collecting the messages there lets the test check
  // their order against the inputs.
  const std::vector<run_result> results = run_conversions(inputs, [&](const run_result& r) { seen.push_back(r.message); }, source);
  const std::vector<std::string> expected = {
      "Done. Wrote 1 rows to " + (dir / "a_converted.csv").string(),
      "Done. Wrote 2 rows to " + (dir / "b.csv_converted.csv").string(),
      "Failed to read input file: " + (dir / "c.csv").string() + ": line 3: field larger than field limit (131072 characters)",
  };
  EXPECT_EQ(seen, expected);
  // Asserted before the results are indexed, as reading past the end would be undefined.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].success && results[1].success && !results[2].success);
  EXPECT_NE(read_file(dir / "b.csv_converted.csv").find(",\"Ayecom, Inc\",Home,"), std::string::npos);
  EXPECT_EQ(read_file(dir / "c_converted.csv"), "earlier result");
  // One failure makes the whole a failure, and the messages are joined by line breaks in the order
  // of the inputs.
  const run_result all = combined_result(results);
  EXPECT_FALSE(all.success);
  EXPECT_EQ(all.message, expected[0] + "\n" + expected[1] + "\n" + expected[2]);

  // Without a list: a survey refused before it is read, then the list's failure, once, and
  // nothing written.
  for (const char* output : {"a_converted.csv", "b.csv_converted.csv"}) std::filesystem::remove(dir / output);
  std::filesystem::remove(cache_dir / "oui_cache.csv");
  // The metadata line alone marks a survey, so the first input is now refused because of its
  // output, before any list is needed.
  write_file(dir / "a_converted.csv", META);
  seen.clear();
  run_conversions(inputs, [&](const run_result& r) { seen.push_back(r.message); }, source);
  // Three inputs but two messages: the refusal of a.csv, then one list failure that stands for
  // both b.csv.gz and c.csv.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Output file is a WiGLE survey and was not replaced: " + (dir / "a_converted.csv").string());
  EXPECT_TRUE(seen[1].starts_with("Cannot download OUI data: ")) << seen[1];
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.csv", "a_converted.csv", "b.csv.gz", "c.csv", "c_converted.csv"}));

  // Two that would write one file: nothing read, nothing written.
  const std::vector<run_result> clash = run_conversions({(dir / "b.csv.gz").string(), (dir / "b.csv.txt").string()}, {}, source);
  ASSERT_EQ(clash.size(), 1u);
  EXPECT_EQ(clash[0].message, "Two surveys would be written to the same file: " + (dir / "b.csv_converted.csv").string());
}
