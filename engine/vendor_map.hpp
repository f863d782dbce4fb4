// The vendor map: organisation names by OUI key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// OUI keys are six hexadecimal digits, held as a 24-bit number (001A2B is 0x001A2B).
using oui_key = std::uint32_t;

/// Organisation names by OUI key: an open-addressing table whose slots point into one string
/// of names, so that 30,000 entries cost two allocations, not 30,000.
class vendor_map {
 public:
  /// Sets the name for `key`; a later call for the same key wins. Throws std::length_error
  /// when the names would pass 4 GB.
  void add(oui_key key, std::string_view name);
  /// The organisation for `key`, or nothing when the map lacks it.
  std::optional<std::string_view> find(oui_key key) const;
  /// Number of keys.
  std::size_t size() const { return entries_; }

 private:
  struct slot {
    oui_key key;  // EMPTY when free
    std::uint32_t name_offset;  // in names_
    std::uint32_t name_size;
  };
  static constexpr oui_key EMPTY = 0xFFFFFFFF;

  void grow();

  std::vector<slot> slots_;  // the size is a power of two, at least twice the entries
  std::size_t entries_ = 0;
  std::string names_;  // every name, one after another
};

}  // namespace quorvane
