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

TEST(Text, ReplaceAndRemove) {
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "_"), "a_b_c");
  EXPECT_EQ(RemoveAll("app01.corp.corp", ".corp"), "app01");
  EXPECT_EQ(RemoveAll("x.corpy", ""), "x.corpy");
  EXPECT_TRUE(EndsWith("cpu.usage.average", ".average"));
  EXPECT_FALSE(EndsWith("ge", ".average"));
}

}  // namespace
}  // namespace vcharvest
