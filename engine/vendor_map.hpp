// The vendor map: organisation names by OUI key, an open-addressing table with a presence
// filter in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvane {

/// OUI keys are six hexadecimal digits, held as a 24-bit number (001A2B is 0x001A2B).
using oui_key = std::uint32_t;

/// Organisation names by OUI key. Assignments that are not six hexadecimal digits can never
/// match a MAC, but they are entries all the same: they make a list usable.
struct vendor_map {
  struct slot {
    oui_key key;  // EMPTY_SLOT when free
    std::uint32_t name_offset;  // in `text`
    std::uint32_t name_size;
  };
  static constexpr oui_key EMPTY_SLOT = 0xFFFFFFFF;

  std::vector<slot> buckets;  // open addressing; the size is a power of two; kept small for the cache
  /// One bit for each value of a key's top 20 bits that some entry has. Most MACs in a survey
  /// are random ones whose OUI is in no list: this small table turns them away before the
  /// larger one is touched.
  std::vector<std::uint64_t> present;
  std::size_t entries = 0;
  std::string text;  // every name, one after another
  std::unordered_set<std::string> other_keys;
};

/// Makes room for `entries` keys: the one place where the table's parts are sized, so that
/// its slots and its presence filter always come into being together, whatever rows arrive.
void reserve_vendors(vendor_map& map, std::size_t entries);

/// Sets the name for `key`; a later call for the same key wins. Throws std::length_error when
/// the names would pass 4 GB.
void add_vendor(vendor_map& map, oui_key key, std::string_view name);
/// Number of distinct keys, hexadecimal or not.
std::size_t vendor_count(const vendor_map& map);
/// The organisation for `key`, or nothing when the map lacks it.
std::optional<std::string_view> find_vendor(const vendor_map& map, oui_key key);

/// Starts loading what find_vendor will read for `key`, so that a lookup a few rows later
/// does not wait for memory.
void prefetch_vendor(const vendor_map& map, oui_key key);

}  // namespace quorvane
