// MAC addresses: the form the program recognises and the OUI key of one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/vendors/vendor_map.hpp"

namespace quorvane {

/// Six groups of two hexadecimal digits, each separator a colon or a hyphen on its own.
inline constexpr std::string_view MAC_PATTERN = "^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$";

namespace detail {
constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}
inline constexpr std::array<std::int8_t, 256> HEX_VALUE = make_hex_table();
}  // namespace detail

/// The value of a hexadecimal digit (either case), or -1 for any other character.
inline int hex_digit(char c) { return detail::HEX_VALUE[static_cast<unsigned char>(c)]; }

/// The OUI key of the 17 bytes at `mac` when they are a MAC address as MAC_PATTERN says, or -1:
/// sixteen bytes checked at once where the processor can.
std::int32_t mac_key(const char* mac);
std::int32_t mac_key_by_table(const char* mac);  // mac_key's portable road

/// The OUI key of a MAC address written as MAC_PATTERN says (white space around it is
/// ignored); nothing for any other text.
std::optional<oui_key> mac_to_oui(std::string_view mac);

}  // namespace quorvane
