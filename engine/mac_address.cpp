#include "engine/mac_address.hpp"

#include <array>
#include <cstdint>

#include "engine/text.hpp"

namespace quorvane {

namespace {

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}
constexpr std::array<std::int8_t, 256> HEX_VALUE = make_hex_table();


}  // namespace

int hex_digit(char c) { return HEX_VALUE[static_cast<unsigned char>(c)]; }

std::optional<oui_key> mac_to_oui(std::string_view mac) {
  mac = trim(mac);
  if (mac.size() != 17) return std::nullopt;
  // Six pairs of hex digits; any digit that is not one makes `bad` negative.
  int bad = 0;
  oui_key key = 0;
  for (std::size_t group = 0; group < 6; ++group) {
    const int hi = hex_digit(mac[group * 3]);
    const int lo = hex_digit(mac[group * 3 + 1]);
    bad |= hi | lo;
    if (group < 3) key = key << 8 | static_cast<oui_key>((hi << 4 | lo) & 0xFF);
  }
  for (std::size_t at = 2; at < 17; at += 3) bad |= (mac[at] == ':' || mac[at] == '-') ? 0 : -1;
  if (bad < 0) return std::nullopt;
  return key;
}

}  // namespace quorvane
