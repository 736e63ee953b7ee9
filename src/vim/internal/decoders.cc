#include "vim/internal/decoders.h"

#include <array>
#include <span>

#include "vim/internal/answer.h"

namespace vcharvest::vim::internal {
namespace {

constexpr std::string_view kRetrievePropertiesResponse = "RetrievePropertiesResponse";

Result<MoRef> RequiredMoRef(pugi::xml_node parent, std::string_view name, std::string_view path) {
  Result<pugi::xml_node> node = RequiredChild(parent, name, path);
  if (!node.ok()) return node.error();
  return ReadMoRef(*node, std::string(path) + "/" + std::string(name));
}

Result<std::string> RequiredText(pugi::xml_node parent, std::string_view name, std::string_view path) {
  Result<pugi::xml_node> node = RequiredChild(parent, name, path);
  if (!node.ok()) return node.error();
  return Text(*node);
}

// The key of an ElementDescription member (groupInfo, nameInfo), absent when the member is.
Status ReadDescriptionKey(pugi::xml_node counter, std::string_view member, std::string_view path,
                          std::optional<std::string>& key) {
  pugi::xml_node description = Child(counter, member);
  if (!description) return {};
  const std::string member_path = std::string(path) + "/" + std::string(member);
  Result<std::string> text = RequiredText(description, "key", member_path);
  if (!text.ok()) return text.error();
  key = std::move(*text);
  return {};
}

Result<PerfCounterInfo> ReadPerfCounterInfo(pugi::xml_node node, std::string_view path) {
  if (Status status = ExpectVimType(node, "PerfCounterInfo", path); !status.ok()) return status.error();
  PerfCounterInfo counter;
  Result<pugi::xml_node> key = RequiredChild(node, "key", path);
  if (!key.ok()) return key.error();
  Result<std::int32_t> number = ReadInt32(*key, std::string(path) + "/key");
  if (!number.ok()) return number.error();
  counter.key = *number;
  if (Status status = ReadDescriptionKey(node, "groupInfo", path, counter.groupInfoKey); !status.ok()) {
    return status.error();
  }
  if (Status status = ReadDescriptionKey(node, "nameInfo", path, counter.nameInfoKey); !status.ok()) {
    return status.error();
  }
  Result<std::string> rollup = RequiredText(node, "rollupType", path);
  if (!rollup.ok()) return rollup.error();
  counter.rollupType = std::move(*rollup);
  return counter;
}

struct PerformanceManagerRecord {
  MoRef obj;
  std::vector<PerfCounterInfo> perfCounter;
};

Status DecodePerfCounterProperty(const PropertyValue& property, PerformanceManagerRecord& record) {
  if (Status status = ExpectVimType(property.val, "ArrayOfPerfCounterInfo", property.path); !status.ok()) {
    return status;
  }
  std::size_t index = 0;
  for (pugi::xml_node node : Children(property.val, "PerfCounterInfo")) {
    Result<PerfCounterInfo> counter =
        ReadPerfCounterInfo(node, property.path + "/PerfCounterInfo[" + std::to_string(++index) + "]");
    if (!counter.ok()) return counter.error();
    record.perfCounter.push_back(std::move(*counter));
  }
  return {};
}

constexpr std::array<PropertyRule<PerformanceManagerRecord>, 1> kPerformanceManagerRules{{
    {"perfCounter", &DecodePerfCounterProperty},
}};

Error NoContentFor(const MoRef& obj) {
  return Error(ErrorKind::kDecode,
               std::string(kRetrievePropertiesResponse) + ": no object content for " + obj.ToString());
}

}  // namespace

Result<ServiceContent> DecodeServiceContent(OwnedAnswer answer) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, "RetrieveServiceContentResponse");
  if (!response.ok()) return response.error();
  const std::string path = "RetrieveServiceContentResponse/returnval";
  Result<pugi::xml_node> returnval = RequiredChild(*response, "returnval", "RetrieveServiceContentResponse");
  if (!returnval.ok()) return returnval.error();
  ServiceContent content;
  struct Member {
    std::string_view name;
    MoRef ServiceContent::*field;
  };
  static constexpr std::array<Member, 5> kMembers{{
      {"rootFolder", &ServiceContent::rootFolder},
      {"propertyCollector", &ServiceContent::propertyCollector},
      {"viewManager", &ServiceContent::viewManager},
      {"sessionManager", &ServiceContent::sessionManager},
      {"perfManager", &ServiceContent::perfManager},
  }};
  for (const Member& member : kMembers) {
    Result<MoRef> ref = RequiredMoRef(*returnval, member.name, path);
    if (!ref.ok()) return ref.error();
    content.*member.field = std::move(*ref);
  }
  return content;
}

Result<UserSession> DecodeLogin(OwnedAnswer answer) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, "LoginResponse");
  if (!response.ok()) return response.error();
  Result<pugi::xml_node> returnval = RequiredChild(*response, "returnval", "LoginResponse");
  if (!returnval.ok()) return returnval.error();
  const std::string path = "LoginResponse/returnval";
  UserSession session;
  Result<std::string> key = RequiredText(*returnval, "key", path);
  if (!key.ok()) return key.error();
  session.key = std::move(*key);
  Result<std::string> user = RequiredText(*returnval, "userName", path);
  if (!user.ok()) return user.error();
  session.userName = std::move(*user);
  return session;
}

Status DecodeLogout(OwnedAnswer answer) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, "LogoutResponse");
  if (!response.ok()) return response.error();
  return {};
}

Result<MoRef> DecodeCreateContainerView(OwnedAnswer answer) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, "CreateContainerViewResponse");
  if (!response.ok()) return response.error();
  return RequiredMoRef(*response, "returnval", "CreateContainerViewResponse");
}

Result<std::vector<PerfCounterInfo>> DecodePerfCounters(OwnedAnswer answer, const MoRef& perfManager) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, kRetrievePropertiesResponse);
  if (!response.ok()) return response.error();
  Result<std::vector<PerformanceManagerRecord>> records = DecodeObjectContents(
      *response, std::span<const PropertyRule<PerformanceManagerRecord>>(kPerformanceManagerRules));
  if (!records.ok()) return records.error();
  for (PerformanceManagerRecord& record : *records) {
    if (record.obj == perfManager) return std::move(record.perfCounter);
  }
  return NoContentFor(perfManager);
}

Result<std::vector<MoRef>> DecodeMoRefList(OwnedAnswer answer, const MoRef& obj, std::string_view property) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, kRetrievePropertiesResponse);
  if (!response.ok()) return response.error();
  Result<std::vector<ObjectContentNodes>> contents = WalkObjectContents(*response);
  if (!contents.ok()) return contents.error();
  for (const ObjectContentNodes& content : *contents) {
    if (content.obj != obj) continue;
    for (const PropertyValue& value : content.propSet) {
      if (value.name == property) return ReadMoRefArray(value.val, value.path);
    }
    return std::vector<MoRef>{};
  }
  return NoContentFor(obj);
}

Status DecodeRetrieveProperties(OwnedAnswer answer) {
  pugi::xml_document doc;
  Result<pugi::xml_node> response = OpenResponseInPlace(doc, answer.text, kRetrievePropertiesResponse);
  if (!response.ok()) return response.error();
  Result<std::vector<ObjectContentNodes>> contents = WalkObjectContents(*response);
  if (!contents.ok()) return contents.error();
  return {};
}

Result<ServiceContent> DecodeServiceContent(std::string_view body) {
  return DecodeServiceContent(OwnedAnswer{std::string(body)});
}

Result<UserSession> DecodeLogin(std::string_view body) {
  return DecodeLogin(OwnedAnswer{std::string(body)});
}

Status DecodeLogout(std::string_view body) {
  return DecodeLogout(OwnedAnswer{std::string(body)});
}

Result<MoRef> DecodeCreateContainerView(std::string_view body) {
  return DecodeCreateContainerView(OwnedAnswer{std::string(body)});
}

Result<std::vector<PerfCounterInfo>> DecodePerfCounters(std::string_view body, const MoRef& perfManager) {
  return DecodePerfCounters(OwnedAnswer{std::string(body)}, perfManager);
}

Result<std::vector<MoRef>> DecodeMoRefList(std::string_view body, const MoRef& obj, std::string_view property) {
  return DecodeMoRefList(OwnedAnswer{std::string(body)}, obj, property);
}

Status DecodeRetrieveProperties(std::string_view body) {
  return DecodeRetrieveProperties(OwnedAnswer{std::string(body)});
}

}  // namespace vcharvest::vim::internal
