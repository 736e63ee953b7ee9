#include "vcenter/catalogue.h"

namespace vcharvest::vcenter {

// Placeholder until the vSphere session layer exists: resolves nothing.
void Init(config::VCenter&, const config::Configuration&) {}

}  // namespace vcharvest::vcenter
