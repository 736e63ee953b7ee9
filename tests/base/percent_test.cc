/*
 * Checks percent and form encoding in both directions from one table. Each row's text is encoded
 * both ways and each result decoded back, so the two directions must agree; in the rows the forms
 * differ only for a space, "%20" against "+".
 */
#include "base/percent.h"

#include <string>

#include <gtest/gtest.h>

namespace vcharvest {
namespace {

TEST(Percent, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string text;
    std::string percent;
    std::string form;
  };
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"vc stats", "vc%20stats", "vc+stats"},
      {"a/b&c=d+e%f?g#h", "a%2Fb%26c%3Dd%2Be%25f%3Fg%23h", "a%2Fb%26c%3Dd%2Be%25f%3Fg%23h"},
      {"\xC3\xA9\n", "%C3%A9%0A", "%C3%A9%0A"},
      {std::string("\0\xFF", 2), "%00%FF", "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.text), c.percent) << c.text;
    EXPECT_EQ(FormEncode(c.text), c.form) << c.text;
    EXPECT_EQ(PercentDecode(c.percent), c.text) << c.text;
    EXPECT_EQ(FormDecode(c.form), c.text) << c.text;
  }
  EXPECT_EQ(PercentEncode("\xAB/ ", HexDigits::kLower), "%ab%2f%20");
  EXPECT_EQ(FormEncode("\xAB/ ", HexDigits::kLower), "%ab%2f+");
}

TEST(Percent, DecodesEitherDigitCaseAndKeepsAStrayPercent) {
  EXPECT_EQ(PercentDecode("%2f%2F%c3%A9"), "//\xC3\xA9");
  EXPECT_EQ(PercentDecode("a+b%2B"), "a+b+");
  EXPECT_EQ(FormDecode("a+b%2B"), "a b+");
  // A percent sign without two hex digits after it stays as text, and decoding goes on behind it:
  // "%4g%41" keeps "%4g" and still turns "%41" into "A".
  EXPECT_EQ(PercentDecode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(PercentDecode("%4g%41"), "%4gA");
  EXPECT_EQ(PercentDecode("100%"), "100%");
}

}  // namespace
}  // namespace vcharvest
