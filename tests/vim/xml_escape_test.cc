/*
 * Checks how text is escaped for XML output and which text is refused. AppendEscaped and
 * CheckCarried are run over the same tables and must agree on what is accepted; the first appends
 * to a buffer, the second only judges. The caller passes the name that an error uses for the text,
 * and the element helpers derive that name from the element, which the last test checks.
 */
#include "vim/xml/escape.h"

#include <string>

#include <gtest/gtest.h>

namespace vcharvest::vim::xml {
namespace {

TEST(XmlEscapeTest, RefusesWhatXmlCannotCarryWithoutRepeatingIt) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  // There are two reasons for refusal: well-formed UTF-8 for a character that XML 1.0 excludes,
  // and bytes that are not UTF-8. ED A0 80 would decode to the surrogate U+D800, F4 90 80 80 to
  // U+110000, one past the last code point, and C0 AF is a two-byte form of the plain slash 0x2F.
  // The NUL case passes its length, as the string would otherwise end after "a".
  const Case cases[] = {
      {"control character", std::string("a\x01") + "b", "the text holds a character that XML 1.0 cannot carry"},
      {"NUL", std::string("a\0b", 3), "the text holds a character that XML 1.0 cannot carry"},
      {"escape", "\x1b[0m", "the text holds a character that XML 1.0 cannot carry"},
      {"U+FFFE", "\xEF\xBF\xBE", "the text holds a character that XML 1.0 cannot carry"},
      {"U+FFFF", "ok\xEF\xBF\xBF", "the text holds a character that XML 1.0 cannot carry"},
      {"lone continuation byte", "a\x80", "the text is not valid UTF-8"},
      {"Latin-1 byte", "caf\xE9", "the text is not valid UTF-8"},
      {"overlong slash", "\xC0\xAF", "the text is not valid UTF-8"},
      {"overlong three bytes", "\xE0\x80\xAF", "the text is not valid UTF-8"},
      {"surrogate", "\xED\xA0\x80", "the text is not valid UTF-8"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "the text is not valid UTF-8"},
      {"cut sequence", "\xE2\x82", "the text is not valid UTF-8"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", "the text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string out = "<before>";
    // The leading "&" needs escaping and comes before the refused part, so code that appended
    // while it scanned would leave "<before>&amp;" behind. A refusal must leave the buffer as it
    // was.
    Status appended = AppendEscaped(out, "&" + c.text, "the text");
    ASSERT_FALSE(appended.ok()) << c.name;
    EXPECT_EQ(appended.error().kind(), ErrorKind::kInvalid) << c.name;
    EXPECT_EQ(appended.error().message(), c.want) << c.name;
    EXPECT_EQ(out, "<before>") << c.name;
    Status checked = CheckCarried(c.text, "the text");
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error().message(), c.want) << c.name;
  }
}

TEST(XmlEscapeTest, OneFormForContentAndAttributes) {
  struct Case {
    std::string text;
    const char* want;
  };
  // The input is taken as plain text, so "a&amp;" has its ampersand escaped again, and escaping a
  // text twice would change it. The apostrophe may stay because attributes are written in double
  // quotes.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a&b<c>\"'", "a&amp;b&lt;c&gt;&quot;'"},
      {"\t\n\r\n", "&#9;&#10;&#13;&#10;"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},  // é € key emoji
      {"\xEF\xBF\xBD\x7F", "\xEF\xBF\xBD\x7F"},                                          // U+FFFD, DEL
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                                          // U+10FFFF
      {"a&amp;", "a&amp;amp;"},
      {"]]>", "]]&gt;"},
  };
  for (const Case& c : cases) {
    // The initial "x" shows that the function appends and does not overwrite; for the empty text
    // it is all that remains.
    std::string out = "x";
    Status status = AppendEscaped(out, c.text, "the text");
    ASSERT_TRUE(status.ok()) << c.text << ": " << status.error().message();
    EXPECT_EQ(out, std::string("x") + c.want) << c.text;
    EXPECT_TRUE(CheckCarried(c.text, "the text").ok()) << c.text;
  }
}

TEST(XmlEscapeTest, ElementsNameTheirRefusedParts) {
  std::string out;
  ASSERT_TRUE(AppendTextElement(out, "type", "a<b").ok());
  ASSERT_TRUE(AppendReferenceElement(out, "obj", {"Virtual\"Machine", "vm&1"}).ok());
  EXPECT_EQ(out, "<type>a&lt;b</type><obj type=\"Virtual&quot;Machine\">vm&amp;1</obj>");

  struct Case {
    Status status;
    const char* want;
  };
  std::string scratch;
  // The errors tell apart the text of an element, the type of a reference and its value. The
  // scratch buffer is shared by the cases, and only their statuses are examined.
  const Case cases[] = {
      {AppendTextElement(scratch, "pathSet", "sum\x03mary"), "the pathSet holds a character that XML 1.0 cannot carry"},
      {AppendReferenceElement(scratch, "_this", {"Session\x01Manager", "s"}),
       "the type of _this holds a character that XML 1.0 cannot carry"},
      {AppendReferenceElement(scratch, "_this", {"SessionManager", "s\xFF"}), "the value of _this is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.want;
    EXPECT_EQ(c.status.error().message(), c.want);
  }
}

}  // namespace
}  // namespace vcharvest::vim::xml
