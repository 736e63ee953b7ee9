/*
 * Checks the text helpers that make strings fit for messages, headers and comparison. Escaping and
 * quoting share one table, so their difference shows row by row, and the quoting of a peer's text
 * adds a length limit on top. The remaining tests cover replacement, Base64 and ASCII-only case
 * handling, where bytes outside the ASCII letters must come through unchanged.
 */
#include "base/text.h"

#include <string>

#include <gtest/gtest.h>

namespace vcharvest {
namespace {

TEST(Text, MessagesStayOneReadableLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
    std::string quoted;
  };
  // Both forms escape controls, invisible code points and bytes that are not UTF-8. Quotes and
  // backslashes are escaped only in the quoted form, where they would otherwise blur the end of
  // the text.
  const Case cases[] = {
      {"plain", "cpu.usage", "cpu.usage", "\"cpu.usage\""},
      {"quotes and backslashes", "a\"b\\c", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line breaks and controls", "a\nb\rc\td\x01\x7f", "a\\nb\\rc\\td\\x01\\x7f", "\"a\\nb\\rc\\td\\x01\\x7f\""},
      {"invisible code points", "a\u200bb\u2028c\ufeff", "a\\u200bb\\u2028c\\ufeff", "\"a\\u200bb\\u2028c\\ufeff\""},
      {"letters beyond ASCII stay", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"bytes that are not UTF-8", "caf\xe9\xc3", "caf\\xe9\\xc3", "\"caf\\xe9\\xc3\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForMessage(c.text), c.escaped) << c.name;
    EXPECT_EQ(QuoteForMessage(c.text), c.quoted) << c.name;
  }
}

// A peer's text is quoted like any other and cut after 40 bytes, so that a long one cannot flood the line.
TEST(Text, PeerTextsAreQuotedAndCut) {
  const std::string forty(40, 'x');
  EXPECT_EQ(QuotePeerText("PropertyCollector"), "\"PropertyCollector\"");
  EXPECT_EQ(QuotePeerText("a\n\"b"), "\"a\\n\\\"b\"");
  EXPECT_EQ(QuotePeerText(forty), "\"" + forty + "\"");
  EXPECT_EQ(QuotePeerText(forty + "y"), "\"" + forty + "...\"");
  // The limit counts the bytes of the original text, not of the escaped one: 39 letters and the
  // first line feed make 40, so that line feed still appears, as two characters, and the second is
  // cut.
  EXPECT_EQ(QuotePeerText(std::string(39, 'x') + "\n\n"), "\"" + std::string(39, 'x') + "\\n...\"");
  EXPECT_EQ(QuotePeerText(""), "\"\"");
}

TEST(Text, AsciiControlsAreBelowSpaceAndDelete) {
  // The counter is an int so that it can reach 256 and end the loop. Where char is signed, values
  // from 0x80 up turn negative in the cast and must still not count as below space.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsAsciiControl(static_cast<char>(c)), c < 0x20 || c == 0x7f) << c;
  }
  EXPECT_FALSE(HoldsAsciiControl("token caf\u00e9"));
  EXPECT_TRUE(HoldsAsciiControl("tok\ten"));
  EXPECT_TRUE(HoldsAsciiControl("token\x7f"));
  EXPECT_FALSE(HoldsAsciiControl(""));
}

TEST(Text, ReplaceAndRemove) {
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "_"), "a_b_c");
  EXPECT_EQ(RemoveAll("app01.corp.corp", ".corp"), "app01");
  // An empty pattern matches nothing here and leaves the text as it is.
  EXPECT_EQ(RemoveAll("x.corpy", ""), "x.corpy");
}

TEST(Text, EncodesBase64WithPadding) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // RFC 4648, section 10, and bytes above 0x7F.
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64(c.bytes), c.encoded) << c.bytes;
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // The bytes around the letter ranges ('@' '[' '`' '{') and UTF-8 sequences stay as they are.
  EXPECT_EQ(AsciiLower("HTTPS://Vc.Local/SDK"), "https://vc.local/sdk");
  EXPECT_EQ(AsciiLower("@AZ[`az{"), "@az[`az{");
  EXPECT_EQ(AsciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(AsciiLower(""), "");
}

TEST(AsciiCase, ComparesIgnoringLetterCaseOnly) {
  // starts_with asks whether text begins with other, not the reverse: "Content" does not start
  // with "content-type", while any row with an empty other is true.
  const struct {
    std::string_view text;
    std::string_view other;
    bool equal;
    bool starts_with;
  } cases[] = {
      {"Content-Type", "content-type", true, true},
      {"CONTENT-TYPE", "Content-Type", true, true},
      {"Content-Types", "content-type", false, true},
      {"Content", "content-type", false, false},
      {"https://vc", "HTTPS:", false, true},
      {"http://vc", "https:", false, false},
      {"[", "{", false, false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},
      {"", "", true, true},
      {"x", "", false, true},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(row.text, row.other), row.equal) << row.text << " = " << row.other;
    EXPECT_EQ(StartsWithIgnoringAsciiCase(row.text, row.other), row.starts_with)
        << row.text << " starts with " << row.other;
  }
}

}  // namespace
}  // namespace vcharvest
