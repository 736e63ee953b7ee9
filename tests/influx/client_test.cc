/*
 * Checks how an InfluxDB address is judged and how its secrets are found, without any connection.
 * One table feeds addresses to Client::Create and compares either the write URL or the error text,
 * in which credentials must be masked; the other asks AddressCredentials for the secrets an
 * address contains, including addresses that do not parse.
 */
#include "influx/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcharvest::influx {
namespace {

// Follows directly on the scheme in the message, so an empty address gives "scheme: , your
// address".
constexpr char kScheme[] = ", your address must start with http:// or https://";

TEST(ClientTest, CreatesForHttpAndHttpsAddressesOnly) {
  struct Case {
    const char* name;
    std::string address;
    std::string result;  // the write URL, or "error: " and the text
  };
  const Case cases[] = {
      {"http with port", "http://db.example:8086", "http://db.example:8086/write"},
      {"https in capitals", "HTTPS://db.example", "https://db.example/write"},
      {"mixed-case scheme", "Http://127.0.0.1:8086", "http://127.0.0.1:8086/write"},
      {"path, query and fragment dropped", "http://db:8086/influx/api?u=1#top", "http://db:8086/write"},
      {"user information not shown", "http://user:secret@db:8086", "http://db:8086/write"},
      {"IPv6 host", "http://[::1]:8086", "http://[::1]:8086/write"},
      {"empty address", "", std::string("error: Unsupported protocol scheme: ") + kScheme},
      {"host and port read as scheme", "influx-01.corp:8086",
       std::string("error: Unsupported protocol scheme: influx-01.corp") + kScheme},
      {"other scheme lower-cased", "FTP://db:21", std::string("error: Unsupported protocol scheme: ftp") + kScheme},
      {"scheme only", "udp:", std::string("error: Unsupported protocol scheme: udp") + kScheme},
      {"IP address and port without scheme", "127.0.0.1:8086",
       "error: parse \"127.0.0.1:8086\": first path segment in URL cannot contain colon"},
      {"bad port", "http://db:80x86", "error: parse \"http://db:80x86\": invalid port after host"},
      {"user information masked in parse failure", "http://admin:s3cret@db:8o86",
       "error: parse \"http://xxxxx@db:8o86\": invalid port after host"},
      {"query credentials masked in parse failure", "http://db:8o86/?db=x&u=admin&p=s3cret#top",
       "error: parse \"http://db:8o86/?db=x&u=xxxxx&p=xxxxx#top\": invalid port after host"},
      {"user information masked without scheme", "10admin:s3cret@10.0.0.1:8086",
       "error: parse \"xxxxx@10.0.0.1:8086\": first path segment in URL cannot contain colon"},
  };
  for (const Case& c : cases) {
    Result<Client> client = Client::Create(c.address, "", "");
    // The prefix folds both outcomes into one string, and write_url() is reached only when
    // creation succeeded.
    EXPECT_EQ(client.ok() ? client->write_url() : "error: " + client.error().message(), c.result) << c.name;
  }
}

TEST(ClientTest, NamesTheCredentialsAnAddressCarries) {
  struct Case {
    const char* name;
    std::string address;
    std::vector<std::string> credentials;
  };
  // A value that reads the same decoded and as written is listed once, such as "admin". The order
  // counts: user information gives the decoded forms first, query parameters the written one. "pp"
  // is not "p", and a "u" without a value adds nothing.
  const Case cases[] = {
      {"none", "http://db:8086/?db=x", {}},
      {"user information, decoded and as written", "http://ad%6Din:p%40ss@db:8086",
       {"admin", "p@ss", "ad%6Din", "p%40ss"}},
      {"user information that does not parse", "http://admin:s/cret@db:8o86", {"admin", "s/cret"}},
      {"query parameters, as written and decoded", "http://db/?u=wr+iter&p=s%21&pp=no&u",
       {"wr+iter", "wr iter", "s%21", "s!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressCredentials(c.address), c.credentials) << c.name;
}

}  // namespace
}  // namespace vcharvest::influx
