#include "vim/requests.h"

#include <optional>
#include <utility>

#include "vim/soap.h"

namespace vcharvest::vim {
namespace {

// Appends the pieces in order, or stops at the first refused one.
class Builder {
 public:
  explicit Builder(std::string_view operation) : operation_(operation) {
    out_.append("<").append(operation_).append(">");
  }

  Builder& Raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  Builder& Add(Result<std::string> piece) {
    if (!error_.has_value()) {
      if (piece.ok()) {
        out_.append(*piece);
      } else {
        error_ = piece.error();
      }
    }
    return *this;
  }
  Builder& Bool(std::string_view name, bool value) {
    return Raw("<").Raw(name).Raw(value ? ">true</" : ">false</").Raw(name).Raw(">");
  }

  Result<std::string> Done() {
    if (error_.has_value()) return *error_;
    out_.append("</").append(operation_).append(">");
    return std::move(out_);
  }

 private:
  std::string_view operation_;
  std::string out_;
  std::optional<Error> error_;
};

}  // namespace

Result<std::string> RetrieveServiceContentRequest() {
  return Builder("RetrieveServiceContent").Add(MoRefElement("_this", kServiceInstance)).Done();
}

Result<std::string> LoginRequest(const MoRef& sessionManager, std::string_view userName, std::string_view password,
                                 std::string_view locale) {
  Builder builder("Login");
  builder.Add(MoRefElement("_this", sessionManager));
  // The texts are named without repeating them: a refused password must not reach a log.
  builder.Raw("<userName>").Add(XmlEscape(userName, "the user name")).Raw("</userName>");
  builder.Raw("<password>").Add(XmlEscape(password, "the password")).Raw("</password>");
  builder.Add(TextElement("locale", locale));
  return builder.Done();
}

Result<std::string> LogoutRequest(const MoRef& sessionManager) {
  return Builder("Logout").Add(MoRefElement("_this", sessionManager)).Done();
}

Result<std::string> RetrievePropertiesRequest(const MoRef& propertyCollector, const PropertyFilterSpec& spec) {
  Builder builder("RetrieveProperties");
  builder.Add(MoRefElement("_this", propertyCollector)).Raw("<specSet>");
  for (const PropertySpec& prop : spec.propSet) {
    builder.Raw("<propSet>").Add(TextElement("type", prop.type));
    if (prop.all) builder.Bool("all", true);
    for (const std::string& path : prop.pathSet) builder.Add(TextElement("pathSet", path));
    builder.Raw("</propSet>");
  }
  for (const ObjectSpec& object : spec.objectSet) {
    builder.Raw("<objectSet>").Add(MoRefElement("obj", object.obj)).Bool("skip", object.skip).Raw("</objectSet>");
  }
  builder.Raw("</specSet>");
  return builder.Done();
}

Result<std::string> CreateContainerViewRequest(const MoRef& viewManager, const MoRef& container,
                                               const std::vector<std::string>& type, bool recursive) {
  Builder builder("CreateContainerView");
  builder.Add(MoRefElement("_this", viewManager)).Add(MoRefElement("container", container));
  for (const std::string& name : type) builder.Add(TextElement("type", name));
  builder.Bool("recursive", recursive);
  return builder.Done();
}

}  // namespace vcharvest::vim
