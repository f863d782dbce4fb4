// The command line, run as a process: the executable is copied into a folder of its own with
// a small cache beside it, so that no run ever reaches for the network.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/run.hpp"
#include "tests/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

using quorvane::testing::gzip_of;
using quorvane::testing::process_result;
using quorvane::testing::read_file;
using quorvane::testing::run_process;
using quorvane::testing::write_file;

namespace {

#ifdef _WIN32
// The name the copied executable gets in the test's own folder, whatever the file at QUORVANE_EXE
// is called. Paths to the program are built from it, so the Windows spelling has to carry the
// suffix.
const std::string EXE = "quorvane.exe";
#else
const std::string EXE = "quorvane";
#endif

// Bound by reference rather than copied. Several tests cut this text by content: `find("00:1a")`
// has to give the start of the first record and `find("MAC,")` the start of the header line, so a
// change to the shared survey must keep both.
const std::string& SURVEY = quorvane::testing::TWO_RECORD_SURVEY;

// GoogleTest builds a new fixture for each test, so each has two folders of its own. The program
// and its cache live in `app` and the runs work in `work`; as the two are apart, a test can
// compare the whole listing of `work` and notice a stray output or a temporary file left behind.
class cli : public ::testing::Test {
 protected:
  // `bin` has to exist before anything is copied into it. The filesystem calls here are the
  // throwing ones, so a missing executable fails the test at once instead of showing up later as
  // an odd exit status.
  void SetUp() override {
    std::filesystem::create_directory(app / "bin");
    std::filesystem::copy_file(QUORVANE_EXE, app / "bin" / EXE);
#ifdef QUORVANE_HAS_WINDOW
    // The window module goes beside the executable under the name that the window test further
    // down removes.
    std::filesystem::copy_file(QUORVANE_WINDOW_MODULE_FILE, app / "bin/quorvane-window.so");
#endif
    // Two assignments are enough for the tests: the prefix 001A2B gives the vendor Ayecom to
    // 00:1a:2b:3c:4d:5e, and 00D0EF gives IGT to 00:d0:ef:00:00:01. Tests that expect a refusal
    // before any download delete this file first.
    write_file(app / "bin/oui_cache.csv", "Assignment,Organization Name\n001A2B,Ayecom\n00D0EF,IGT\n");
    write_file(work / "scan.csv", SURVEY);
  }
  // Puts the program's own path in front as argument zero, so that a test lists only what a user
  // would type. The vector is taken by value because it is changed here. The run's working folder
  // is `work`, which is why tests can give bare file names.
  process_result quorvane(std::vector<std::string> args) {
    args.insert(args.begin(), (app / "bin" / EXE).string());
    return run_process(app / "bin" / EXE, args, work.path);
  }

  quorvane::testing::temp_dir app;
  quorvane::testing::temp_dir work;
};

}  // namespace

// With no output named, the result takes the input's name with `_converted.csv` in place of the
// extension. The report goes to standard error, and standard output has to stay empty.
TEST_F(cli, one_argument_writes_beside_the_input) {
  const process_result r = quorvane({"scan.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to scan_converted.csv\n");
  EXPECT_EQ(r.out, "");
  const std::string converted = read_file(work / "scan_converted.csv");
  // The line break in front of the address shows that the record begins a line, and the vendor has
  // to stand as the second value, between the address and the network's name.
  EXPECT_NE(converted.find("\r\n00:1a:2b:3c:4d:5e,Ayecom,Home,"), std::string::npos) << converted;
}

// The output name has no extension on purpose: nothing may be appended to it, and the message has
// to repeat it as typed.
TEST_F(cli, second_argument_is_the_output_as_given) {
  const process_result r = quorvane({"scan.csv", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to out\n");
  EXPECT_TRUE(std::filesystem::exists(work / "out"));
}

TEST_F(cli, three_or_more_arguments_touch_nothing) {
  // As `quorvane *.csv` gives them in a folder of surveys: the second must not be overwritten.
  write_file(work / "second.csv", SURVEY);
  std::filesystem::remove(app / "bin/oui_cache.csv");  // a download would be tried, and fail, first
  // In both lists some arguments name no file in the folder, so these are not lists of surveys to
  // be converted one by one. The second also shows that `--help` is not answered when it stands
  // among other arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"scan.csv", "second.csv", "third.csv"},
                                               std::vector<std::string>{"scan.csv", "second.csv", "x", "--help"}}) {
    // The two lists differ in length, so 3 or 4 in a failure's trace tells which one was run.
    SCOPED_TRACE(args.size());
    const process_result r = quorvane(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Too many arguments: give one input file and at most one output file.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(work / "second.csv"), SURVEY);
    // The exact listing is compared, in sorted order, so an output for any of the arguments would
    // show.
    EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"scan.csv", "second.csv"}));
    EXPECT_FALSE(std::filesystem::exists(app / "bin/oui_cache.csv"));  // no download either
  }
}

// The first file is no survey, which is what makes the second an output here; two surveys would
// each be converted beside themselves.
TEST_F(cli, another_survey_is_never_replaced) {
  // As `quorvane *.csv` gives them in a folder of a survey and a file that is none: the second
  // is taken as the output.
  write_file(work / "notes.csv", "Name,Value\r\nx,1\r\n");
  // Drops whatever stands before the header line and puts a UTF-8 byte order mark in front, so the
  // file has to be recognised as a survey by its header alone, with the mark skipped.
  write_file(work / "second.csv", "\xEF\xBB\xBF" + SURVEY.substr(SURVEY.find("MAC,")));
  const std::string second = read_file(work / "second.csv");
  std::filesystem::remove(app / "bin/oui_cache.csv");  // refused before any download
  const process_result r = quorvane({"notes.csv", "second.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Output file is a WiGLE survey and was not replaced: second.csv\n");
  EXPECT_EQ(read_file(work / "second.csv"), second);
  EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"notes.csv", "scan.csv", "second.csv"}));
  EXPECT_FALSE(std::filesystem::exists(app / "bin/oui_cache.csv"));
}

TEST_F(cli, compressed_surveys_read_as_the_plain_survey) {
  // Stops the test when the plain conversion fails, since each case below is compared with its
  // result.
  ASSERT_EQ(quorvane({"scan.csv", "plain.csv"}).status, 0);
  const std::string plain = read_file(work / "plain.csv");
  // The cut falls wherever the middle is, with no regard to record borders. Two gzip members one
  // after the other stand for their texts joined, so a reader that stopped after the first member
  // would lose the rest.
  const std::size_t half = SURVEY.size() / 2;
  // The names and the contents disagree in some cases on purpose: compression has to be told from
  // the bytes, not from `.gz`. The zero padding fills up to a multiple of 512, so 200 compressed
  // bytes would get 312 zeros; a size that is already a multiple gets 512 more, so the padding is
  // at least one byte.
  struct {
    const char* name;
    std::string file;  // the input's name
    std::string bytes;
  } cases[] = {
      {"as the app writes it", "WigleWifi_20260408161721.csv.gz", gzip_of(SURVEY)},
      {"two members", "two.csv.gz", gzip_of(SURVEY.substr(0, half)) + gzip_of(SURVEY.substr(half))},
      {"gzip -9 with a name and a time", "named.csv.gz", gzip_of(SURVEY, 9, "scan.csv", 1775664000)},
      {"compressed, named .csv", "survey.csv", gzip_of(SURVEY)},
      {"plain text named .gz", "plain_text.csv.gz", SURVEY},
      {"padded with zeros to a block", "padded.csv.gz", gzip_of(SURVEY) + std::string(512 - gzip_of(SURVEY).size() % 512, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work / c.file, c.bytes);
    // The expected name is taken from the library's own function, so the loop checks that the
    // program uses it, not what the rule is.
    const std::string output = quorvane::default_output_path(c.file);
    const process_result r = quorvane({c.file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Done. Wrote 2 rows to " + output + "\n");
    EXPECT_EQ(read_file(work / output), plain);
  }
  // Pins the naming rule with a literal, which the loop above cannot do: only the last extension
  // is taken off, so `.csv` stays in the middle of the name.
  EXPECT_EQ(quorvane::default_output_path("WigleWifi_X.csv.gz"), "WigleWifi_X.csv_converted.csv");
}

// Each input has to be refused with one exact message that says what the file is, and nothing may
// be written beside it. Many of the messages share their beginnings and endings, which are put
// together here from a few strings.
TEST_F(cli, damaged_compressed_surveys_and_other_kinds_of_file_are_named_and_written_nowhere) {
  const std::string whole = gzip_of(SURVEY);
  std::string wrong_crc = whole;
  // A gzip file ends with eight bytes: four of the CRC, then four of the text's length. Eight from
  // the end is therefore the first byte of the CRC, and flipping one bit is sure to make it wrong.
  wrong_crc[wrong_crc.size() - 8] ^= 1;
  std::string wrong_length = whole;
  // Four from the end is the first byte of the length. The CRC before it stays right, so the
  // length is the only check that can fail.
  wrong_length[wrong_length.size() - 4] ^= 1;
  const std::string damaged = "Failed to read input file: cannot read 'in.gz': the compressed file is ";
  const std::string incomplete = damaged + "incomplete: it breaks off before its end";
  const std::string what_it_is = "Failed to read input file: in.gz is ";
  const std::string save_it = ", not a CSV survey; save it as CSV";
  const std::string decompress_it = ", not a CSV survey; decompress it and convert what that gives";
  const std::string html_page = "an HTML page, not a CSV survey; save the survey's CSV file itself";
  // Strings with NULs inside are built with an explicit length where the bytes after a NUL matter,
  // because a plain literal would end at the first one. `"\xFD" "7zXZ"` is split in two because
  // the digit 7 would otherwise be read as part of the hexadecimal escape. When a kind or its
  // message is added, give a compressed case too: the kind has to be recognised inside gzip as
  // well.
  struct {
    const char* name;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"cut off half way", whole.substr(0, whole.size() / 2), incomplete},
      {"without its trailer", whole.substr(0, whole.size() - 8), incomplete},
      {"only a header", whole.substr(0, 10), incomplete},
      {"the magic alone", "\x1F\x8B", incomplete},
      {"a wrong CRC", wrong_crc, damaged + "damaged (incorrect data check)"},
      {"a wrong length", wrong_length, damaged + "damaged (incorrect length check)"},
      {"bytes after its end", whole + "junk", damaged + "damaged: bytes that are no compressed data follow its end"},
      {"zeros, then other bytes after its end", whole + std::string(8, '\0') + "x", damaged + "damaged: bytes that are no compressed data follow its end"},
      {"a bad header", "\x1F\x8B\x09\x00" + whole.substr(4), damaged + "damaged (unknown compression method)"},
      {"an .xlsx workbook", std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml", what_it_is + "an .xlsx workbook or other ZIP archive" + save_it},
      {"an empty ZIP archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), what_it_is + "an .xlsx workbook or other ZIP archive" + save_it},
      {"a compressed workbook", gzip_of("PK\x03\x04 sheet"), what_it_is + "an .xlsx workbook or other ZIP archive" + save_it},
      {"a survey compressed twice", gzip_of(gzip_of(SURVEY)), what_it_is + "compressed twice; decompress it once and convert what that gives"},
      {"an Excel 97-2003 workbook", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(504, '\0'), what_it_is + "an Excel 97-2003 workbook (.xls)" + save_it},
      {"the app's database backup", std::string("SQLite format 3\0", 16) + "\x10\x00", what_it_is + "an SQLite database, such as the WiGLE app's backup, not a CSV survey; export the survey as CSV"},
      {"a PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", what_it_is + "a PDF document, not a CSV survey; use the survey's CSV file"},
      {"UTF-16 little-endian", std::string("\xFF\xFEM\0A\0C\0", 8), what_it_is + "UTF-16 text, not a UTF-8 CSV survey; save it as CSV UTF-8"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0M\0A\0C", 8), what_it_is + "UTF-16 text, not a UTF-8 CSV survey; save it as CSV UTF-8"},
      {"the app's KML export", "\xEF\xBB\xBF \r\n\t<?xml version=\"1.0\"?>\n<kml>", what_it_is + "an XML file, such as a KML export, not a CSV survey; export the survey as CSV"},
      {"KML without a declaration", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">", what_it_is + "an XML file, such as a KML export, not a CSV survey; export the survey as CSV"},
      {"a survey compressed with bzip2", "BZh91AY&SY\x4E\xEC\xE8\x36", what_it_is + "a bzip2 file (.bz2)" + decompress_it},
      {"a survey compressed with xz", std::string("\xFD" "7zXZ\0\0\x04\xE6\xD6\xB4\x46", 12), what_it_is + "an xz file (.xz)" + decompress_it},
      {"a survey compressed with zstd", "\x28\xB5\x2F\xFD\x04\x58", what_it_is + "a Zstandard file (.zst)" + decompress_it},
      {"a 7-Zip archive", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), what_it_is + "a 7-Zip archive (.7z), not a CSV survey; extract the survey and convert it"},
      {"an xz file compressed again", gzip_of(std::string("\xFD" "7zXZ\0", 6)), what_it_is + "an xz file (.xz)" + decompress_it},
      {"a GPX track", "<gpx version=\"1.1\" creator=\"logger\">", what_it_is + "a GPX track, not a CSV survey; export the survey as CSV"},
      {"XML that begins with a comment", "\xEF\xBB\xBF<!-- by a logger -->\n<gpx>", what_it_is + "an XML or HTML file, not a CSV survey; export the survey as CSV"},
      {"an HTML page", "\n\n<!DOCTYPE html>\n<html>", what_it_is + html_page},
      {"an HTML page without a doctype", "<HTML>\r\n<HEAD>", what_it_is + html_page},
      {"a compressed HTML page", gzip_of("<!doctype html><title>Rejected</title>"), what_it_is + html_page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file has the same name in all cases, so the name can say nothing about the kind; the
    // message has to come from the bytes.
    write_file(work / "in.gz", c.bytes);
    const process_result r = quorvane({"in.gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    // Only the damaged input and the fixture's own survey may be there, with neither an output
    // begun nor a temporary file left.
    EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"in.gz", "scan.csv"}));
  }
}

TEST_F(cli, compressed_surveys_and_files_of_no_csv_text_at_the_output_are_not_replaced) {
  // As a slip gives them: a log, or a workbook template, named as the output of a file that
  // is no survey (two surveys are each converted beside themselves).
  write_file(work / "scan.csv", "Name,Value\r\nx,1\r\n");
  std::filesystem::remove(app / "bin/oui_cache.csv");  // refused before any download
  // Each case names a file that already exists as the output. A survey gets one message and any
  // other kind that is not CSV text gets another, both ending in the name as it was given.
  struct {
    const char* name;
    std::string file;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"another log", "second.csv.gz", gzip_of(SURVEY), "Output file is a WiGLE survey and was not replaced: second.csv.gz"},
      {"a workbook", "template.xlsx", std::string("PK\x03\x04\x14\x00", 6), "Output file is not a CSV file and was not replaced: template.xlsx"},
      {"some compressed file", "notes.gz", gzip_of("notes"), "Output file is not a CSV file and was not replaced: notes.gz"},
      {"the app's KML export", "WigleWifi_1.kml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml>", "Output file is not a CSV file and was not replaced: WigleWifi_1.kml"},
      {"an HTML page", "index.html", "<!DOCTYPE html>\n<html>", "Output file is not a CSV file and was not replaced: index.html"},
      {"a GPX track", "track.gpx", "<gpx>", "Output file is not a CSV file and was not replaced: track.gpx"},
      {"UTF-16 text", "notes.txt", std::string("\xFF\xFEN\0a\0m\0e\0", 10), "Output file is not a CSV file and was not replaced: notes.txt"},
      {"an xz file", "log.csv.xz", std::string("\xFD" "7zXZ\0\0\x04", 8), "Output file is not a CSV file and was not replaced: log.csv.xz"},
      {"a bzip2 file", "log.csv.bz2", "BZh91AY&SY", "Output file is not a CSV file and was not replaced: log.csv.bz2"},
      {"a zstd file", "log.csv.zst", "\x28\xB5\x2F\xFD\x04", "Output file is not a CSV file and was not replaced: log.csv.zst"},
      {"a 7-Zip archive", "logs.7z", "7z\xBC\xAF\x27\x1C", "Output file is not a CSV file and was not replaced: logs.7z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work / c.file, c.bytes);
    const process_result r = quorvane({"scan.csv", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    // The refusal has to leave the file byte for byte as it was, not merely present.
    EXPECT_EQ(read_file(work / c.file), c.bytes);
    // Takes the case's file away again, so that the listing after the loop can show that no run
    // left anything else.
    std::filesystem::remove(work / c.file);
  }
  EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"scan.csv"}));
  EXPECT_FALSE(std::filesystem::exists(app / "bin/oui_cache.csv"));
}

TEST_F(cli, eleven_fields_under_names_of_their_own_convert_each_under_its_heading) {
  // Two ESP8266 loggers' logs (LF, no metadata line) and an app's export re-saved by a
  // spreadsheet (CR LF, a name quoted with a tab in it), each in the older layout's order.
  const std::string logger_header = "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n";
  // The loggers call two columns Encryption and Seen, which have to come out under AuthMode and
  // FirstSeen. They have no column for the frequency.
  const std::string logger_1 = logger_header + "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\n";
  const std::string logger_2 = logger_header + "00:d0:ef:00:00:01,Office,[ESS],2024-06-01 08:01:00,1,-70,47.7,-122.4,50.0,4.0,WIFI\n";
  // The same record as the first logger's, in another dress: CR LF line ends, FirstSeen for Seen,
  // and a quoted heading with a space and a tab at its end. Its conversion has to equal the
  // logger's, so both are compared with one expected text.
  const std::string resaved =
      "MAC,SSID,\"Encryption \t\",FirstSeen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\r\n"
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\r\n";
  // The twelve columns of the output are the same whichever layout was read.
  const std::string header = "MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\r\n";
  // The vendor is added, the frequency is left empty because the input has none (hence `6,,-61`),
  // and the accuracy of 3.9 is dropped because the output has no column for it. The lines end in
  // CR LF even where the input's end in LF alone.
  const std::string home = header + "00:1a:2b:3c:4d:5e,Ayecom,Home,[WPA2],2024-06-01 08:00:00,6,,-61,47.6,-122.3,54.2,WIFI\r\n";
  write_file(work / "resaved.csv", resaved);
  process_result r = quorvane({"resaved.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Done. Wrote 1 rows to resaved_converted.csv\n");
  EXPECT_EQ(read_file(work / "resaved_converted.csv"), home);

  // Given together, as `quorvane *.csv` gives them: each beside itself, neither replaced.
  write_file(work / "esp_1.csv", logger_1);
  write_file(work / "esp_2.csv", logger_2);
  // Both files count as surveys by their header lines alone, so two arguments mean two inputs here
  // and not an input with its output.
  r = quorvane({"esp_1.csv", "esp_2.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Done. Wrote 1 rows to esp_1_converted.csv\nDone. Wrote 1 rows to esp_2_converted.csv\n");
  EXPECT_EQ(read_file(work / "esp_1_converted.csv"), home);
  EXPECT_EQ(read_file(work / "esp_2_converted.csv"),
            header + "00:d0:ef:00:00:01,IGT,Office,[ESS],2024-06-01 08:01:00,1,,-70,47.7,-122.4,50.0,WIFI\r\n");
  // The second log was an input only and must still hold its own text.
  EXPECT_EQ(read_file(work / "esp_2.csv"), logger_2);
  // Nor is such a log replaced when a file that is none is given before it.
  write_file(work / "notes.csv", "Name,Value\r\n");
  // The same log in second place is now an output, since the first file is no survey, and so it
  // must be refused instead of converted.
  r = quorvane({"notes.csv", "esp_2.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Output file is a WiGLE survey and was not replaced: esp_2.csv\n");
  EXPECT_EQ(read_file(work / "esp_2.csv"), logger_2);
}

TEST_F(cli, a_compressed_survey_is_never_held_whole_beside_its_text) {
  // Written piece by piece through zlib, so that the test itself stays small (see below).
  const std::string row = "00:1a:2b:00:00:01,HomeNet,[WPA2-PSK-CCMP][ESS],2024-06-01 08:14:24,6,2437,-70,47.6062095,-122.3320708,56.2,3.9,,,WIFI\r\n";
  // Has to stay a multiple of 1000: the rows are written in blocks of 1000, so a remainder would
  // be missing from the file while the expected message still counted it.
  constexpr int ROWS = 400000;
  gzFile out = gzopen((work / "big.csv.gz").string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // Writes what stands before the first record, so the file begins with the same lines as the
  // fixture's survey.
  gzputs(out, SURVEY.substr(0, SURVEY.find("00:1a")).c_str());
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += row;
  // 400 writes of 1000 rows each. `gzwrite` returns the number of uncompressed bytes it took, so
  // anything but the block's size is a failure.
  for (int i = 0; i < ROWS / 1000; ++i) ASSERT_EQ(gzwrite(out, chunk.data(), static_cast<unsigned>(chunk.size())), static_cast<int>(chunk.size()));
  // Closing writes out what zlib still holds, and the trailer. The program must not be started
  // before that, or it would find an incomplete file.
  ASSERT_EQ(gzclose(out), Z_OK);
  const process_result r = quorvane({"big.csv.gz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Done. Wrote " + std::to_string(ROWS) + " rows to big.csv_converted.csv\n");
#ifndef __SANITIZE_ADDRESS__
  // A row has 119 bytes, so 400000 of them make about 46,500 KB of text.
  const long text_kb = static_cast<long>(SURVEY.find("00:1a") + row.size() * ROWS) / 1024;
  // The bound is the text once, a fifth more, and 30 MB for the process itself: about 86,500 KB
  // here. A second full copy of the text would need about 93,000 KB and fail. Where no peak was
  // measured, there is nothing to compare.
  if (r.peak_kb) EXPECT_LT(*r.peak_kb, text_kb * 12 / 10 + 30 * 1024) << *r.peak_kb << " KB for " << text_kb << " KB of text";
#endif
}

// A survey at the output is otherwise refused, but here it is the input itself, so replacing it is
// what was asked for. The result is plain text even though the name still ends in `.gz`.
TEST_F(cli, a_compressed_survey_converts_in_place) {
  ASSERT_EQ(quorvane({"scan.csv", "plain.csv"}).status, 0);
  write_file(work / "log.csv.gz", gzip_of(SURVEY));
  const process_result r = quorvane({"log.csv.gz", "log.csv.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to log.csv.gz\n");
  EXPECT_EQ(read_file(work / "log.csv.gz"), read_file(work / "plain.csv"));
}

TEST_F(cli, several_surveys_are_each_converted_beside_themselves) {
  // Converts once to learn the right output, which all the surveys here share because they hold
  // the same records. The file is removed again before the folder is listed, so that it does not
  // count as an input.
  ASSERT_EQ(quorvane({"scan.csv", "plain.csv"}).status, 0);
  const std::string converted = read_file(work / "plain.csv");
  std::filesystem::remove(work / "plain.csv");
  // Everything before the first record: a file that is a survey by its header and still has
  // nothing to convert.
  const std::string headers_only = SURVEY.substr(0, SURVEY.find("00:1a"));
  write_file(work / "WigleWifi_1.csv.gz", gzip_of(SURVEY));
  write_file(work / "WigleWifi_2.csv.gz", gzip_of(SURVEY));
  write_file(work / "empty.csv", headers_only);
  write_file(work / "scan.tsv", SURVEY);
  write_file(work / "sheet.xlsx", "PK\x03\x04");
  std::filesystem::create_directory(work / "sub");
  // Taken when all inputs are in place; each case expects this listing plus its own outputs.
  const auto inputs = quorvane::testing::list_dir(work.path);
  // `written` is empty where two outputs clash: the clash has to be found before the first survey
  // is converted. `scan.csv` and `scan.tsv` clash because both lead to `scan_converted.csv`. The
  // message names the output of the later argument, spelled as its path was given. With several
  // clashes the earliest argument to repeat an output counts: `./WigleWifi_1.csv.gz` is fourth and
  // `scan.tsv` fifth, so the fourth is reported. A survey that merely fails to convert does not
  // stop those after it, but makes the status 1.
  struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> written;
  } cases[] = {
      {"two surveys", {"scan.csv", "WigleWifi_1.csv.gz"}, 0,
       "Done. Wrote 2 rows to scan_converted.csv\nDone. Wrote 2 rows to WigleWifi_1.csv_converted.csv\n",
       {"WigleWifi_1.csv_converted.csv", "scan_converted.csv"}},
      {"three surveys", {"WigleWifi_2.csv.gz", "scan.csv", "WigleWifi_1.csv.gz"}, 0,
       "Done. Wrote 2 rows to WigleWifi_2.csv_converted.csv\nDone. Wrote 2 rows to scan_converted.csv\n"
       "Done. Wrote 2 rows to WigleWifi_1.csv_converted.csv\n",
       {"WigleWifi_1.csv_converted.csv", "WigleWifi_2.csv_converted.csv", "scan_converted.csv"}},
      {"one failing among them", {"scan.csv", "empty.csv", "WigleWifi_1.csv.gz"}, 1,
       "Done. Wrote 2 rows to scan_converted.csv\nNo data rows found in input file.\nDone. Wrote 2 rows to WigleWifi_1.csv_converted.csv\n",
       {"WigleWifi_1.csv_converted.csv", "scan_converted.csv"}},
      {"two with one output", {"scan.csv", "WigleWifi_1.csv.gz", "scan.tsv"}, 1,
       "Two surveys would be written to the same file: scan_converted.csv\n", {}},
      {"two paths of one file among three", {"scan.csv", "WigleWifi_1.csv.gz", "./scan.csv"}, 1,
       "Two surveys would be written to the same file: ./scan_converted.csv\n", {}},
      {"one folder by two paths", {"scan.csv", "sub/../scan.tsv"}, 1,
       "Two surveys would be written to the same file: sub/../scan_converted.csv\n", {}},
      {"the first clash in the order given", {"scan.csv", "WigleWifi_1.csv.gz", "WigleWifi_2.csv.gz", "./WigleWifi_1.csv.gz", "scan.tsv"}, 1,
       "Two surveys would be written to the same file: ./WigleWifi_1.csv_converted.csv\n", {}},
#ifdef _WIN32
      {"names that differ in case", {"scan.csv", "SCAN.tsv"}, 1, "Two surveys would be written to the same file: SCAN_converted.csv\n", {}},
#endif
      {"two surveys and a workbook", {"scan.csv", "WigleWifi_1.csv.gz", "sheet.xlsx"}, 1,
       "Too many arguments: give one input file and at most one output file.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const process_result r = quorvane(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> expected = inputs;
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    // The listing comes back sorted, with capitals before small letters, so the joined list has to
    // be sorted the same way before the two are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quorvane::testing::list_dir(work.path), expected);
    for (const std::string& output : c.written) {
      EXPECT_EQ(read_file(work / output), converted) << output;
      // Without this the outputs of one case would turn up in the next one's listing.
      std::filesystem::remove(work / output);
    }
  }
#ifndef _WIN32
  // An output that a link leads to a file written just before, under its own name: not
  // written over.
  std::filesystem::create_directory(work / "other");
  write_file(work / "other/scan.csv", SURVEY);
  // A relative link is followed from the folder that holds it, so this one leads to
  // `scan_converted.csv` in `work`. That file does not exist yet, as the loop has removed it, and
  // the two output paths differ.
  std::filesystem::create_symlink("../scan_converted.csv", work / "other/scan_converted.csv");
  const process_result linked = quorvane({"scan.csv", "other/scan.csv"});
  EXPECT_EQ(linked.status, 1);
  // The first survey is converted and reported before the clash is, unlike the clashes in the
  // table above, which stop the run before anything is written.
  EXPECT_EQ(linked.err, "Done. Wrote 2 rows to scan_converted.csv\nTwo surveys would be written to the same file: other/scan_converted.csv\n");
  EXPECT_EQ(read_file(work / "scan_converted.csv"), converted);
  // Removes the link itself and not the file it leads to; that file is overwritten with a survey
  // just below.
  std::filesystem::remove_all(work / "other");
#endif
  // A survey whose output is another survey fails alone.
  write_file(work / "scan_converted.csv", SURVEY);
  const process_result r = quorvane({"scan.csv", "WigleWifi_1.csv.gz"});
  EXPECT_EQ(r.status, 1);
  // The refusal of the first output comes first and the second survey is still converted, so the
  // messages follow the order of the arguments.
  EXPECT_EQ(r.err, "Output file is a WiGLE survey and was not replaced: scan_converted.csv\nDone. Wrote 2 rows to WigleWifi_1.csv_converted.csv\n");
  EXPECT_EQ(read_file(work / "scan_converted.csv"), SURVEY);
  // Two arguments that name one survey: the conversion in place, as before.
  const process_result in_place = quorvane({"scan.csv", "./scan.csv"});
  // With exactly two arguments, two paths to one file mean input and output. The same pair among
  // three arguments was a clash in the table above.
  EXPECT_EQ(in_place.err, "Done. Wrote 2 rows to ./scan.csv\n");
  EXPECT_EQ(read_file(work / "scan.csv"), converted);
}

// The second run reads what the first one wrote, so the converted form has to be accepted as a
// survey too and must come out unchanged, without a second vendor column.
TEST_F(cli, a_survey_converted_in_place_twice_is_as_once) {
  ASSERT_EQ(quorvane({"scan.csv"}).status, 0);
  const std::string once = read_file(work / "scan_converted.csv");
  // Three spellings of one file: bare, with `./`, and absolute. Each has to be recognised as the
  // input itself, or the run would refuse to replace a survey, and the message has to repeat the
  // spelling given.
  std::vector<std::string> outputs = {"scan.csv", "./scan.csv", (work / "scan.csv").string()};
#ifdef _WIN32
  // Windows file names do not differ by case, so this is the same file as well.
  outputs.push_back("SCAN.csv");
#endif
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    // Each spelling starts again from the unconverted survey; otherwise only the first spelling
    // would test the first conversion.
    write_file(work / "scan.csv", SURVEY);
    for (int run = 0; run < 2; ++run) {
      const process_result r = quorvane({"scan.csv", output});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "Done. Wrote 2 rows to " + output + "\n");
      EXPECT_EQ(read_file(work / "scan.csv"), once);
    }
  }
}

TEST_F(cli, every_argument_is_a_path) {
  // None of these arguments may be tidied or guessed at. An empty input is a file that is not
  // found, and an empty output is an attempt to create a file with no name, not a request for the
  // default one. The last message ends with the system's own words for the failure.
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"./--help"}, "Input file not found: ./--help\n"},
      {{"--help", "out.csv"}, "Input file not found: --help\n"},  // an option only alone
      {{""}, "Input file not found: \n"},
      {{" scan.csv"}, "Input file not found:  scan.csv\n"},  // not trimmed
      {{"scan.csv", ""}, "Failed to write output: cannot create '': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const process_result r = quorvane(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(cli, help_and_version_alone_answer_on_standard_output_and_read_nothing) {
  std::filesystem::remove(app / "bin/oui_cache.csv");  // a conversion would try a download first
  // With files of these names in the folder, an option mistaken for a path would be converted and
  // leave an output, which the listing below would show.
  write_file(work / "--help", SURVEY);
  write_file(work / "--version", SURVEY);
  const std::string usage = "Usage: quorvane INPUT [OUTPUT]\n";
  // Only the beginning of the answer is given for each option, so the help text after its first
  // line can change without touching this test.
  struct {
    std::string arg;
    std::string out_begins;
  } cases[] = {
      {"--help", usage},
      {"-h", usage},
      {"--version", std::string("quorvane ") + PROJECT_VERSION + "\n"},
#ifdef _WIN32
      {"/?", usage},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const process_result r = quorvane({c.arg});
    EXPECT_EQ(r.status, 0);
    // `substr` shortens the answer to the expected length and accepts one that is shorter, so a
    // missing answer fails the comparison and throws nothing.
    EXPECT_EQ(r.out.substr(0, c.out_begins.size()), c.out_begins);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"--help", "--version", "scan.csv"}));
    EXPECT_FALSE(std::filesystem::exists(app / "bin/oui_cache.csv"));
  }
  EXPECT_EQ(quorvane({"--version"}).out, std::string("quorvane ") + PROJECT_VERSION + "\n");  // the whole of it
  // A file of that name is a path away, and an option among other arguments is a path.
  write_file(app / "bin/oui_cache.csv", "Assignment,Organization Name\n001A2B,Ayecom\n");
  // This run and the next do convert, which is why the cache was put back just before. Both files
  // hold the two-record survey, so two rows are reported.
  EXPECT_EQ(quorvane({"./--help"}).err, "Done. Wrote 2 rows to ./--help_converted.csv\n");
  EXPECT_EQ(quorvane({"--version", "out.csv"}).err, "Done. Wrote 2 rows to out.csv\n");
}

TEST_F(cli, patterns_are_expanded_only_where_no_shell_expands_them) {
  // cmd and PowerShell hand a program its patterns as typed; a Unix shell has expanded them.
  write_file(work / "second.csv", SURVEY);
#ifdef _WIN32
  const bool expanded = true;
#else
  const bool expanded = false;
#endif
  // A pattern that matches nothing is kept as typed on all systems and reported as a file not
  // found. One that matches two surveys acts like naming both, and one that matches a single
  // survey like naming that one.
  struct {
    std::string arg;
    int status;
    std::string err;
  } cases[] = {
      {"nothing*.csv", 1, "Input file not found: nothing*.csv\n"},
      {"*.csv", expanded ? 0 : 1,
       expanded ? "Done. Wrote 2 rows to scan_converted.csv\nDone. Wrote 2 rows to second_converted.csv\n" : "Input file not found: *.csv\n"},
      {"s?an.csv", expanded ? 0 : 1, expanded ? "Done. Wrote 2 rows to scan_converted.csv\n" : "Input file not found: s?an.csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const process_result r = quorvane({c.arg});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Clears the outputs so that a later pattern cannot match them. Where nothing was converted
    // there is nothing to remove, and `remove` does not treat that as an error.
    for (const char* output : {"scan_converted.csv", "second_converted.csv"}) std::filesystem::remove(work / output);
  }
}

TEST_F(cli, paths_with_spaces_and_other_scripts_work) {
  // The program in such a folder still finds its cache; the input's name is read as written.
  const auto folder = app.path / u8"Program Files \u00fcber \u6d4b\u8bd5";
  std::filesystem::create_directories(folder);
  // The program and its cache are copied together, since the cache is looked for beside the
  // executable that runs.
  std::filesystem::copy_file(app / "bin" / EXE, folder / EXE);
  std::filesystem::copy_file(app / "bin/oui_cache.csv", folder / "oui_cache.csv");
  write_file(work.path / u8"sc\u00e4n \u00fc.csv", SURVEY);
  // The same name as the file just written, now as the UTF-8 bytes that are passed as an argument
  // and expected back in the message.
  const std::string input = "sc\xC3\xA4n \xC3\xBC.csv";
  // Calls `run_process` directly because the fixture's helper would start the copy in `app`.
  const process_result r = run_process(folder / EXE, {(folder / EXE).string(), input}, work.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to sc\xC3\xA4n \xC3\xBC_converted.csv\n");
  EXPECT_NE(read_file(work.path / u8"sc\u00e4n \u00fc_converted.csv").find(",Ayecom,"), std::string::npos);
}

TEST_F(cli, finds_its_cache_from_the_system_not_from_its_name) {
  // A name that leads nowhere and a working folder without a cache: the run still finds the
  // cache beside the executable, so it needs no download.
  const process_result r = run_process(app / "bin" / EXE, {"somewhere/else/quorvane", "scan.csv"}, work.path);
  EXPECT_EQ(r.status, 0) << r.err;
  // IGT stands in the cache, so a record with that vendor shows that the cache was really read.
  EXPECT_NE(read_file(work / "scan_converted.csv").find(",IGT,"), std::string::npos);
}

#ifndef _WIN32  // the Windows programs have their window built in: converter_window_win32_test.cpp
TEST_F(cli, without_the_window_module_says_how_to_run) {
  // In a build without the window the module was not copied, and removing a file that is not there
  // is no error, so the test holds for both builds.
  std::filesystem::remove(app / "bin/quorvane-window.so");
  const process_result r = quorvane({});
  EXPECT_EQ(r.status, 1);
  // The hint goes to standard output and repeats the program's name as it was started, while the
  // status still tells a script that nothing was converted.
  EXPECT_EQ(r.out, "GUI requires Qt 6. Run with: " + (app / "bin" / EXE).string() + " <input.csv> [output.csv]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(cli, without_arguments_opens_the_window_or_says_how_to_run) {
  // The variables named here are those that lead Qt to a display or choose its platform, so that
  // the run finds none even when the tests are started from a desktop.
  const process_result r = run_process(app / "bin" / EXE, {(app / "bin" / EXE).string()}, work.path,
                                       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const std::string usage = (app / "bin" / EXE).string() + " <input.csv> [output.csv]\n";
  EXPECT_EQ(r.status, 1);
#ifdef QUORVANE_HAS_WINDOW
  // No display to open it on: one line that gives Qt's reason, and no abort.
  EXPECT_TRUE(r.err.starts_with("Cannot open a window: could not connect to display")) << r.err;
  EXPECT_TRUE(r.err.ends_with(". Convert from the command line instead: " + usage)) << r.err;
  // The first line break is also the last character, so the message is a single line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  EXPECT_EQ(r.out, "");
#else
  EXPECT_EQ(r.out, "GUI requires Qt 6. Run with: " + usage);
  EXPECT_EQ(r.err, "");
#endif
}

TEST_F(cli, a_window_module_path_beyond_the_system_limit_is_no_crash) {
  // The program's own path fits the system's limit, the module's beside it does not: looking
  // for the module fails with ENAMETOOLONG, which must mean "no window module", not an abort.
  std::filesystem::path deep = work.path;
  while (deep.string().size() < 4080 - 250) deep /= std::string(200, 'd');
  // The loop above leaves between 3830 and 4030 characters, since it adds 201 at a time with the
  // separator. This last name fills up to 4080 exactly: the 1 is its own separator, and its 49 to
  // 249 characters stay below the usual limit of 255 for one name.
  deep /= std::string(4080 - deep.string().size() - 1, 'e');
  // The length is what the test rests on. With `/quorvane` the path has 4089 characters and fits
  // into Linux's 4096, which include the closing NUL; with `/quorvane-window.so` it has 4099 and
  // does not.
  ASSERT_EQ(deep.string().size(), 4080u);
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(app / "bin" / EXE, deep / EXE);
  // Started by a relative name from inside the folder, so that the hint below is short and repeats
  // `./` as given.
  const process_result r = run_process("./" + EXE, {"./" + EXE}, deep, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  // An exception that nobody catches ends a process with SIGABRT, so a zero here tells a proper
  // exit from an abort.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GUI requires Qt 6. Run with: ./" + EXE + " <input.csv> [output.csv]\n");
}

TEST_F(cli, interrupted_conversions_leave_the_folder_as_it_was) {
  // Large enough that writing and flushing the output takes a while.
  std::string survey = SURVEY;
  // Repeated until the survey has at least 60 MB, or 62,914,560 bytes.
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n";
  while (survey.size() < (60u << 20)) survey += row;
  // The output is under way while the process holds a file in the folder that has no name yet.
  const auto writing_output = [&](pid_t pid) {
    // With an error code, a process that has already ended gives an empty listing and so `false`,
    // instead of an exception in the test.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      // Each entry in `/proc/PID/fd` is a link to the open file. For a file without a name, Linux
      // gives a path that ends in ` (deleted)`.
      const std::string to = std::filesystem::read_symlink(fd.path(), ec).string();
      // Both conditions are needed: other nameless files may be open elsewhere, and the input is
      // open in this folder but has its name.
      if (to.starts_with(work.path.string()) && to.ends_with(" (deleted)")) return true;
    }
    return false;
  };
  for (const bool in_place : {false, true}) {
    // SIGKILL cannot be caught, so no clean-up of the program's can run. The folder stays clean in
    // that case only because the unfinished output has no name in it.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(in_place ? "in place, " : "to another file, ") + ::strsignal(signal));
      // Both files are written anew for each of the eight runs, so that one failing run does not
      // spoil those after it.
      write_file(work / "big.csv", survey);
      write_file(work / "out.csv", "earlier result");
      const auto before = quorvane::testing::list_dir(work.path);
      const std::string exe = (app / "bin" / EXE).string();
      auto run = quorvane::testing::start_process(exe, {exe, "big.csv", in_place ? "big.csv" : "out.csv"}, work.path);
      const bool caught = quorvane::testing::wait_until([&] { return writing_output(run.pid); }, 60);
      // Held still while checked, so that the signal surely comes part way.
      ::kill(run.pid, SIGSTOP);
      // Asked again now that the process is stopped, because it may have finished between the
      // first look and the stop. The signal sent next waits while the process is stopped, except
      // for SIGKILL, and takes effect when SIGCONT lets it go on.
      const bool still_writing = caught && writing_output(run.pid);
      ::kill(run.pid, signal);
      ::kill(run.pid, SIGCONT);
      const process_result r = quorvane::testing::wait_process(run);
      // Checked only after the process has been waited for, so that a failure here does not leave
      // it running.
      ASSERT_TRUE(still_writing) << r.err;
      // The run has to end by the signal itself, not by an ordinary exit with some status, so that
      // a calling shell can see that it was interrupted.
      EXPECT_EQ(r.signal, signal);
      EXPECT_EQ(quorvane::testing::list_dir(work.path), before);
      // Compared inside EXPECT_TRUE so that a failure does not print two texts of 60 MB.
      EXPECT_TRUE(read_file(work / "big.csv") == survey);
      EXPECT_EQ(read_file(work / "out.csv"), "earlier result");
    }
  }
}
#endif

#ifdef _WIN32
namespace {

// True when the folder holds a temporary file of the program's with at least `bytes` in it.
// Read from the folder's listing: a file marked for deletion cannot be opened to ask.
bool holds_a_temporary_file(const std::filesystem::path& folder, std::uintmax_t bytes = 0) {
  // The search fills this in for the first match already, which is why the loop below looks at it
  // before it asks for the next.
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder / L".quorvane-*").c_str(), &found);
  // No match is the ordinary case here, not an error, and there is no search handle to close then.
  if (search == INVALID_HANDLE_VALUE) return false;
  bool held = false;
  do {
    // Windows gives the size in two halves of 32 bits: a high half of 1 and a low half of 5 make
    // 4,294,967,301. With `bytes` at 0 any matching file counts, even an empty one.
    held = held || ((std::uintmax_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow) >= bytes;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return held;
}

}  // namespace

TEST_F(cli, a_conversion_ended_by_force_leaves_the_folder_as_it_was) {
  // End task, TerminateProcess, a crash: nothing of the program runs, and the system removes
  // the temporary file that it had marked for deletion.
  std::string survey = SURVEY;
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n";
  while (survey.size() < (60u << 20)) survey += row;
  write_file(work / "big.csv", survey);
  // The earlier result has to survive, so the program may put its output in this place only once
  // it is complete.
  write_file(work / "out.csv", "earlier result");
  const auto before = quorvane::testing::list_dir(work.path);
  const std::string exe = (app / "bin" / EXE).string();
  // Started without waiting for it, so that the test can watch the folder while the conversion
  // runs.
  auto run = quorvane::testing::start_process(exe, {exe, "big.csv", "out.csv"}, work.path);
  // Part way through writing (the file is marked for deletion before its first byte).
  const bool caught = quorvane::testing::wait_until([&] { return holds_a_temporary_file(work.path, 1); }, 60);
  ::TerminateProcess(run.handle, 9);
  // The status is the 9 handed to TerminateProcess, which shows that the run was ended by force
  // and had not finished by itself.
  const process_result r = quorvane::testing::wait_process(run);
  ASSERT_TRUE(caught) << r.err;
  EXPECT_EQ(r.status, 9);
  // The removal may come a moment after the process ends, so it is given some time. The result is
  // not looked at because the listing below decides.
  quorvane::testing::wait_until([&] { return !holds_a_temporary_file(work.path); }, 5);
  EXPECT_EQ(quorvane::testing::list_dir(work.path), before);
  EXPECT_EQ(read_file(work / "out.csv"), "earlier result");
}

TEST_F(cli, a_target_held_for_a_moment_is_replaced_once_released) {
  // As a virus scanner or an indexer holds a file that was just written: the replacement is
  // tried again for a while before the file is called in use.
  write_file(work / "out.csv", "earlier result");
  // Sharing for reading only: while this handle is open, Windows lets others read the file but not
  // write, delete or rename it, so it cannot be replaced.
  HANDLE held = ::CreateFileW((work / "out.csv").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileW reports failure with this value and not with null.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string exe = (app / "bin" / EXE).string();
  auto run = quorvane::testing::start_process(exe, {exe, "scan.csv", "out.csv"}, work.path);
  // The converted file waits under its temporary name while the replacement is refused.
  const bool refused = quorvane::testing::wait_until([&] { return holds_a_temporary_file(work.path); }, 30);
  ::Sleep(1000);
  ::CloseHandle(held);
  // The handle is closed by now, so the next attempt at the replacement can succeed and the run
  // can end.
  const process_result r = quorvane::testing::wait_process(run);
  EXPECT_TRUE(refused);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to out.csv\n");
  EXPECT_NE(read_file(work / "out.csv").find(",Ayecom,Home,"), std::string::npos);
  // The temporary file has to be gone too, having become the output.
  EXPECT_EQ(quorvane::testing::list_dir(work.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
}
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)  // a memory limit for one process; the sanitizer's shadow needs more
TEST_F(cli, exhausted_memory_is_said_in_words) {
  // A sparse file: large to read, nothing on the disk.
  constexpr std::uintmax_t SIZE = std::uintmax_t{512} << 20;
  { std::ofstream(work / "large.csv"); }
  // Gives the empty file its size of 536,870,912 bytes without writing any. It has to exist and be
  // closed first, which the block above sees to.
  std::filesystem::resize_file(work / "large.csv", SIZE);
  // `ulimit -v` counts in KB, so the process may have 256 MB of address space, half of what the
  // file needs. The limit is set in a shell so that the test itself is not bound by it, and `exec`
  // replaces that shell, so the status is the program's own. `$0` is the argument after the
  // script, the executable's path.
  const process_result r = run_process("/bin/sh", {"sh", "-c", "ulimit -v 262144 && exec \"$0\" large.csv", (app / "bin" / EXE).string()},
                                       work.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to read input file: not enough memory for " + std::to_string(SIZE) + " bytes\n");
  EXPECT_FALSE(std::filesystem::exists(work / "large_converted.csv"));

  // The same text compressed: less than a megabyte on the disk.
  gzFile out = gzopen((work / "large.csv.gz").string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::string zeros(1 << 20, '\0');
  // 512 writes of 1 MB of zeros give exactly the size of the sparse file.
  for (std::uintmax_t i = 0; i < SIZE / zeros.size(); ++i) ASSERT_EQ(gzwrite(out, zeros.data(), static_cast<unsigned>(zeros.size())), 1 << 20);
  ASSERT_EQ(gzclose(out), Z_OK);
  const process_result compressed = run_process(
      "/bin/sh", {"sh", "-c", "ulimit -v 262144 && exec \"$0\" large.csv.gz", (app / "bin" / EXE).string()}, work.path);
  EXPECT_EQ(compressed.status, 1);
  // The number is the size of the text and not that of the small file on the disk, so the message
  // is the same as for the plain file.
  EXPECT_EQ(compressed.err, "Failed to read input file: not enough memory for " + std::to_string(SIZE) + " bytes\n");
  EXPECT_FALSE(std::filesystem::exists(work / "large.csv_converted.csv"));
}
#endif

TEST_F(cli, odd_survey_files_give_their_message_in_bounded_memory) {
  // Files are written piece by piece: a child's peak memory counts from its parent's, so the
  // test itself must stay small for the measure to mean anything.
  const std::string meta = "WigleWifi-1.6,appRelease=2.70\r\n";
  const std::string header = "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI\r\n";
  // A file is `head`, then `fill` repeated, then `tail`. `count` is a number of repetitions and
  // not of bytes: 14 << 20 times the three bytes of `"",` make 42 MB. Where each repetition is a
  // line, the count is also the number of rows reported, as with 20 << 20 and 20971520. The case
  // with NUL bytes has to stay last, because the check after the loop reads the output of the
  // final run.
  struct {
    const char* name;
    std::string head;
    std::string fill;  // repeated `count` times
    std::size_t count;
    std::string tail;
    std::string err;  // start of the message
  } cases[] = {
      {"a 100 MB line", meta + header, "x", 100 << 20, "", "Failed to read input file: "},
      {"an unbalanced quote at the start", meta + header + "\"", "y", 20 << 20, "", "Failed to read input file: "},
      {"a million empty lines", meta + header, "\n", 1000000, "", "No data rows found in input file."},
      {"only a metadata line", meta, "\n", 0, "", "No data rows found in input file."},
      {"a line of 40 MB of commas", meta + header, ",", 40 << 20, "\r\n", "Done. Wrote 1 rows to "},
      {"a line of 40 MB of quoted empty values", meta + header, "\"\",", 14 << 20, "\r\n", "Done. Wrote 1 rows to "},
      {"a header of 40 MB of commas", meta, ",", 40 << 20, "\r\nm1\r\n", "Done. Wrote 1 rows to "},
      {"20 million lines of one character", meta + header, "a\n", 20 << 20, "", "Done. Wrote 20971520 rows to "},
      {"14 million quoted lines", meta + header, "a\"\n", 14 << 20, "", "Done. Wrote 14680064 rows to "},
      {"an invalid byte on every line", meta + header, "00:1a:2b:00:00:01,caf\xE9,x\r\n", 1 << 20, "", "Done. Wrote 1048576 rows to "},
      {"a survey of real records", meta + header,
       "00:1a:2b:00:00:01,HomeNet,[WPA2-PSK-CCMP][ESS],2024-06-01 08:14:24,6,2437,-70,47.6062095,-122.3320708,56.2,3.9,,,WIFI\r\n",
       400000, "", "Done. Wrote 400000 rows to "},
      {"NUL bytes", meta + header + "00:1a:2b:00:00:01,a", std::string(1, '\0'), 3, "", "Done. Wrote 1 rows to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Binary, so that Windows does not turn the bare LF of some cases into CR LF. The block
      // around it closes the file before its size is asked for and the program reads it.
      std::ofstream out(work / "odd.csv", std::ios::binary);
      out << c.head;
      std::string chunk;
      while (chunk.size() < (1u << 20)) chunk += c.fill;
      // How many repetitions fit one chunk. The chunk is built from whole ones, so the division
      // leaves no rest.
      const std::size_t per_chunk = chunk.size() / c.fill.size();
      // The last write is cut to what is left: for three NULs the chunk of 1 MB is written once,
      // three bytes long. As no more than `left` is taken off, the unsigned count ends at exactly
      // zero, and a count of zero writes nothing.
      for (std::size_t left = c.count; left > 0; left -= std::min(left, per_chunk))
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, per_chunk) * c.fill.size()));
      out << c.tail;
    }
    const auto size = static_cast<long>(std::filesystem::file_size(work / "odd.csv"));
    const process_result r = quorvane({"odd.csv"});
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    // The status follows from the expected message, so a case does not have to state both.
    EXPECT_EQ(r.status, c.err.starts_with("Done") ? 0 : 1);
    // The file is held once, with a chunk's offsets beside it and a copy of a record that the
    // plain reader reads: little beside a real survey, at most twice the file for a line of
    // commas. Not under AddressSanitizer:
    // its allocator keeps freed memory in quarantine and copies on realloc.
#ifndef __SANITIZE_ADDRESS__
    // A value past the limit fails as soon as it passes it, never copied whole.
    const bool real = std::string_view(c.name) == "a survey of real records" || std::string_view(c.name) == "a 100 MB line" ||
                      std::string_view(c.name) == "an unbalanced quote at the start";
    // The three cases marked `real` may use 1.2 times the file's size and the others 3.5 times,
    // plus 30 MB for the process. For the line of 40 MB of commas that is 143,360 + 30,720 =
    // 174,080 KB.
    const long bound_kb = size / 1024 * (real ? 12 : 35) / 10 + 30 * 1024;
    if (r.peak_kb) EXPECT_LT(*r.peak_kb, bound_kb) << *r.peak_kb << " KB for " << size / 1024 << " KB";
#endif
  }
  // Compares the whole output of the last case, where the NULs have to be kept in the network's
  // name. The length of 40 is given because the literal would otherwise end at the first NUL; it
  // has to be counted again if the record changes.
  EXPECT_EQ(read_file(work / "odd_converted.csv"),
            "MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\r\n" +
                std::string("00:1a:2b:00:00:01,Ayecom,a\0\0\0,,,,,,,,,\r\n", 40));
}
