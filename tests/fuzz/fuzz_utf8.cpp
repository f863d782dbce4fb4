// UTF-8 decoding with replacement and the strict check, against a slow decoder written from
// the table of well-formed byte sequences.
#include <cstdint>
#include <string>

#include "engine/csv/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// The well-formed byte sequences: for each, the allowed range of each byte.
struct form {
  int length;
  unsigned char lo[4], hi[4];
};
const form FORMS[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// The slow decoder: a well-formed sequence is copied, and otherwise the longest prefix of any
// well-formed sequence (at least one byte) is one maximal ill-formed subsequence.
std::string slow_replace(const std::string& in, std::size_t& first_bad, std::size_t& replaced) {
  std::string out;
  first_bad = in.size();
  replaced = 0;
  for (std::size_t i = 0; i < in.size();) {
    int longest = 0;
    bool whole = false;
    for (const form& f : FORMS) {
      int k = 0;
      while (k < f.length && i + k < in.size() && static_cast<unsigned char>(in[i + k]) >= f.lo[k] &&
             static_cast<unsigned char>(in[i + k]) <= f.hi[k])
        ++k;
      if (k == f.length) {
        whole = true;
        longest = k;
        break;
      }
      if (k > longest) longest = k;
    }
    if (whole) {
      out.append(in, i, static_cast<std::size_t>(longest));
      i += static_cast<std::size_t>(longest);
      continue;
    }
    if (first_bad == in.size()) first_bad = i;
    ++replaced;
    out += "\xEF\xBF\xBD";
    i += static_cast<std::size_t>(longest > 0 ? longest : 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::size_t first_bad, replaced;
  const std::string expected = slow_replace(in, first_bad, replaced);
  const std::string out = quorvane::utf8_replace_invalid(in);
  FUZZ_CHECK(out == expected);
  FUZZ_CHECK(quorvane::utf8_valid_prefix(in) == first_bad);
  FUZZ_CHECK(quorvane::utf8_valid_prefix(out) == out.size());
  if (replaced == 0) FUZZ_CHECK(out == in);
  return 0;
}
