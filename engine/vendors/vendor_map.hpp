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

/// Which keys a vendor map keeps names for.
enum class kept_keys {
  all,
  /// Those asked for: a survey asks for its MACs' keys, and a list of 30,000 entries then
  /// costs only the entries that it looks up.
  asked,
};

/// Organisation names by OUI key: an open-addressing table whose slots point into one string
/// of names, so that 30,000 entries cost two allocations, not 30,000.
class vendor_map {
 public:
  explicit vendor_map(kept_keys kept = kept_keys::all) : kept_(kept) {}

  /// Asks for `key`'s name to be kept, in a map that keeps those asked for.
  void ask_for(oui_key key);
  /// Whether the map keeps the names of the keys asked for only.
  bool keeps_asked_only() const { return kept_ == kept_keys::asked; }
  /// Whether add would keep a name for `key`.
  bool wants(oui_key key) const { return kept_ == kept_keys::all || slot_of(key, true) != nullptr; }
  /// Sets the name for `key`, unless the map keeps other keys only; a later call for the same
  /// key wins. Throws std::length_error when the names would pass 4 GB.
  void add(oui_key key, std::string_view name, bool as_is = false);
  /// The organisation for `key`, or nothing when the map lacks it.
  std::optional<std::string_view> find(oui_key key) const {
    bool as_is;
    return find(key, as_is);
  }
  /// Same, and whether add was told that it goes out in a CSV file as it stands (with nothing
  /// to quote, and no formula to guard against).
  std::optional<std::string_view> find(oui_key key, bool& as_is) const {
    const slot* s = slot_of(key);
    if (!s) return std::nullopt;
    as_is = (s->name_size & AS_IS) != 0;
    return std::string_view(names_).substr(s->name_offset, s->name_size & ~AS_IS);
  }
  /// Room for `keys` keys and `name_bytes` bytes of names, so that a whole list's load does
  /// not grow the map step by step.
  void reserve(std::size_t keys, std::size_t name_bytes);
  /// Number of keys with a name.
  std::size_t size() const { return named_; }

 private:
  struct slot {
    oui_key key;  // EMPTY when free
    std::uint32_t name_offset;  // in names_
    std::uint32_t name_size;    // NO_NAME for a key asked for and not named yet; AS_IS
  };
  static constexpr oui_key EMPTY = 0xFFFFFFFF;
  static constexpr std::uint32_t NO_NAME = 0xFFFFFFFF;
  static constexpr std::uint32_t AS_IS = 0x80000000;  // in name_size, beside the size

  static std::size_t slot_index(oui_key key, std::size_t mask) {
    return (static_cast<std::size_t>(key) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
  }
  // The slot of `key`, also when it is asked for and not named yet with `asked`. Inline: each
  // row of the list and each record of a survey looks up a key.
  const slot* slot_of(oui_key key, bool asked = false) const {
    if (slots_.empty() || key > 0xFFFFFF) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_index(key, mask);; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.key == key) return s.name_size == NO_NAME && !asked ? nullptr : &s;
      if (s.key == EMPTY) return nullptr;
    }
  }

  // The slot of `key`: its own, or the free one where it would go.
  slot& slot_for(oui_key key);
  void grow();
  void rehash(std::size_t count);  // into `count` slots, a power of two

  kept_keys kept_;
  std::vector<slot> slots_;  // the size is a power of two, at least twice the keys
  std::size_t keys_ = 0;     // slots in use
  std::size_t named_ = 0;
  std::string names_;  // every name, one after another
};

}  // namespace quorvane
