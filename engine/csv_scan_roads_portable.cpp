// The scan's road on other processors (arm64): the portable one.
#include "engine/csv_scan_with.hpp"
#include "engine/csv_writer.hpp"
#include "engine/mac_address.hpp"

namespace quorvane {

simd_road fastest_road() { return simd_road::portable; }

std::vector<simd_road> usable_roads() { return {simd_road::portable}; }

// Gives `end` when the range holds none of the three, so the result must be compared with `end`
// before it is read.
const char* find_quote_or_line_end(const char* p, const char* end) {
  while (p < end && *p != '"' && *p != '\r' && *p != '\n') ++p;
  return p;
}

bool is_plain_decimal_fast(std::string_view value) { return is_plain_decimal(value); }

std::int32_t mac_key(const char* mac) { return mac_key_by_table(mac); }

// The road is ignored: whichever one is passed, the portable scan runs.
void scan_chunk(const char* text, std::size_t size, std::size_t begin, simd_road, csv_chunk& chunk) {
  scan_chunk_with<portable_road>(text, size, begin, chunk);
}

}  // namespace quorvane
