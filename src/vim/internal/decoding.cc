/*
 * Keeps the state of one decoding pass (element path, first failure, fault) and walks the SOAP
 * envelope around the response that the field tables read. OpenBody enters Envelope and Body,
 * OpenResponse judges the first element in it, and CloseAnswer reads on to the document's end and
 * leaves both again, so they must run in that order. The readers report failure by returning
 * false, and error() then picks the reason from the shared state.
 */
#include "vim/internal/decoding.h"

#include <fmt/format.h>

#include <iterator>

namespace vcharvest::vim::internal {
namespace {

// A type as error texts show it: a vim25 name alone, one of another known namespace "{namespace}name",
// any other as written.
std::string Shown(const xml::Name& name) {
  // With `urn:vim25` left out, a foreign type that shares a vim25 name still looks different in
  // the error text.
  if (name.space == xml::Space::kVim) return std::string(name.local);
  const std::string_view uri = xml::UriOf(name.space);
  if (uri.empty()) return std::string(name.written);
  return fmt::format("{{{}}}{}", uri, name.local);
}

}  // namespace

// A recorded error comes first because FailAt stores one only while nothing has failed. Then comes
// the reader's own failure, and last the fault, so a fault in a broken document is reported as a
// decoding error.
Error Decoding::error() const {
  if (error_) return *error_;
  if (reader_.failed()) {
    const std::string path = Path();
    const std::string where = path.empty() ? std::string("the answer is not XML") : path;
    return Error::Decode(fmt::format("{}: {} at byte {}", where, reader_.problem(), reader_.offset()), path);
  }
  if (fault_) return *fault_;
  return Error::Decode("the answer was not read");
}

bool Decoding::Fail(std::string_view problem) {
  std::string path = Path();
  std::string text = path.empty() ? std::string(problem) : fmt::format("{}: {}", path, problem);
  return FailAt(std::move(path), std::move(text));
}

bool Decoding::Missing(std::string_view name) {
  std::string path = Path();
  if (!path.empty()) path.push_back('/');
  path.append(name);
  std::string text = path + " missing";
  return FailAt(std::move(path), std::move(text));
}

// Always returns false, so that callers can return its result directly. A later problem never
// replaces the first, whether that was recorded here or by the reader.
bool Decoding::FailAt(std::string path, std::string text) {
  if (!failed()) error_ = Error::Decode(std::move(text), std::move(path));
  return false;
}

void Decoding::SetFault(std::string code, std::string text) {
  if (!fault_) fault_ = Error::SoapFault(std::move(code), std::move(text), http_status_);
}

bool Decoding::Value(const xml::Element& element, std::string& out) {
  std::string_view text;
  if (!reader_.Text(element, text)) return false;
  out.assign(text);
  return true;
}

bool Decoding::Value(const xml::Element& element, bool& out) {
  std::string_view text;
  if (!reader_.Text(element, text)) return false;
  if (xml::ParseBoolean(text, out)) return true;
  return Fail(QuotePeerText(text) + " is not a boolean");
}

bool Decoding::Value(const xml::Element& element, MoRef& out) {
  std::optional<std::string_view> type = reader_.PlainAttribute("type");
  // No value means either a missing attribute or a reader failure; only the first needs an error
  // of its own.
  if (!type) return reader_.failed() ? false : Fail("the reference has no type");
  out.type.assign(*type);
  return Value(element, out.value);
}

std::optional<xml::Name> Decoding::Type() {
  std::optional<xml::Name> type = reader_.TypeAttribute();
  if (type && type->space == xml::Space::kNone && !type->prefixed) type->space = xml::Space::kVim;
  return type;
}

// An element without xsi:type passes, since the attribute is optional in these answers.
bool Decoding::ExpectType(xml::Space space, std::string_view expected) {
  std::optional<xml::Name> type = Type();
  if (reader_.failed()) return false;
  if (!type || (type->space == space && type->local == expected)) return true;
  return Fail(fmt::format("type {} where {} was expected", QuotePeerText(Shown(*type)),
                          QuotePeerText(Shown({space, expected, true, expected}))));
}

std::string Decoding::IntegerKind(std::size_t bytes) { return fmt::format("a {}-bit integer", bytes * 8); }

// Within the response the parts before it are dropped: with Envelope and Body entered,
// response_depth_ is 2, so at depth 3 the path starts at the response element. Back at depth 2 it
// reads "Envelope/Body" again. A label takes precedence over an index.
std::string Decoding::Path() const {
  const std::size_t from = depth_ > response_depth_ ? response_depth_ : 0;
  std::string out;
  for (std::size_t i = from; i < depth_; ++i) {
    const PathPart& part = path_[i];
    if (!out.empty()) out.push_back('/');
    out.append(part.name);
    if (!part.label.empty()) {
      out.append("[").append(part.label).append("]");
    } else if (part.index != 0) {
      fmt::format_to(std::back_inserter(out), "[{}]", part.index);
    }
  }
  return out;
}

namespace {

// A part the fault lacks stays empty, as both fields are optional.
struct FaultParts {
  std::string code;
  std::string text;
};

// SOAP 1.1 leaves the fault's parts unqualified.
constexpr std::array<Field<FaultParts>, 2> kFaultFields{{
    {"faultcode", &ReadMember<&FaultParts::code>, Occurs::kOptional, nullptr, xml::Space::kNone},
    {"faultstring", &ReadMember<&FaultParts::text>, Occurs::kOptional, nullptr, xml::Space::kNone},
}};

constexpr std::array<Field<std::vector<MoRef>>, 1> kReferenceArrayFields{{
    {"ManagedObjectReference",
     [](Decoding& decoding, const xml::Element& element, std::vector<MoRef>& refs) {
       return decoding.Value(element, refs.emplace_back());
     },
     Occurs::kEach},
}};

}  // namespace

namespace detail {

// On success Envelope and Body stay entered, for CloseAnswer to leave.
bool OpenBody(Decoding& decoding, xml::Element& envelope, xml::Element& body) {
  xml::Reader& reader = decoding.reader();
  if (!reader.Root(envelope)) return false;
  if (!xml::Is(envelope, xml::Space::kSoapEnvelope, "Envelope")) {
    return decoding.Fail("the answer is not a SOAP envelope: its root element is " + QuotePeerText(envelope.qname));
  }
  decoding.Enter("Envelope");
  xml::Element child;
  while (reader.NextChild(envelope, child)) {
    if (xml::Is(child, xml::Space::kSoapEnvelope, "Body")) {
      decoding.Enter("Body");
      body = child;
      return true;
    }
    if (!reader.Skip(child)) return false;
  }
  // NextChild returns false at the end tag and on failure alike, so failed() tells the two apart.
  return !decoding.failed() && decoding.Missing("Body");
}

bool OpenResponse(Decoding& decoding, const xml::Element& body, std::string_view response, xml::Element& element) {
  if (!decoding.reader().NextChild(body, element)) {
    return !decoding.failed() && decoding.FailAt("Envelope/Body", "Envelope/Body is empty");
  }
  if (xml::Is(element, xml::Space::kSoapEnvelope, "Fault")) {
    FaultParts fault;
    decoding.Enter("Fault");
    if (!ReadFields<kFaultFields>(decoding, element, fault)) return false;
    // Back at the Body, with the reader past the fault. The false below leaves failed() unset,
    // which is how ReadAnswer knows to go on to CloseAnswer.
    decoding.Leave();
    decoding.SetFault(std::move(fault.code), std::move(fault.text));
    return false;
  }
  if (xml::Is(element, xml::Space::kVim, response)) return true;
  const std::string found = element.space == xml::Space::kVim ? std::string(element.local) : std::string(element.qname);
  return decoding.Fail(fmt::format("{} where {} was expected", QuotePeerText(found), QuotePeerText(response)));
}

// Expects the reader just past the Body's first element.
bool CloseAnswer(Decoding& decoding, const xml::Element& envelope, const xml::Element& body) {
  xml::Reader& reader = decoding.reader();
  xml::Element child;
  while (reader.NextChild(body, child)) {
    if (!reader.Skip(child)) return false;
  }
  if (decoding.failed()) return false;
  decoding.Leave();
  while (reader.NextChild(envelope, child)) {
    if (!reader.Skip(child)) return false;
  }
  if (decoding.failed()) return false;
  // The path is now empty, so malformed content after the envelope is reported as "the answer is
  // not XML" with its byte.
  decoding.Leave();
  return reader.End();
}

}  // namespace detail

// Appends to `refs` without clearing it; after a failure it may end in a partly read reference.
bool ReadReferenceArray(Decoding& decoding, const xml::Element& val, std::vector<MoRef>& refs) {
  return ReadObject<kReferenceArrayFields>(decoding, val, "ArrayOfManagedObjectReference", refs);
}

}  // namespace vcharvest::vim::internal
