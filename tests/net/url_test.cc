#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcharvest::net {
namespace {

// Every field in one line, so each table row states the whole parse.
std::string Describe(const Url& url) {
  std::string out = "scheme=" + url.scheme;
  if (!url.opaque.empty()) out += " opaque=" + url.opaque;
  if (url.has_userinfo) out += " user=" + url.user;
  if (url.has_password) out += " password=" + url.password;
  out += " host=" + url.host + " port=" + url.port + " path=" + url.path;
  if (url.raw_path != url.path) out += " raw_path=" + url.raw_path;
  if (url.has_query) out += " query=" + url.raw_query;
  if (!url.fragment.empty()) out += " fragment=" + url.fragment;
  return out;
}

struct ParseCase {
  const char* name;
  const char* text;
  const char* parsed;  // Describe() of the result, or empty when a fault is expected
  const char* fault;   // the fault's text
};

void CheckTable(const ParseCase* begin, const ParseCase* end) {
  for (const ParseCase* row = begin; row != end; ++row) {
    auto url = ParseUrl(row->text);
    if (*row->fault != '\0') {
      ASSERT_FALSE(url.ok()) << row->name << ": " << Describe(*url);
      EXPECT_EQ(url.error().kind(), ErrorKind::kInvalid) << row->name;
      EXPECT_EQ(url.error().message(), row->fault) << row->name;
    } else {
      ASSERT_TRUE(url.ok()) << row->name << ": " << url.error().message();
      EXPECT_EQ(Describe(*url), row->parsed) << row->name;
    }
  }
}

// Endpoint URLs composed as "https://" user ":" password "@" host "/sdk", nothing escaped.
TEST(ParseUrl, CredentialsOfTheVcenterEndpoint) {
  const ParseCase cases[] = {
      {"plain", "https://admin:secret@vc.local/sdk",
       "scheme=https user=admin password=secret host=vc.local port= path=/sdk", ""},
      {"at sign in password", "https://admin:pa@ss@vc.local/sdk",
       "scheme=https user=admin password=pa@ss host=vc.local port= path=/sdk", ""},
      {"at sign in user name", "https://ad@min:pw@vc.local/sdk",
       "scheme=https user=ad@min password=pw host=vc.local port= path=/sdk", ""},
      {"colon in user name", "https://dom:user:secret@vc.local/sdk",
       "scheme=https user=dom password=user:secret host=vc.local port= path=/sdk", ""},
      {"escape in password", "https://admin:p%41ss@vc.local/sdk",
       "scheme=https user=admin password=pAss host=vc.local port= path=/sdk", ""},
      {"escape in user name", "https://%41dmin:pw@vc.local/sdk",
       "scheme=https user=Admin password=pw host=vc.local port= path=/sdk", ""},
      {"escaped at sign and colon", "https://a%40b:c%3Ad@vc.local/sdk",
       "scheme=https user=a@b password=c:d host=vc.local port= path=/sdk", ""},
      {"percent at end of password", "https://admin:100%@vc.local/sdk", "", "invalid URL escape"},
      {"percent and one digit", "https://admin:pw%4@vc.local/sdk", "", "invalid URL escape"},
      {"percent without hex digits", "https://admin:%zzpw@vc.local/sdk", "", "invalid URL escape"},
      {"bad escape in user name", "https://ad%g1min:pw@vc.local/sdk", "", "invalid URL escape"},
      {"slash after a letter in password", "https://admin:a/b@vc.local/sdk", "", "invalid port after host"},
      {"question mark in password", "https://admin:a?b@vc.local/sdk", "", "invalid port after host"},
      {"hash in password", "https://admin:a#b@vc.local/sdk", "", "invalid port after host"},
      {"slash after digits in password", "https://admin:12/b@vc.local/sdk",
       "scheme=https host=admin port=12 path=/b@vc.local/sdk", ""},
      {"slash in user name", "https://do/main:pw@vc.local/sdk",
       "scheme=https host=do port= path=/main:pw@vc.local/sdk", ""},
      {"at sign before a slash in password", "https://admin:x@y/z@vc.local/sdk",
       "scheme=https user=admin password=x host=y port= path=/z@vc.local/sdk", ""},
      {"space in password", "https://admin:pa ss@vc.local/sdk",
       "scheme=https user=admin password=pa ss host=vc.local port= path=/sdk", ""},
      {"other characters in password", "https://admin:p<>\"{}|\\^`'!$&;=+,ss@vc.local/sdk",
       "scheme=https user=admin password=p<>\"{}|\\^`'!$&;=+,ss host=vc.local port= path=/sdk", ""},
      {"empty user and password", "https://:@vc.local/sdk",
       "scheme=https user= password= host=vc.local port= path=/sdk", ""},
      {"no password", "https://admin@vc.local/sdk", "scheme=https user=admin host=vc.local port= path=/sdk",
       ""},
      {"control character", "https://admin:p\nw@vc.local/sdk", "", "invalid control character in URL"},
  };
  CheckTable(std::begin(cases), std::end(cases));
}

TEST(ParseUrl, HostAndPort) {
  const ParseCase cases[] = {
      {"port", "https://u:p@vc.local:8443/sdk",
       "scheme=https user=u password=p host=vc.local port=8443 path=/sdk", ""},
      {"empty port", "https://vc.local:/sdk", "scheme=https host=vc.local port= path=/sdk", ""},
      {"non-numeric port", "https://u:p@vc.local:https/sdk", "", "invalid port after host"},
      {"signed port", "https://vc.local:-1/sdk", "", "invalid port after host"},
      {"space in host", "https://u:p@vc local/sdk", "", "invalid character in host name"},
      {"angle bracket in host", "https://u:p@vc<x/sdk", "", "invalid character in host name"},
      {"brace in host", "https://vc{x}/sdk", "", "invalid character in host name"},
      {"escaped ASCII in host", "https://vc%2elocal/sdk", "", "invalid character in host name"},
      {"bad escape in host", "https://vc%zzlocal/sdk", "", "invalid URL escape"},
      {"escaped non-ASCII in host", "https://caf%C3%A9.local/sdk",
       "scheme=https host=caf\xC3\xA9.local port= path=/sdk", ""},
      {"IPv6 literal", "https://u:p@[::1]:443/sdk", "scheme=https user=u password=p host=[::1] port=443 path=/sdk",
       ""},
      {"IPv6 zone", "http://[fe80::1%25eth0]:8086/", "scheme=http host=[fe80::1%eth0] port=8086 path=/", ""},
      {"zone with a line break", "https://[fe80::1%25eth0%0D%0A]/sdk", "", "invalid character in host name"},
      {"zone with a slash", "https://[fe80::1%25a%2Fb]/sdk", "", "invalid character in host name"},
      {"colon in host before an empty port", "http://a:1:/", "", "invalid character in host name"},
      {"open bracket alone", "https://u:p@[::1/sdk", "", "missing ']' in host"},
      {"junk after bracket", "https://[::1]x/sdk", "", "invalid port after host"},
      {"no host", "https:///sdk", "scheme=https host= port= path=/sdk", ""},
  };
  CheckTable(std::begin(cases), std::end(cases));
}

TEST(ParseUrl, InfluxdbAddresses) {
  const ParseCase cases[] = {
      {"empty", "", "scheme= host= port= path=", ""},
      {"host and port without scheme", "host:8086", "scheme=host opaque=8086 host= port= path=", ""},
      {"dotted host name and port", "influx-1.local:8086", "scheme=influx-1.local opaque=8086 host= port= path=",
       ""},
      {"IP address and port", "127.0.0.1:8086", "", "first path segment in URL cannot contain colon"},
      {"leading colon", ":foo", "", "missing protocol scheme"},
      {"capital scheme", "HTTPS://x", "scheme=HTTPS host=x port= path=", ""},
      {"plain", "http://localhost:8086", "scheme=http host=localhost port=8086 path=", ""},
      {"path and query", "http://localhost:8086/prefix/api?db=x&u=y",
       "scheme=http host=localhost port=8086 path=/prefix/api query=db=x&u=y", ""},
      {"escaped path", "http://h/a%20b", "scheme=http host=h port= path=/a b raw_path=/a%20b", ""},
      {"bad escape in path", "http://h/a%2", "", "invalid URL escape"},
      {"bad escape in fragment", "http://h/#%", "", "invalid URL escape"},
      {"empty query", "http://h/?", "scheme=http host=h port= path=/ query=", ""},
      {"fragment before query", "http://h/a#b?c", "scheme=http host=h port= path=/a fragment=b?c", ""},
      {"bare host name", "localhost", "scheme= host= port= path=localhost", ""},
      {"scheme-relative", "//h:1/p", "scheme= host=h port=1 path=/p", ""},
      {"three slashes without scheme", "///p", "scheme= host= port= path=///p", ""},
      {"credentials", "http://u:p%21@localhost:8086",
       "scheme=http user=u password=p! host=localhost port=8086 path=", ""},
  };
  CheckTable(std::begin(cases), std::end(cases));
}

TEST(Url, ComposedForms) {
  struct Case {
    const char* text;
    const char* host_port;
    const char* without_credentials;
  };
  const Case cases[] = {
      {"https://dom:user:se@cret@vc.local:8443/sdk?x=1#frag", "vc.local:8443", "https://vc.local:8443/sdk?x=1"},
      {"https://us%3Aer@vc.local/sdk", "vc.local", "https://vc.local/sdk"},
      {"https://a%20b:p%41@vc.local/a%2Fb", "vc.local", "https://vc.local/a%2Fb"},
      {"http://[fe80::1%25eth0]:8086/", "[fe80::1%25eth0]:8086", "http://[fe80::1%25eth0]:8086/"},
      {"http://localhost:8086", "localhost:8086", "http://localhost:8086"},
      {"host:8086", "", "host:8086"},
  };
  for (const Case& row : cases) {
    auto url = ParseUrl(row.text);
    ASSERT_TRUE(url.ok()) << row.text << ": " << url.error().message();
    EXPECT_EQ(url->HostPort(), row.host_port) << row.text;
    EXPECT_EQ(url->WithoutCredentials(), row.without_credentials) << row.text;
  }
}

TEST(QueryParameters, SplitAtEveryAmpersandKeepingEmptyOnes) {
  using Parameters = std::vector<std::string_view>;
  EXPECT_EQ(QueryParameters("db=x&u=a%26b&p="), (Parameters{"db=x", "u=a%26b", "p="}));
  EXPECT_EQ(QueryParameters("&a&&b&"), (Parameters{"", "a", "", "b", ""}));
  EXPECT_EQ(QueryParameters(""), (Parameters{""}));
}

TEST(UserInfoBeforeLastAt, TakesWhatStandsBetweenTheSlashesAndTheLastAt) {
  EXPECT_EQ(UserInfoBeforeLastAt("http://admin:pa@ss@db/x"), "admin:pa@ss");
  EXPECT_EQ(UserInfoBeforeLastAt("user:secret@10.0.0.1:8086"), "user:secret");
  EXPECT_EQ(UserInfoBeforeLastAt("http://@db"), "");
  EXPECT_EQ(UserInfoBeforeLastAt("a@b//db"), std::nullopt) << "an \"@\" before the slashes is no user information";
  EXPECT_EQ(UserInfoBeforeLastAt("http://db"), std::nullopt);
}

TEST(RedactUserInfo, HidesUserNameAndPasswordOfTextsThatMayNotParse) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"http://admin:pa@ss@db:8o86/x?y#z", "http://xxxxx@db:8o86/x?y#z"},
      {"http://admin@db:bad", "http://xxxxx@db:bad"},
      {"user:secret@10.0.0.1:8086", "xxxxx@10.0.0.1:8086"},
      {"//user:secret@db", "//xxxxx@db"},
      {"http://db:8o86/a", "http://db:8o86/a"},
      {"", ""},
  };
  for (const Case& row : cases) EXPECT_EQ(RedactUserInfo(row.text), row.redacted) << row.text;
}

}  // namespace
}  // namespace vcharvest::net
