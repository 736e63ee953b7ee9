#include "influx/client.h"

namespace vcharvest::influx {

// Placeholder until the write client exists.
Result<Client> Client::Create(std::string_view, std::string, std::string) {
  return Error(ErrorKind::kInvalid, "the InfluxDB client is not built yet");
}

}  // namespace vcharvest::influx
