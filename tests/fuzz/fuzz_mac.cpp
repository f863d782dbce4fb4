// mac_to_oui against the documented pattern, matched by std::regex.
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include "engine/csv/text.hpp"
#include "engine/vendors/mac_address.hpp"
#include "tests/fuzz/fuzz_support.hpp"

// Requires mac_to_oui to give a key exactly when the whole trimmed input matches MAC_PATTERN, then
// recomputes that key from the first three hex pairs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size > 64) return 0;
  const std::string text = utf8_replace_invalid(std::string(reinterpret_cast<const char*>(data), size));
  static const std::regex pattern{std::string(MAC_PATTERN)};
  const std::string trimmed(trim(text));
  // Takes the untrimmed text, so mac_to_oui must itself ignore the surrounding white space that
  // trim drops for the regex.
  const auto key = mac_to_oui(text);
  FUZZ_CHECK(key.has_value() == std::regex_match(trimmed, pattern));
  if (key) {
    unsigned a, b, c;
    FUZZ_CHECK(std::sscanf(trimmed.c_str(), "%2x%*c%2x%*c%2x", &a, &b, &c) == 3);
    // The first pair is the highest byte: 00, 1A and 2B make 0x001A2B.
    FUZZ_CHECK(*key == (a << 16 | b << 8 | c));
  }
  return 0;
}
