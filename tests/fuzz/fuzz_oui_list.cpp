// The OUI list as the cache reading and the download reading take it.
#include <cstdint>
#include <string>

#include "engine/file_io.hpp"
#include "engine/text.hpp"
#include "engine/vendor_table.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

void check(const quorvane::vendor_map& map, std::size_t usable) {
  FUZZ_CHECK(quorvane::vendor_count(map) <= usable);
  for (const auto& slot : map.buckets) {
    if (slot.key == quorvane::vendor_map::EMPTY_SLOT) continue;
    FUZZ_CHECK(slot.key <= 0xFFFFFF);
    FUZZ_CHECK(quorvane::find_vendor(map, slot.key).has_value());
  }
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
    try {
      usable = add_oui_rows(map, text.begin(), text.begin() + valid, csv_line_ends::text, valid < text.size);
    } catch (const csv_error&) {
      usable = vendor_count(map);
    }
    check(map, usable);
  }
  {  // the download: replaced, trimmed, cut at LF
    const std::string decoded = utf8_replace_invalid(input);
    text_buffer text = make_text_buffer(trim(decoded));
    vendor_map map;
    try {
      check(map, add_oui_rows(map, text.begin(), text.end(), csv_line_ends::pieces));
    } catch (const csv_error&) {
    }
  }
  return 0;
}
