#include "engine/run.hpp"

#include "tests/general_path.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "engine/platform/file_io_platform.hpp"
#endif

#include "tests/test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "engine/platform/file_io_platform.hpp"
#endif

using namespace quorvane;
using quorvane::testing::list_dir;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

const std::string& CACHE = quorvane::testing::TWO_VENDOR_LIST;
const std::string META = "WigleWifi-1.6,appRelease=2.70,model=Pixel 7\r\n";
const std::string HEADER =
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n";
const std::string OUT_HEADER =
    "MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\r\n";

class conversion : public ::testing::Test {
 protected:
  void SetUp() override { write_file(cache_dir / "oui_cache.csv", CACHE); }

  run_result run(const std::filesystem::path& in, const std::filesystem::path& out) {
    vendor_source source;
    source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
    source.cache_dir = cache_dir.path;
    return run_conversion(in.string(), out.string(), source);
  }

  quorvane::testing::temp_dir cache_dir;
  quorvane::testing::temp_dir dir;
};

std::string many_rows(int count) {
  std::string text = META + HEADER;
  for (int i = 0; i < count; ++i) text += "00:1a:2b:00:00:01,Network " + std::to_string(i) + ",[ESS],t,6,2437,-60,1,2,3,4,,,WIFI\r\n";
  return text;
}

}  // namespace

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

TEST_F(conversion, writes_the_converted_file) {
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
  source.cache_dir = cache_dir.path;
  const vendor_map whole_list = load_oui_vendors(true, source);
  for (const int copies : {1, 2000}) {
    SCOPED_TRACE(copies);
    std::string text = META + HEADER;
    for (int i = 0; i < copies; ++i)
      for (const auto& line : lines) text += line + "\r\n";
    write_file(dir / "scan.csv", text);
    ASSERT_TRUE(run(dir / "scan.csv", dir / "out.csv").success);
    EXPECT_EQ(read_file(dir / "out.csv"), quorvane::testing::convert_by_general_path(text, whole_list));
  }
}

TEST_F(conversion, first_lines_with_bytes_that_are_no_utf8_are_read_as_any_other) {
  // Nothing is decoded before the walk: the record after the header is read by hand where it
  // holds such a byte, as any record is, and a header or metadata line with one still counts.
  const std::string header = HEADER.substr(0, HEADER.size() - 6);  // without "Type\r\n"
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
  for (const oui_key key : {0x001A2B, 0xF4BD9E, 0x112233, 0xAABBCC}) EXPECT_TRUE(asked.wants(key)) << std::hex << key;
  for (const oui_key key : {0x000000, 0x445566, 0x0A0000, 0x000001}) EXPECT_FALSE(asked.wants(key)) << std::hex << key;
}

TEST_F(conversion, reports_each_failure_without_touching_the_output) {
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "empty.csv", "");
  write_file(dir / "headers.csv", META + HEADER);
  write_file(dir / "long.csv", META + HEADER + "\"" + std::string(CSV_FIELD_LIMIT + 1, 'x'));
  write_file(dir / "sheet.xlsx", "PK\x03\x04");
  write_file(dir / "cut.csv.gz", quorvane::testing::gzip_of(META + HEADER).substr(0, 20));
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
  for (const char* input : {"empty.csv", "long.csv", "sheet.xlsx", "cut.csv.gz"}) {
    const run_result no_vendors = run(dir / input, dir / "out.csv");
    EXPECT_TRUE(no_vendors.message.starts_with("Cannot download OUI data: ")) << no_vendors.message;
  }
}

TEST_F(conversion, an_eleven_field_header_of_other_names_converts_in_the_older_layout_s_order) {
  // As an ESP8266 logger writes its log, and an app's export after a spreadsheet saved it.
  const std::string logger =
      "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n"
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\n";
  const std::string resaved =
      "\xEF\xBB\xBFMAC,SSID,\"Encryption \t\",FirstSeen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\r\n"
      "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,-61,47.6,-122.3,54.2,3.9,WIFI\r\n";
  const std::string row = "00:1a:2b:3c:4d:5e,\"Ayecom, Inc\",Home,[WPA2],2024-06-01 08:00:00,6,,-61,47.6,-122.3,54.2,WIFI\r\n";
  for (const std::string& survey : {logger, resaved, quorvane::testing::gzip_of(logger)}) {
    SCOPED_TRACE(survey.substr(0, 40));
    write_file(dir / "log.csv", survey);
    const run_result r = run(dir / "log.csv", dir / "out.csv");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(read_file(dir / "out.csv"), OUT_HEADER + row);
  }
}

TEST_F(conversion, each_kind_of_file_that_holds_no_csv_text_is_named_plain_or_compressed) {
  const std::string decompress = ", not a CSV survey; decompress it and convert what that gives";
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
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ""));
      write_file(dir / "in.csv", compressed ? quorvane::testing::gzip_of(c.bytes) : c.bytes);
      const run_result r = run(dir / "in.csv", dir / "out.csv");
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, "Failed to read input file: " + (dir / "in.csv").string() + " is " + c.what);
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

TEST_F(conversion, an_unreadable_record_is_told_before_the_output_s_failure) {
  // Past the size whose keys are walked for first, the record is found by the writing walk.
  std::string survey = many_rows(40000);
  ASSERT_GT(survey.size(), std::size_t{2} << 20);
  const std::size_t line = 2 + 40000 + 1;
  survey += "m1,\"" + std::string(CSV_FIELD_LIMIT + 1, 'y') + "\"\r\n";
  write_file(dir / "big.csv", survey);
  const std::string read_failure = "Failed to read input file: " + (dir / "big.csv").string() + ": line " + std::to_string(line) +
                                   ": field larger than field limit (131072 characters)";
  EXPECT_EQ(run(dir / "big.csv", dir / "missing" / "out.csv").message, read_failure);
  EXPECT_EQ(run(dir / "big.csv", dir / "out.csv").message, read_failure);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"big.csv"});
}

TEST_F(conversion, unwritable_output_is_reported) {
  write_file(dir / "scan.csv", many_rows(1));
  for (const std::string out : {(dir / "no/such/dir/out.csv").string(), std::string()}) {
    SCOPED_TRACE(out);
    const run_result result = run(dir / "scan.csv", out);
    EXPECT_FALSE(result.success);
#ifdef _WIN32
    // The reason is the system's own text, which differs between Windows versions and Wine.
    EXPECT_TRUE(result.message.starts_with("Failed to write output: cannot create '" + out + "': ")) << result.message;
    EXPECT_EQ(result.message.find('\n'), std::string::npos);
#else
    EXPECT_EQ(result.message, "Failed to write output: cannot create '" + out + "': No such file or directory");
#endif
  }
#ifndef _WIN32
  // A file named as a folder is not that file: the system's answer, and the file untouched.
  write_file(dir / "kept.csv", "keep me");
  const std::string as_folder = (dir / "kept.csv").string() + "/";
  EXPECT_EQ(run(dir / "scan.csv", as_folder).message, "Failed to write output: cannot create '" + as_folder + "': Not a directory");
  EXPECT_EQ(read_file(dir / "kept.csv"), "keep me");
#endif
}

TEST_F(conversion, read_only_target_and_folder_are_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anything: scripts/test runs this case as an unprivileged user";
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "locked.csv", "keep me");
  std::filesystem::permissions(dir / "locked.csv", std::filesystem::perms::owner_read);
  EXPECT_EQ(run(dir / "scan.csv", dir / "locked.csv").message,
            "Failed to write output: cannot write '" + (dir / "locked.csv").string() + "': Permission denied");
  EXPECT_EQ(read_file(dir / "locked.csv"), "keep me");

  std::filesystem::create_directory(dir / "shut");
  write_file(dir / "shut/old.csv", "keep me too");
  std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(run(dir / "scan.csv", dir / "shut/old.csv").message,
            "Failed to write output: cannot create '" + (dir / "shut/old.csv").string() + "': Permission denied");
  EXPECT_EQ(list_dir(dir / "shut"), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read_file(dir / "shut/old.csv"), "keep me too");
#endif
}

#ifndef _WIN32
namespace {

// The user who converts, and someone else who has been in a shared folder first.
constexpr uid_t USER = 65534;  // nobody
constexpr gid_t GROUP = 65534;
constexpr uid_t OTHER = 1;

// How a child becomes the user: for good, or in its effective ids only, so that a test's hook
// can take root's back for a moment.
enum class becoming { for_good, effectively };

// Runs `body` in a child process as the user `uid`, and gives its run result.
run_result as_user(uid_t uid, gid_t gid, const std::function<run_result()>& body, becoming how = becoming::for_good,
                   const std::vector<gid_t>& groups = {}) {
  int ends[2];
  if (::pipe(ends) != 0) return {false, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    run_result result{false, "cannot become the user"};
    const bool became = ::setgroups(groups.size(), groups.data()) == 0 &&
                        (how == becoming::for_good ? ::setgid(gid) == 0 && ::setuid(uid) == 0 : ::setegid(gid) == 0 && ::seteuid(uid) == 0);
    if (became) result = body();
    const std::string said = (result.success ? "1" : "0") + result.message;
    (void)!::write(ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  if (said.empty()) return {false, "the child said nothing"};
  return {said[0] == '1', said.substr(1)};
}

// The survey, the user's home folder, and a folder shared as /tmp is: root's, sticky, open
// to all.
void prepare_shared_folder(const std::filesystem::path& dir, const std::filesystem::path& cache_dir) {
  using std::filesystem::perms;
  std::filesystem::permissions(dir, perms(0755));
  std::filesystem::permissions(cache_dir, perms(0755));
  write_file(dir / "scan.csv", many_rows(1));
  std::filesystem::create_directory(dir / "home");
  ASSERT_EQ(::chown((dir / "home").c_str(), USER, GROUP), 0);
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", perms(01777));
}

}  // namespace
#endif

TEST_F(conversion, links_planted_by_another_user_in_a_shared_folder_are_not_followed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root; scripts/test runs this case as root";
  prepare_shared_folder(dir.path, cache_dir.path);
  std::filesystem::create_directory(dir / "own");
  ASSERT_EQ(::chown((dir / "own").c_str(), USER, GROUP), 0);

  const std::filesystem::path victim = dir / "home/.bashrc";
  struct {
    const char* name;
    std::filesystem::path link;
    std::filesystem::path to;
    uid_t owner;
    std::filesystem::path output;  // through the link
    bool followed;
  } cases[] = {
      {"another user's link", dir / "shared/out.csv", victim, OTHER, dir / "shared/out.csv", false},
      {"another user's link to a folder", dir / "shared/home", dir / "home", OTHER, dir / "shared/home/.bashrc", false},
      {"another user's relative link", dir / "shared/rel.csv", "../home/.bashrc", OTHER, dir / "shared/rel.csv", false},
      {"the user's own link", dir / "shared/mine.csv", victim, USER, dir / "shared/mine.csv", true},
      {"the folder owner's link", dir / "shared/root.csv", victim, 0, dir / "shared/root.csv", true},
      {"another user's link in a folder that is not shared", dir / "own/out.csv", victim, OTHER, dir / "own/out.csv", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "keep me");
    ASSERT_EQ(::chown(victim.c_str(), USER, GROUP), 0);
    std::filesystem::create_symlink(c.to, c.link);
    ASSERT_EQ(::lchown(c.link.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const run_result r = as_user(USER, GROUP, [&] { return run(dir / "scan.csv", c.output); });
    if (c.followed) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE(read_file(victim).starts_with(OUT_HEADER));
    } else {
      EXPECT_EQ(r.message, "Failed to write output: cannot write '" + c.output.string() + "': the link '" + c.link.string() +
                               "' belongs to another user, in a folder that all users may write to; it is not followed");
      EXPECT_EQ(read_file(victim), "keep me");
    }
    EXPECT_EQ(list_dir(dir / "home"), std::vector<std::string>{".bashrc"});
    std::filesystem::remove(c.link);
  }

  // Nor is a survey read through such a link: the link is what the run reports.
  const std::string survey = META + HEADER + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(victim, survey);
  std::filesystem::create_symlink(victim, dir / "shared/survey.csv");
  ASSERT_EQ(::lchown((dir / "shared/survey.csv").c_str(), OTHER, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(as_user(USER, GROUP, [&] { return run(dir / "scan.csv", dir / "shared/survey.csv"); }).message,
            "Failed to write output: cannot write '" + (dir / "shared/survey.csv").string() + "': the link '" +
                (dir / "shared/survey.csv").string() + "' belongs to another user, in a folder that all users may write to; it is not followed");
  EXPECT_EQ(read_file(victim), survey);
#endif
}

TEST_F(conversion, a_user_who_may_not_give_a_file_away_keeps_its_group) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and groups";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file takes root; scripts/test runs this case as root";
  constexpr gid_t TEAM = 100;  // users
  prepare_shared_folder(dir.path, cache_dir.path);
  std::filesystem::create_directory(dir / "team");
  ASSERT_EQ(::chown((dir / "team").c_str(), 0, TEAM), 0);
  std::filesystem::permissions(dir / "team", std::filesystem::perms(0775));
  write_file(dir / "team/out.csv", "the team's");
  ASSERT_EQ(::chown((dir / "team/out.csv").c_str(), OTHER, TEAM), 0);
  std::filesystem::permissions(dir / "team/out.csv", std::filesystem::perms(0664));
  const run_result r = as_user(USER, GROUP, [&] { return run(dir / "scan.csv", dir / "team/out.csv"); }, becoming::for_good, {TEAM});
  EXPECT_TRUE(r.success) << r.message;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "team/out.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, USER);  // only root gives files away
  EXPECT_EQ(info.st_gid, TEAM);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
#endif
}

TEST_F(conversion, same_path_replaces_the_input) {
  write_file(dir / "scan.csv", many_rows(3));
  EXPECT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  EXPECT_TRUE(read_file(dir / "scan.csv").starts_with(OUT_HEADER));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"scan.csv"});
}

TEST_F(conversion, failed_write_leaves_the_target_as_it_was) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file-size limit (setrlimit), which Windows does not have";
#else
  const std::string input = many_rows(20000);  // far beyond the limit below
  write_file(dir / "scan.csv", input);
  write_file(dir / "out.csv", "earlier result");
  run_result to_other, in_place;
  {
    quorvane::testing::file_size_limit limit(64 * 1024);
    to_other = run(dir / "scan.csv", dir / "out.csv");
    in_place = run(dir / "scan.csv", dir / "scan.csv");
  }
  EXPECT_EQ(to_other.message, "Failed to write output: cannot write '" + (dir / "out.csv").string() + "': File too large");
  EXPECT_EQ(in_place.message, "Failed to write output: cannot write '" + (dir / "scan.csv").string() + "': File too large");
  EXPECT_EQ(read_file(dir / "out.csv"), "earlier result");
  EXPECT_EQ(read_file(dir / "scan.csv"), input);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
#endif
}

TEST_F(conversion, replacing_on_windows_keeps_attributes_and_reports_a_file_in_use) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows' file attributes and sharing modes";
#else
  write_file(dir / "scan.csv", many_rows(2));
  // A replaced file keeps what Windows keeps about it (ReplaceFileW), a hidden one stays hidden.
  write_file(dir / "hidden.csv", "old");
  ASSERT_TRUE(::SetFileAttributesW((dir / "hidden.csv").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(run(dir / "scan.csv", dir / "hidden.csv").success);
  EXPECT_TRUE(::GetFileAttributesW((dir / "hidden.csv").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(read_file(dir / "hidden.csv").starts_with(OUT_HEADER));

  // Held open as a spreadsheet holds it: others may read, not write or delete.
  write_file(dir / "open.csv", "held");
  HANDLE held = ::CreateFileW((dir / "open.csv").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const run_result in_use = run(dir / "scan.csv", dir / "open.csv");
  ::CloseHandle(held);
  EXPECT_EQ(in_use.message, "Failed to write output: cannot replace '" + (dir / "open.csv").string() +
                                "': the file is in use by another program; close it there and convert again");
  EXPECT_EQ(read_file(dir / "open.csv"), "held");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"hidden.csv", "open.csv", "scan.csv"}));
#endif
}

#ifdef _WIN32
namespace {

// Stand-ins for ReplaceFileW that fail as Windows documents that it may, leaving the files as
// the documentation says. Wine's never fails so.
std::vector<HANDLE> held_by_stand_in;

// Held without delete sharing: the file can be neither moved nor deleted meanwhile.
void hold(const wchar_t* path) {
  held_by_stand_in.push_back(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

int fail_with(DWORD code) {
  ::SetLastError(code);
  return 0;
}

int nothing_removed(const wchar_t*, const wchar_t*, const wchar_t*) { return fail_with(ERROR_UNABLE_TO_REMOVE_REPLACED); }
// With a backup name, both files keep their names.
int names_kept(const wchar_t*, const wchar_t*, const wchar_t*) { return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT); }
// Without one, the replaced file is gone and the new one still under its own name.
int target_removed(const wchar_t* replaced, const wchar_t*, const wchar_t*) {
  ::DeleteFileW(replaced);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
int earlier_file_under_backup_name(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
// As above, while another program holds the new file, so that it cannot be put at the target.
int new_file_held(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  hold(replacement);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
// As above, while other programs hold both files, so that neither can be put at the target.
int both_files_held(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  hold(replacement);
  hold(backup);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}

}  // namespace

TEST_F(conversion, a_failed_replacement_on_windows_keeps_a_whole_file_at_the_target) {
  const std::string survey = many_rows(2);
  const std::string in_use = "': the file is in use by another program; close it there and convert again";
  // A run with the stand-in in place of ReplaceFileW; what it held is let go afterwards.
  const auto run_with = [&](platform::replace_file_call stand_in, const std::filesystem::path& out) {
    platform::set_replace_file_for_tests(stand_in);
    const run_result r = run(dir / "scan.csv", out);
    platform::set_replace_file_for_tests(nullptr);
    for (HANDLE held : held_by_stand_in) ::CloseHandle(held);
    held_by_stand_in.clear();
    return r;
  };
  struct {
    const char* name;
    platform::replace_file_call stand_in;
    bool converted;
    std::string message_end;
  } cases[] = {
      {"nothing removed", nothing_removed, false, in_use},
      {"both names kept", names_kept, false, ""},
      {"the target removed", target_removed, true, ""},
      {"the earlier file under the backup name", earlier_file_under_backup_name, true, ""},
  };
  for (const bool in_place : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ""));
      write_file(dir / "scan.csv", survey);
      write_file(dir / "out.csv", "earlier result");
      const std::filesystem::path out = in_place ? dir / "scan.csv" : dir / "out.csv";
      const std::string before = read_file(out);
      const run_result r = run_with(c.stand_in, out);
      EXPECT_EQ(r.success, c.converted) << r.message;
      if (c.converted) {
        EXPECT_TRUE(read_file(out).starts_with(OUT_HEADER));
      } else {
        EXPECT_TRUE(r.message.starts_with("Failed to write output: cannot replace '" + out.string() + "': ")) << r.message;
        EXPECT_TRUE(r.message.ends_with(c.message_end)) << r.message;
        EXPECT_EQ(read_file(out), before);
      }
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
    }
  }

  // The new file cannot be moved: the earlier one goes back. The new one stays only because
  // the other program holds it, which forbids deleting it too.
  write_file(dir / "out.csv", "earlier result");
  const run_result restored = run_with(new_file_held, dir / "out.csv");
  EXPECT_TRUE(restored.message.starts_with("Failed to write output: cannot replace '" + (dir / "out.csv").string() + "': "))
      << restored.message;
  EXPECT_EQ(read_file(dir / "out.csv"), "earlier result");
  for (const std::string& name : list_dir(dir.path))
    if (name.starts_with(".quorvane-")) {
      EXPECT_TRUE(name.ends_with(".tmp")) << name;
      std::filesystem::remove(dir / name);
    }
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));

  // Neither file can be put back: both stay, and the message says where.
  write_file(dir / "out.csv", "earlier result");
  const run_result stuck = run_with(both_files_held, dir / "out.csv");
  std::vector<std::string> kept = list_dir(dir.path);
  ASSERT_EQ(kept.size(), 3u) << stuck.message;  // scan.csv and the two kept files
  const std::string earlier = kept[0].ends_with(".old") ? kept[0] : kept[1];
  const std::string converted = kept[0].ends_with(".old") ? kept[1] : kept[0];
  EXPECT_TRUE(earlier.starts_with(".quorvane-") && converted.starts_with(".quorvane-")) << earlier << " " << converted;
  EXPECT_EQ(read_file(dir / earlier), "earlier result");
  EXPECT_TRUE(read_file(dir / converted).starts_with(OUT_HEADER));
  EXPECT_TRUE(stuck.message.ends_with("; the converted file is kept as '" + (std::filesystem::absolute(dir / converted)).string() +
                                      "' and the earlier file is kept as '" + (std::filesystem::absolute(dir / earlier)).string() + "'"))
      << stuck.message;
}
#endif

TEST_F(conversion, replacing_keeps_permissions_links_and_devices) {
  write_file(dir / "scan.csv", many_rows(2));
#ifdef _WIN32
  const run_result to_null = run(dir / "scan.csv", "NUL");
  EXPECT_TRUE(to_null.success) << to_null.message;
  EXPECT_TRUE(run(dir / "scan.csv", dir / "NUL.csv").success);  // a device in any folder
  GTEST_SKIP() << "modes, symbolic links and umask are POSIX matters";
#else

  write_file(dir / "shared.csv", "old");
  std::filesystem::permissions(dir / "shared.csv", std::filesystem::perms(0640));
  ASSERT_TRUE(run(dir / "scan.csv", dir / "shared.csv").success);
  EXPECT_EQ(std::filesystem::status(dir / "shared.csv").permissions(), std::filesystem::perms(0640));

  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink("real/target.csv", dir / "link.csv");  // dangling until written
  ASSERT_TRUE(run(dir / "scan.csv", dir / "link.csv").success);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
  EXPECT_TRUE(read_file(dir / "real/target.csv").starts_with(OUT_HEADER));

  const run_result to_null = run(dir / "scan.csv", "/dev/null");
  EXPECT_TRUE(to_null.success) << to_null.message;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A pipe named through /dev/fd (as /dev/stdout is in a shell pipeline): its link leads to
  // no path of its own, and it is written as it is.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const run_result to_pipe = run(dir / "scan.csv", "/dev/fd/" + std::to_string(ends[1]));
  ::close(ends[1]);
  std::string piped(4096, '\0');
  piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(ends[0], piped.data(), piped.size()))));
  ::close(ends[0]);
  EXPECT_TRUE(to_pipe.success) << to_pipe.message;
  EXPECT_TRUE(piped.starts_with(OUT_HEADER)) << piped;

  const std::string longest(255 - 4, 'n');
  ASSERT_TRUE(run(dir / "scan.csv", dir / (longest + ".csv")).success);

  // New files get the usual permissions, not those of a private temporary file.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(run(dir / "scan.csv", dir / "fresh.csv").success);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(dir / "fresh.csv").permissions(), std::filesystem::perms(0644));
#endif
}

TEST_F(conversion, another_survey_or_a_file_of_no_csv_text_at_the_output_is_not_replaced) {
  using quorvane::testing::gzip_of;
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "scan.csv", META + HEADER + row);
  enum refusal { replaced, a_survey, not_csv };
  std::string long_survey = META + HEADER;
  while (long_survey.size() < (200u << 10)) long_survey += row;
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
    write_file(dir / "out.csv", c.output);
    const run_result r = run(dir / "scan.csv", dir / "out.csv");
    if (c.refused == replaced) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
    } else {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message, std::string(c.refused == a_survey ? "Output file is a WiGLE survey" : "Output file is not a CSV file") +
                               " and was not replaced: " + (dir / "out.csv").string());
      EXPECT_EQ(read_file(dir / "out.csv"), c.output);
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
  }
  // Refused before the vendor list is loaded: without a cache, no download is tried.
  std::filesystem::remove(cache_dir / "oui_cache.csv");
  for (const std::string& output : {HEADER + row, gzip_of(HEADER + row), std::string("%PDF-1.4")}) {
    write_file(dir / "out.csv", output);
    EXPECT_TRUE(run(dir / "scan.csv", dir / "out.csv").message.starts_with("Output file is ")) << output;
  }
}

TEST_F(conversion, the_input_converts_in_place_by_any_path) {
  std::vector<std::string> outputs = {(dir / "scan.csv").string(), (dir / "." / "scan.csv").string(),
                                      (dir / "sub" / ".." / "scan.csv").string()};
  std::filesystem::create_directory(dir / "sub");
#ifdef _WIN32
  outputs.push_back((dir / "SCAN.CSV").string());  // the same file to Windows
#else
  std::filesystem::create_symlink("scan.csv", dir / "alias.csv");
  outputs.push_back((dir / "alias.csv").string());
#endif
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    write_file(dir / "scan.csv", many_rows(2));
    const run_result r = run(dir / "scan.csv", output);
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(read_file(dir / "scan.csv").starts_with(OUT_HEADER));
  }
}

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
  stale.replace(stale.find("IGT"), 3, "Old Name");
  const std::pair<const char*, std::string> again[] = {
      {"as written", first}, {"after a byte-order mark", "\xEF\xBB\xBF" + first}, {"with a stale vendor", stale}};
  for (const auto& [name, text] : again) {
    SCOPED_TRACE(name);
    write_file(dir / "again.csv", text);
    ASSERT_TRUE(run(dir / "again.csv", dir / "again.csv").success);
    EXPECT_EQ(read_file(dir / "again.csv"), first);
  }
  // A survey converted in place twice is as once.
  ASSERT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  ASSERT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  EXPECT_EQ(read_file(dir / "scan.csv"), first);
}

#ifndef _WIN32
namespace {

// The user whom a swap test runs as, and the swap its hook makes, as root, at the moment the
// walk has checked `when`.
struct planned_swap {
  std::filesystem::path when;
  int visit = 0;  // on which of the walks that check `when`: the survey check's is the first
  std::filesystem::path aside;  // where what stood there goes
  std::filesystem::path planted;  // another user's link, made beforehand, put in its place
  uid_t user = 0;
  bool done = false;
  int visits = 0;
};
planned_swap swap_plan;

void swap_after_check(const std::filesystem::path& checked) {
  if (swap_plan.done || checked != swap_plan.when || ++swap_plan.visits != swap_plan.visit) return;
  swap_plan.done = true;
  // The run's effective user is the test user; root's again for the swap, then back.
  if (::seteuid(0) != 0) return;
  std::filesystem::rename(checked, swap_plan.aside);
  std::filesystem::rename(swap_plan.planted, checked);
  (void)!::seteuid(swap_plan.user);
}

}  // namespace
#endif

TEST_F(conversion, a_part_swapped_for_a_link_after_its_check_is_not_followed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root; scripts/test runs this case as root";
  prepare_shared_folder(dir.path, cache_dir.path);

  constexpr int SURVEY_CHECK = 1, WRITE = 2;  // the walks that reach the output, in order
  const auto link_refused = [&](const std::filesystem::path& output, const std::filesystem::path& link) {
    return "Failed to write output: cannot write '" + output.string() + "': the link '" + link.string() +
           "' belongs to another user, in a folder that all users may write to; it is not followed";
  };
  struct {
    const char* name;
    std::filesystem::path output;
    std::filesystem::path swapped;  // checked, then swapped for another user's link
    int visit;
    std::filesystem::path link_to;
    std::filesystem::path written;  // where the converted file lands, if anywhere
    std::string message;
  } cases[] = {
      {"the target's name, at the survey check", dir / "shared/out.csv", dir / "shared/out.csv", SURVEY_CHECK,
       dir / "home/out.csv", "", link_refused(dir / "shared/out.csv", dir / "shared/out.csv")},
      // The sticky folder forbids replacing another user's entry: the link stays, untouched.
      {"the target's name, at the write", dir / "shared/out.csv", dir / "shared/out.csv", WRITE, dir / "home/out.csv", "",
       "Failed to write output: cannot replace '" + (dir / "shared/out.csv").string() + "': Operation not permitted"},
      {"a folder on the way, at the survey check", dir / "shared/sub/out.csv", dir / "shared/sub", SURVEY_CHECK, dir / "home", "",
       link_refused(dir / "shared/sub/out.csv", dir / "shared/sub")},
      // The folder that was checked is the one written into, wherever it has gone.
      {"a folder on the way, at the write", dir / "shared/sub/out.csv", dir / "shared/sub", WRITE, dir / "home",
       dir / "shared/aside/out.csv", "Done. Wrote 1 rows to " + (dir / "shared/sub/out.csv").string()},
      // The pipe that was checked is the one written into.
      {"a pipe, at the write", dir / "shared/pipe", dir / "shared/pipe", WRITE, dir / "home/out.csv", "",
       "Done. Wrote 1 rows to " + (dir / "shared/pipe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "home/out.csv", "keep me");
    ASSERT_EQ(::chown((dir / "home/out.csv").c_str(), USER, GROUP), 0);
    std::filesystem::create_directory(dir / "shared/sub");
    write_file(dir / "shared/out.csv", "the user's own");
    write_file(dir / "shared/sub/out.csv", "the user's own");
    ASSERT_EQ(::mkfifo((dir / "shared/pipe").c_str(), 0600), 0);
    for (const char* own : {"shared/sub", "shared/out.csv", "shared/sub/out.csv", "shared/pipe"})
      ASSERT_EQ(::chown((dir / own).c_str(), USER, GROUP), 0);
    const int reader = ::open((dir / "shared/pipe").c_str(), O_RDONLY | O_NONBLOCK);  // so that a write does not wait
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink(c.link_to, dir / "shared/planted");
    ASSERT_EQ(::lchown((dir / "shared/planted").c_str(), OTHER, static_cast<gid_t>(-1)), 0);
    swap_plan = {c.swapped, c.visit, dir / "shared/aside", dir / "shared/planted", USER, false, 0};
    platform::set_walk_hook_for_tests(swap_after_check);

    const run_result r = as_user(
        USER, GROUP,
        [&] {
          run_result swapped = run(dir / "scan.csv", c.output);
          swapped.message = (swap_plan.done ? "swapped " : "not swapped ") + swapped.message;
          return swapped;
        },
        becoming::effectively);
    platform::set_walk_hook_for_tests(nullptr);
    std::string piped(4096, '\0');
    piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, piped.data(), piped.size()))));
    ::close(reader);

    EXPECT_EQ(r.message, "swapped " + c.message);
    EXPECT_EQ(read_file(dir / "home/out.csv"), "keep me");
    EXPECT_EQ(list_dir(dir / "home"), std::vector<std::string>{"out.csv"});
    if (!c.written.empty()) EXPECT_TRUE(read_file(c.written).starts_with(OUT_HEADER));
    EXPECT_EQ(piped.starts_with(OUT_HEADER), c.output == dir / "shared/pipe") << piped;
    for (const std::string& name : list_dir(dir / "shared")) EXPECT_FALSE(name.starts_with(".quorvane-")) << name;
    std::filesystem::remove_all(dir / "shared");
    std::filesystem::create_directory(dir / "shared");
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(01777));
  }
#endif
}

TEST_F(conversion, pipes_and_files_planted_by_another_user_in_a_shared_folder_are_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file takes root; scripts/test runs this case as root";
  // Root converts, as an administrator would into /tmp, where another user has been first.
  constexpr gid_t OTHER_GROUP = 1;
  using std::filesystem::perms;
  write_file(dir / "scan.csv", many_rows(1));
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", perms(01777));  // as /tmp
  std::filesystem::create_directory(dir / "team");
  ASSERT_EQ(::chown((dir / "team").c_str(), 0, OTHER_GROUP), 0);
  std::filesystem::permissions(dir / "team", perms(01770));  // sticky, open to a group
  std::filesystem::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), OTHER, OTHER_GROUP), 0);
  std::filesystem::permissions(dir / "theirs", perms(01777));  // another user's shared folder

  struct {
    const char* name;
    std::filesystem::path path;
    bool pipe;
    uid_t owner;
    std::string refusal;  // empty where the output is written
  } cases[] = {
      {"another user's pipe", dir / "shared/out.csv", true, OTHER, "pipe"},
      {"another user's file", dir / "shared/out.csv", false, OTHER, "file"},
      {"another user's file in a sticky folder of a group", dir / "team/out.csv", false, OTHER, "file"},
      {"the user's own pipe", dir / "shared/out.csv", true, 0, ""},
      {"the user's own file", dir / "shared/out.csv", false, 0, ""},
      {"a file of the folder's owner", dir / "theirs/out.csv", false, OTHER, ""},
      {"a pipe of the folder's owner", dir / "theirs/out.csv", true, OTHER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reader = -1;  // so that a write into a pipe, were there one, would not wait
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0666), 0);
      reader = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      write_file(c.path, "planted");
      std::filesystem::permissions(c.path, perms(0666));
    }
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner == 0 ? 0 : OTHER_GROUP), 0);
    const run_result r = run(dir / "scan.csv", c.path);
    std::string piped;
    if (c.pipe) {
      piped.resize(4096);
      piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, piped.data(), piped.size()))));
      ::close(reader);
    }
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE((c.pipe ? piped : read_file(c.path)).starts_with(OUT_HEADER));
    } else {
      EXPECT_EQ(r.message, "Failed to write output: cannot write '" + c.path.string() + "': the " + c.refusal + " '" +
                               c.path.string() + "' belongs to another user, in a folder that other users may write to; " +
                               (c.pipe ? "it is not written to" : "it is not replaced"));
      EXPECT_EQ(piped, "");
      if (!c.pipe) EXPECT_EQ(read_file(c.path), "planted");
      struct stat info {};
      ASSERT_EQ(::lstat(c.path.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.owner);
    }
    EXPECT_EQ(list_dir(c.path.parent_path()), std::vector<std::string>{"out.csv"});
    std::filesystem::remove(c.path);
  }
#endif
}

TEST_F(conversion, replacing_keeps_the_acl_and_extended_attributes) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs; ReplaceFileW keeps Windows' own";
#else
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "out.csv", "old");
  // A named user may write, the group only read; the mask lets the named user's write through.
  const auto acl_text = [](const std::filesystem::path& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl ? ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
    const std::string result = text ? text : "<no ACL>";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
  };
  const std::string ACL_TEXT = "user::rw-,user:1:rw-,group::r--,mask::rw-,other::---";
  acl_t acl = ::acl_from_text(ACL_TEXT.c_str());
  ASSERT_NE(acl, nullptr);
  const int set = ::acl_set_file((dir / "out.csv").c_str(), ACL_TYPE_ACCESS, acl);
  ::acl_free(acl);
  if (set != 0 && (errno == ENOTSUP || errno == ENOSYS)) GTEST_SKIP() << "this file system holds no ACLs";
  ASSERT_EQ(set, 0);
  ASSERT_EQ(acl_text(dir / "out.csv"), ACL_TEXT);
  const std::string tag = "survey of the north wing";
  if (::setxattr((dir / "out.csv").c_str(), "user.note", tag.data(), tag.size(), 0) != 0) GTEST_SKIP() << "no user attributes here";

  ASSERT_TRUE(run(dir / "scan.csv", dir / "out.csv").success);
  EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
  EXPECT_EQ(acl_text(dir / "out.csv"), ACL_TEXT);
  std::string note(64, '\0');
  const ssize_t length = ::getxattr((dir / "out.csv").c_str(), "user.note", note.data(), note.size());
  note.resize(static_cast<std::size_t>(std::max<ssize_t>(0, length)));
  EXPECT_EQ(note, tag);
  EXPECT_EQ(std::filesystem::status(dir / "out.csv").permissions(), std::filesystem::perms(0660));  // the mask as group bits
#endif
}

#ifndef _WIN32
namespace {

int permissions_unsupported(const char*, const char*, struct error_context*) {
  errno = ENOSYS;  // as vfat through FUSE answers fchmod
  return -1;
}
int permissions_failing(const char*, const char*, struct error_context*) {
  errno = EIO;
  return -1;
}

}  // namespace
#endif

TEST_F(conversion, a_file_system_without_permissions_still_replaces) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes";
#else
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "out.csv", "old");
  platform::set_permission_copy_for_tests(permissions_unsupported);
  const run_result unsupported = run(dir / "scan.csv", dir / "out.csv");
  platform::set_permission_copy_for_tests(permissions_failing);
  write_file(dir / "kept.csv", "old");
  const run_result failing = run(dir / "scan.csv", dir / "kept.csv");
  // A named temporary file, where the system has no unnamed ones, goes as well.
  EXPECT_THROW(atomic_output((dir / "kept.csv").string(), temporary_kind::named), std::runtime_error);
  platform::set_permission_copy_for_tests(nullptr);
  EXPECT_TRUE(unsupported.success) << unsupported.message;
  EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
  // Any other failure to keep them fails the run, with the earlier file as it was.
  EXPECT_EQ(failing.message, "Failed to write output: cannot create '" + (dir / "kept.csv").string() + "': Input/output error");
  EXPECT_EQ(read_file(dir / "kept.csv"), "old");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"kept.csv", "out.csv", "scan.csv"}));
#endif
}

TEST(several_surveys, are_two_or_more_survey_files_and_not_all_one) {
  quorvane::testing::temp_dir dir;
  const std::string survey = META + HEADER + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "a.csv", survey);
  write_file(dir / "b.csv.gz", quorvane::testing::gzip_of(survey));
  write_file(dir / "notes.csv", "Name,Value\r\n");
  const std::string logger = "MAC,SSID,Encryption,Seen,Channel,RSSI,Latitude,Longitude,AltitudeMeters,AccuracyMeters,Type\n";
  write_file(dir / "esp1.csv", logger + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,-61,1,2,3,4,WIFI\n");
  write_file(dir / "esp2.csv", logger);
  const auto at = [&](const char* name) { return (dir / name).string(); };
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

TEST_F(conversion, several_surveys_share_one_list_and_fail_alone) {
  const std::string row = "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(dir / "a.csv", META + HEADER + row);
  write_file(dir / "b.csv.gz", quorvane::testing::gzip_of(META + HEADER + row + row));
  write_file(dir / "c.csv", META + HEADER + "\"" + std::string(CSV_FIELD_LIMIT + 1, 'x'));
  write_file(dir / "c_converted.csv", "earlier result");
  const std::vector<std::string> inputs = {(dir / "a.csv").string(), (dir / "b.csv.gz").string(), (dir / "c.csv").string()};
  vendor_source source;
  source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
  source.cache_dir = cache_dir.path;
  std::vector<std::string> seen;
  const std::vector<run_result> results = run_conversions(inputs, [&](const run_result& r) { seen.push_back(r.message); }, source);
  const std::vector<std::string> expected = {
      "Done. Wrote 1 rows to " + (dir / "a_converted.csv").string(),
      "Done. Wrote 2 rows to " + (dir / "b.csv_converted.csv").string(),
      "Failed to read input file: " + (dir / "c.csv").string() + ": line 3: field larger than field limit (131072 characters)",
  };
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].success && results[1].success && !results[2].success);
  EXPECT_NE(read_file(dir / "b.csv_converted.csv").find(",\"Ayecom, Inc\",Home,"), std::string::npos);
  EXPECT_EQ(read_file(dir / "c_converted.csv"), "earlier result");
  const run_result all = combined_result(results);
  EXPECT_FALSE(all.success);
  EXPECT_EQ(all.message, expected[0] + "\n" + expected[1] + "\n" + expected[2]);

  // Without a list: a survey refused before it is read, then the list's failure, once, and
  // nothing written.
  for (const char* output : {"a_converted.csv", "b.csv_converted.csv"}) std::filesystem::remove(dir / output);
  std::filesystem::remove(cache_dir / "oui_cache.csv");
  write_file(dir / "a_converted.csv", META);
  seen.clear();
  run_conversions(inputs, [&](const run_result& r) { seen.push_back(r.message); }, source);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Output file is a WiGLE survey and was not replaced: " + (dir / "a_converted.csv").string());
  EXPECT_TRUE(seen[1].starts_with("Cannot download OUI data: ")) << seen[1];
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.csv", "a_converted.csv", "b.csv.gz", "c.csv", "c_converted.csv"}));

  // Two that would write one file: nothing read, nothing written.
  const std::vector<run_result> clash = run_conversions({(dir / "b.csv.gz").string(), (dir / "b.csv.txt").string()}, {}, source);
  ASSERT_EQ(clash.size(), 1u);
  EXPECT_EQ(clash[0].message, "Two surveys would be written to the same file: " + (dir / "b.csv_converted.csv").string());
}
