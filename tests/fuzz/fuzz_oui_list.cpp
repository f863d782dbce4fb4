// The OUI list as the cache reading and the download reading take it, against the map that
// the list's rules give.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/vendors/oui_list.hpp"
#include "engine/vendors/vendor_source.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/reference_oui.hpp"

namespace {

// Keys that a map may lack, whatever it holds: some taken from the input's bytes.
std::vector<quorvane::oui_key> probes_of(const std::string& input) {
  std::vector<quorvane::oui_key> probes = {0, 0x001A2B, 0xFFFFFF, 0x1000000, 0xFFFFFFFF};
  for (std::size_t i = 0; i + 3 <= input.size() && probes.size() < 64; i += 3)
    probes.push_back(static_cast<quorvane::oui_key>(static_cast<unsigned char>(input[i]) << 16 |
                                                    static_cast<unsigned char>(input[i + 1]) << 8 |
                                                    static_cast<unsigned char>(input[i + 2])));
  return probes;
}

// Lookups of keys that the map may lack, whatever it holds, find what the reference finds and
// fail no access.
void check_lookups(const quorvane::vendor_map& map, const std::map<std::string, std::string>& expected, const std::string& input) {
  for (const quorvane::oui_key key : probes_of(input)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", key);
    const auto listed = expected.find(hex);
    FUZZ_CHECK(map.find(key).has_value() == (key <= 0xFFFFFF && listed != expected.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string input(reinterpret_cast<const char*>(data), size);

  {  // the cache: strict decoding, rows up to the first invalid sequence, read in pieces
    const std::size_t valid = utf8_valid_prefix(input);
    const auto reference = testing::reference_vendors(input.substr(0, valid), csv_line_ends::text, valid < input.size());
    // Pieces of 1 to 64 bytes end anywhere in a record; the last byte chooses.
    const std::size_t piece = size == 0 ? 1 : 1 + static_cast<unsigned char>(input.back()) % 64;
    vendor_map map;
    const cached_list read = read_cached_oui_list(map, testing::bytes_of(input), piece);
    FUZZ_CHECK(testing::same_vendors(map, reference.vendors));
    FUZZ_CHECK(read.usable == reference.usable);
    FUZZ_CHECK(read.whole == (valid == input.size() && !reference.failed));
    check_lookups(map, reference.vendors, input);

    // A map of a few keys, as a small survey asks for, every other listed one among them: their
    // names as the whole list gives them, by the road of such maps.
    std::vector<oui_key> keys = probes_of(input);
    std::size_t listed = 0;
    for (const auto& entry : reference.vendors)
      if (entry.first.size() == 6 && entry.first.find_first_not_of("0123456789ABCDEF") == std::string::npos && listed++ % 2 == 0)
        keys.push_back(static_cast<oui_key>(std::stoul(entry.first, nullptr, 16)));
    vendor_map asked(kept_keys::asked);
    for (const oui_key key : keys)
      if (key <= 0xFFFFFF) asked.ask_for(key);
    const cached_list asked_read = read_cached_oui_list(asked, testing::bytes_of(input), piece);
    FUZZ_CHECK(asked_read.usable == read.usable && asked_read.whole == read.whole);
    for (const oui_key key : keys) FUZZ_CHECK(asked.find(key) == map.find(key));
  }
  {  // the download: replaced, trimmed, cut at LF, in one piece
    const std::string decoded(trim(utf8_replace_invalid(input)));
    const auto reference = testing::reference_vendors(decoded, csv_line_ends::cut_at_lf, false);
    text_buffer text = make_text_buffer(decoded);
    vendor_map map;
    oui_list_reading list;
    bool failed = false;
    try {
      read_oui_records(list, map, text.begin(), text.end(), csv_line_ends::cut_at_lf, false);
    } catch (const csv_error&) {
      failed = true;  // the rows before the failure stay
    }
    FUZZ_CHECK(testing::same_vendors(map, reference.vendors));
    FUZZ_CHECK(list.usable == reference.usable);
    FUZZ_CHECK(failed == reference.failed);
    check_lookups(map, reference.vendors, input);
  }
  return 0;
}
