/*
 * Builds the operation elements for session, property retrieval, performance summary and container
 * view requests as text. Each request function chains calls on a Builder, which appends to one
 * buffer in call order and keeps the first failure in its status. After a failure every append
 * does nothing, so a chain needs no checks until Done, which returns the closed element or that
 * failure. AppendSpecSet serves both property retrievals, TokenRequest both calls that carry a
 * token.
 */
#include "vim/requests.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "vim/xml/escape.h"

namespace vcharvest::vim {
namespace {

// Writes the operation element piece by piece into one buffer, or stops at the first refused text.
class Builder {
 public:
  // The name is held as a view until Done writes the end tag, so it must outlive the builder;
  // callers here pass literals.
  explicit Builder(std::string_view operation) : operation_(operation) {
    out_.append("<").append(operation_).append(">");
  }

  // Appends without escaping, so it is only for markup, element names and digits; values go
  // through Text or Reference.
  Builder& Raw(std::string_view text) {
    if (status_.ok()) out_.append(text);
    return *this;
  }
  Builder& Text(std::string_view name, std::string_view text) {
    if (status_.ok()) status_ = xml::AppendTextElement(out_, name, text);
    return *this;
  }
  // <name>text</name>, a refused text named by `what`.
  Builder& Text(std::string_view name, std::string_view text, std::string_view what) {
    // When the text is refused, the start tag stays in the buffer unclosed; that does no harm,
    // since Done then returns the error and not the buffer.
    Raw("<").Raw(name).Raw(">");
    if (status_.ok()) status_ = xml::AppendEscaped(out_, text, what);
    return Raw("</").Raw(name).Raw(">");
  }
  Builder& Reference(std::string_view name, const MoRef& ref) {
    if (status_.ok()) status_ = xml::AppendReferenceElement(out_, name, ref);
    return *this;
  }
  Builder& Bool(std::string_view name, bool value) {
    return Raw("<").Raw(name).Raw(value ? ">true</" : ">false</").Raw(name).Raw(">");
  }

  // Call it once and last: it moves the buffer out.
  Result<std::string> Done() {
    if (!status_.ok()) return status_.error();
    out_.append("</").append(operation_).append(">");
    return std::move(out_);
  }

 private:
  std::string_view operation_;
  std::string out_;
  Status status_;
};

// Property specs are written before object specs, and fields in the order shown, because the vim25
// schema declares them as sequences.
void AppendSpecSet(Builder& builder, const PropertyFilterSpec& spec) {
  builder.Raw("<specSet>");
  for (const PropertySpec& prop : spec.propSet) {
    builder.Raw("<propSet>").Text("type", prop.type);
    // Left out when false; when true, any paths given are still written after it.
    if (prop.all) builder.Bool("all", true);
    for (const std::string& path : prop.pathSet) builder.Text("pathSet", path);
    builder.Raw("</propSet>");
  }
  for (const ObjectSpec& object : spec.objectSet) {
    builder.Raw("<objectSet>").Reference("obj", object.obj).Bool("skip", object.skip);
    for (const TraversalSpec& traversal : object.selectSet) {
      // The field is declared with the base type SelectionSpec, so xsi:type must name the derived
      // one for `type` and `path` to be accepted. The xsi prefix is declared by the envelope, not
      // here.
      builder.Raw("<selectSet xsi:type=\"TraversalSpec\">").Text("type", traversal.type).Text("path", traversal.path);
      builder.Bool("skip", traversal.skip).Raw("</selectSet>");
    }
    builder.Raw("</objectSet>");
  }
  builder.Raw("</specSet>");
}

Result<std::string> TokenRequest(std::string_view operation, const MoRef& propertyCollector, std::string_view token) {
  return Builder(operation).Reference("_this", propertyCollector).Text("token", token).Done();
}

}  // namespace

// Two views give two object specs, each skipping the view itself and following its `view` property
// to the objects, which are not skipped. No views give an empty object set.
PropertyFilterSpec ThroughViews(std::span<const MoRef> views, std::vector<PropertySpec> propSet) {
  PropertyFilterSpec spec;
  spec.propSet = std::move(propSet);
  for (const MoRef& view : views) {
    spec.objectSet.push_back(ObjectSpec{view, true, {TraversalSpec{"ContainerView", "view", false}}});
  }
  return spec;
}

Result<std::string> RetrieveServiceContentRequest() {
  return Builder("RetrieveServiceContent").Reference("_this", kServiceInstance).Done();
}

// The returned text contains the password, escaped but readable, so it must be kept out of logs
// too.
Result<std::string> LoginRequest(const MoRef& sessionManager, std::string_view userName, std::string_view password,
                                 std::string_view locale) {
  Builder builder("Login");
  builder.Reference("_this", sessionManager);
  // The texts are named without repeating them: a refused password must not reach a log.
  builder.Text("userName", userName, "the user name").Text("password", password, "the password");
  builder.Text("locale", locale);
  return builder.Done();
}

Result<std::string> LogoutRequest(const MoRef& sessionManager) {
  return Builder("Logout").Reference("_this", sessionManager).Done();
}

Result<std::string> RetrievePropertiesRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec) {
  Builder builder("RetrieveProperties");
  builder.Reference("_this", propertyCollector);
  AppendSpecSet(builder, spec);
  return builder.Done();
}

Result<std::string> RetrievePropertiesExRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec,
                                                std::int64_t maxObjects) {
  Builder builder("RetrievePropertiesEx");
  builder.Reference("_this", propertyCollector);
  AppendSpecSet(builder, spec);
  // The field is an xsd:int: 3000000000 is sent as 2147483647, while smaller values, zero and
  // negatives included, go out unchanged.
  const std::int64_t asked = std::min<std::int64_t>(maxObjects, std::numeric_limits<std::int32_t>::max());
  builder.Raw("<options><maxObjects>").Raw(std::to_string(asked)).Raw("</maxObjects></options>");
  return builder.Done();
}

Result<std::string> ContinueRetrievePropertiesExRequest(const MoRef& propertyCollector, std::string_view token) {
  return TokenRequest("ContinueRetrievePropertiesEx", propertyCollector, token);
}

Result<std::string> CancelRetrievePropertiesExRequest(const MoRef& propertyCollector, std::string_view token) {
  return TokenRequest("CancelRetrievePropertiesEx", propertyCollector, token);
}

Result<std::string> QueryPerfProviderSummaryRequest(const MoRef& perfManager, const MoRef& entity) {
  return Builder("QueryPerfProviderSummary").Reference("_this", perfManager).Reference("entity", entity).Done();
}

// An empty `type` writes no type element, so the request carries no type filter.
Result<std::string> CreateContainerViewRequest(const MoRef& viewManager, const MoRef& container,
                                               const std::vector<std::string>& type, bool recursive) {
  Builder builder("CreateContainerView");
  builder.Reference("_this", viewManager).Reference("container", container);
  for (const std::string& name : type) builder.Text("type", name);
  builder.Bool("recursive", recursive);
  return builder.Done();
}

}  // namespace vcharvest::vim
