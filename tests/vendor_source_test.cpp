/*
 * Checks when load_oui_vendors is content with the cached list and when it fails. Each test puts
 * an oui_cache.csv into a fresh folder and loads through offline(), whose address gives no list,
 * so the names must come from the cache or the load must throw final_failure. Captured standard
 * error shows whether a download was tried.
 */
#include "engine/vendors/vendor_source.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/vendors/mac_address.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;

namespace {

std::string vendor(const vendor_map& map, oui_key key) { return std::string(map.find(key).value_or("<none>")); }

// Nothing listens here: a load that reached for the network would fail.
vendor_source offline(const std::filesystem::path& cache_dir) {
  vendor_source source;
  source.url = "https://127.0.0.1:9/oui.csv";
  source.cache_dir = cache_dir;
  // Short limits keep a failing load from holding up the tests.
  source.connect_timeout_s = 2;
  source.stall_timeout_s = 2;
  return source;
}

}  // namespace

TEST(vendor_source, real_ieee_list_loads) {
  const std::filesystem::path ieee = "/usr/share/ieee-data/oui.csv";
  if (!std::filesystem::exists(ieee)) GTEST_SKIP() << "package ieee-data is not installed";
  quorvane::testing::temp_dir dir;
  // The loader looks for this file name in cache_dir; working on a copy leaves the installed list
  // alone.
  std::filesystem::copy_file(ieee, dir / "oui_cache.csv");
  const vendor_map map = load_oui_vendors(true, offline(dir.path));
  // A lower bound, since the installed list's exact size varies with the package.
  EXPECT_GT(map.size(), 30000u);
  // mac_to_oui gives an optional; this address is well formed, so it holds 0xF4BD9E.
  EXPECT_EQ(vendor(map, *mac_to_oui("f4:bd:9e:00:00:01")), "Cisco Systems, Inc");
}

TEST(vendor_source, usable_cache_means_no_download) {
  quorvane::testing::temp_dir dir;
  // Rows whose keys are not hexadecimal are entries too: the cache is usable.
  // Every lookup, of a key that is there or not, must find its way in such a table too.
  for (const std::string cache : {"Assignment,Organization Name\r\n001A2B,Cached\r\n",
                                  "Assignment,Organization Name\nNOTHEX,Odd\n",
                                  "Registry,Assignment,Organization Name,Organization Address\n"
                                  "MA-L,NOTHEX,Some long vendor name that fills the file,Somewhere\n"}) {
    SCOPED_TRACE(cache);
    // Each round overwrites the same file, and write_file truncates it, so nothing of the previous
    // list remains.
    quorvane::testing::write_file(dir / "oui_cache.csv", cache);
    ::testing::internal::CaptureStderr();
    const vendor_map map = load_oui_vendors(true, offline(dir.path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no download was tried
    // Only the first list names this key; the other two must answer that it is absent.
    EXPECT_EQ(vendor(map, 0x001A2B), cache.find("Cached") != std::string::npos ? "Cached" : "<none>");
    EXPECT_EQ(vendor(map, 0xF4BD9E), "<none>");
  }
}

TEST(vendor_source, cache_without_rows_and_no_download_is_a_final_failure) {
  quorvane::testing::temp_dir dir;
  // The header has no Assignment column, so the row below it yields no entry.
  quorvane::testing::write_file(dir / "oui_cache.csv", "Registry,Organization Name\nMA-L,X\n");
  ::testing::internal::CaptureStderr();
  try {
    load_oui_vendors(true, offline(dir.path));
    FAIL() << "no failure";
  } catch (const final_failure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot download OUI data: ")) << e.what();
  }
  // The notice about using the cache comes first even though the cache then proves to have no
  // entries and the load fails.
  const std::string notice = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notice.starts_with("Download failed (")) << notice;
  EXPECT_TRUE(notice.ends_with("), using cache.\n")) << notice;

  // With no cache file at all, the failure must carry the same message.
  std::filesystem::remove(dir / "oui_cache.csv");
  try {
    load_oui_vendors(true, offline(dir.path));
    FAIL() << "no failure";
  } catch (const final_failure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot download OUI data: ")) << e.what();
  }
}
