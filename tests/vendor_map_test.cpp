/*
 * Checks that a vendor_map limited to asked keys stores names for those alone, a later row
 * replacing an earlier one.
 */
#include "engine/vendors/vendor_map.hpp"

#include <string>

#include <gtest/gtest.h>

#include "engine/platform/file_io.hpp"
#include "engine/vendors/oui_list.hpp"

using namespace quorvane;

namespace {

// Turns a missing key into text, so one comparison covers both outcomes.
std::string vendor(const vendor_map& map, oui_key key) { return std::string(map.find(key).value_or("<none>")); }

}  // namespace

TEST(vendor_map, a_map_of_asked_keys_keeps_only_their_names) {
  vendor_map map(kept_keys::asked);
  // One key is asked for twice, which must not add an entry: the size below stays 2.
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
