/*
 * Checks how a write request's query string is assembled and how its body is compressed, without a
 * server or a socket. The query cases compare exact text; the gzip cases go through a separate
 * decompressor and back to the original bytes.
 */
#include "influx/internal/write_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/gunzip.h"

namespace vcharvest::influx::internal {
namespace {

TEST(WriteRequestTest, BuildsTheSortedQueryString) {
  // Sets two of the write parameters; the other two, "consistency" and "rp", still appear in each
  // expected query, with empty values.
  const WriteParameters fixed{.database = "vc stats/1", .precision = "s"};
  struct Case {
    const char* name;
    std::string raw_query;
    std::string query;
  };
  // Sorting is by name alone: "a=x+y" stays ahead of "a=%32", which is decoded and written as
  // "a=2". A "%" that starts no valid escape is taken literally and so comes out as "%25".
  const Case cases[] = {
      {"none in the address", "", "consistency=&db=vc+stats%2F1&precision=s&rp="},
      {"others kept and sorted, one name's values in order", "u=1&a=x+y&a=%32",
       "a=x+y&a=2&consistency=&db=vc+stats%2F1&precision=s&rp=&u=1"},
      {"same names replaced", "db=old&rp=autogen&precision=ns&consistency=all&db=older",
       "consistency=&db=vc+stats%2F1&precision=s&rp="},
      {"name without value, empty pieces", "flag&&", "consistency=&db=vc+stats%2F1&flag=&precision=s&rp="},
      {"a stray percent stays", "q=%zz%4", "consistency=&db=vc+stats%2F1&precision=s&q=%25zz%254&rp="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteQuery(c.raw_query, fixed), c.query) << c.name;
  }
}

TEST(WriteRequestTest, GzipsWhatGunzipRestores) {
  std::string varied;
  // At 30 to 34 bytes a line this takes at most 100,000 rounds, so i * 7919 stays below 792
  // million and fits an int.
  for (int i = 0; varied.size() < 3'000'000; ++i) varied += "virtualmachine,name=vm-" + std::to_string(i * 7919 % 100003) + " x=1i\n";
  std::string noise(200'000, '\0');
  std::uint32_t state = 1;
  // Unsigned arithmetic wraps by definition, and the fixed start value yields the same bytes on
  // each run.
  for (char& c : noise) c = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"one line", "cpu,instance=0 x=1i 1700000000\n"}, {"large", varied}, {"noise", noise}};
  for (const auto& c : cases) {
    Result<std::string> gzipped = Gzip(c.bytes);
    ASSERT_TRUE(gzipped.ok()) << c.name << ": " << gzipped.error().message();
    ASSERT_GE(gzipped->size(), 18u) << c.name;  // RFC 1952: a 10-byte header and an 8-byte trailer at least
    EXPECT_EQ(gzipped->substr(0, 3), "\x1f\x8b\x08") << c.name;
    // Compared with == inside EXPECT_TRUE, so that a failure does not print megabytes.
    EXPECT_TRUE(testing::Gunzip(*gzipped) == c.bytes) << c.name << ": gunzip gives other bytes";
  }
  // Output that merely stored its input would pass the round trip; this shows that it shrinks.
  EXPECT_LT(Gzip(varied)->size(), varied.size() / 4);
}

}  // namespace
}  // namespace vcharvest::influx::internal
