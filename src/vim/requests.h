// The operation elements of the vim25 requests this client sends, built as text for Envelope (soap.h).
// Every text placed in them is escaped; a text XML cannot carry is refused before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim {

// RetrieveProperties arguments without selection or traversal specs: each property spec names a type and
// either all of its properties or the given paths; each object spec names one object.
struct PropertySpec {
  std::string type;
  bool all = false;
  std::vector<std::string> pathSet;
};

struct ObjectSpec {
  MoRef obj;
  bool skip = false;
};

struct PropertyFilterSpec {
  std::vector<PropertySpec> propSet;
  std::vector<ObjectSpec> objectSet;
};

inline const MoRef kServiceInstance{"ServiceInstance", "ServiceInstance"};

Result<std::string> RetrieveServiceContentRequest();
Result<std::string> LoginRequest(const MoRef& sessionManager, std::string_view userName, std::string_view password,
                                 std::string_view locale);
Result<std::string> LogoutRequest(const MoRef& sessionManager);
Result<std::string> RetrievePropertiesRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec);
Result<std::string> QueryPerfProviderSummaryRequest(const MoRef& perfManager, const MoRef& entity);
Result<std::string> CreateContainerViewRequest(const MoRef& viewManager, const MoRef& container,
                                               const std::vector<std::string>& type, bool recursive);

}  // namespace vcharvest::vim
