// The chunk scan against the plain reader: the records that its offsets give, with the plain
// reader taking each record that the scan leaves to it, are the plain reader's records.
#include "engine/csv/csv_records.hpp"
#include "engine/csv/csv_scan.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/csv/csv_reader.hpp"
#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"

using namespace quorvane;

namespace {

using records = std::vector<std::vector<std::string>>;

// The plain reader's records of `text`, those of one empty value and lines with nothing on
// them left out.
records plain_records(std::string text) {
  records out;
  csv_cursor cursor{text.data(), text.data() + text.size()};
  csv_record record;
  while (read_csv_record(cursor, record))
    if (record.count > 1 || (record.count == 1 && !record.values[0].empty())) out.emplace_back(record.values.begin(), record.values.end());
  return out;
}

// A value as the scan's offsets give it: quoted when it begins with a quote, which then ends it.
std::string value_of(std::string_view raw) {
  if (!raw.starts_with('"')) return std::string(raw);
  std::string value;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    value += raw[i];
    if (raw[i] == '"') ++i;  // the second of a doubled quote
  }
  return value;
}

struct scanned {
  records found;
  std::size_t events = 0;  // records left to the plain reader
  std::size_t chunks = 0;
};

// What the second stage takes: each chunk's records from its offsets, and each record at an
// event from the plain reader, after which the scan goes on. A line with nothing on it is one
// empty value to the offsets and none to the plain reader: records of one empty value are left
// out of both.
scanned records_by_scan(const std::string& bytes, scan_road road) {
  text_buffer text = make_text_buffer(bytes);
  scanned out;
  const auto take = [&](std::vector<std::string> values) {
    if (!(values.size() == 1 && values[0].empty())) out.found.push_back(std::move(values));
  };
  csv_chunk chunk;
  for (std::size_t pos = 0;;) {
    scan_chunk(text.begin(), text.size, pos, road, chunk);
    ++out.chunks;
    EXPECT_EQ(chunk.value_ends[0], BEFORE_CHUNK);
    std::size_t next = 1;  // the separator that ends the next value
    for (const std::uint32_t end : chunk.record_ends) {
      std::vector<std::string> values;
      std::uint32_t at = BEFORE_CHUNK;
      bool after_cr = false;  // the value before ended at a CR
      while (at != end) {
        const std::uint32_t from = chunk.value_ends[next - 1] + 1;
        at = chunk.value_ends[next++];
        EXPECT_FALSE(after_cr && at != from) << "a CR that ends a value is the first of a CR LF";
        after_cr = chunk.begin + at < text.size && text.begin()[chunk.begin + at] == '\r';  // a last record's end is the text's
        const std::string_view raw(text.begin() + chunk.begin + from, at - from);
        EXPECT_EQ(utf8_valid_prefix(raw), raw.size()) << "bytes that are no UTF-8 are an event";
        values.push_back(value_of(raw));
      }
      if (values.size() > 1 && text.begin()[chunk.begin + chunk.value_ends[next - 2]] == '\r') values.pop_back();
      take(std::move(values));
    }
    if (chunk.stop == chunk_stop::text_end) {
      EXPECT_EQ(chunk.end, text.size);
      return out;
    }
    pos = chunk.end;
    if (chunk.stop == chunk_stop::event) {
      ++out.events;
      csv_cursor cursor{text.begin() + pos, text.end()};
      csv_record record;
      read_csv_record(cursor, record);
      if (record.count > 0) take(std::vector<std::string>(record.values.begin(), record.values.end()));
      pos = static_cast<std::size_t>(cursor.pos - text.begin());
      if (pos >= text.size) return out;
    }
  }
}

}  // namespace

TEST(csv_scan, reads_the_tricky_byte_on_either_side_of_a_block_edge) {
  // Each text puts its tricky byte at offset `at` of the first chunk; a block ends after 63.
  struct {
    const char* name;
    std::string (*text)(std::size_t at);
    bool event;
  } cases[] = {
      {"a quoted value with a comma, opening", [](std::size_t at) { return std::string(at - 1, 'x') + ",\"q,q\",z\r\n"; }, false},
      {"a closing quote", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\",z\n"; }, false},
      {"a closing quote at the text's end", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\""; }, false},
      {"a doubled quote", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\"\"\"\n"; }, false},
      {"an LF inside quotes", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\nz\"\n"; }, false},
      {"a CR LF inside quotes", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\r\nz\"\n"; }, false},
      {"CR LF", [](std::size_t at) { return std::string(at, 'x') + "\r\nnext\r\n"; }, false},
      {"an empty line", [](std::size_t at) { return std::string(at, 'x') + "\n\nnext"; }, false},
      {"two characters of UTF-8", [](std::size_t at) { return std::string(at - 1, 'x') + "\xC3\xA9,z\n"; }, false},
      {"three characters of UTF-8", [](std::size_t at) { return std::string(at - 1, 'x') + "\xE2\x82\xAC\n"; }, false},
      {"four characters of UTF-8", [](std::size_t at) { return std::string(at - 2, 'x') + "\xF0\x9F\x98\x80\n"; }, false},
      {"a byte that is no UTF-8", [](std::size_t at) { return "a\n" + std::string(at - 2, 'x') + "\xFF,z\nb\n"; }, true},
      {"a sequence cut short", [](std::size_t at) { return "a\n" + std::string(at - 2, 'x') + "\xF0\x9F\x98,z\nb\n"; }, true},
      {"a lone CR", [](std::size_t at) { return std::string(at, 'x') + "\rz\n"; }, true},
      {"a CR at the text's end", [](std::size_t at) { return std::string(at, 'x') + "\r"; }, true},
      {"a quote inside an unquoted value", [](std::size_t at) { return "a\n" + std::string(at - 2, 'x') + "\"z\nb\n"; }, true},
      {"text after a closing quote", [](std::size_t at) { return "\"" + std::string(at - 1, 'y') + "\"z,w\n"; }, true},
      {"a quote still open at the end", [](std::size_t at) { return "a\n" + std::string(at - 2, 'x') + ",\"open"; }, true},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 62; at <= 65; ++at) {
      const std::string text = c.text(at);
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      for (const scan_road road : usable_roads()) {
        const scanned by_scan = records_by_scan(text, road);
        EXPECT_EQ(by_scan.found, plain_records(text));
        EXPECT_EQ(by_scan.events != 0, c.event);
      }
    }
  }
}

TEST(csv_scan, the_usual_records_never_reach_the_plain_reader) {
  std::string survey = "WigleWifi-1.6,appRelease=2.70\r\nMAC,SSID,AuthMode,FirstSeen,Channel,Type\r\n";
  for (int i = 0; survey.size() < 5 * CSV_CHUNK_TARGET; ++i) {
    // Quoted with a comma and UTF-8, empty, quoted with doubled quotes.
    const std::string n = std::to_string(i);
    const std::string ssid = i % 3 == 0 ? "\"Caf\xC3\xA9, " + n + "\"" : i % 3 == 1 ? "" : "\"Net \"\"" + n + "\"\"x\"";
    survey += "00:1a:2b:00:00:" + std::to_string(i % 100) + "," + ssid + ",[WPA2-PSK-CCMP][ESS],2024-06-01 08:00:00,6,WIFI\r\n";
  }
  for (const scan_road road : usable_roads()) {
    const scanned by_scan = records_by_scan(survey, road);
    EXPECT_EQ(by_scan.events, 0u);
    EXPECT_GE(by_scan.chunks, 5u);
    EXPECT_EQ(by_scan.found, plain_records(survey));
  }
}

TEST(csv_scan, reads_what_the_plain_reader_reads_in_any_text) {
  // Short texts of the bytes that matter, and long ones that run over several chunks.
  std::mt19937 random(20270102);
  const std::string alphabet[] = {"a", "b", ",", ",", "\"", "\"", "\r", "\n", "\n", "\r\n", "\xC3\xA9", " ", "\xE2\x82\xAC", "\xC3", "\x80"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = round % 100 == 0 ? 3 * CSV_CHUNK_TARGET : random() % 300;
    while (text.size() < length) text += alphabet[random() % std::size(alphabet)];
    SCOPED_TRACE(text.size() < 400 ? text : std::to_string(text.size()) + " bytes");
    const records expected = plain_records(text);
    for (const scan_road road : usable_roads()) {
      const records found = records_by_scan(text, road).found;
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i], expected[i]) << "record " << i;
    }
  }
  // A record longer than a value may be is the plain reader's, which measures its values.
  const std::string long_record = "a,b\n" + std::string(CSV_FIELD_LIMIT / 2, 'x') + "," + std::string(CSV_FIELD_LIMIT / 2 + 8, 'y') + "\nz\n";
  const scanned by_scan = records_by_scan(long_record, fastest_road());
  EXPECT_EQ(by_scan.events, 1u);
  EXPECT_EQ(by_scan.found, plain_records(long_record));
}

TEST(csv_records, the_walk_gives_the_plain_reader_s_records) {
  // The second stage itself: the records of its walk, quoted values unquoted, against the
  // plain reader's of the text decoded first. A line with nothing on it is one empty value to
  // the walk and no record to the plain reader: left out here, as a blank record is.
  std::mt19937 random(20270103);
  const std::string alphabet[] = {"a", ",", ",", "\"", "\"", "\r", "\n", "\n", "\r\n", "\xC3\xA9", "\xF0\x9F\x98", "\xFF"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = round % 100 == 0 ? 2 * CSV_CHUNK_TARGET : random() % 200;
    while (text.size() < length) text += alphabet[random() % std::size(alphabet)];
    SCOPED_TRACE(text.size() < 300 ? text : std::to_string(text.size()) + " bytes");
    const records expected = plain_records(utf8_replace_invalid(text));
    for (const scan_road road : usable_roads()) {
      text_buffer buffer = make_text_buffer(text);
      record_walk walk = walk_from(buffer.begin(), buffer.size, 0, road, 1);
      records found;
      std::string scratch;
      for (record_text r; next_text_record(walk, r);) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < std::min(r.count, KEPT_VALUES); ++i) values.emplace_back(value_text(r, i, scratch));
        if (!(values.size() == 1 && values[0].empty())) found.push_back(values);
      }
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        std::vector<std::string> kept = expected[i];
        if (kept.size() > KEPT_VALUES) kept.resize(KEPT_VALUES);
        ASSERT_EQ(found[i], kept) << "record " << i;
      }
    }
  }
}
