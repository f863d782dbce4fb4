#include "engine/vendors/mac_address.hpp"

#include "engine/csv/text.hpp"

namespace quorvane {

std::int32_t mac_key_by_table(const char* mac) {
  // Six pairs of hex digits; any digit that is not one makes `bad` negative.
  int bad = 0;
  oui_key key = 0;
  for (std::size_t group = 0; group < 6; ++group) {
    const int hi = hex_digit(mac[group * 3]);
    const int lo = hex_digit(mac[group * 3 + 1]);
    bad |= hi | lo;
    if (group < 3) key = key << 8 | static_cast<oui_key>((hi << 4 | lo) & 0xFF);
  }
  // Separators by table: a compare for each of two bytes costs more.
  static constexpr auto SEPARATOR = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    table[':'] = table['-'] = 0;
    return table;
  }();
  for (std::size_t at = 2; at < 17; at += 3) bad |= SEPARATOR[static_cast<unsigned char>(mac[at])];
  return bad < 0 ? -1 : static_cast<std::int32_t>(key);
}

std::optional<oui_key> mac_to_oui(std::string_view mac) {
  mac = trim(mac);
  const std::int32_t key = mac.size() == 17 ? mac_key(mac.data()) : -1;
  return key < 0 ? std::nullopt : std::optional<oui_key>(static_cast<oui_key>(key));
}

}  // namespace quorvane
