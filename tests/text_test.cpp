/*
 * Pins down the text helpers: replacing ill-formed UTF-8, measuring the valid prefix, trimming and
 * upper-casing. Most tests walk a table of literal bytes and use SCOPED_TRACE to show which entry
 * failed. One test goes through the code points above ASCII to check that the byte-level trim
 * predicates agree with is_trim_space. The last runs the generator script on the installed Unicode
 * data and compares its output with the checked-in table, skipping where the data is absent or of
 * another version.
 */
#include "engine/csv/text.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.hpp"

using namespace quorvane;

namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

struct decode_case {
  const char* name;
  std::string input;
  std::string expected;
};

}  // namespace

// The number of replacements is the point. E1 80 is a good start of a character, so cut short it
// gives one; 80 may not follow E0, so E0 80 80 gives three, one for the lead and one for each
// stray byte. In the standard's example F1 80 80, E1 80 and C2 give one each before the b.
TEST(text, replaces_each_maximal_ill_formed_subsequence_once) {
  const decode_case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"valid multibyte", "\xC3\xA9\xE2\x98\x95\xF0\x9F\x93\xA1", "\xC3\xA9\xE2\x98\x95\xF0\x9F\x93\xA1"},
      {"lone continuation", "a\x80z", "a" + FFFD + "z"},
      {"overlong lead C0", "\xC0\x80", FFFD + FFFD},
      {"E0 needs A0..BF", "\xE0\x80\x80", FFFD + FFFD + FFFD},
      {"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"truncated three-byte", "\xE1\x80" "A", FFFD + "A"},
      {"truncated at end", "ok\xF0\x9F\x93", "ok" + FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"F5 and FF", "\xF5\xFF", FFFD + FFFD},
      // The Unicode Standard's own example for "maximal subpart" replacement.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {"after a long ascii run", std::string(40, 'x') + "\xC3" + std::string(9, 'y'),
       std::string(40, 'x') + FFFD + std::string(9, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_replace_invalid(c.input), c.expected);
  }
}

TEST(text, valid_prefix_stops_at_the_first_invalid_sequence) {
  EXPECT_EQ(utf8_valid_prefix("abc"), 3u);
  // 37 letters and the two bytes of é make 39; FF ends the prefix, and the valid text after it
  // does not count.
  EXPECT_EQ(utf8_valid_prefix(std::string(37, 'a') + "\xC3\xA9\xFF" + std::string(20, 'b')), 39u);
  EXPECT_EQ(utf8_valid_prefix("\xEF\xBB\xBFWigle"), 8u);  // a byte-order mark is text
  // A character cut off by the end of the text is left out whole, so the prefix ends on a
  // character boundary.
  EXPECT_EQ(utf8_valid_prefix("ab\xE2\x98"), 2u);
}

// Each character of the set is put on both sides of "a b": both must go, while the space inside
// stays.
TEST(text, trims_exactly_the_white_space_set) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x1C, 0x1D, 0x1E, 0x1F, 0x85, 0xA0, 0x1680,
                             0x2000, 0x2005, 0x200A, 0x202F, 0x205F, 0x3000, 0x2028, 0x2029};
  for (const char32_t c : spaces) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string text;
    append_utf8(text, c);
    text += "a b";
    append_utf8(text, c);
    EXPECT_EQ(trim(text), "a b");
  }
  // Invisible or zero-width characters that are easily taken for white space, yet must survive,
  // even as the whole text.
  const char32_t kept[] = {0xFEFF, 0x200B, 0x180E, 0x00AD, 0x2060};
  for (const char32_t c : kept) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(trim(text), text);
  }
  // Text made of nothing but white space trims to empty, with the two-byte no-break space in the
  // middle of the run.
  EXPECT_EQ(trim(" \t\r\n\xC2\xA0 "), "");
  EXPECT_EQ(trim(""), "");
  // The last byte, A9, is a continuation byte: trimming has to judge whole characters, not single
  // bytes.
  EXPECT_EQ(trim("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

// The writer copies a value whose end bytes neither may begin nor end a character of the set
// without trimming it: every such character must begin and end with bytes that say it may.
TEST(text, every_trimmed_character_begins_and_ends_with_bytes_that_may_be_trimmed) {
  // From 0x80 on, a character takes several bytes, so its first and last differ in role. U+00A0 is
  // C2 A0: C2 must pass the first predicate and A0 the second.
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (!is_trim_space(c)) continue;
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string bytes;
    append_utf8(bytes, c);
    EXPECT_TRUE(may_begin_trim_space(static_cast<unsigned char>(bytes.front())));
    EXPECT_TRUE(may_end_trim_space(static_cast<unsigned char>(bytes.back())));
  }
}

// The result may be longer than the input, so it cannot simply overwrite it: ŉ grows from two
// bytes to three, and ΐ from two to six. Text already in upper case comes back unchanged.
TEST(text, upper_cases_with_the_full_mapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"00d0ef", "00D0EF"},
      {"stra\xC3\x9F" "e", "STRASSE"},                        // ß -> SS
      {"\xEF\xAC\x80", "FF"},                                 // ﬀ -> FF
      {"\xC5\x89", "\xCA\xBC" "N"},                           // ŉ -> ʼN
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},               // ΐ -> three characters
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},             // é -> É
      {"\xC4\xB1i", "II"},                                    // dotless i; i has no Turkish rule here
      {"\xC7\x85", "\xC7\x84"},                               // ǅ -> Ǆ
      {"ALREADY 123", "ALREADY 123"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(to_upper(input), expected);
  }
}

TEST(text, generated_upper_table_matches_the_character_database) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "the generator runs on the build machine, where the Unicode data package is";
#endif
  const std::filesystem::path ucd = "/usr/share/unicode";
  if (!std::filesystem::exists(ucd / "UnicodeData.txt")) GTEST_SKIP() << "package unicode-data is not installed";
  const std::string generator = SOURCE_DIR "/scripts/gen_upper_table.py";
  quorvane::testing::temp_dir dir;

  // Another Unicode version maps other characters: the table is not stale for that, and
  // moving to another version is a decision of its own, made by regenerating it.
  const auto installed = quorvane::testing::run_process(PYTHON3, {PYTHON3, generator, "--version", ucd.string()}, dir.path);
  // Without a version from the script there is nothing to compare, so the test stops here and
  // shows the script's error output.
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string installed_version = installed.out.substr(0, installed.out.find('\n'));
  const std::string table = quorvane::testing::read_file(SOURCE_DIR "/engine/csv/unicode_upper_table.cpp");
  const std::string marker = "Unicode Character Database ";
  // Cutting the table at its first line end keeps a later mention of the marker from being taken
  // for the version.
  const std::size_t at = table.substr(0, table.find('\n')).find(marker);
  ASSERT_NE(at, std::string::npos) << "engine/csv/unicode_upper_table.cpp names no Unicode version on its first line";
  const std::size_t from = at + marker.size();
  // Takes the run of digits and dots after the marker: "1.2.3." is read whole, then loses its last
  // dot below. If the text ends within the run, the count is huge and substr stops at the end.
  std::string table_version = table.substr(from, table.find_first_not_of("0123456789.", from) - from);
  if (table_version.ends_with('.')) table_version.pop_back();  // the sentence's full stop
  if (installed_version != table_version)
    GTEST_SKIP() << "the installed Unicode data is version " << installed_version << ", the table was generated from "
                 << table_version;

  // The fresh table goes to the temporary folder, leaving the source tree untouched.
  const std::string command = std::string(PYTHON3) + " " + generator + " " + ucd.string() + " " + (dir / "table.cpp").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Compares every byte, so a hand edit of the checked-in table fails too, even one in a comment.
  EXPECT_EQ(quorvane::testing::read_file(dir / "table.cpp"), table)
      << "regenerate with: scripts/gen_upper_table.py /usr/share/unicode engine/csv/unicode_upper_table.cpp";
}
