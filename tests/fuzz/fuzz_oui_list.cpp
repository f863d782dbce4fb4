// The OUI list as the cache reading and the download reading take it.
#include <algorithm>
#include <cstdint>
#include <vector>
#include <string>

#include "engine/file_io.hpp"
#include "engine/text.hpp"
#include "engine/vendor_table.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/reference_oui.hpp"

namespace {

// Every entry is found again, and lookups of keys that are not there, whatever the table
// holds (hexadecimal keys or only others), find nothing and fail no access.
void check(const quorvane::vendor_map& map, std::size_t usable, const std::string& input) {
  FUZZ_CHECK(quorvane::vendor_count(map) <= usable);
  std::size_t hex_entries = 0;
  for (const auto& slot : map.buckets) {
    if (slot.key == quorvane::vendor_map::EMPTY_SLOT) continue;
    ++hex_entries;
    FUZZ_CHECK(slot.key <= 0xFFFFFF);
    FUZZ_CHECK(quorvane::find_vendor(map, slot.key).has_value());
  }
  std::vector<quorvane::oui_key> probes = {0, 0x001A2B, 0xFFFFFF, 0x1000000, 0xFFFFFFFF};
  for (std::size_t i = 0; i + 3 <= input.size() && probes.size() < 64; i += 3)
    probes.push_back(static_cast<quorvane::oui_key>(static_cast<unsigned char>(input[i]) << 16 |
                                                    static_cast<unsigned char>(input[i + 1]) << 8 |
                                                    static_cast<unsigned char>(input[i + 2])));
  for (const quorvane::oui_key key : probes) {
    const bool listed = std::any_of(map.buckets.begin(), map.buckets.end(), [&](const auto& s) { return s.key == key; });
    quorvane::prefetch_vendor(map, key);
    FUZZ_CHECK(quorvane::find_vendor(map, key).has_value() == (listed && key <= 0xFFFFFF));
  }
  FUZZ_CHECK(hex_entries <= quorvane::vendor_count(map));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string input(reinterpret_cast<const char*>(data), size);

  {  // the cache: strict decoding, rows up to the first invalid sequence
    text_buffer text = make_text_buffer(input);
    const std::size_t valid = utf8_valid_prefix(text.view());
    vendor_map map;
    std::size_t usable = 0;
    bool failed = false;
    try {
      usable = add_oui_rows(map, text.begin(), text.begin() + valid, csv_line_ends::text, valid < text.size);
    } catch (const csv_error&) {
      usable = vendor_count(map);
      failed = true;
    }
    check(map, usable, input);
    bool reference_failed;
    FUZZ_CHECK(testing::same_vendors(map, testing::reference_vendors(input.substr(0, valid), csv_line_ends::text, valid < input.size(),
                                                                     reference_failed)));
    FUZZ_CHECK(failed == reference_failed);
  }
  {  // the download: replaced, trimmed, cut at LF
    const std::string decoded = utf8_replace_invalid(input);
    text_buffer text = make_text_buffer(trim(decoded));
    vendor_map map;
    std::size_t usable = 0;
    bool failed = false;
    try {
      usable = add_oui_rows(map, text.begin(), text.end(), csv_line_ends::pieces);
    } catch (const csv_error&) {
      usable = vendor_count(map);  // the rows before the failure stay
      failed = true;
    }
    check(map, usable, input);
    bool reference_failed;
    FUZZ_CHECK(testing::same_vendors(map, testing::reference_vendors(std::string(trim(decoded)), csv_line_ends::pieces, false,
                                                                     reference_failed)));
    FUZZ_CHECK(failed == reference_failed);
  }
  return 0;
}
