#include "engine/vendors/mac_address.hpp"

#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/csv/text.hpp"

using namespace quorvane;

TEST(mac_address, mac_to_oui_accepts_only_the_mac_form) {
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
TEST(mac_address, fast_mac_key_answers_as_the_table) {
  for (const std::string mac : {"09:af:AF:3c-4d:5e", "fa:90:0F:00:00:00"})
    for (std::size_t at = 0; at < mac.size(); ++at)
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = mac;
        changed[at] = static_cast<char>(byte);
        ASSERT_EQ(mac_key(changed.data()), mac_key_by_table(changed.data())) << changed;
      }
}
