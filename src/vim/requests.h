// The operation elements of the vim25 requests this client sends, built as text for Envelope (soap.h).
// Every text placed in them is escaped; a text XML cannot carry is refused before anything is sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim {

// RetrieveProperties(Ex) arguments: each property spec names a type and either all of its properties or the
// given paths; each object spec names one object, and may traverse from it along properties of its own.
struct PropertySpec {
  std::string type;
  bool all = false;
  std::vector<std::string> pathSet;
};

// From an object of `type` to the objects its property `path` refers to (no nested selections).
struct TraversalSpec {
  std::string type;
  std::string path;
  bool skip = false;
};

struct ObjectSpec {
  MoRef obj;
  bool skip = false;
  std::vector<TraversalSpec> selectSet{};
};

struct PropertyFilterSpec {
  std::vector<PropertySpec> propSet;
  std::vector<ObjectSpec> objectSet;
};

// The properties `propSet` names of every object of their types in the container views, the views
// themselves left out.
PropertyFilterSpec ThroughViews(std::span<const MoRef> views, std::vector<PropertySpec> propSet);

inline const MoRef kServiceInstance{"ServiceInstance", "ServiceInstance"};

Result<std::string> RetrieveServiceContentRequest();
Result<std::string> LoginRequest(const MoRef& sessionManager, std::string_view userName, std::string_view password,
                                 std::string_view locale);
Result<std::string> LogoutRequest(const MoRef& sessionManager);
Result<std::string> RetrievePropertiesRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec);
// A paged retrieval: at most `maxObjects` objects in the answer (values beyond the 32 bits of the field
// ask for its largest), the rest behind the answer's token.
Result<std::string> RetrievePropertiesExRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec,
                                                std::int64_t maxObjects);
Result<std::string> ContinueRetrievePropertiesExRequest(const MoRef& propertyCollector, std::string_view token);
Result<std::string> CancelRetrievePropertiesExRequest(const MoRef& propertyCollector, std::string_view token);
Result<std::string> QueryPerfProviderSummaryRequest(const MoRef& perfManager, const MoRef& entity);
Result<std::string> CreateContainerViewRequest(const MoRef& viewManager, const MoRef& container,
                                               const std::vector<std::string>& type, bool recursive);

}  // namespace vcharvest::vim
