// The vendor table's download against a real HTTPS server on 127.0.0.1.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/platform/https_fetch.hpp"
#include "engine/run.hpp"
#include "engine/vendors/vendor_source.hpp"
#include "tests/https_server.hpp"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

// The clients' own words for the failures that they describe: libcurl's, and the Windows
// build's for the codes that WinHTTP gives under Wine (one code for both certificate faults).
#ifdef _WIN32
constexpr const char* UNTRUSTED = "Cannot download OUI data: no secure connection: the server's certificate is not trusted";
constexpr const char* WRONG_HOST = UNTRUSTED;
constexpr const char* TOO_SLOW = "Cannot download OUI data: the operation timed out";
#else
constexpr const char* UNTRUSTED = "Cannot download OUI data: SSL certificate problem";
constexpr const char* WRONG_HOST = "Cannot download OUI data: SSL: no alternative certificate subject name";
constexpr const char* TOO_SLOW = "Cannot download OUI data: Operation too slow";
#endif

const std::string GOOD_LIST =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,001A2B,Ayecom Technology,\"Taipei, TW\"\r\n"
    "MA-L,00D0EF,IGT,Reno NV US\r\n";

class download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new quorvane::testing::https_server(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->serve("good.csv", GOOD_LIST); }

  vendor_source source(const std::string& path, int port = 0) const {
    vendor_source s;
    s.url = server->url_on(port ? port : server->good_port, path);
    s.ca_file = server->ca_file.string();
    s.cache_dir = cache_dir.path;
    s.connect_timeout_s = 5;
    s.stall_timeout_s = 1;
    return s;
  }
  // For large bodies: a loaded machine (the suite runs two at a time) may pause the test
  // server for longer than the one second the stall cases need.
  vendor_source patient_source(const std::string& path) const {
    vendor_source s = source(path);
    s.stall_timeout_s = 20;
    return s;
  }
  std::filesystem::path cache() const { return cache_dir / "oui_cache.csv"; }

  // The final failure's message of a load that must fail.
  std::string final_message(const vendor_source& s) {
    try {
      load_oui_vendors(true, s);
    } catch (const final_failure& e) {
      return e.what();
    }
    return "<no final failure>";
  }

  static quorvane::testing::https_server* server;
  quorvane::testing::temp_dir cache_dir;
};

quorvane::testing::https_server* download::server = nullptr;

std::string vendor(const vendor_map& map, oui_key key) { return std::string(map.find(key).value_or("<none>")); }

}  // namespace

TEST_F(download, good_list_fills_the_map_and_the_cache_and_is_not_fetched_again) {
  const vendor_map map = load_oui_vendors(true, source("/file/good.csv"));
  EXPECT_EQ(vendor(map, 0x001A2B), "Ayecom Technology");
  EXPECT_EQ(read_file(cache()), GOOD_LIST);

  const int before = server->requests();
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/file/good.csv")), 0x00D0EF), "IGT");
  EXPECT_EQ(server->requests(), before);

  // Without the cache step the list is fetched all the same.
  load_oui_vendors(false, source("/file/good.csv"));
  EXPECT_EQ(server->requests(), before + 1);
}

TEST_F(download, follows_https_redirects_only) {
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/redirect/file/good.csv")), 0x001A2B), "Ayecom Technology");
  std::filesystem::remove(cache());
  const std::string message = final_message(source("/redirect-http"));
  EXPECT_TRUE(message.starts_with("Cannot download OUI data: ")) << message;
  EXPECT_NE(message.find("http"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(download, failed_downloads_without_a_cache_are_final) {
  struct {
    const char* name;
    std::string path;
    int port;
    std::string expected;  // start of the message
  } cases[] = {
      {"404", "/status/404", 0, "Cannot download OUI data: the server answered with HTTP status 404"},
      {"500", "/status/500", 0, "Cannot download OUI data: the server answered with HTTP status 500"},
      {"untrusted certificate", "/file/good.csv", server->untrusted_port, UNTRUSTED},
      {"wrong host name", "/file/good.csv", server->wronghost_port, WRONG_HOST},
      {"stall before the answer", "/stall/4", 0, TOO_SLOW},
      {"stall in the body", "/stall-body", 0, TOO_SLOW},
      {"body broken part way", "/broken", 0, "Cannot download OUI data: transfer closed with 900 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = final_message(source(c.path, c.port));
    EXPECT_TRUE(message.starts_with(c.expected)) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cache()));
  }
}

TEST_F(download, empty_bodies_are_final_and_leave_the_cache) {
  const std::string old_cache = "Registry,Organization Name\nMA-L,no assignment column\n";
  for (const std::string body : {"", " \r\n\t \n"}) {
    SCOPED_TRACE("body of " + std::to_string(body.size()) + " bytes");
    write_file(cache(), old_cache);
    server->serve("body.csv", body);
    EXPECT_EQ(final_message(source("/file/body.csv")), "OUI data is empty.");
    EXPECT_EQ(read_file(cache()), old_cache);
  }
}

TEST_F(download, a_body_without_entries_is_a_failed_download_and_not_cached) {
  server->serve("rejected.html", "<html><head><title>Request Rejected</title></head><body>The requested URL was rejected.</body></html>");
  EXPECT_EQ(final_message(source("/file/rejected.html")), "Cannot download OUI data: the response holds no OUI entries");
  EXPECT_FALSE(std::filesystem::exists(cache()));

  // With an unusable cache: the notice, then the same final failure, and the cache as it was.
  const std::string old_cache = "Registry\nMA-L\n";
  write_file(cache(), old_cache);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(final_message(source("/file/rejected.html")), "Cannot download OUI data: the response holds no OUI entries");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Download failed (the response holds no OUI entries), using cache.\n");
  EXPECT_EQ(read_file(cache()), old_cache);
}

TEST_F(download, failed_download_falls_back_on_the_cache_with_a_notice) {
  write_file(cache(), GOOD_LIST);
  ::testing::internal::CaptureStderr();
  const vendor_map map = load_oui_vendors(false, source("/status/503"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Download failed (the server answered with HTTP status 503), using cache.\n");
  EXPECT_EQ(vendor(map, 0x00D0EF), "IGT");
}

TEST_F(download, unparseable_text_is_an_ordinary_failure_and_not_cached) {
  server->serve("stray.csv", "Assignment,Organization Name\n001A2B,Bad\rName\n");
  try {
    load_oui_vendors(true, source("/file/stray.csv"));
    FAIL() << "no failure";
  } catch (const final_failure& e) {
    FAIL() << "final failure " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot parse the downloaded OUI list: line 2: new-line character seen in unquoted field");
  }
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(download, download_reading_trims_and_cuts_at_line_feeds) {
  // Leading white space and an empty first line vanish in the download reading, but not in
  // the saved copy, which is therefore never usable and stays as downloaded.
  const std::string body = "\n  Assignment,Organization Name\n001a2b,\"Two\r\nLines\"\n00D0EF,\"Lone\nLF\"\n";
  server->serve("odd.csv", body);
  const vendor_map map = load_oui_vendors(true, source("/file/odd.csv"));
  EXPECT_EQ(vendor(map, 0x001A2B), "Two\rLines");
  EXPECT_EQ(vendor(map, 0x00D0EF), "LoneLF");
  EXPECT_EQ(read_file(cache()), body);
  const int before = server->requests();
  load_oui_vendors(true, source("/file/odd.csv"));
  EXPECT_EQ(server->requests(), before + 1);
}

TEST_F(download, broken_cache_is_merged_with_the_download) {
  // Usable rows, then an invalid byte: the list is downloaded and both count; the download
  // wins for a key in both, and the row that the invalid byte cuts is not read.
  write_file(cache(), "Assignment,Organization Name\n001A2B,Old Name\nAAAAAA,Cached Only\nBBBBBB,Cut \xFF here\n");
  const vendor_map map = load_oui_vendors(true, source("/file/good.csv"));
  EXPECT_EQ(vendor(map, 0x001A2B), "Ayecom Technology");
  EXPECT_EQ(vendor(map, 0xAAAAAA), "Cached Only");
  EXPECT_EQ(vendor(map, 0xBBBBBB), "<none>");
  EXPECT_EQ(read_file(cache()), GOOD_LIST);
}

#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST_F(download, cache_write_failure_is_silent_and_keeps_the_old_cache) {
  const std::string old_cache = "Registry\nMA-L\n" + std::string(100, '#') + "\n";
  write_file(cache(), old_cache);
  std::string big_list = "Assignment,Organization Name\n";
  for (int i = 0; i < 2000; ++i) big_list += std::to_string(100000 + i) + ",Vendor number " + std::to_string(i) + "\n";
  server->serve("big.csv", big_list);

  vendor_map map;
  std::string err;
  {
    quorvane::testing::file_size_limit limit(4096);  // the write fails part way
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(map = load_oui_vendors(true, source("/file/big.csv")));
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "");
  EXPECT_EQ(map.size(), 2000u);
  EXPECT_EQ(read_file(cache()), old_cache);
  EXPECT_EQ(quorvane::testing::list_dir(cache_dir.path), std::vector<std::string>{"oui_cache.csv"});
}
#endif

TEST_F(download, ordinary_failures_reach_the_run_with_their_prefix) {
  write_file(cache_dir / "scan.csv", "MAC,SSID\n00:1a:2b:00:00:01,net\n");
  const std::string input = (cache_dir / "scan.csv").string();
  const std::string output = (cache_dir / "out.csv").string();

  server->serve("stray.csv", "Assignment,Organization Name\n001A2B,Bad\rName\n");
  EXPECT_EQ(run_conversion(input, output, source("/file/stray.csv")).message,
            "Failed to load OUI database: cannot parse the downloaded OUI list: line 2: "
            "new-line character seen in unquoted field");

  vendor_source no_ca = source("/file/good.csv");
  no_ca.ca_file = (cache_dir / "missing-ca.pem").string();
  const run_result tls = run_conversion(input, output, no_ca);
  EXPECT_TRUE(tls.message.starts_with("Failed to load OUI database: cannot set up the HTTPS client: ")) << tls.message;
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(download, large_list_loads) {
  std::string list = "Registry,Assignment,Organization Name,Organization Address\r\n";
  list.reserve(52 << 20);
  for (int i = 0; list.size() < (50u << 20); ++i) {
    char row[160];
    std::snprintf(row, sizeof row, "MA-L,%06X,Vendor number %d,\"%d Long Street, Some Town, Some Region, Far Away Country\"\r\n",
                  i & 0xFFFFFF, i, i);
    list += row;
  }
  server->serve("big.csv", list);
  const vendor_map map = load_oui_vendors(true, patient_source("/file/big.csv"));
  EXPECT_EQ(vendor(map, 0x000010), "Vendor number 16");
  EXPECT_EQ(std::filesystem::file_size(cache()), list.size());
}

TEST_F(download, bodies_past_64_mb_fail_and_are_not_cached) {
  const std::string limit = std::to_string(DOWNLOAD_LIMIT);
  const std::string past = std::to_string(DOWNLOAD_LIMIT + 1);
  struct {
    std::string path;
    bool loads;
  } cases[] = {
      {"/sized/" + limit, true},  // exactly the limit is still a list
      {"/chunked/" + limit, true},
      {"/sized/" + past, false},  // refused by its announced length
      {"/chunked/" + past, false},  // no length: refused as it arrives
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(cache());
    const vendor_source s = patient_source(c.path);
    if (c.loads) {
      EXPECT_EQ(vendor(load_oui_vendors(true, s), 0x001A2B), "Sized");
      EXPECT_EQ(std::filesystem::file_size(cache()), DOWNLOAD_LIMIT);
    } else {
      EXPECT_EQ(final_message(s), "Cannot download OUI data: the response is larger than 64 MB");
      EXPECT_FALSE(std::filesystem::exists(cache()));
    }
  }
}

TEST_F(download, two_runs_at_once_leave_a_whole_cache) {
  // Two processes download different lists and write the cache at the same time: the cache
  // ends up as one of the two lists, whole, never a mixture.
  std::string lists[2];
  for (int which = 0; which < 2; ++which) {
    lists[which] = "Assignment,Organization Name\n";
    for (int i = 0; i < 200000; ++i) lists[which] += std::to_string(100000 + i) + ",List " + std::to_string(which) + "\n";
    server->serve("list" + std::to_string(which) + ".csv", lists[which]);
  }
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(cache());
#ifdef _WIN32
    // Two threads there, racing through the same replacement of the cache.
    bool loaded[2] = {};
    std::thread runs[2];
    for (int which = 0; which < 2; ++which) {
      runs[which] = std::thread([&, which] {
        try {
          load_oui_vendors(true, patient_source("/file/list" + std::to_string(which) + ".csv"));
          loaded[which] = true;
        } catch (...) {
        }
      });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_TRUE(loaded[0] && loaded[1]);
#else
    pid_t children[2];
    for (int which = 0; which < 2; ++which) {
      children[which] = ::fork();
      if (children[which] == 0) {
        try {
          load_oui_vendors(true, patient_source("/file/list" + std::to_string(which) + ".csv"));
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
    }
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
#endif
    const std::string cached = read_file(cache());
    EXPECT_TRUE(cached == lists[0] || cached == lists[1]) << "a cache of " << cached.size() << " bytes";
    EXPECT_EQ(quorvane::testing::list_dir(cache_dir.path), std::vector<std::string>{"oui_cache.csv"});
  }
}

#ifndef _WIN32  // links are made by administrators and packages on POSIX systems
TEST_F(download, a_cache_that_is_a_link_is_read_but_never_written) {
  // As the Debian package links it to the system's list, which the system refreshes.
  quorvane::testing::temp_dir system;
  const std::string unusable = "Registry\nMA-L\n";
  write_file(system / "oui.csv", unusable);
  std::filesystem::create_symlink(system / "oui.csv", cache());
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/file/good.csv")), 0x00D0EF), "IGT");
  EXPECT_TRUE(std::filesystem::is_symlink(cache()));
  EXPECT_EQ(read_file(system / "oui.csv"), unusable);
  EXPECT_EQ(quorvane::testing::list_dir(system.path), std::vector<std::string>{"oui.csv"});

  // A refreshed list is read through the link, without any download.
  write_file(system / "oui.csv", "Assignment,Organization Name\n00D0EF,Refreshed\n");
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/status/503")), 0x00D0EF), "Refreshed");
}
#endif

#ifndef _WIN32  // pipes and devices with names are POSIX ones
TEST_F(download, a_pipe_or_folder_at_the_cache_path_is_left_alone) {
  // A pipe there would stall the run after a good download, with no one to read it.
  ASSERT_EQ(::mkfifo(cache().c_str(), 0600), 0);
  // Opened for reading first, so that a write into it, were there one, would not wait.
  const int reader = ::open(cache().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/file/good.csv")), 0x00D0EF), "IGT");
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into it
  ::close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(cache()));

  std::filesystem::remove(cache());
  std::filesystem::create_directory(cache());
  EXPECT_EQ(vendor(load_oui_vendors(true, source("/file/good.csv")), 0x00D0EF), "IGT");
  EXPECT_TRUE(std::filesystem::is_empty(cache()));
  EXPECT_EQ(quorvane::testing::list_dir(cache_dir.path), std::vector<std::string>{"oui_cache.csv"});
}
#endif

#ifndef _WIN32  // folder permissions are POSIX ones
TEST_F(download, read_only_cache_folder_is_silent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders: scripts/test runs this case as an unprivileged user";
  const std::string old_cache = "Registry\nMA-L\n";
  write_file(cache(), old_cache);
  std::filesystem::permissions(cache_dir.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  const vendor_map map = load_oui_vendors(true, source("/file/good.csv"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vendor(map, 0x00D0EF), "IGT");
  EXPECT_EQ(read_file(cache()), old_cache);
}
#endif

TEST_F(download, several_surveys_download_the_list_once) {
  // A cache folder that is not there: every load would download.
  quorvane::testing::temp_dir work;
  const std::string survey = "MAC,SSID\r\n00:1a:2b:3c:4d:5e,Home\r\n";
  std::vector<std::string> inputs;
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) {
    write_file(work / name, survey);
    inputs.push_back((work / name).string());
  }
  vendor_source s = source("/file/good.csv");
  s.cache_dir = cache_dir / "missing";
  const int before = server->requests();
  const std::vector<run_result> results = run_conversions(inputs, {}, s);
  EXPECT_EQ(server->requests(), before + 1);
  ASSERT_EQ(results.size(), 3u);
  for (const char* output : {"a_converted.csv", "b_converted.csv", "c_converted.csv"})
    EXPECT_NE(read_file(work / output).find("00:1a:2b:3c:4d:5e,Ayecom Technology,Home"), std::string::npos) << output;
}
