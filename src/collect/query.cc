#include "collect/query.h"

namespace vcharvest::collect {

// Placeholder until discovery and the performance query exist.
void Query(const config::VCenter&, const config::Configuration&, influx::Client*) {}

}  // namespace vcharvest::collect
