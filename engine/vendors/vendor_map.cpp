/*
 * Fills an open-addressing table whose slots point by offset and size into names_. Both ask_for
 * and add go through slot_for, which returns the key's own slot or a free one that the caller must
 * fill and count in keys_. In a map of asked keys, ask_for must come first, since add drops a key
 * without a slot.
 */
#include "engine/vendors/vendor_map.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr std::size_t MIN_SLOTS = 1024;

}  // namespace

void vendor_map::grow() { rehash(slots_.empty() ? MIN_SLOTS : slots_.size() * 2); }

void vendor_map::reserve(std::size_t keys, std::size_t name_bytes) {
  // Doubling from a power of two keeps the mask in rehash valid; 600 keys give 2048 slots.
  std::size_t count = std::max(MIN_SLOTS, slots_.size());
  while (count < 2 * (keys + 1)) count *= 2;
  if (count > slots_.size()) rehash(count);
  names_.reserve(name_bytes);
}

void vendor_map::rehash(std::size_t count) {
  std::vector<slot> old = std::move(slots_);
  slots_.assign(count, slot{EMPTY, 0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.key == EMPTY) continue;
    std::size_t i = slot_index(s.key, mask);
    while (slots_[i].key != EMPTY) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

vendor_map::slot& vendor_map::slot_for(oui_key key) {
  // Growing before the probe keeps half the slots free, so that probing ends: with 1024 slots, the
  // 513th key doubles them.
  if ((keys_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_index(key, mask);
  while (slots_[i].key != EMPTY && slots_[i].key != key) i = (i + 1) & mask;
  return slots_[i];
}

void vendor_map::ask_for(oui_key key) {
  if (key > 0xFFFFFF) throw std::invalid_argument("an OUI key has 24 bits");
  slot& s = slot_for(key);
  if (s.key != EMPTY) return;
  s = {key, 0, NO_NAME};
  ++keys_;
}

void vendor_map::add(oui_key key, std::string_view name, bool as_is) {
  if (key > 0xFFFFFF) throw std::invalid_argument("an OUI key has 24 bits");
  // A size below 0x7FFFFFFF leaves the top bit to AS_IS, and the two combined can't equal NO_NAME.
  if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max() || name.size() >= (NO_NAME & ~AS_IS))
    throw std::length_error("the OUI list holds more than 4 GB of organisation names");
  slot& s = slot_for(key);
  if (s.key == EMPTY) {
    if (kept_ == kept_keys::asked) return;
    s = {key, 0, NO_NAME};
    ++keys_;
  }
  if (s.name_size == NO_NAME) ++named_;  // otherwise a later name for the same key wins
  s.name_offset = static_cast<std::uint32_t>(names_.size());
  s.name_size = static_cast<std::uint32_t>(name.size()) | (as_is ? AS_IS : 0);
  names_.append(name);
}

}  // namespace quorvane
