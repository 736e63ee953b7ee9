#include "vim/xml/reader.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace vcharvest::vim::xml {
namespace {

// Reads the whole document, every element passed over; the problem and where, or "" when it reads.
std::string ReadError(std::string_view doc) {
  Reader reader(doc);
  Element root;
  if (reader.Root(root) && reader.Skip(root) && reader.End()) return "";
  return reader.problem() + " at byte " + std::to_string(reader.offset());
}

TEST(XmlReaderTest, RefusesWhatIsNotWellFormed) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"", "no root element at byte 0"},
      {"x<a/>", "text before the root element at byte 0"},
      {"<!DOCTYPE a><a/>", "unexpected markup declaration at byte 0"},
      {"<a xmlns:=\"urn:vim25\"/>", "namespace declaration xmlns: without a prefix in <a> at byte 3"},
      {"<a xmlns:p=\"urn:x\" xmlns:p=\"urn:y\"/>", "repeated attribute xmlns:p in <a> at byte 19"},
      {"<a><b x=\"1\" x=\"2\"/></a>", "repeated attribute x in <b> at byte 12"},
      {"<a><b@c/></a>", "malformed name <b@c> at byte 3"},
      {"<a><1b/></a>", "malformed name <1b> at byte 3"},
      {"<a><b x@=\"1\"/></a>", "malformed attribute in <b> at byte 6"},
      {"<a><b x=\"<\"/></a>", "'<' in the value of x at byte 9"},
      {"<a><b/></a><c/>", "unexpected content after the root element at byte 11"},
      {"<a></b>", "end tag </b> does not close <a> at byte 3"},
      {"<a><b>", "unexpected end of input inside <b> at byte 6"},
      {"<a x='1", "unexpected end of input in the tag <a> at byte 0"},
      {"<p:a/>", "undeclared namespace prefix \"p\" at byte 0"},
      {"<?|ml version=\"1.0\"?><a/>", "malformed processing instruction at byte 0"},
      {"<a><?x|y?></a>", "malformed processing instruction at byte 3"},
      {"<!--><a/>", "unterminated comment at byte 0"},
      {"<a><![CDATA[x</a>", "unterminated CDATA section at byte 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.doc), c.want) << c.doc;
  EXPECT_EQ(ReadError("\xEF\xBB\xBF<a><b x=\"1\" y='2'><c/>t&amp;</b></a>"), "");
  EXPECT_EQ(ReadError("<?xml version=\"1.0\"?><!-- c --><a><?pi data?><?pi?></a><!-- after -->\n"), "");
}

TEST(XmlReaderTest, ResolvesNamesAndTypesThroughDeclarations) {
  const std::string doc =
      "<s:E xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns=\"urn:vim25\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><skipped><deep xmlns=\"urn:other\"/></skipped>"
      "<v i:type=\" HostListSummary \">  &lt;x&gt;  </v><w xmlns:t=\"urn:vim25\" i:type=\"t:Other\"> </w>"
      "<x xmlns:i=\"urn:other\" i:type=\"NotAType\" xmlns=\"\"/></s:E>";
  Reader reader(doc);
  Element root;
  ASSERT_TRUE(reader.Root(root));
  EXPECT_TRUE(Is(root, Space::kSoapEnvelope, "E"));
  Element child;
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(Is(child, Space::kVim, "skipped"));
  ASSERT_TRUE(reader.Skip(child));

  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(Is(child, Space::kVim, "v"));
  std::optional<Name> type = reader.TypeAttribute();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->space, Space::kVim);
  EXPECT_EQ(type->local, "HostListSummary");
  EXPECT_FALSE(type->prefixed);
  std::string_view text;
  ASSERT_TRUE(reader.Text(child, text));
  EXPECT_EQ(text, "  <x>  ");

  ASSERT_TRUE(reader.NextChild(root, child));
  type = reader.TypeAttribute();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->space, Space::kVim);
  EXPECT_EQ(type->local, "Other");
  EXPECT_TRUE(type->prefixed);
  EXPECT_EQ(type->written, "t:Other");
  ASSERT_TRUE(reader.Text(child, text));
  EXPECT_EQ(text, " ");

  // Its i is bound elsewhere, so it has no xsi:type; and it is in no namespace.
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(Is(child, Space::kNone, "x"));
  EXPECT_FALSE(reader.TypeAttribute().has_value());
  EXPECT_FALSE(reader.failed());
  EXPECT_FALSE(reader.NextChild(root, child));
  EXPECT_TRUE(reader.End());
}

TEST(XmlReaderTest, TextsAsXmlReadsThem) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"<a/>", ""},
      {"<a></a>", ""},
      {"<a>x<!--c-->y<?pi z?></a>", "xy"},
      {"<a>&#65;&#x42;&amp;<![CDATA[<&>]]></a>", "AB&<&>"},
      {"<a>1\r\n2\r3<![CDATA[\r\n]]></a>", "1\n2\n3\n"},
      {"<a>&#13;&#10;</a>", "\r\n"},
  };
  for (const Case& c : cases) {
    Reader reader(c.doc);
    Element root;
    std::string_view text;
    ASSERT_TRUE(reader.Root(root) && reader.Text(root, text) && reader.End()) << c.doc << ": " << reader.problem();
    EXPECT_EQ(text, c.want) << c.doc;
  }
  Reader reader("<a>x<b/></a>");
  Element root;
  std::string_view text;
  ASSERT_TRUE(reader.Root(root));
  EXPECT_FALSE(reader.Text(root, text));
  EXPECT_EQ(reader.problem(), "unexpected element <b> inside <a>");
}

// Among more declarations than a scan covers, an inner declaration hides an outer one of the same prefix
// only inside its element.
TEST(XmlReaderTest, ManyDeclarationsShadowAndReturn) {
  std::string declarations;
  for (int i = 0; i < 20; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:other" + std::to_string(i) + "\"";
  const std::string doc = "<r" + declarations + " xmlns:v=\"urn:vim25\"><p3:a xmlns:p3=\"urn:vim25\"><p3:b/></p3:a>"
                          "<p3:c/><v:d/></r>";
  Reader reader(doc);
  Element root;
  Element a;
  Element b;
  Element next;
  ASSERT_TRUE(reader.Root(root));
  ASSERT_TRUE(reader.NextChild(root, a));
  EXPECT_TRUE(Is(a, Space::kVim, "a"));
  ASSERT_TRUE(reader.NextChild(a, b));
  EXPECT_TRUE(Is(b, Space::kVim, "b"));
  EXPECT_FALSE(reader.NextChild(a, next));
  ASSERT_TRUE(reader.NextChild(root, next));
  EXPECT_TRUE(Is(next, Space::kOther, "c"));
  ASSERT_TRUE(reader.NextChild(root, next));
  EXPECT_TRUE(Is(next, Space::kVim, "d"));
  EXPECT_FALSE(reader.NextChild(root, next));
  EXPECT_TRUE(reader.End()) << reader.problem();
}

// Each step of a plain scan matches only its plainest form, moves nothing of the reader until Commit, and
// after Commit the reader goes on as though it had read the same markup itself.
TEST(XmlReaderTest, PlainScanMatchesOnlyPlainForms) {
  const std::string decl = "xmlns=\"urn:vim25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  // Each case: the root's content; the steps (s: start tag a, t: typed start tag a of type T, o: start tag
  // a of type T only, w: start tag a with the attribute k and the type T or none, x: text and end tag of a,
  // e: end tag a, l: leaf b, i: integer leaf c); what they give ("+" a step matched, "-" it did not, then
  // the attribute's value, the leaf's text or value).
  struct Case {
    const char* content;
    const char* steps;
    const char* want;
  };
  const Case cases[] = {
      {"<a><b>x y</b><c>-12</c></a>", "slie", "+ +x y +-12 +"},
      {"<a xsi:type=\"T\"></a>", "te", "+ +"},
      {"<a></a>", "te", "+ +"},
      {"<a xmlns:p=\"http://www.w3.org/2001/XMLSchema-instance\" p:type=\"T\"></a>", "t", "-"},
      {"<a xsi:type=\"U\"></a>", "t", "-"},
      {"<a xsi:type='T'></a>", "t", "-"},
      {"<a  xsi:type=\"T\"></a>", "t", "-"},
      {"<a xsi:type=\"T\"/>", "t", "-"},
      {"<a xsi:type=\"T\" x=\"1\"></a>", "t", "-"},
      {"<a q:type=\"T\"></a>", "t", "-"},
      {"<a xmlns:type=\"T\"></a>", "t", "-"},
      {"<a xsi:type=\"T\"></a>", "oe", "+ +"},
      {"<a></a>", "o", "-"},
      {"<a xsi:type=\"T\" x=\"1\"></a>", "o", "-"},
      {"<a k=\"v\">x y</a>", "wx", "+v +x y"},
      {"<a k=\"v w\" xsi:type=\"T\"></a>", "wx", "+v w +"},
      {"<a xsi:type=\"T\" k=\"\">x</a>", "wx", "+ +x"},
      {"<a xsi:type=\"T\"></a>", "w", "-"},
      {"<a xsi:type=\"U\" k=\"v\"></a>", "w", "-"},
      {"<a k=\"v\" xsi:type=\"U\"></a>", "w", "-"},
      {"<a k='v'></a>", "w", "-"},
      {"<a k=\"a&amp;b\"></a>", "w", "-"},
      {"<a k=\"a\tb\"></a>", "w", "-"},
      {"<a k=\"a\nb\"></a>", "w", "-"},
      {"<a k=\"a>b\"></a>", "w", "+a>b"},
      {"<a k=\"v\"  xsi:type=\"T\"></a>", "w", "-"},
      {"<a k=\"v\" x=\"1\"></a>", "w", "-"},
      {"<a k=\"v\"/>", "w", "-"},
      {"<a kk=\"v\"></a>", "w", "-"},
      {"<a k =\"v\"></a>", "w", "-"},
      {"<a q:type=\"T\" k=\"v\"></a>", "w", "-"},
      {"<a xmlns:p=\"http://www.w3.org/2001/XMLSchema-instance\" p:type=\"T\" k=\"v\"></a>", "w", "-"},
      {"<a k=\"v\">x&amp;y</a>", "wx", "+v -"},
      {"<a k=\"v\">x</a >", "wx", "+v -"},
      {"<a k=\"v\">x<b/></a>", "wx", "+v -"},
      {"<a/>", "s", "-"},
      {"<a x=\"1\">", "s", "-"},
      {"<ab></ab>", "se", "- -"},
      {"<b>x&amp;y</b>", "l", "-"},
      {"<b>x\r\ny</b>", "l", "-"},
      {"<b>x<!---->y</b>", "l", "-"},
      {"<b>x</b >", "l", "-"},
      {"<b></b>", "l", "+"},
      {"<c> 1</c>", "i", "-"},
      {"<c>+1</c>", "i", "-"},
      {"<c>1.5</c>", "i", "-"},
      {"<c>9223372036854775808</c>", "i", "-"},
      {"<c>-9223372036854775808</c>", "i", "+-9223372036854775808"},
      {"<c>00000000000000000001</c>", "i", "-"},
      {"<c></c>", "i", "-"},
  };
  for (const Case& c : cases) {
    const std::string doc = "<r " + decl + ">" + c.content + "</r>";
    Reader reader(doc);
    Element root;
    ASSERT_TRUE(reader.Root(root));
    PlainScan scan(reader, Space::kVim);
    std::string got;
    for (const char step : std::string_view(c.steps)) {
      if (!got.empty()) got += " ";
      bool matched = false;
      std::string value;
      std::int64_t number = 0;
      std::optional<std::string_view> text;
      switch (step) {
        case 's': matched = scan.StartTag("a"); break;
        case 't': matched = scan.TypedStartTag("a", "T"); break;
        case 'o': matched = scan.StartTagOfType("a", "T"); break;
        case 'w':
          text = scan.StartTagWithAttribute("a", "k", "T");
          matched = text.has_value();
          if (text) value = *text;
          break;
        case 'x':
          text = scan.TextAndEndTag("a");
          matched = text.has_value();
          if (text) value = *text;
          break;
        case 'e': matched = scan.EndTag("a"); break;
        case 'l':
          text = scan.Leaf("b");
          matched = text.has_value();
          if (text) value = *text;
          break;
        case 'i':
          matched = scan.IntegerLeaf("c", number);
          if (matched) value = std::to_string(number);
          break;
      }
      got += (matched ? "+" : "-") + value;
    }
    EXPECT_EQ(got, c.want) << c.content;
    // Uncommitted, the reader reads the whole content itself, from where it was.
    Element child;
    ASSERT_TRUE(reader.NextChild(root, child)) << c.content;
    EXPECT_EQ(child.offset, doc.find('>') + 1) << c.content;
  }
}

TEST(XmlReaderTest, PlainScanCommitsWhereTheReaderGoesOn) {
  const std::string doc =
      "<r xmlns=\"urn:vim25\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<a i:type=\"T\"><c>1</c></a><a i:type=\"T\"><c>2</c></a>"
      "<n xmlns:i=\"urn:other\"><a i:type=\"T\"></a></n>"
      "<o xmlns=\"urn:other\"><a></a></o><z/></r>";
  Reader reader(doc);
  Element root;
  Element child;
  ASSERT_TRUE(reader.Root(root));
  for (std::int64_t want : {1, 2}) {
    PlainScan scan(reader, Space::kVim);
    std::int64_t value = 0;
    ASSERT_TRUE(scan.TypedStartTag("a", "T") && scan.IntegerLeaf("c", value) && scan.EndTag("a"));
    EXPECT_EQ(value, want);
    scan.Commit();
  }
  // The same typed tag under a prefix bound elsewhere is not matched again.
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(Is(child, Space::kVim, "n"));
  EXPECT_FALSE(PlainScan(reader, Space::kVim).TypedStartTag("a", "T"));
  ASSERT_TRUE(reader.Skip(child));
  // Nor anything in another default namespace.
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_FALSE(PlainScan(reader, Space::kVim).StartTag("a"));
  EXPECT_TRUE(PlainScan(reader, Space::kOther).StartTag("a"));
  ASSERT_TRUE(reader.Skip(child));
  ASSERT_TRUE(reader.NextChild(root, child));
  EXPECT_TRUE(Is(child, Space::kVim, "z"));
  EXPECT_FALSE(reader.NextChild(root, child));
  EXPECT_TRUE(reader.End()) << reader.problem();

  // A failed reader is not scanned, though a plain tag follows where it stopped.
  Reader failed("<r xmlns=\"urn:vim25\"><p:q><a></a></p:q></r>");
  ASSERT_TRUE(failed.Root(root));
  EXPECT_FALSE(failed.NextChild(root, child));
  ASSERT_TRUE(failed.failed());
  EXPECT_FALSE(PlainScan(failed, Space::kVim).StartTag("a"));
}

// A plain scan matches a start tag it matched before by the bytes it saw then: only where the same bytes
// mean the same (the declarations in scope unchanged) and the new parts are written plainly too.
TEST(XmlReaderTest, PlainScanRepeatsOnlyWhatReadsTheSame) {
  const std::string doc =
      "<r xmlns=\"urn:vim25\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<a i:type=\"T\" k=\"v1\"></a><a i:type=\"T\" k=\"v22\"></a><a i:type=\"T\" k=\"\"></a>"
      "<a k=\"v3\" i:type=\"T\"></a><a k=\"v4\"></a><a i:type=\"T\" k=\"v5\"></a>"
      "<a i:type=\"T\" k=\"x&amp;y\"></a><a i:type=\"T\" k=\"v6\" ></a><a i:type=\"T\" k=\"v7\"/>"
      "<a i:type=\"U\" k=\"v8\"></a>"
      "<n xmlns:i=\"urn:other\"><a i:type=\"T\" k=\"v9\"></a></n>"
      "<c i:type=\"T\"></c><c i:type=\"T\"></c><n xmlns:i=\"urn:other\"><c i:type=\"T\"></c></n></r>";
  Reader reader(doc);
  Element root;
  ASSERT_TRUE(reader.Root(root));
  std::string got;
  // `count` children of `parent` in turn: what the step reads at each ("-" when nothing), then the reader
  // reads the child itself.
  const auto scan_children = [&](const Element& parent, int count, const auto& step) {
    for (int i = 0; i < count; ++i) {
      PlainScan scan(reader, Space::kVim);
      const std::optional<std::string_view> value = step(scan);
      got += value ? "+" + std::string(*value) + " " : std::string("- ");
      Element child;
      if (!reader.NextChild(parent, child) || !reader.Skip(child)) return false;
    }
    return true;
  };
  // The same in the next child of the root, which holds one child.
  const auto scan_inside = [&](const auto& step) {
    Element outer;
    Element end;
    return reader.NextChild(root, outer) && scan_children(outer, 1, step) && !reader.NextChild(outer, end) &&
           !reader.failed();
  };
  const auto attribute = [](PlainScan& scan) { return scan.StartTagWithAttribute("a", "k", "T"); };
  const auto typed = [](PlainScan& scan) {
    return scan.StartTagOfType("c", "T") ? std::optional<std::string_view>("") : std::nullopt;
  };
  ASSERT_TRUE(scan_children(root, 10, attribute));
  ASSERT_TRUE(scan_inside(attribute));
  ASSERT_TRUE(scan_children(root, 2, typed));
  ASSERT_TRUE(scan_inside(typed));
  EXPECT_EQ(got, "+v1 +v22 + +v3 +v4 +v5 - - - - - + + - ");
}

// Checks of attributes and declarations cost time linear in their number: 200,000 attributes, half of
// them declarations and half typed attributes through them, read in well under the bound (a check against
// every earlier attribute took minutes).
TEST(XmlReaderTest, ManyAttributesReadInLinearTime) {
  constexpr int kPairs = 100000;
  std::string doc = "<a";
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    doc += " xmlns:p" + n + "=\"urn:x" + n + "\" p" + n + ":type=\"t\"";
  }
  std::string repeated = doc + " p7:type=\"again\"/>";
  doc += " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" i:type=\"Found\"/>";
  const std::clock_t start = std::clock();
  Reader reader(doc);
  Element root;
  ASSERT_TRUE(reader.Root(root)) << reader.problem();
  std::optional<Name> type = reader.TypeAttribute();
  ASSERT_TRUE(type.has_value()) << reader.problem();
  EXPECT_EQ(type->local, "Found");
  EXPECT_EQ(ReadError(repeated).substr(0, 33), "repeated attribute p7:type in <a>");
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
}  // namespace vcharvest::vim::xml
