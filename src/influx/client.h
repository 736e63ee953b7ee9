// The InfluxDB 1.x write client.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vcharvest::influx {

class Client {
 public:
  // Parses the address; nothing is sent. Fails for a text that is no URL or a scheme other than
  // http and https.
  static Result<Client> Create(std::string_view address, std::string username, std::string password);
};

}  // namespace vcharvest::influx
