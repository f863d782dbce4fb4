// Trimming and upper-casing of any valid text.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/csv/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string text = utf8_replace_invalid(std::string(reinterpret_cast<const char*>(data), size));

  // A slow trim: decode everything, drop white space at both ends, encode again.
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_char(text, pos));
  std::size_t b = 0, e = chars.size();
  while (b < e && is_trim_space(chars[b])) ++b;
  while (e > b && is_trim_space(chars[e - 1])) --e;
  std::string expected;
  for (std::size_t i = b; i < e; ++i) append_utf8(expected, chars[i]);

  const std::string_view trimmed = trim(text);
  FUZZ_CHECK(trimmed == expected);
  FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()));
  FUZZ_CHECK(trim(trimmed) == trimmed);

  const std::string upper = to_upper(text);
  FUZZ_CHECK(utf8_valid_prefix(upper) == upper.size());
  FUZZ_CHECK(count_chars(upper) >= count_chars(text));  // one character may become several
  FUZZ_CHECK(to_upper(upper) == upper);
  return 0;
}
