/*
 * Checks CSV reading and writing against tables of inputs with their exact results. Text is read
 * through a cursor that moves on with each record, in one of two line-end modes, and the values
 * are copied out as lists of strings to compare. A value to write goes in as a view and is
 * compared as the bytes appended for it. The last test generates short number-like forms and holds
 * a fast check to the answers of an exact one.
 */
#include "engine/csv/csv_reader.hpp"
#include "engine/csv/csv_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

// Records as lists of values; an empty list is a line with nothing before its line end.
using records = std::vector<std::vector<std::string>>;

// The cursor points into `text`, which is taken by value so that it outlives the loop. One record
// is reused for each read, so its values are copied into strings before the next read. A csv_error
// passes through to the caller.
records parse(std::string text, csv_line_ends mode = csv_line_ends::text) {
  csv_cursor cursor{text.data(), text.data() + text.size(), mode};
  csv_record record;
  records out;
  while (read_csv_record(cursor, record)) out.emplace_back(record.values.begin(), record.values.end());
  return out;
}

struct read_case {
  const char* name;
  // A std::string rather than a C string, so that a case can hold a NUL byte.
  std::string text;
  records expected;
};

std::string csv_value(std::string_view v) {
  std::string out;
  append_csv_value(out, v);
  return out;
}

}  // namespace

TEST(csv_reader, reads_text_by_the_rules) {
  // An empty line expects {} and a quoted empty value expects {""}, so the two must stay distinct.
  // The NUL case gives its lengths, 9 and 2, because a string built from a bare literal would end
  // at the NUL.
  const read_case cases[] = {
      {"plain", "a,b,c\n", {{"a", "b", "c"}}},
      {"nothing trimmed", " a , b \n", {{" a ", " b "}}},
      {"quoted comma and line break", "\"a,b\",\"c\r\nd\"\n", {{"a,b", "c\r\nd"}}},
      {"doubled quote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
      {"text after closing quote", "\"ab\"cd,\"x\" \"y\"\n", {{"abcd", "x \"y\""}}},
      {"quote inside unquoted value", "a\"b,c\"\n", {{"a\"b", "c\""}}},
      {"open quote at end of text", "a,\"b,c\nd", {{"a", "b,c\nd"}}},
      {"lone quote at end", "\"", {{""}}},
      {"doubled quote at end of open value", "\"a\"\"", {{"a\""}}},
      {"CR, LF and CR LF end records", "a\rb\nc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"empty lines are empty records", "\n\r\n\ra\n", {{}, {}, {}, {"a"}}},
      {"empty quoted value is a value", "\"\"\n", {{""}}},
      {"trailing comma", "a,\n,\n", {{"a", ""}, {"", ""}}},
      {"utf-8 and NUL are ordinary", std::string("caf\xC3\xA9,\0x\n", 9), {{"caf\xC3\xA9", std::string("\0x", 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

TEST(csv_reader, reads_pieces_cut_at_line_feeds) {
  const read_case cases[] = {
      {"LF inside quotes is lost", "\"a\nb\",c\nd", {{"ab", "c"}, {"d"}}},
      {"CR LF inside quotes leaves CR", "\"a\r\nb\"\n", {{"a\rb"}}},
      {"CR and further CRs end a record", "a\r\r\nb\r", {{"a"}, {"b"}}},
      {"empty pieces", "\n\r\na", {{}, {}, {"a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text, csv_line_ends::cut_at_lf), c.expected);
  }
  // A CR may be followed by more CRs, an LF or the end of the text, as in the cases above. Here
  // another byte follows it: after an unquoted value, after a closing quote, and at the start of a
  // record.
  for (const std::string stray : {"a\rb\n", "x\n\"q\"\r,\n", "\rz"}) {
    SCOPED_TRACE(stray);
    EXPECT_THROW(parse(stray, csv_line_ends::cut_at_lf), csv_error);
  }
  try {
    parse("Assignment\n001A2B\rX\n", csv_line_ends::cut_at_lf);
    FAIL() << "no error";
  } catch (const csv_error& e) {
    EXPECT_STREQ(e.what(), "line 2: new-line character seen in unquoted field");
  }
}

TEST(csv_reader, limits_values_by_characters) {
  // Exactly 131072 characters still pass; the test below adds one more and expects the error.
  const std::string at_limit(CSV_FIELD_LIMIT, 'x');
  EXPECT_EQ(parse(at_limit + ",y\n")[0][0].size(), CSV_FIELD_LIMIT);

  std::string wide;  // the limit counts characters, not bytes
  for (std::size_t i = 0; i < CSV_FIELD_LIMIT; ++i) wide += "\xC3\xA9";
  // 131072 characters of two bytes each make 262144 bytes, and the enclosing quotes don't count.
  EXPECT_EQ(parse("\"" + wide + "\"\n")[0][0].size(), 2 * CSV_FIELD_LIMIT);

  try {
    parse("ok\n\"" + at_limit + "x\"\n");
    FAIL() << "no error";
  } catch (const csv_error& e) {
    EXPECT_STREQ(e.what(), "line 2: field larger than field limit (131072 characters)");
  }
  // An unbalanced quote swallows the rest of the text into one value.
  std::string rest = "\"MAC,SSID\n";
  while (rest.size() <= CSV_FIELD_LIMIT) rest += "00:11:22:33:44:55,net\n";
  // The loop stops at 131086 bytes: 10 for the header and 22 for each of 5958 rows. Without the
  // opening quote that is 131085 characters, over the limit.
  EXPECT_THROW(parse(rest), csv_error);
}

TEST(csv_reader, tells_line_ends_from_the_end_of_text) {
  // "a" is ended by its LF and "b" by the end of the text; a third read finds nothing and returns
  // false.
  std::string text = "a\nb";
  csv_cursor cursor{text.data(), text.data() + text.size()};
  csv_record record;
  ASSERT_TRUE(read_csv_record(cursor, record));
  EXPECT_TRUE(record.ended_by_line_end);
  ASSERT_TRUE(read_csv_record(cursor, record));
  EXPECT_FALSE(record.ended_by_line_end);
  EXPECT_FALSE(read_csv_record(cursor, record));
}

TEST(csv_writer, quotes_only_what_needs_it) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"with space\tand tab", "with space\tand tab"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\r\nbreak", "\"line\r\nbreak\""},
      {"lf\n", "\"lf\n\""},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(csv_value(value), expected);
  }
  // Each of them is seen anywhere in a value of any length, and nothing beside the value is:
  // each value is a view fenced by them.
  for (const char special : {',', '"', '\r', '\n'}) {
    const std::string fence(16, special);
    for (std::size_t size = 1; size <= 40; ++size) {
      // The view handed over starts after the first 16 special bytes and ends before the last 16,
      // so a search that reads outside it would quote a plain value.
      const std::string plain = fence + std::string(size, 'x') + fence;
      EXPECT_EQ(csv_value(std::string_view(plain).substr(16, size)), std::string(size, 'x'));
      for (std::size_t at = 0; at < size; ++at) {
        std::string value(size, 'x');
        value[at] = special;
        // Only a quote changes inside the value: "xxx" with one at 1 is written as x""x between
        // the enclosing quotes.
        const std::string written = special == '"' ? value.substr(0, at) + "\"\"" + value.substr(at + 1) : value;
        EXPECT_EQ(csv_value(value), '"' + written + '"') << size << " bytes, byte " << int(special) << " at " << at;
      }
    }
  }
}

TEST(csv_writer, neutralises_formulas_but_not_numbers) {
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x/?\"&A1)", "\"'=HYPERLINK(\"\"http://x/?\"\"&A1)\""},
      {"=1+1", "'=1+1"},
      {"+cmd", "'+cmd"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-", "'-"},
      {"-1.2.3", "'-1.2.3"},
      {"-1e", "'-1e"},
      {"-e5", "'-e5"},
      {"-.e5", "'-.e5"},
      {"-1e+", "'-1e+"},
      {"-1.0E-4x", "'-1.0E-4x"},
      {"-1e5e5", "'-1e5e5"},
      {"=a,b", "\"'=a,b\""},
      {"-\xD9\xA3", "'-\xD9\xA3"},  // Arabic-Indic digit: not an ASCII number
      {"-67", "-67"},
      {"-122.41", "-122.41"},
      {"+5", "+5"},
      {"-.5", "-.5"},
      {"-3.", "-3."},
      {"-1e5", "-1e5"},  // exponent form, as a phone's Java code writes small coordinates
      {"-1.0E-4", "-1.0E-4"},
      {"+1e5", "+1e5"},
      {"-.5e+3", "-.5e+3"},
      {"a=b", "a=b"},
  };
  // The apostrophe goes before the value and inside any quotes, so =a,b becomes "'=a,b". A sign
  // alone doesn't call for it: -67 is a whole number and stays as it is, while -1.2.3 isn't and
  // gets one.
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(csv_value(value), expected);
  }
}

// The fast road's check reads sixteen bytes where they lie on one page: it must answer as the
// exact one for every short form, whatever follows the value, and at a page's end.
TEST(csv_writer, fast_decimal_check_answers_as_the_exact_one) {
  constexpr std::size_t PAGE = 4096;
  // Two pages on a page's boundary, taken from a larger buffer: not every C library has aligned_alloc.
  std::vector<char> space(3 * PAGE);
  // Rounds up to the next page boundary: an address 100 bytes into a page moves on by 3996, and
  // one already on a boundary by 0, thanks to the outer remainder. The shift is at most 4095, so
  // two full pages fit in the three allocated.
  char* const pages = space.data() + (PAGE - reinterpret_cast<std::uintptr_t>(space.data()) % PAGE) % PAGE;
  std::vector<std::string> values;
  const std::string alphabet = "+-.0e9E\x80";
  // `forms` is 8 to the power of `size`, so the loops make every string of one to four characters
  // from the alphabet: 8 + 64 + 512 + 4096.
  for (std::size_t size = 1, forms = alphabet.size(); size <= 4; ++size, forms *= alphabet.size())
    for (std::size_t form = 0; form < forms; ++form) {
      std::string v;
      // Reads `form` as a number in base 8, lowest digit first: for size 2, form 10 gives digits 2
      // and 1, which is ".-".
      for (std::size_t f = form, i = 0; i < size; ++i, f /= alphabet.size()) v += alphabet[f % alphabet.size()];
      values.push_back(v);
      // The same forms among digits, up to past sixteen bytes.
      for (const std::size_t width : {8, 12, 15, 16, 17})
        if (width > size) values.push_back(v.substr(0, 1) + std::string(width - size, '7') + v.substr(1));
    }
  // The places put a value at a page's start, across or close to the edge between the pages, and
  // right up against the end of either page.
  for (const auto& v : values)
    for (const char after : {'5', '.', 'e', '-', ','})
      for (const std::size_t at : {std::size_t{0}, PAGE - 16, PAGE - 8, PAGE - v.size(), 2 * PAGE - v.size()}) {
        char* p = pages + at;
        // The fill must come before the copy, or it would overwrite the value. It stops at the end
        // of the second page, so a value that ends there has no filler after it.
        std::fill(p, pages + std::min(at + v.size() + 16, 2 * PAGE), after);
        std::copy(v.begin(), v.end(), p);
        // The exact check gets the separate string `v`, so the bytes around the copy can't sway
        // the expected answer: "-1" before a '5' must be judged as "-1", not "-15".
        ASSERT_EQ(is_plain_decimal_fast({p, v.size()}), is_plain_decimal(v)) << v << " at " << at << " before " << after;
      }
}
