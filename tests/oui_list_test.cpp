#include "engine/vendors/oui_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"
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

TEST(oui_list, reads_the_list_by_its_rules) {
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

TEST(oui_list, builds_what_the_rules_give_for_odd_lists) {
  // Every reading must give the map that the rules give.
  for (const auto& list : ODD_LISTS) {
    for (const auto& [mode, whole] : {std::pair{csv_line_ends::text, false}, std::pair{csv_line_ends::text, true},
                                      std::pair{csv_line_ends::cut_at_lf, false}}) {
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

TEST(oui_list, reads_a_cache_in_pieces_as_the_rules_read_it_whole) {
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

TEST(oui_list, a_cache_that_cannot_be_read_to_its_end_is_a_failure_of_the_caller) {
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

TEST(oui_list, finds_no_rows_without_the_named_columns) {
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
  EXPECT_EQ(vendor(parse_list("Assignment,Organization Name\n001A2B,X", csv_line_ends::cut_at_lf), 0x001A2B), "X");
}

TEST(oui_list, large_lists_keep_every_entry) {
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
