// MAC addresses: the form the program recognises and the OUI key of one.
#pragma once

#include <optional>
#include <string_view>

#include "engine/vendor_map.hpp"

namespace quorvane {

/// Six groups of two hexadecimal digits, each separator a colon or a hyphen on its own.
inline constexpr std::string_view MAC_PATTERN = "^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$";

/// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit(char c);

/// The OUI key of a MAC address written as MAC_PATTERN says (white space around it is
/// ignored); nothing for any other text.
std::optional<oui_key> mac_to_oui(std::string_view mac);

}  // namespace quorvane
