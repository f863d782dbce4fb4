// The scan's road on other processors (arm64): the portable one.
#include "engine/csv/csv_scan_with.hpp"
#include "engine/csv/csv_writer.hpp"

namespace quorvane {

// Makes the portable road the only choice, so that scanning needs no processor-specific
// instructions.
scan_road fastest_road() { return scan_road::portable; }

std::vector<scan_road> usable_roads() { return {scan_road::portable}; }

// The bound is tested before each byte is read, so an empty range reads nothing.
const char* find_quote_or_line_end(const char* p, const char* end) {
  while (p < end && *p != CSV_QUOTE && *p != CSV_CR && *p != CSV_LF) ++p;
  return p;
}

bool is_plain_decimal_fast(std::string_view value) { return is_plain_decimal(value); }

// The road is ignored: even `sse2` gets the portable scan.
void scan_chunk(const char* text, std::size_t size, std::size_t begin, scan_road, csv_chunk& chunk) {
  scan_chunk_with<portable_road>(text, size, begin, chunk);
}

}  // namespace quorvane
