#include "engine/vendor_table.hpp"

#include "engine/file_io.hpp"
#include "engine/text.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/reference_oui.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;

namespace {

// Lists are read from a text buffer, as from a file.
vendor_map parse_list(const std::string& list, csv_line_ends mode = csv_line_ends::text) {
  vendor_map map;
  text_buffer text = make_text_buffer(list);
  add_oui_rows(map, text.begin(), text.end(), mode);
  return map;
}

std::size_t usable_rows(const std::string& list, csv_line_ends mode = csv_line_ends::text) {
  vendor_map map;
  text_buffer text = make_text_buffer(list);
  return add_oui_rows(map, text.begin(), text.end(), mode);
}

std::string vendor(const vendor_map& map, oui_key key) { return std::string(map.find(key).value_or("<none>")); }

// Nothing listens here: a load that reached for the network would fail.
vendor_source offline(const std::filesystem::path& cache_dir) {
  vendor_source source;
  source.url = "https://127.0.0.1:9/oui.csv";
  source.cache_dir = cache_dir;
  source.connect_timeout_s = 2;
  source.stall_timeout_s = 2;
  return source;
}

// Lists whose rows, line ends, quotes and lengths are out of the ordinary.
const std::string ODD_LISTS[] = {
    "Registry,Assignment,Organization Name\r\nMA-L,001a2b,Ayecom\r\nMA-L,\"00D0EF\",\"IGT, Inc\"\r\n\r\nMA-L,111111\r\nMA-L,222222,x\r",
    "Assignment,Organization Name\n001A2B,\"two\nlines\"\n001A2C,plain\n001A2D,\"open",
    "Assignment,Organization Name\r001A2B,a\r001A2C,b",
    "Organization Name,Assignment\nX,001A2B\n,001A2C\n\"Y\",001a2d\n",
    "Assignment,Assignment,Organization Name\nAAAAAA,BBBBBB,x\n",
    "Assignment,Organization Name\n 001a2b ,  Name  \n001A2B\n00-1A\n001A2B,Later\n",
    "Assignment,Organization Name\n001A2B,a\"b\n001A2C,c\r\r\n001A2D,d\re\n",
    "Registry,Org\nMA-L,x\n",
    // Names whose CSV value differs from them, or looks as if it might: formulas, numbers,
    // quotes, commas, each with and without quotes around it.
    "Assignment,Organization Name\n001A2B,=x\n001A2C,@x\n001A2D,-\n001A2E,-5\n001A2F,\"=a,b\"\n"
    "001A30,\"a\"\"b\"\n001A31,\"-5\"\n001A32,\"plain\"\n001A33,+1.5e3\n001A34,\"\"\"\"\n",
    "Assignment,Organization Name\n001A2B," + std::string(CSV_FIELD_LIMIT + 1, 'n') + "\n001A2C,after\n",
};

}  // namespace

TEST(vendor_table, mac_to_oui_accepts_only_the_mac_form) {
  const std::pair<std::string, std::optional<oui_key>> cases[] = {
      {"00:1a:2b:3c:4d:5e", 0x001A2B},
      {"00-1A-2B-3C-4D-5E", 0x001A2B},
      {"00:1a-2b:3c-4d:5e", 0x001A2B},
      {" \t00:1a:2b:3c:4d:5e\xC2\xA0", 0x001A2B},
      {"FF:ff:Fe:00:00:00", 0xFFFFFE},
      {"001a2b3c4d5e", std::nullopt},
      {"001a.2b3c.4d5e", std::nullopt},
      {"00:1a:2b:3c:4d:5e:6f", std::nullopt},
      {"0:1a:2b:3c:4d:5e", std::nullopt},
      {"00::1a:2b:3c:4d:5e", std::nullopt},
      {"00:1a:2b:3c:4d:5g", std::nullopt},
      {"00_1a_2b_3c_4d_5e", std::nullopt},
      {"\xEF\xBC\x90\xEF\xBC\x90:1a:2b:3c:4d:5e", std::nullopt},  // full-width digits
      {"x00:1a:2b:3c:4d:5e", std::nullopt},
      {"", std::nullopt},
  };
  const std::regex pattern{std::string(MAC_PATTERN)};
  for (const auto& [mac, key] : cases) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(mac_to_oui(mac), key);
    // The hand-written check and the documented pattern agree.
    const std::string trimmed(trim(mac));
    EXPECT_EQ(std::regex_match(trimmed, pattern), key.has_value());
  }
}

// The fast road checks sixteen bytes at once and works the key out of their digits: every byte
// at every place of a MAC must give the table's answer.
TEST(vendor_table, fast_mac_key_answers_as_the_table) {
  for (const std::string mac : {"09:af:AF:3c-4d:5e", "fa:90:0F:00:00:00"})
    for (std::size_t at = 0; at < mac.size(); ++at)
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = mac;
        changed[at] = static_cast<char>(byte);
        ASSERT_EQ(mac_key(changed.data()), mac_key_by_table(changed.data())) << changed;
      }
}

TEST(vendor_table, reads_the_list_by_its_rules) {
  const vendor_map map = parse_list(
      "Registry,Assignment,Organization Name,Organization Address\r\n"
      "MA-L,00d0ef,IGT,Reno\r\n"                       // lower case matches the upper-case key
      "MA-L,0022720099,Long Assignment,x\r\n"           // cut to six characters
      "MA-L,ABCDE,Too Short,x\r\n"                      // skipped
      "MA-L,  F4BD9E  ,\"  Cisco Systems, Inc  \",x\r\n"  // both trimmed
      "MA-L,086195,,x\r\n"                              // no name: Unknown
      "MA-L,111111,First,x\r\n"
      "\r\n"                                            // empty line: skipped
      "MA-L,111111,Second\r\n"                          // later wins; short record
      "MA-L,\xEF\xAC\x80" "1234,Ligature\r\n"           // ﬀ upper-cases to FF
      "MA-L,\xC3\x9F\xC3\x9F\xC3\x9F,Sharp S\r\n"       // SSSSSS: an entry, not a hex one
      "MA-L\r\n");                                      // no assignment at all
  EXPECT_EQ(vendor(map, 0x00D0EF), "IGT");
  EXPECT_EQ(vendor(map, 0x002272), "Long Assignment");
  EXPECT_EQ(vendor(map, 0xF4BD9E), "Cisco Systems, Inc");
  EXPECT_EQ(vendor(map, 0x086195), "Unknown");
  EXPECT_EQ(vendor(map, 0x111111), "Second");
  EXPECT_EQ(vendor(map, 0xFF1234), "Ligature");
  EXPECT_EQ(vendor(map, 0x0ABCDE), "<none>");
  EXPECT_EQ(map.size(), 6u);
}

TEST(vendor_table, builds_what_the_rules_give_for_odd_lists) {
  // Every reading must give the map that the rules give.
  for (const auto& list : ODD_LISTS) {
    for (const auto& [mode, whole] : {std::pair{csv_line_ends::text, false}, std::pair{csv_line_ends::text, true},
                                      std::pair{csv_line_ends::pieces, false}}) {
      SCOPED_TRACE(list.substr(0, 60) + (mode == csv_line_ends::text ? (whole ? " (cache, whole records)" : " (cache)") : " (download)"));
      text_buffer text = make_text_buffer(list);
      vendor_map map;
      oui_list_reading reading;
      bool failed = false;
      try {
        read_oui_records(reading, map, text.begin(), text.end(), mode, whole);
      } catch (const csv_error&) {
        failed = true;
      }
      const auto reference = quorvane::testing::reference_vendors(list, mode, whole);
      EXPECT_TRUE(quorvane::testing::same_vendors(map, reference.vendors));
      EXPECT_EQ(reading.usable, reference.usable);
      EXPECT_EQ(failed, reference.failed);
    }
  }
}

TEST(vendor_table, reads_a_cache_in_pieces_as_the_rules_read_it_whole) {
  // Pieces end anywhere: in a character, in quotes, between CR and LF, in the header.
  std::vector<std::string> caches(std::begin(ODD_LISTS), std::end(ODD_LISTS));
  caches.push_back("Assignment,Organization Name\r\n001A2B,Caf\xC3\xA9\r\n001A2C,\xF0\x9F\x93\xA1 \xE2\x82\xAC\r\n");
  caches.push_back("Assignment,Organization Name\n001A2B,ok\n001A2C,cut \xFF here\n001A2D,after\n");
  caches.push_back("Assignment,Organization Name\n001A2B,ok\n001A2C,unfinished \xE2\x82");
  caches.push_back("Assignment,Organization Name\n001A2B,\"" + std::string(300, 'q') + "\"\n001A2C,after\n");
  for (const std::string& cache : caches) {
    const std::size_t valid = utf8_valid_prefix(cache);
    const auto reference = quorvane::testing::reference_vendors(cache.substr(0, valid), csv_line_ends::text, valid < cache.size());
    std::vector<std::size_t> pieces = {std::size_t{1} << 20};
    for (std::size_t piece = 1; piece <= 64; ++piece) pieces.push_back(piece);
    for (const std::size_t piece : pieces) {
      SCOPED_TRACE(cache.substr(0, 60) + ", pieces of " + std::to_string(piece));
      vendor_map map;
      const cached_list read = read_cached_oui_list(map, quorvane::testing::bytes_of(cache), piece);
      EXPECT_TRUE(quorvane::testing::same_vendors(map, reference.vendors));
      EXPECT_EQ(read.usable, reference.usable);
      EXPECT_EQ(read.whole, valid == cache.size() && !reference.failed);
    }
  }
}

TEST(vendor_table, a_cache_that_cannot_be_read_to_its_end_is_a_failure_of_the_caller) {
  // The rows of the pieces read before the failure are no list: the reader says so by throwing,
  // and the cache's reader then keeps nothing of them.
  std::string cache = "Assignment,Organization Name\n";
  for (int i = 0; i < 100; ++i) cache += "001A2B,Name\n";
  vendor_map map;
  const list_bytes whole = quorvane::testing::bytes_of(cache);
  const list_bytes failing = [&](std::uint64_t at, char* into, std::size_t size) -> std::size_t {
    if (at > 0) throw std::runtime_error("cannot read 'oui_cache.csv': Input/output error");
    return whole(at, into, size);
  };
  EXPECT_THROW(read_cached_oui_list(map, failing, 64), std::runtime_error);
}

TEST(vendor_table, a_map_of_asked_keys_keeps_only_their_names) {
  vendor_map map(kept_keys::asked);
  for (const oui_key key : {0x001A2Bu, 0x00D0EFu, 0xF4BD9Eu, 0x001A2Bu}) map.ask_for(key);
  text_buffer list = make_text_buffer(
      "Assignment,Organization Name\n001A2B,First\n111111,Not asked\n00d0ef,IGT\n001A2B,Later\n222222,Nor this\n");
  EXPECT_EQ(add_oui_rows(map, list.begin(), list.end(), csv_line_ends::text), 5u);  // every row counts
  EXPECT_EQ(vendor(map, 0x001A2B), "Later");
  EXPECT_EQ(vendor(map, 0x00D0EF), "IGT");
  EXPECT_EQ(vendor(map, 0xF4BD9E), "<none>");  // asked for, not in the list
  EXPECT_EQ(vendor(map, 0x111111), "<none>");
  EXPECT_EQ(map.size(), 2u);
}

TEST(vendor_table, finds_no_rows_without_the_named_columns) {
  const std::string lists[] = {
      "Registry,assignment,Organization Name\nMA-L,001A2B,X\n",        // names match exactly
      "\xEF\xBB\xBF" "Assignment,Organization Name\n001A2B,X\n",      // the mark joins the name
      "\nAssignment,Organization Name\n001A2B,X\n",                    // the header is the empty line
      " Assignment,Organization Name\n001A2B,X\n",
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list);
    EXPECT_EQ(usable_rows(list), 0u);
  }
  // The download reading trims the text first, so the last two give their entries there.
  EXPECT_EQ(vendor(parse_list("Assignment,Organization Name\n001A2B,X", csv_line_ends::pieces), 0x001A2B), "X");
}

TEST(vendor_table, large_lists_keep_every_entry) {
  std::string list = "Assignment,Organization Name\n";
  for (int i = 0; i < 50000; ++i) {
    char row[32];
    std::snprintf(row, sizeof row, "%06X,Org %d\n", i * 7, i);
    list += row;
  }
  const vendor_map map = parse_list(list);
  EXPECT_EQ(map.size(), 50000u);
  EXPECT_EQ(vendor(map, 7 * 49999), "Org 49999");
  EXPECT_EQ(vendor(map, 1), "<none>");
}

TEST(vendor_table, real_ieee_list_loads) {
  const std::filesystem::path ieee = "/usr/share/ieee-data/oui.csv";
  if (!std::filesystem::exists(ieee)) GTEST_SKIP() << "package ieee-data is not installed";
  quorvane::testing::temp_dir dir;
  std::filesystem::copy_file(ieee, dir / "oui_cache.csv");
  const vendor_map map = load_oui_vendors(true, offline(dir.path));
  EXPECT_GT(map.size(), 30000u);
  EXPECT_EQ(vendor(map, *mac_to_oui("f4:bd:9e:00:00:01")), "Cisco Systems, Inc");
}

TEST(vendor_table, usable_cache_means_no_download) {
  quorvane::testing::temp_dir dir;
  // Rows whose keys are not hexadecimal are entries too: the cache is usable.
  // Every lookup, of a key that is there or not, must find its way in such a table too.
  for (const std::string cache : {"Assignment,Organization Name\r\n001A2B,Cached\r\n",
                                  "Assignment,Organization Name\nNOTHEX,Odd\n",
                                  "Registry,Assignment,Organization Name,Organization Address\n"
                                  "MA-L,NOTHEX,Some long vendor name that fills the file,Somewhere\n"}) {
    SCOPED_TRACE(cache);
    quorvane::testing::write_file(dir / "oui_cache.csv", cache);
    ::testing::internal::CaptureStderr();
    const vendor_map map = load_oui_vendors(true, offline(dir.path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no download was tried
    EXPECT_EQ(vendor(map, 0x001A2B), cache.find("Cached") != std::string::npos ? "Cached" : "<none>");
    EXPECT_EQ(vendor(map, 0xF4BD9E), "<none>");
  }
}

TEST(vendor_table, cache_without_rows_and_no_download_is_a_final_failure) {
  quorvane::testing::temp_dir dir;
  quorvane::testing::write_file(dir / "oui_cache.csv", "Registry,Organization Name\nMA-L,X\n");
  ::testing::internal::CaptureStderr();
  try {
    load_oui_vendors(true, offline(dir.path));
    FAIL() << "no failure";
  } catch (const final_failure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot download OUI data: ")) << e.what();
  }
  const std::string notice = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notice.starts_with("Download failed (")) << notice;
  EXPECT_TRUE(notice.ends_with("), using cache.\n")) << notice;

  std::filesystem::remove(dir / "oui_cache.csv");
  try {
    load_oui_vendors(true, offline(dir.path));
    FAIL() << "no failure";
  } catch (const final_failure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot download OUI data: ")) << e.what();
  }
}
