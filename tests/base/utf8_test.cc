/*
 * Checks decoding, encoding and cutting of UTF-8. A decoded length of zero means refusal, which
 * covers stray, overlong, surrogate, out-of-range and truncated sequences as well as empty input.
 * The encoder is tested by reading its output back through the decoder.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vcharvest {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
  const struct {
    std::string_view text;
    std::size_t length;
    char32_t code;
  } cases[] = {
      {"\xC3\xA9x", 2, U'\u00E9'},         {"\xE2\x82\xAC", 3, U'\u20AC'},  {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"a", 1, U'a'},                          {"\x80", 0, 0},                  {"\xC0\xAF", 0, 0},
      {"\xE0\x80\xAF", 0, 0},               {"\xED\xA0\x80", 0, 0},          {"\xF4\x90\x80\x80", 0, 0},
      {"\xE2\x82", 0, 0},                   {"\xC3(", 0, 0},                 {"", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t code = 0;
    std::size_t length = DecodeUtf8(c.text, code);
    EXPECT_EQ(length, c.length) << testing::PrintToString(std::string(c.text));
    // On a refusal only the length is checked, so the tests promise nothing about the code point.
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << testing::PrintToString(std::string(c.text));
    }
  }
}

TEST(Utf8, EncodesEveryLengthAndReadsBackTheSame) {
  // The values sit at or near the points where the encoded length changes, such as U+07FF with two
  // bytes and U+0800 with three.
  for (char32_t code : {U'\u0041', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    AppendUtf8(out, code);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(out, back), out.size());
    EXPECT_EQ(back, code);
  }
}

TEST(Utf8, PrefixEndsBetweenCharacters) {
  const std::string text = "a\u00e4\u20ac\U0001F600b";  // 1, 2, 3 and 4 bytes, then 1
  struct Case {
    std::size_t max;
    std::size_t length;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 11}, {99, 11}};
  // With a limit of 5, "a" and "ä" take 3 bytes and the euro sign would end at 6, so the cut falls
  // back to 3.
  for (const Case& c : cases) EXPECT_EQ(Utf8PrefixLength(text, c.max), c.length) << c.max;
  // A run of continuation bytes is no UTF-8: cut where the limit falls.
  EXPECT_EQ(Utf8PrefixLength(std::string(10, '\x80'), 6), 6u);
}

}  // namespace
}  // namespace vcharvest
