// Windows only: paths as Windows users write them (shares, \\?\ paths, drive-relative paths,
// long paths, names that UTF-8 cannot hold), devices as the system sees them, files held by
// other programs, and a replacement that the system reports done while the file went
// elsewhere. Under Wine a share is a folder of the prefix's dosdevices/unc.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "engine/platform/file_io.hpp"
#include "engine/platform/file_io_platform.hpp"
#include "engine/platform/windows_text.hpp"
#include "engine/run.hpp"
#include "engine/vendors/mac_address.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::process_result;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

const std::string& CACHE = quorvane::testing::TWO_VENDOR_LIST;
const std::string& SURVEY = quorvane::testing::TWO_RECORD_SURVEY;
const std::string CONVERTED =
    "MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\r\n"
    "00:1a:2b:3c:4d:5e,\"Ayecom, Inc\",Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,WIFI\r\n"
    "00:d0:ef:00:00:01,IGT,Office,[ESS],2024-06-01 08:01:00,1,2412,-70,47.7,-122.4,50.0,WIFI\r\n";

std::string utf8(const std::filesystem::path& path) { return utf8_of_utf16(path.native()); }

// The \\?\ form of a full path, for the tests' own file calls: past 260 characters, and for
// names that the system would otherwise take for devices.
std::filesystem::path verbatim(const std::filesystem::path& full) {
  const std::wstring& p = full.native();
  if (p.starts_with(L"\\\\?\\")) return full;
  if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

std::string read(const std::filesystem::path& full) { return read_file(verbatim(full)); }
void write(const std::filesystem::path& full, std::string_view bytes) { write_file(verbatim(full), bytes); }

// The names in a folder, sorted, asked through \\?\ so that any length and any name will do.
std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((verbatim(folder).native() + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// Folders of 40 characters each below `folder` until the whole is longer than `length`.
std::filesystem::path deep_folder(const std::filesystem::path& folder, std::size_t length) {
  std::filesystem::path deep = folder;
  for (wchar_t letter = L'a'; deep.native().size() < length; ++letter) {
    deep /= std::wstring(40, letter);
    ::CreateDirectoryW(verbatim(deep).c_str(), nullptr);
  }
  return deep;
}

// A share as a Windows program sees one: \\SERVER\share, which Wine serves from
// $WINEPREFIX/dosdevices/unc/SERVER/share. Empty where that is not there to make (Windows).
struct wine_share {
  wine_share() {
    using dos_name_call = wchar_t* (*)(const char*);
    const auto dos_name = reinterpret_cast<dos_name_call>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dos_name) return;
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string unix_prefix = prefix ? prefix : std::string(home ? home : "") + "/.wine";
    wchar_t* unc = dos_name((unix_prefix + "/dosdevices/unc").c_str());
    if (!unc) return;
    std::random_device entropy;
    server = L"qv" + std::to_wstring(entropy());
    server_folder = std::filesystem::path(unc) / server;
    ::HeapFree(::GetProcessHeap(), 0, unc);
    std::filesystem::create_directories(server_folder / L"share");
    folder = server_folder / L"share";
  }
  ~wine_share() {
    std::error_code ec;
    if (!server_folder.empty()) std::filesystem::remove_all(server_folder, ec);
  }
  wine_share(const wine_share&) = delete;
  wine_share& operator=(const wine_share&) = delete;

  /// \\SERVER\share\NAME: the path that the program is given.
  std::filesystem::path unc(const std::wstring& name = L"") const { return L"\\\\" + server + L"\\share\\" + name; }

  std::wstring server;
  std::filesystem::path server_folder;
  std::filesystem::path folder;  // the share's folder, as the tests reach it through a drive
};

class windows_paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (share.folder.empty()) GTEST_SKIP() << "a share here is a folder of Wine's dosdevices/unc";
    write_file(cache_dir / "oui_cache.csv", CACHE);
    // Drive-relative and relative paths start from here.
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.path.c_str()));
  }
  void TearDown() override { ::SetCurrentDirectoryW(cache_dir.path.c_str()); }

  run_result run(const std::filesystem::path& in, const std::filesystem::path& out) {
    vendor_source source;
    source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
    source.cache_dir = cache_dir.path;
    return run_conversion(utf8(in), utf8(out), source);
  }

  wine_share share;
  quorvane::testing::temp_dir cache_dir;
  quorvane::testing::temp_dir dir;
};

}  // namespace

TEST(windows_text, names_keep_their_unpaired_surrogates) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"scan.csv", "scan.csv"},
      {L"caf\u00E9 \u6E2C\u5B9A", "caf\xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A"},
      {L"\U0001F4E1.csv", "\xF0\x9F\x93\xA1.csv"},  // a pair: four bytes
      {std::wstring(L"a") + wchar_t(0xD800) + L".csv", "a\xED\xA0\x80.csv"},
      {std::wstring(L"a") + wchar_t(0xDFFF) + L".csv", "a\xED\xBF\xBF.csv"},
      {std::wstring(1, wchar_t(0xDC00)) + wchar_t(0xD800), "\xED\xB0\x80\xED\xA0\x80"},  // trail then lead: no pair
      {std::wstring(L"end") + wchar_t(0xDBFF), "end\xED\xAF\xBF"},
  };
  for (const auto& [utf16, wtf8] : cases) {
    SCOPED_TRACE(wtf8);
    EXPECT_EQ(utf8_of_utf16(utf16), wtf8);
    EXPECT_EQ(utf16_of(wtf8), utf16);
  }
  // What leaves the program for the user's eyes is well-formed UTF-8.
  EXPECT_EQ(valid_utf8("a\xED\xA0\x80.csv \xF0\x9F\x93\xA1"), "a\xEF\xBF\xBD.csv \xF0\x9F\x93\xA1");
  // Bytes that are no such text become U+FFFD, each maximal broken sequence once.
  const std::pair<std::string, std::wstring> broken[] = {
      {"\xFF", L"\uFFFD"}, {"a\xC3", L"a\uFFFD"}, {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"}, {"\xF0\x9F\x93x", L"\uFFFDx"}, {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [bytes, utf16] : broken) EXPECT_EQ(utf16_of(bytes), utf16);
}

TEST_F(windows_paths, outputs_and_inputs_are_where_windows_puts_them) {
  const std::filesystem::path drive = dir.path.root_name();  // C:
  const std::filesystem::path long_here = deep_folder(dir.path, 300);
  const std::filesystem::path long_there = deep_folder(share.folder, 300);
  const std::filesystem::path long_relative = long_here.lexically_relative(dir.path);
  const std::wstring long_on_share = share.unc(long_there.lexically_relative(share.folder).native()).native();
  std::wstring forward = (dir.path / L"out.csv").native();
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  write(dir / "scan.csv", SURVEY);
  write(share.folder / L"scan.csv", SURVEY);
  write(long_here / L"scan.csv", SURVEY);
  struct {
    const char* name;
    std::filesystem::path input;
    std::filesystem::path output;  // as given
    std::filesystem::path lands;   // where the file is, through a drive
  } cases[] = {
      {"on a share", dir / "scan.csv", share.unc(L"out.csv"), share.folder / L"out.csv"},
      {"on a share, forward slashes", dir / "scan.csv", L"//" + share.server + L"/share/out.csv", share.folder / L"out.csv"},
      {"on a share, \\\\?\\UNC\\", dir / "scan.csv", L"\\\\?\\UNC\\" + share.server + L"\\share\\out.csv", share.folder / L"out.csv"},
      {"\\\\?\\ on a drive", dir / "scan.csv", L"\\\\?\\" + (dir / "out.csv").native(), dir / "out.csv"},
      {"drive-relative", dir / "scan.csv", drive.native() + L"out.csv", dir / "out.csv"},
      {"forward slashes", dir / "scan.csv", forward, dir / "out.csv"},
      {"300 characters", long_here / L"scan.csv", long_here / L"out.csv", long_here / L"out.csv"},
      {"300 characters, relative", long_relative / L"scan.csv", long_relative / L"out.csv", long_here / L"out.csv"},
      {"300 characters, \\\\?\\", verbatim(long_here / L"scan.csv"), verbatim(long_here / L"out.csv"), long_here / L"out.csv"},
      {"300 characters on a share", dir / "scan.csv", long_on_share + L"\\out.csv", long_there / L"out.csv"},
      {"a survey on a share, beside itself", share.unc(L"scan.csv"), share.unc(L"scan_converted.csv"), share.folder / L"scan_converted.csv"},
      // The same file by two names: converted in place, not refused as another survey.
      {"in place, by its share name", share.folder / L"scan.csv", share.unc(L"scan.csv"), share.folder / L"scan.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::wstring> before = names_in(c.lands.parent_path());
    // Made, then replaced.
    for (const char* round : {"new", "replaced"}) {
      SCOPED_TRACE(round);
      const run_result r = run(c.input, c.output);
      EXPECT_EQ(r.message, "Done. Wrote 2 rows to " + utf8(c.output));
      EXPECT_EQ(read(c.lands), CONVERTED);
      std::vector<std::wstring> after = before;
      if (std::find(after.begin(), after.end(), c.lands.filename().native()) == after.end()) after.push_back(c.lands.filename());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(names_in(c.lands.parent_path()), after);  // no temporary file left
    }
    ::DeleteFileW(verbatim(c.lands).c_str());
    if (c.lands.filename() == L"scan.csv") write(c.lands, SURVEY);
  }
  // The default output of a survey on a share is on the share.
  EXPECT_EQ(default_output_path(utf8(share.unc(L"scan.csv"))), utf8(share.unc(L"scan_converted.csv")));
}

TEST_F(windows_paths, the_cache_on_a_share_is_read_and_written_there) {
  std::filesystem::create_directory(share.folder / L"bin");
  const std::filesystem::path cache = share.unc(L"bin\\oui_cache.csv");
  write_file_atomically(utf8(cache), CACHE, target_rule::regular_file);
  EXPECT_EQ(read(share.folder / L"bin" / L"oui_cache.csv"), CACHE);
  write_file_atomically(utf8(cache), CACHE + "MA-L,AABBCC,Replaced\r\n", target_rule::regular_file);
  EXPECT_EQ(names_in(share.folder / L"bin"), std::vector<std::wstring>{L"oui_cache.csv"});
  vendor_source source;
  source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
  source.cache_dir = share.unc(L"bin");
  const vendor_map vendors = load_oui_vendors(true, source);
  EXPECT_EQ(vendors.find(*mac_to_oui("aa:bb:cc:00:00:01")).value_or(""), "Replaced");
}

namespace {

// Where a stand-in for ReplaceFileW puts the new file: a folder that the target's path does
// not lead to, as when a path is resolved to the wrong place (the current drive for a share).
std::filesystem::path elsewhere;

int replaced_elsewhere_and_done(const wchar_t*, const wchar_t* replacement, const wchar_t*) {
  return ::ReplaceFileW((elsewhere / L"out.csv").c_str(), replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

int moved_elsewhere_and_failed(const wchar_t*, const wchar_t* replacement, const wchar_t*) {
  ::MoveFileExW(replacement, (elsewhere / L"new.csv").c_str(), 0);
  ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return 0;
}

}  // namespace

TEST_F(windows_paths, a_replacement_that_went_elsewhere_is_a_failure) {
  std::filesystem::create_directory(dir / "elsewhere");
  elsewhere = dir / "elsewhere";
  write(dir / "scan.csv", SURVEY);
  struct {
    const char* name;
    platform::replace_file_call stand_in;
    std::string reason;
  } cases[] = {
      {"reported done", replaced_elsewhere_and_done, "the system reported the file replaced, but the converted file is not there"},
      {"reported failed", moved_elsewhere_and_failed, system_message(ERROR_UNABLE_TO_MOVE_REPLACEMENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir / "out.csv", "earlier result");
    write(elsewhere / L"out.csv", "a file of the same name elsewhere");
    platform::set_replace_file_for_tests(c.stand_in);
    const run_result r = run(dir / "scan.csv", dir / "out.csv");
    platform::set_replace_file_for_tests(nullptr);
    EXPECT_EQ(r.message, "Failed to write output: cannot replace '" + utf8(dir / "out.csv") + "': " + c.reason);
    EXPECT_EQ(read(dir / "out.csv"), "earlier result");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::wstring>{L"elsewhere", L"out.csv", L"scan.csv"}));
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directory(elsewhere);
  }
}

namespace {

// GetFullPathNameW as Windows 11 answers it: a reserved name with an extension (AUX.csv) is a
// file in its folder, no device. Wine, as Windows 10, makes \\.\AUX of it.
unsigned long as_windows_11(const wchar_t* path, unsigned long size, wchar_t* buffer) {
  const std::filesystem::path given(path);
  const std::wstring name = given.filename();
  if (name.find(L'.') == std::wstring::npos) return ::GetFullPathNameW(path, size, buffer, nullptr);
  std::wstring folder(32768, L'\0');
  const std::wstring parent = given.has_parent_path() ? given.parent_path().native() : L".";
  folder.resize(::GetFullPathNameW(parent.c_str(), static_cast<DWORD>(folder.size()), folder.data(), nullptr));
  const std::wstring full = folder + (folder.ends_with(L'\\') ? L"" : L"\\") + name;
  if (full.size() >= size) return static_cast<unsigned long>(full.size() + 1);
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = L'\0';
  return static_cast<unsigned long>(full.size());
}

// What the last replacement put in place of the target: the system's ReplaceFileW, watched.
std::filesystem::path replaced_by;

int watched_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  replaced_by = replacement;
  return ::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

}  // namespace

TEST_F(windows_paths, a_reserved_name_that_the_system_takes_for_a_file_is_replaced_through_a_temporary_file) {
  write(dir / "scan.csv", SURVEY);
  platform::set_full_path_for_tests(as_windows_11);
  platform::set_replace_file_for_tests(watched_replace);
  for (const wchar_t* name : {L"aux.csv", L"COM1.csv", L"nul.txt", L"CONIN$.csv", L"con.csv"}) {
    SCOPED_TRACE(utf8_of_utf16(name));
    const std::filesystem::path file = dir.path / name;
    // A new file, then the survey itself converted in place, as `quorvane aux.csv aux.csv`.
    EXPECT_TRUE(run(dir / "scan.csv", file).success);
    EXPECT_EQ(read(file), CONVERTED);
    write(file, SURVEY);
    replaced_by.clear();
    const run_result in_place = run(file, file);
    EXPECT_TRUE(in_place.success) << in_place.message;
    // Replaced by a temporary file beside it, not written in place as a device.
    EXPECT_TRUE(replaced_by.filename().native().starts_with(L".quorvane-")) << replaced_by;
    EXPECT_EQ(verbatim(replaced_by.parent_path()), verbatim(dir.path));
    EXPECT_EQ(read(file), CONVERTED);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::wstring>{name, L"scan.csv"}));
    ::DeleteFileW(verbatim(file).c_str());
  }
  platform::set_replace_file_for_tests(nullptr);
  platform::set_full_path_for_tests(nullptr);
  // The system's own answer here (Wine's, as Windows 10's): a device, written as it is.
  const run_result to_device = run(dir / "scan.csv", dir / "NUL.csv");
  EXPECT_TRUE(to_device.success) << to_device.message;
  EXPECT_EQ(names_in(dir.path), std::vector<std::wstring>{L"scan.csv"});
}

TEST_F(windows_paths, an_input_held_by_another_program_is_in_use) {
  write(dir / "scan.csv", SURVEY);
  struct {
    const char* name;
    int held_ms;
    std::string message;
  } cases[] = {
      {"for a moment", 300, "Done. Wrote 2 rows to " + utf8(dir / "out.csv")},
      {"throughout", 60000,
       "Failed to read input file: cannot read '" + utf8(dir / "scan.csv") +
           "': the file is in use by another program; close it there and convert again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held without sharing, as some programs hold the files that they have open.
    HANDLE held = ::CreateFileW((dir / "scan.csv").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
      ::WaitForSingleObject(released, static_cast<DWORD>(c.held_ms));
      ::CloseHandle(held);
    });
    const run_result r = run(dir / "scan.csv", dir / "out.csv");
    ::SetEvent(released);
    holder.join();
    ::CloseHandle(released);
    EXPECT_EQ(r.message, c.message);
    ::DeleteFileW((dir / "out.csv").c_str());
  }
}

// The programs themselves, started with CreateProcessW as a shell or Explorer starts them.
class windows_paths_program : public windows_paths {
 protected:
  void SetUp() override {
    windows_paths::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directory(app / "bin");
    std::filesystem::copy_file(QUORVANE_EXE, app / "bin" / "quorvane.exe");
    write_file(app / "bin" / "oui_cache.csv", CACHE);
  }
  process_result quorvane(const std::filesystem::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), utf8(program));
    return quorvane::testing::run_process(program, args, dir.path);
  }

  quorvane::testing::temp_dir app;
};

TEST_F(windows_paths_program, a_name_with_an_unpaired_surrogate_is_never_another_name) {
  write(dir / "scan.csv", SURVEY);
  const std::wstring name = std::wstring(L"out") + wchar_t(0xD800) + L".csv";
  const std::wstring lookalike = L"out\uFFFD.csv";  // the name it became through UTF-8
  write(dir.path / lookalike, "another file");
  const process_result r = quorvane(app / "bin" / "quorvane.exe", {"scan.csv", utf8_of_utf16(name)});
  EXPECT_EQ(read(dir.path / lookalike), "another file");
  if (r.status == 0) {  // Windows: the name exists as given
    EXPECT_EQ(r.err, "Done. Wrote 2 rows to out\xEF\xBF\xBD.csv\n");
    EXPECT_EQ(read(dir.path / name), CONVERTED);
  } else {  // Wine keeps no such names on a Linux file system
    EXPECT_TRUE(r.err.starts_with("Failed to write output: cannot ")) << r.err;
    EXPECT_NE(r.err.find(" 'out\xEF\xBF\xBD.csv': "), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path), (std::vector<std::wstring>{lookalike, L"scan.csv"}));
  }
}

TEST_F(windows_paths_program, a_program_on_a_share_reads_its_cache_there_and_converts_beside_the_survey) {
  std::filesystem::create_directory(share.folder / L"bin");
  std::filesystem::copy_file(QUORVANE_EXE, share.folder / L"bin" / L"quorvane.exe");
  write_file(share.folder / L"bin" / L"oui_cache.csv", "Assignment,Organization Name\n001A2B,On The Share\n");
  write(share.folder / L"scan.csv", SURVEY);
  const process_result r = quorvane(share.unc(L"bin\\quorvane.exe"), {utf8(share.unc(L"scan.csv"))});
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to " + utf8(share.unc(L"scan_converted.csv")) + "\n");
  EXPECT_NE(read(share.folder / L"scan_converted.csv").find("\r\n00:1a:2b:3c:4d:5e,On The Share,Home,"), std::string::npos);
}

TEST_F(windows_paths_program, a_share_beside_a_folder_of_the_same_name_on_the_current_drive) {
  // \\SERVER\share\out.csv folded into the current drive is C:\SERVER\share\out.csv: a file
  // there too must not be taken for the share's.
  const std::filesystem::path decoy = dir.path.root_name() / L"\\" / share.server / L"share";
  std::filesystem::create_directories(decoy);
  write(decoy / L"out.csv", "on the current drive");
  write(share.folder / L"out.csv", "earlier result");
  write(dir / "scan.csv", SURVEY);
  const process_result r = quorvane(app / "bin" / "quorvane.exe", {"scan.csv", utf8(share.unc(L"out.csv"))});
  std::error_code ec;
  std::filesystem::remove_all(decoy.parent_path(), ec);
  EXPECT_EQ(r.err, "Done. Wrote 2 rows to " + utf8(share.unc(L"out.csv")) + "\n");
  EXPECT_EQ(read(share.folder / L"out.csv"), CONVERTED);
  EXPECT_EQ(names_in(share.folder), std::vector<std::wstring>{L"out.csv"});
}

TEST_F(windows_paths_program, relative_paths_start_from_the_current_folder_of_their_drive) {
  write(dir / "scan.csv", SURVEY);
  const std::filesystem::path long_here = deep_folder(dir.path, 300);
  const std::string drive = utf8(dir.path.root_name());
  const std::string long_relative = utf8(long_here.lexically_relative(dir.path));
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {drive + "out.csv", dir / "out.csv"},
      {drive + "sub/../out.csv", dir / "out.csv"},
      {long_relative + "\\out.csv", long_here / L"out.csv"},
  };
  for (const auto& [given, lands] : cases) {
    SCOPED_TRACE(given);
    const process_result r = quorvane(app / "bin" / "quorvane.exe", {drive + "scan.csv", given});
    EXPECT_EQ(r.err, "Done. Wrote 2 rows to " + given + "\n");
    EXPECT_EQ(read(lands), CONVERTED);
    ::DeleteFileW(verbatim(lands).c_str());
  }
}

TEST_F(windows_paths_program, patterns_are_expanded_in_their_own_folders_as_a_unix_shell_would) {
  // No shell expands patterns for a Windows program: it does, here typed in cmd.
  for (const std::filesystem::path& survey : {dir / "b.csv", dir / "a.csv", dir / "sub" / "c.csv", dir / "sub" / L"\u540d\u524d.csv"}) {
    std::filesystem::create_directories(survey.parent_path());
    write(survey, SURVEY);
  }
  write(dir / "notes.txt", "not a survey");
  write(dir / ".partial.csv", SURVEY);  // a dot file, which a shell leaves to a pattern with the dot
  write(dir / "sub" / "c.csvx", "not a survey either, whatever its short name");
  const std::filesystem::path long_here = deep_folder(dir.path, 300);
  write(long_here / L"x.csv", SURVEY);
  write(long_here / L"y.csv", SURVEY);
  const std::string long_relative = utf8(long_here.lexically_relative(dir.path));
  const std::string here = utf8(verbatim(dir.path));
  const std::string done = "Done. Wrote 2 rows to ";
  const std::string cmd = utf8(std::filesystem::path(std::getenv("SystemRoot")) / "system32" / "cmd.exe");
  const std::string exe = utf8(app / "bin" / "quorvane.exe");
  // What the user types at cmd's prompt, which hands it on as typed.
  write(app / "bin" / "typed.cmd", "@" + exe + " *.csv sub\\*.csv\r\n");
  struct {
    const char* name;
    std::vector<std::string> args;  // after the program's name
    int status;
    std::string err;
  } cases[] = {
      {"in cmd, two folders", {"cmd", "/c", utf8(app / "bin" / "typed.cmd")}, 0,
       done + "a_converted.csv\n" + done + "b_converted.csv\n" + done + "sub\\c_converted.csv\n" + done +
           "sub\\\xE5\x90\x8D\xE5\x89\x8D_converted.csv\n"},
      {"nothing matched", {exe, "nothing*.csv"}, 1, "Input file not found: nothing*.csv\n"},
      {"one character", {exe, "?.csv", "sub/?.csv"}, 0,
       done + "a_converted.csv\n" + done + "b_converted.csv\n" + done + "sub/c_converted.csv\n"},
      {"a folder's pattern", {exe, "s*\\c.csv"}, 0, done + "sub\\c_converted.csv\n"},
      {"past 260 characters", {exe, long_relative + "\\*.csv"}, 0,
       done + long_relative + "\\x_converted.csv\n" + done + long_relative + "\\y_converted.csv\n"},
      {"a \\\\?\\ path, whose ? is none", {exe, here + "\\?.csv"}, 0,
       done + here + "\\a_converted.csv\n" + done + here + "\\b_converted.csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool in_cmd = c.args.front() == "cmd";
    std::vector<std::string> args(c.args.begin() + 1, c.args.end());
    const process_result r = in_cmd ? quorvane(cmd, args) : quorvane(app / "bin" / "quorvane.exe", args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    for (const std::filesystem::path& folder : {dir.path, dir / "sub", long_here})
      for (const std::wstring& name : names_in(folder))
        if (name.ends_with(L"_converted.csv")) {
          EXPECT_EQ(read(folder / name), CONVERTED);
          ::DeleteFileW(verbatim(folder / name).c_str());
        }
  }
}
