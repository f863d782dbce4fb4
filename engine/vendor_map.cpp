/*
 * Keeps organisation names by 24-bit key in an open-addressing table with linear probing, behind a
 * filter of one bit for each value of a key's top 20 bits. Adding a name makes room first, sets
 * the key's filter bit, then points its slot at bytes appended to one shared string. A lookup
 * tests the filter before it probes, so many absent keys never touch the slots.
 */
#include "engine/vendor_map.hpp"

#include <limits>
#include <stdexcept>

#include "engine/byte_scan.hpp"
#include "engine/file_io.hpp"

namespace quorvane {

namespace {

constexpr std::size_t MIN_SLOTS = 1024;
constexpr unsigned PRESENT_SHIFT = 4;  // keys are 24 bits; the filter looks at the top 20

std::size_t slot_of(oui_key key, std::size_t mask) {
  return (static_cast<std::size_t>(key) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
}

// `count` copies of `value`, their pages mapped in one call first.
template <class T>
void fill_mapped(std::vector<T>& v, std::size_t count, const T& value) {
  v = std::vector<T>();
  // The block must have its final size before its pages are mapped; the assign below then fills it
  // without reallocating.
  v.reserve(count);
  map_pages_now(v.data(), count * sizeof(T));
  v.assign(count, value);
}

}  // namespace

// Never shrinks the table. Slots double until they are at least twice `entries`: 600 entries need
// 1200, so 1024 becomes 2048.
void reserve_vendors(vendor_map& map, std::size_t entries) {
  std::size_t slots = map.buckets.empty() ? MIN_SLOTS : map.buckets.size();
  while (slots < entries * 2) slots *= 2;
  if (map.present.empty()) fill_mapped(map.present, (std::size_t{1} << (24 - PRESENT_SHIFT)) / 64, std::uint64_t{0});
  if (slots == map.buckets.size()) return;
  std::vector<vendor_map::slot> old = std::move(map.buckets);
  fill_mapped(map.buckets, slots, vendor_map::slot{vendor_map::EMPTY_SLOT, 0, 0});
  const std::size_t mask = slots - 1;
  for (const auto& s : old) {
    if (s.key == vendor_map::EMPTY_SLOT) continue;
    // Each key is placed afresh, as its slot depends on the mask; names stay where they are in
    // `text`.
    std::size_t i = slot_of(s.key, mask);
    while (map.buckets[i].key != vendor_map::EMPTY_SLOT) i = (i + 1) & mask;
    map.buckets[i] = s;
  }
}

void add_vendor(vendor_map& map, oui_key key, std::string_view name) {
  if ((map.entries + 1) * 2 > map.buckets.size()) reserve_vendors(map, map.entries + 1);
  if (map.text.size() + name.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("the OUI list holds more than 4 GB of organisation names");
  // For 0x001A2B the top is 0x1A2, or 418: bit 34 of word 6.
  const oui_key top = (key & 0xFFFFFF) >> PRESENT_SHIFT;
  map.present[top / 64] |= std::uint64_t{1} << (top % 64);
  const std::size_t mask = map.buckets.size() - 1;
  std::size_t i = slot_of(key, mask);
  while (map.buckets[i].key != vendor_map::EMPTY_SLOT && map.buckets[i].key != key) i = (i + 1) & mask;
  auto& s = map.buckets[i];
  if (s.key != key) ++map.entries;  // otherwise a later row for the same key wins
  s.key = key;
  s.name_offset = static_cast<std::uint32_t>(map.text.size());
  s.name_size = static_cast<std::uint32_t>(name.size());
  map.text.append(name);
}

std::size_t vendor_count(const vendor_map& map) { return map.entries + map.other_keys.size(); }

std::optional<std::string_view> find_vendor(const vendor_map& map, oui_key key) {
  // The range check keeps the filter index in bounds and stops EMPTY_SLOT from matching a free
  // slot.
  if (map.buckets.empty() || key > 0xFFFFFF) return std::nullopt;
  const oui_key top = key >> PRESENT_SHIFT;
  if ((map.present[top / 64] >> (top % 64) & 1) == 0) return std::nullopt;
  const std::size_t mask = map.buckets.size() - 1;
  // Ends because at least half the slots are free.
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    const auto& s = map.buckets[i];
    if (s.key == key) return std::string_view(map.text).substr(s.name_offset, s.name_size);
    if (s.key == vendor_map::EMPTY_SLOT) return std::nullopt;
  }
}

void prefetch_vendor(const vendor_map& map, oui_key key) {
  if (map.buckets.empty() || key > 0xFFFFFF) return;
  const oui_key top = key >> PRESENT_SHIFT;
  prefetch(&map.present[top / 64]);
  prefetch(&map.buckets[slot_of(key, map.buckets.size() - 1)]);
}

}  // namespace quorvane
