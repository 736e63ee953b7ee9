#include "base/text.h"

#include <gtest/gtest.h>

namespace vcharvest {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // The bytes around the letter ranges ('@' '[' '`' '{') and UTF-8 sequences stay as they are.
  EXPECT_EQ(AsciiLower("HTTPS://Vc.Local/SDK"), "https://vc.local/sdk");
  EXPECT_EQ(AsciiLower("@AZ[`az{"), "@az[`az{");
  EXPECT_EQ(AsciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(AsciiLower(""), "");
}

TEST(AsciiCase, ComparesIgnoringLetterCaseOnly) {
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
