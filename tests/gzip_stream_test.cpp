#include "engine/survey/gzip_stream.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::gzip_of;

namespace {

// A text that compresses about as a survey does, unlike a run of one row.
std::string varied_text(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "00:1a:2b:" + std::to_string(i * 2654435761u) + ",Net " + std::to_string(i) + "\r\n";
  text.resize(size);
  return text;
}

std::string inflated(const std::string& bytes) { return std::string(inflate_gzip_bytes(bytes, "in.gz").view()); }

std::string failure_of(const std::string& bytes) {
  try {
    inflate_gzip_bytes(bytes, "in.gz");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace

TEST(gzip_stream, members_inflate_whole_across_pieces_and_past_a_wrong_size_hint) {
  const std::string big = varied_text(3 << 20);
  // The last member's trailer gives 0: the text grows from the smallest buffer.
  EXPECT_EQ(inflated(gzip_of(big) + gzip_of("")), big);
  // A member that ends just where a piece of the compressed file ends, then another.
  std::string text = varied_text(261000);
  std::string member = gzip_of(text, 0);
  while (member.size() < (256u << 10)) member = gzip_of(text += 'x', 0);
  ASSERT_EQ(member.size(), 256u << 10);
  EXPECT_EQ(inflated(member + gzip_of("and more")), text + "and more");
  // A member that spans pieces after another.
  EXPECT_EQ(inflated(gzip_of("first\r\n") + gzip_of(big, 0)), "first\r\n" + big);
}

TEST(gzip_stream, what_follows_a_member_is_another_or_is_named) {
  const std::string whole = gzip_of("MAC,SSID\r\n");
  const std::string after = "cannot read 'in.gz': the compressed file is damaged: bytes that are no compressed data follow its end";
  EXPECT_EQ(failure_of(whole + "\n"), after);
  EXPECT_EQ(failure_of(whole + "\x1F"), "cannot read 'in.gz': the compressed file is incomplete: it breaks off before its end");
  EXPECT_EQ(failure_of(whole + "\x1F\x8C"), after);
  std::string damaged_second = gzip_of("second");
  damaged_second[10] = '\xFF';  // its first block: no such type
  EXPECT_EQ(failure_of(whole + damaged_second), "cannot read 'in.gz': the compressed file is damaged (invalid block type)");
}

TEST(gzip_stream, zeros_after_the_last_member_are_padding_and_nothing_may_follow_them) {
  const std::string text = varied_text(300 << 10);
  const std::string whole = gzip_of("MAC,SSID\r\n") + gzip_of(text);
  // A block's worth, and more than a piece of the compressed file, so that they run on into
  // the next piece.
  for (const std::size_t zeros : {std::size_t{1}, std::size_t{512}, std::size_t{300} << 10}) {
    SCOPED_TRACE(zeros);
    EXPECT_EQ(inflated(whole + std::string(zeros, '\0')), "MAC,SSID\r\n" + text);
  }
  const std::string after = "cannot read 'in.gz': the compressed file is damaged: bytes that are no compressed data follow its end";
  for (const std::string& tail : {std::string(8, '\0') + "x", std::string(1, '\0') + gzip_of("more"),
                                  std::string(300 << 10, '\0') + "\x1F\x8B"}) {
    SCOPED_TRACE(tail.size());
    EXPECT_EQ(failure_of(whole + tail), after);
  }
  // Nor are zeros in place of a member's trailer padding.
  EXPECT_EQ(failure_of(whole.substr(0, whole.size() - 8) + std::string(8, '\0')),
            "cannot read 'in.gz': the compressed file is damaged (incorrect data check)");
}

TEST(gzip_stream, the_start_of_a_stream_is_the_start_of_its_text) {
  const std::string big = varied_text(200 << 10);
  const std::string bytes = gzip_of(big.substr(0, 1000)) + gzip_of(big.substr(1000));
  EXPECT_EQ(inflate_gzip_start(bytes, 64 << 10), big.substr(0, 64 << 10));
  // Of a stream's first part, as much as it gives.
  const std::string part = inflate_gzip_start(bytes.substr(0, bytes.size() / 3), 1 << 20);
  EXPECT_GT(part.size(), 1000u);
  EXPECT_TRUE(big.starts_with(part));
  EXPECT_EQ(inflate_gzip_start("\x1F\x8B garbage", 100), "");
}
