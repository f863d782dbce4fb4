/*
 * Converts between UTF-16 and a UTF-8 that may also carry lone surrogates, so ill-formed UTF-16
 * survives a round trip. Bytes are decoded by utf16_of, which puts U+FFFD in place of malformed
 * input instead of failing, and encode goes the other way, with a flag that keeps or replaces lone
 * surrogates. Strict UTF-8 comes from chaining the two, and system error texts leave through the
 * same encoder.
 */
#include "engine/platform/windows_text.hpp"

namespace quorvane {

namespace {

constexpr wchar_t REPLACEMENT = 0xFFFD;

bool is_lead_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// How many bytes a sequence that begins with `lead` has, and the range that its second byte
// must fall in (UTF-8's, except that ED may be followed by A0..BF: the surrogates).
struct sequence_form {
  int length;
  unsigned char second_low, second_high;
};

// Length 0 marks a byte that cannot begin a sequence: 80..C1 and F5..FF. The narrowed second bytes
// shut out overlong forms after E0 and F0, and values above U+10FFFF after F4.
sequence_form form_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void append_unit_or_pair(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  }
}

void append_bytes(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(std::wstring_view utf16, bool keep_unpaired) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (is_lead_surrogate(c) && i + 1 < utf16.size() && is_trail_surrogate(utf16[i + 1])) {
      // The increment consumes the trail unit too, so the loop does not meet it again as an
      // unpaired one.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if ((is_lead_surrogate(c) || is_trail_surrogate(c)) && !keep_unpaired) {
      c = REPLACEMENT;
    }
    append_bytes(out, c);
  }
  return out;
}

}  // namespace

std::wstring utf16_of(std::string_view wtf8) {
  std::wstring out;
  out.reserve(wtf8.size());
  std::size_t i = 0;
  while (i < wtf8.size()) {
    const auto lead = static_cast<unsigned char>(wtf8[i]);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    const sequence_form form = form_of(lead);
    // Keeps the lead's payload bits: five, four or three for lengths 2, 3 and 4.
    char32_t c = lead & (0x7F >> form.length);
    int taken = 1;
    for (; taken < form.length && i + taken < wtf8.size(); ++taken) {
      const auto next = static_cast<unsigned char>(wtf8[i + taken]);
      const bool fits = taken == 1 ? next >= form.second_low && next <= form.second_high : (next & 0xC0) == 0x80;
      if (!fits) break;
      c = (c << 6) | (next & 0x3F);
    }
    // A sequence cut short is replaced as a whole; the byte that cut it starts afresh.
    if (form.length == 0 || taken < form.length) {
      out += REPLACEMENT;
    } else {
      append_unit_or_pair(out, c);  // a surrogate's three bytes give the surrogate itself
    }
    // At least 1 even for an invalid lead, so the loop always advances. E2 82 41 gives one U+FFFD,
    // then A.
    i += static_cast<std::size_t>(taken);
  }
  return out;
}

std::string utf8_of_utf16(std::wstring_view utf16) { return encode(utf16, true); }

// The detour through UTF-16 joins a pair written as two three-byte sequences: ED A0 BD ED B8 80
// becomes F0 9F 98 80.
std::string valid_utf8(std::string_view wtf8) { return encode(utf16_of(wtf8), false); }

std::string system_message(DWORD code, HMODULE module) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree below. A result of 0 means no message was found.
  const DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) ::LocalFree(text);
  // System messages usually end in a full stop and a line break, which would spoil a longer
  // message built around them.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  return utf8_of_utf16(wide);
}

}  // namespace quorvane
