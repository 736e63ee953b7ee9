#include "influx/internal/write_request.h"

#include <gtest/gtest.h>

#include <string>

namespace vcharvest::influx::internal {
namespace {

TEST(WriteRequestTest, FormEncodes) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"vc stats", "vc+stats"},
      {"a/b&c=d+e%f?g#h", "a%2Fb%26c%3Dd%2Be%25f%3Fg%23h"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormEncode(c.text), c.encoded) << c.text;
  }
}

TEST(WriteRequestTest, BuildsTheSortedQueryString) {
  const WriteParameters fixed{.database = "vc stats/1", .retention_policy = "", .precision = "s", .consistency = ""};
  struct Case {
    const char* name;
    std::string raw_query;
    std::string query;
  };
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

TEST(WriteRequestTest, BuildsBasicAuthorization) {
  EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicAuthorization("user", ""), "Basic dXNlcjo=");
  EXPECT_EQ(BasicAuthorization("", "p:w"), "Basic OnA6dw==");
}

}  // namespace
}  // namespace vcharvest::influx::internal
