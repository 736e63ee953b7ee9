/*
 * Decodes the bodies of service content, session, view and performance answers, and of property
 * retrievals, into plain structs. Constant tables pair element names with readers and nest by
 * handing a child element on to another table. Direct answers run through DecodeResponse with the
 * table of their response element, property retrievals through DecodeObjectContents with rules
 * chosen by property name. Where the caller names the object it asked about, the record with an
 * equal obj is picked from the decoded ones. Calls share nothing but the constant tables.
 */
#include "vim/internal/decoders.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "vim/internal/decoding.h"

namespace vcharvest::vim::internal {
namespace {

constexpr std::array<Field<AboutInfo>, 2> kAboutFields{{
    {"instanceUuid", &ReadMember<&AboutInfo::instanceUuid>},
    {"build", &ReadMember<&AboutInfo::build>},
}};

// The entries for about and customFieldsManager are not marked required, unlike the other five, so
// users of the content must be ready for either to be absent.
constexpr std::array<Field<ServiceContent>, 7> kServiceContentFields{{
    {"about",
     [](Decoding& decoding, const xml::Element& element, ServiceContent& content) {
       return ReadObject<kAboutFields>(decoding, element, "AboutInfo", content.about);
     }},
    {"rootFolder", &ReadMember<&ServiceContent::rootFolder>, Occurs::kRequired},
    {"propertyCollector", &ReadMember<&ServiceContent::propertyCollector>, Occurs::kRequired},
    {"viewManager", &ReadMember<&ServiceContent::viewManager>, Occurs::kRequired},
    {"sessionManager", &ReadMember<&ServiceContent::sessionManager>, Occurs::kRequired},
    {"perfManager", &ReadMember<&ServiceContent::perfManager>, Occurs::kRequired},
    {"customFieldsManager", &ReadMember<&ServiceContent::customFieldsManager>},
}};

// The response element is decoded into the same record as the element inside it: this outer table
// only steps into returnval, and the inner table fills the members.
constexpr std::array<Field<ServiceContent>, 1> kServiceContentResponse{{
    {"returnval",
     [](Decoding& decoding, const xml::Element& element, ServiceContent& content) {
       return ReadFields<kServiceContentFields>(decoding, element, content);
     },
     Occurs::kRequired},
}};

constexpr std::array<Field<UserSession>, 2> kUserSessionFields{{
    {"key", &ReadMember<&UserSession::key>, Occurs::kRequired},
    {"userName", &ReadMember<&UserSession::userName>, Occurs::kRequired},
}};

constexpr std::array<Field<UserSession>, 1> kLoginResponse{{
    {"returnval",
     [](Decoding& decoding, const xml::Element& element, UserSession& session) {
       return ReadFields<kUserSessionFields>(decoding, element, session);
     },
     Occurs::kRequired},
}};

// A record without members, paired with the empty table below, lets an answer that carries no data
// go through DecodeResponse like the others, with its response name still passed along.
struct Nothing {};

constexpr std::array<Field<Nothing>, 0> kNoFields{};

// The reference itself is the record here, since the answer holds a single value and needs no
// struct around it.
constexpr std::array<Field<MoRef>, 1> kCreateContainerViewResponse{{
    {"returnval", [](Decoding& decoding, const xml::Element& element, MoRef& ref) { return decoding.Value(element, ref); },
     Occurs::kRequired},
}};

// The key of an ElementDescription (groupInfo, nameInfo).
constexpr std::array<Field<std::optional<std::string>>, 1> kDescriptionFields{{
    {"key", [](Decoding& decoding, const xml::Element& element,
               std::optional<std::string>& key) { return decoding.Value(element, key); },
     Occurs::kRequired},
}};

// Both descriptions are read by one table, whose record is the optional string and not the
// counter. Each entry passes its own member, so the same code fills groupInfoKey and nameInfoKey.
constexpr std::array<Field<PerfCounterInfo>, 4> kPerfCounterInfoFields{{
    {"key", &ReadMember<&PerfCounterInfo::key>, Occurs::kRequired},
    {"groupInfo",
     [](Decoding& decoding, const xml::Element& element, PerfCounterInfo& counter) {
       return ReadFields<kDescriptionFields>(decoding, element, counter.groupInfoKey);
     }},
    {"nameInfo",
     [](Decoding& decoding, const xml::Element& element, PerfCounterInfo& counter) {
       return ReadFields<kDescriptionFields>(decoding, element, counter.nameInfoKey);
     }},
    {"rollupType", &ReadMember<&PerfCounterInfo::rollupType>, Occurs::kRequired},
}};

constexpr std::array<Field<std::vector<PerfCounterInfo>>, 1> kPerfCounterArrayFields{{
    {"PerfCounterInfo",
     [](Decoding& decoding, const xml::Element& element, std::vector<PerfCounterInfo>& counters) {
       // The entry is appended first and filled in place. The reference from emplace_back is valid
       // only until the vector grows again, so it must not be kept beyond this read.
       return ReadObject<kPerfCounterInfoFields>(decoding, element, "PerfCounterInfo", counters.emplace_back());
     },
     Occurs::kEach},
}};

constexpr std::array<Field<PerfInterval>, 6> kPerfIntervalFields{{
    {"key", &ReadMember<&PerfInterval::key>, Occurs::kRequired},
    {"samplingPeriod", &ReadMember<&PerfInterval::samplingPeriod>, Occurs::kRequired},
    {"name", &ReadMember<&PerfInterval::name>, Occurs::kRequired},
    {"length", &ReadMember<&PerfInterval::length>, Occurs::kRequired},
    {"level", &ReadMember<&PerfInterval::level>},
    {"enabled", &ReadMember<&PerfInterval::enabled>, Occurs::kRequired},
}};

constexpr std::array<Field<std::vector<PerfInterval>>, 1> kPerfIntervalArrayFields{{
    {"PerfInterval",
     [](Decoding& decoding, const xml::Element& element, std::vector<PerfInterval>& intervals) {
       return ReadObject<kPerfIntervalFields>(decoding, element, "PerfInterval", intervals.emplace_back());
     },
     Occurs::kEach},
}};

struct PerformanceManagerRecord {
  MoRef obj;
  PerformanceManagerInfo info;
};

// The order is part of the contract: DecodePerfCounters takes the first rule and
// DecodeHistoricalIntervals the second, both by position. Swapping them would still compile, but
// each decoder would then look for the other's property and return its own list unfilled.
constexpr std::array<PropertyRule<PerformanceManagerRecord>, 2> kPerformanceManagerRules{{
    {"perfCounter",
     [](Decoding& decoding, const xml::Element& val, PerformanceManagerRecord& record) {
       record.info.perfCounter.clear();
       return ReadObject<kPerfCounterArrayFields>(decoding, val, "ArrayOfPerfCounterInfo", record.info.perfCounter);
     }},
    {"historicalInterval",
     [](Decoding& decoding, const xml::Element& val, PerformanceManagerRecord& record) {
       record.info.historicalInterval.clear();
       return ReadObject<kPerfIntervalArrayFields>(decoding, val, "ArrayOfPerfInterval",
                                                   record.info.historicalInterval);
     }},
}};

// Only refreshRate is not marked required, so a summary may come without it.
constexpr std::array<Field<PerfProviderSummary>, 4> kPerfProviderSummaryFields{{
    {"entity", &ReadMember<&PerfProviderSummary::entity>, Occurs::kRequired},
    {"currentSupported", &ReadMember<&PerfProviderSummary::currentSupported>, Occurs::kRequired},
    {"summarySupported", &ReadMember<&PerfProviderSummary::summarySupported>, Occurs::kRequired},
    {"refreshRate", &ReadMember<&PerfProviderSummary::refreshRate>},
}};

constexpr std::array<Field<PerfProviderSummary>, 1> kQueryPerfProviderSummaryResponse{{
    {"returnval",
     [](Decoding& decoding, const xml::Element& element, PerfProviderSummary& summary) {
       return ReadObject<kPerfProviderSummaryFields>(decoding, element, "PerfProviderSummary", summary);
     },
     Occurs::kRequired},
}};

struct SessionManagerRecord {
  MoRef obj;
  // Stays empty unless the answer carries the property, which keeps "no session" distinct from a
  // session whose strings are empty.
  std::optional<UserSession> currentSession;
};

constexpr std::array<PropertyRule<SessionManagerRecord>, 1> kSessionManagerRules{{
    {"currentSession",
     [](Decoding& decoding, const xml::Element& val, SessionManagerRecord& record) {
       // emplace starts from a fresh session, so nothing of an earlier value remains in the
       // record.
       return ReadObject<kUserSessionFields>(decoding, val, "UserSession", record.currentSession.emplace());
     }},
}};

struct ReferenceListRecord {
  MoRef obj;
  std::vector<MoRef> list;
};

struct ObjectRecord {
  MoRef obj;
};

Error NoContentFor(const MoRef& obj) {
  return Error::Decode("RetrievePropertiesResponse: no object content for " + obj.ToString(),
                       "RetrievePropertiesResponse");
}

}  // namespace

Result<ServiceContent> DecodeServiceContent(std::string_view body) {
  return DecodeResponse<kServiceContentResponse>(body, "RetrieveServiceContentResponse");
}

Result<UserSession> DecodeLogin(std::string_view body) { return DecodeResponse<kLoginResponse>(body, "LoginResponse"); }

Status DecodeLogout(std::string_view body) {
  Result<Nothing> decoded = DecodeResponse<kNoFields>(body, "LogoutResponse");
  // The decoded record holds nothing worth returning, so only success or the error is passed on.
  if (!decoded.ok()) return decoded.error();
  return {};
}

Result<MoRef> DecodeCreateContainerView(std::string_view body) {
  return DecodeResponse<kCreateContainerViewResponse>(body, "CreateContainerViewResponse");
}

namespace {

// Each of the performance manager's retrievals asks one property and reads it alone: another property the
// answer carries, well formed or not, is not what was asked.
Result<PerformanceManagerInfo> DecodePerformanceManager(
    std::string_view body, const MoRef& perfManager, std::span<const PropertyRule<PerformanceManagerRecord>> rules) {
  Result<std::vector<PerformanceManagerRecord>> records = DecodeObjectContents(body, rules);
  if (!records.ok()) return records.error();
  // The first record with an equal obj wins. If it lacks the property, its list is simply empty
  // and that counts as success; only an answer with no record for the object is an error.
  for (PerformanceManagerRecord& record : *records) {
    if (record.obj == perfManager) return std::move(record.info);
  }
  return NoContentFor(perfManager);
}

}  // namespace

Result<std::vector<PerfCounterInfo>> DecodePerfCounters(std::string_view body, const MoRef& perfManager) {
  Result<PerformanceManagerInfo> info =
      DecodePerformanceManager(body, perfManager, std::span(kPerformanceManagerRules).first(1));
  if (!info.ok()) return info.error();
  return std::move(info->perfCounter);
}

Result<std::vector<PerfInterval>> DecodeHistoricalIntervals(std::string_view body, const MoRef& perfManager) {
  Result<PerformanceManagerInfo> info =
      DecodePerformanceManager(body, perfManager, std::span(kPerformanceManagerRules).subspan(1, 1));
  if (!info.ok()) return info.error();
  return std::move(info->historicalInterval);
}

Result<PerfProviderSummary> DecodePerfProviderSummary(std::string_view body) {
  return DecodeResponse<kQueryPerfProviderSummaryResponse>(body, "QueryPerfProviderSummaryResponse");
}

Result<std::vector<MoRef>> DecodeMoRefList(std::string_view body, const MoRef& obj, std::string_view property) {
  // The rule is built on each call because its name is an argument; a static table would keep the
  // first property ever asked for. It refers to the caller's string, which has to stay alive only
  // until decoding is done.
  const PropertyRule<ReferenceListRecord> rules[] = {
      {property, [](Decoding& decoding, const xml::Element& val, ReferenceListRecord& record) {
         record.list.clear();
         return ReadReferenceArray(decoding, val, record.list);
       }}};
  Result<std::vector<ReferenceListRecord>> records =
      DecodeObjectContents(body, std::span<const PropertyRule<ReferenceListRecord>>(rules));
  if (!records.ok()) return records.error();
  for (ReferenceListRecord& record : *records) {
    // The list is moved out explicitly, since a member of a record is not moved implicitly on
    // return.
    if (record.obj == obj) return std::move(record.list);
  }
  return NoContentFor(obj);
}

Result<std::optional<UserSession>> DecodeCurrentSession(std::string_view body, const MoRef& sessionManager) {
  Result<std::vector<SessionManagerRecord>> records =
      DecodeObjectContents(body, std::span<const PropertyRule<SessionManagerRecord>>(kSessionManagerRules));
  if (!records.ok()) return records.error();
  for (SessionManagerRecord& record : *records) {
    if (record.obj == sessionManager) return std::move(record.currentSession);
  }
  // A missing record is not an error here, unlike in the other decoders that look for an object.
  // It gives the same empty result as a record without currentSession, so callers cannot tell the
  // two apart.
  return std::optional<UserSession>();
}

Status DecodeRetrieveProperties(std::string_view body) {
  // With no rules, property values are not decoded into anything and only the success of reading
  // the answer counts. The record type is spelled out because an empty braced list gives the
  // compiler nothing to deduce it from.
  Result<std::vector<ObjectRecord>> records = DecodeObjectContents<ObjectRecord>(body, {});
  if (!records.ok()) return records.error();
  return {};
}

// Answers only whether the body holds a fault. A body that reads normally, one on which decoding
// failed and one without a fault all give nullopt, so a malformed answer is not reported from here
// and the caller has to handle it separately.
std::optional<Error> FaultOf(std::string_view body, long http_status) {
  Decoding decoding(body, http_status);
  // The callback returns false at once because no content is wanted from the answer, only whether
  // it turns out to be a fault.
  if (ReadAnswer(decoding, {}, [](const xml::Element&) { return false; })) return std::nullopt;
  if (decoding.failed() || !decoding.holds_fault()) return std::nullopt;
  return decoding.error();
}

}  // namespace vcharvest::vim::internal
