// The scan in plain 64-bit arithmetic, for any processor.
#include <cstring>

#include "engine/csv_index_scan.hpp"

namespace quorvane {

namespace {

// Eight bytes at a time in a 64-bit word: any processor.
struct portable_road {
  static constexpr std::uint64_t ONES = 0x0101010101010101;
  static constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;

  // One bit for each of the word's bytes that equals `c`, byte 0 in bit 0.
  static std::uint64_t bytes_equal(std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (ONES * static_cast<unsigned char>(c));
    const std::uint64_t zero = ~(((x & LOW7) + LOW7) | x) & ~LOW7;  // 0x80 in each zero byte, exactly
    return ((zero >> 7) * 0x0102040810204080) >> 56;               // gathered into the top byte
  }

  static block_marks marks(const char* p) {
    block_marks m{0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      m.quote |= bytes_equal(word, '"') << (8 * i);
      m.comma |= bytes_equal(word, ',') << (8 * i);
      m.cr |= bytes_equal(word, '\r') << (8 * i);
      m.lf |= bytes_equal(word, '\n') << (8 * i);
    }
    return m;
  }

  static std::uint64_t inside_quotes(std::uint64_t quotes) { return parity_by_shifts(quotes); }
};

}  // namespace

csv_scan scan_csv_portable(char* text, std::size_t size, std::size_t from, const hand_reader& by_hand) {
  return scan_csv_with<portable_road>(text, size, from, by_hand);
}

}  // namespace quorvane
