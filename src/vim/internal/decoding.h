// The one way vim25 answers are decoded: a forward pass of the pull reader (vim/xml/reader.h) over the
// answer envelope, each element's children read by a table of fields, values read by one set of value
// readers, and every failure an error naming the element path where the answer went wrong.
//
// The rules every decoder follows:
// - names are resolved through their namespace declarations: the envelope's elements are those of the
//   SOAP envelope namespace, the answer's those of "urn:vim25", a fault's faultcode and faultstring are
//   unqualified, whatever prefixes the answer uses;
// - the first soap:Body counts, and in it the first element, which is the expected response or a
//   soap:Fault; all else in the envelope is passed over, but must be well-formed, as the whole document
//   must;
// - a field occurs once (the first of its name counts, later ones are passed over) or is a list (every
//   one counts); children without a field are passed over;
// - an xsi:type is found by the namespace its prefix is bound to; an unprefixed type without a default
//   namespace is a vim25 type;
// - a text is the element's character data as XML reads it; a value's lexical form is XML Schema's
//   (white space around integers and booleans allowed).
// Error texts read "<path>: <problem>" (e.g. "RetrievePropertiesResponse/returnval[2]/propSet[summary]/
// val/config/numCpu: \"two\" is not a 32-bit integer"), the path from the response element on, or from the
// Envelope outside it; a document that is not well-formed adds the byte where it went wrong. The path is
// also the error's parts().path. A fault becomes Error::SoapFault.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "base/text.h"
#include "vim/xml/reader.h"
#include "vim/xml/values.h"

namespace vcharvest::vim::internal {

class Decoding {
 public:
  // `http_status` goes into a fault's error: 0 for a fault in a 200 answer.
  explicit Decoding(std::string_view body, long http_status = 0) : reader_(body), http_status_(http_status) {}

  xml::Reader& reader() { return reader_; }

  // The element path. Enter and Leave bracket the reading of one element; after a failure the path stays
  // where it was, for the error.
  void Enter(std::string_view name, std::size_t index = 0) {
    if (depth_ == path_.size()) path_.emplace_back();
    PathPart& part = path_[depth_++];
    part.name = name;
    part.index = index;
    part.label.clear();
  }
  // Names the element entered last by a text of its own ("propSet[summary]") instead of its index.
  void Label(std::string_view label) { path_[depth_ - 1].label.assign(label); }
  void Leave() {
    if (!failed()) --depth_;
  }
  // The paths of the response element and below start at it.
  void EnterResponse(std::string_view name) {
    response_depth_ = depth_;
    Enter(name);
  }

  // Whether the answer could not be read (a fault is no such failure).
  bool failed() const { return error_.has_value() || reader_.failed(); }
  bool holds_fault() const { return fault_.has_value(); }
  // The first failure, or else the fault the answer held.
  Error error() const;

  // Fails with "<path>: <problem>".
  bool Fail(std::string_view problem);
  // Fails with "<path>/<name> missing".
  bool Missing(std::string_view name);
  // Fails with `text`, kept with `path` as its parts' path.
  bool FailAt(std::string path, std::string text);
  // Keeps the fault of the answer (faultcode and faultstring), which becomes the error once the whole
  // document has been read.
  void SetFault(std::string code, std::string text);

  // Values of the element just read by NextChild, up to and including its end tag.
  bool Value(const xml::Element& element, std::string& out);
  bool Value(const xml::Element& element, bool& out);
  bool Value(const xml::Element& element, MoRef& out);  // attribute "type", the text as the value
  template <std::integral Int>
  bool Value(const xml::Element& element, Int& out) {
    std::string_view text;
    if (!reader_.Text(element, text)) return false;
    if (xml::ParseInteger(text, out)) return true;
    return Fail(QuotePeerText(text) + " is not " + IntegerKind(sizeof(Int)));
  }
  template <typename T>
  bool Value(const xml::Element& element, std::optional<T>& out) {
    T value{};
    if (!Value(element, value)) return false;
    out = std::move(value);
    return true;
  }

  // The xsi:type of the element just read, nullopt when it has none (or on error).
  std::optional<xml::Name> Type();
  // Fails unless the element just read has no xsi:type or the type `expected` of `space`.
  bool ExpectType(xml::Space space, std::string_view expected);
  bool ExpectVimType(std::string_view expected) { return ExpectType(xml::Space::kVim, expected); }

 private:
  struct PathPart {
    std::string_view name;
    std::size_t index = 0;  // 1-based place among the siblings of its name; 0 for none
    std::string label;
  };

  static std::string IntegerKind(std::size_t bytes);
  std::string Path() const;

  xml::Reader reader_;
  long http_status_;
  std::vector<PathPart> path_;
  std::size_t depth_ = 0;
  std::size_t response_depth_ = 0;
  std::optional<Error> error_;
  std::optional<Error> fault_;
};

// How often a field may occur among the children of one element.
enum class Occurs : std::uint8_t {
  kOptional,  // at most once counts
  kRequired,  // once counts, and its absence is an error
  kEach,      // every occurrence counts; the path numbers them
};

// One child element of a data object, in `space` ("urn:vim25" unless said), and how it is read into the
// record. A list of plain integers may also name `plain`, which takes the values the reader's fast path
// reads (xml::Reader::PlainIntegerLeaf); `read` then reads only the other forms. A field of the bulk of an
// answer may name `plain_text` instead, which takes the text of a leaf written plainly
// (xml::Reader::PeekPlainLeaf) and returns false, taking nothing, where `read` must read it (to report the
// text as it reports a value that does not parse). A field whose elements make the bulk of an answer may
// name `plain_element`, which reads the next child whole when it is this field's element written plainly
// (xml::PlainScan) and returns false, taking nothing, for every other child or form, which `read` reads.
template <typename Record>
struct Field {
  using RecordType = Record;
  std::string_view name;
  bool (*read)(Decoding& decoding, const xml::Element& element, Record& record);
  Occurs occurs = Occurs::kOptional;
  void (*plain)(Record& record, std::int64_t value) = nullptr;
  xml::Space space = xml::Space::kVim;
  bool (*plain_text)(Record& record, std::string_view text) = nullptr;
  bool (*plain_element)(xml::Reader& reader, Record& record) = nullptr;
};

// A table of fields: a constexpr std::array of Field, given to the readers below as a template argument so
// that the names compare as constants.
template <const auto& kFields>
using RecordOf = typename std::remove_cvref_t<decltype(kFields)>::value_type::RecordType;

template <typename T>
struct MemberOf;
template <typename Class, typename T>
struct MemberOf<T Class::*> {
  using Record = Class;
};

// A field read by Decoding::Value into the member `Member`.
template <auto Member>
bool ReadMember(Decoding& decoding, const xml::Element& element, typename MemberOf<decltype(Member)>::Record& record) {
  return decoding.Value(element, record.*Member);
}

// Reads the children of `parent` by the table, up to and including its end tag.
template <const auto& kFields>
bool ReadFields(Decoding& decoding, const xml::Element& parent, RecordOf<kFields>& record) {
  constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;
  xml::Reader& reader = decoding.reader();
  std::array<std::size_t, N> count{};
  xml::Element child;
  // Takes the next child as field I when it is a plain leaf of that name.
  const auto plain = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if constexpr (kFields[I].plain_element != nullptr) {
      if (kFields[I].occurs != Occurs::kEach && count[I] != 0) return false;
      if (!kFields[I].plain_element(reader, record)) return false;
      ++count[I];
      return true;
    } else if constexpr (kFields[I].plain_text != nullptr) {
      // A field that occurs once takes only its first occurrence: the general path passes over the rest.
      if (kFields[I].occurs != Occurs::kEach && count[I] != 0) return false;
      const std::optional<std::string_view> text = reader.PeekPlainLeaf(kFields[I].name, kFields[I].space);
      if (!text || !kFields[I].plain_text(record, *text)) return false;
      reader.TakePlainLeaf();
      ++count[I];
      return true;
    } else if constexpr (kFields[I].plain == nullptr) {
      return false;
    } else {
      std::int64_t value = 0;
      if (!reader.PlainIntegerLeaf(kFields[I].name, kFields[I].space, value)) return false;
      kFields[I].plain(record, value);
      ++count[I];
      return true;
    }
  };
  // Reads the child as field I when it is that field's element; `ok` tells how that went.
  const auto field = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, bool& ok) {
    constexpr const auto& kField = kFields[I];
    if (child.space != kField.space || !xml::plain::SameName(child.local, kField.name)) return false;
    if (kField.occurs != Occurs::kEach && count[I] != 0) {
      ok = reader.Skip(child);
      return true;
    }
    ++count[I];
    decoding.Enter(kField.name, kField.occurs == Occurs::kEach ? count[I] : 0);
    ok = kField.read(decoding, child, record);
    if (ok) decoding.Leave();
    return true;
  };
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    while (true) {
      if (!parent.empty && (plain(std::integral_constant<std::size_t, I>()) || ...)) continue;
      if (!reader.NextChild(parent, child)) return !decoding.failed();
      bool ok = true;
      if (!(field(std::integral_constant<std::size_t, I>(), ok) || ...)) ok = reader.Skip(child);
      if (!ok) return false;
    }
  }(std::make_index_sequence<N>());
  if (!read) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (kFields[i].occurs == Occurs::kRequired && count[i] == 0) return decoding.Missing(kFields[i].name);
  }
  return true;
}

// A data object of the vim25 type `type` (or without xsi:type), read by its table.
template <const auto& kFields>
bool ReadObject(Decoding& decoding, const xml::Element& element, std::string_view type, RecordOf<kFields>& record) {
  return decoding.ExpectVimType(type) && ReadFields<kFields>(decoding, element, record);
}

// Reads the answer envelope; `read_response(element)` reads the vim25 element `response` that opens the
// Body. False on any failure, and when the Body held a fault (Decoding::error() then returns it).
template <typename ReadResponse>
bool ReadAnswer(Decoding& decoding, std::string_view response, ReadResponse&& read_response);

// Decodes a whole answer whose response element's children are read by the table into one record.
template <const auto& kFields>
Result<RecordOf<kFields>> DecodeResponse(std::string_view body, std::string_view response) {
  Decoding decoding(body);
  RecordOf<kFields> record{};
  const bool read = ReadAnswer(decoding, response, [&](const xml::Element& element) {
    return ReadFields<kFields>(decoding, element, record);
  });
  if (!read) return decoding.error();
  return record;
}

// ---------------------------------------------------------------------------------------------------------
// RetrieveProperties answers: each ObjectContent (returnval) becomes one record with a member `MoRef obj`,
// in answer order; each of its properties (propSet: name, then val) is handed to the rule of its name and,
// when `chosen` names it, to chosen.read as well (the value read twice, from the same place); a property
// neither reads is passed over, as missingSet is.

// A property whose values make the bulk of an answer may name `plain`, which reads the whole val element
// when it is written plainly (xml::PlainScan, from the val's start tag on) and returns false for every
// other form, which `read` then reads from the same place: `plain` leaves the record as `read` would, or
// in a state that `read` replaces whole.
template <typename Record>
struct PropertyRule {
  std::string_view name;
  bool (*read)(Decoding& decoding, const xml::Element& val, Record& record);
  bool (*plain)(xml::PlainScan& scan, Record& record) = nullptr;
};

// The properties a retrieval reads by one reader beside (or in place of) the rules: those of `paths`.
template <typename Record>
struct ChosenProperties {
  std::span<const std::string_view> paths;
  bool (*read)(Decoding& decoding, std::string_view name, const xml::Element& val, Record& record) = nullptr;

  bool Holds(std::string_view name) const {
    return read != nullptr && std::find(paths.begin(), paths.end(), name) != paths.end();
  }
};

template <typename Record>
Result<std::vector<Record>> DecodeObjectContents(std::string_view body, std::span<const PropertyRule<Record>> rules,
                                                 ChosenProperties<Record> chosen = {});

// A page of a paged retrieval: the answer of RetrievePropertiesEx or ContinueRetrievePropertiesEx
// (`response` is "RetrievePropertiesExResponse" or "ContinueRetrievePropertiesExResponse"), a RetrieveResult
// (returnval, absent when nothing matched) with a token when more pages remain and ObjectContent objects.
// The objects become records as above, appended to `records` in answer order; `token` becomes the page's
// token, empty when this page was the last. On failure the records and the token read so far are kept, so
// that the rest of a retrieval can be cancelled.
template <typename Record>
Status DecodeObjectContentPage(std::string_view body, std::string_view response,
                               std::span<const PropertyRule<Record>> rules, std::vector<Record>& records,
                               std::string& token, ChosenProperties<Record> chosen = {});

// The ManagedObjectReference children of an ArrayOfManagedObjectReference value.
bool ReadReferenceArray(Decoding& decoding, const xml::Element& val, std::vector<MoRef>& refs);

// ---------------------------------------------------------------------------------------------------------
// Template definitions.

namespace detail {

bool OpenBody(Decoding& decoding, xml::Element& envelope, xml::Element& body);
// Reads the first element of the Body: false when it is not `response` (a fault read, or an error).
bool OpenResponse(Decoding& decoding, const xml::Element& body, std::string_view response, xml::Element& element);
bool CloseAnswer(Decoding& decoding, const xml::Element& envelope, const xml::Element& body);

template <typename Record>
struct Content {
  Record record{};
  std::span<const PropertyRule<Record>> rules;
  ChosenProperties<Record> chosen{};
};

// The rule of the property `name`: the last of that name.
template <typename Record>
const PropertyRule<Record>* RuleOf(std::span<const PropertyRule<Record>> rules, std::string_view name) {
  const PropertyRule<Record>* rule = nullptr;
  for (const PropertyRule<Record>& candidate : rules) {
    if (candidate.name == name) rule = &candidate;
  }
  return rule;
}

// A name and a val written plainly, as nearly every property is: the name read in place and, when its rule
// has a plain reader and no chosen path reads the value as well, the value too. True when the name was
// read; `have_val` tells whether the value was.
template <typename Record>
bool ReadPlainProperty(xml::Reader& reader, Content<Record>& content, std::string_view& name, bool& have_val) {
  xml::PlainScan name_scan(reader, xml::Space::kVim);
  const std::optional<std::string_view> text = name_scan.Leaf("name");
  if (!text) return false;
  name_scan.Commit();
  name = *text;
  const PropertyRule<Record>* rule = RuleOf(content.rules, name);
  if (rule == nullptr || rule->plain == nullptr || content.chosen.Holds(name)) return true;
  xml::PlainScan val_scan(reader, xml::Space::kVim);
  if (rule->plain(val_scan, content.record)) {
    val_scan.Commit();
    have_val = true;
  }
  return true;
}

template <typename Record>
bool ReadProperty(Decoding& decoding, const xml::Element& property, Content<Record>& content) {
  xml::Reader& reader = decoding.reader();
  std::string name_text;
  std::string_view name;
  bool have_val = false;
  bool have_name = !property.empty && ReadPlainProperty(reader, content, name, have_val);
  if (have_name) decoding.Label(name);
  xml::Element child;
  while (reader.NextChild(property, child)) {
    if (!have_name && xml::Is(child, xml::Space::kVim, "name")) {
      have_name = true;
      decoding.Enter("name");
      if (!decoding.Value(child, name_text)) return false;
      decoding.Leave();
      name = name_text;
      decoding.Label(name);
    } else if (!have_val && xml::Is(child, xml::Space::kVim, "val")) {
      if (!have_name) return decoding.Fail("val before name");
      have_val = true;
      const PropertyRule<Record>* rule = RuleOf(content.rules, name);
      const bool chosen = content.chosen.Holds(name);
      if (rule == nullptr && !chosen) {
        if (!reader.Skip(child)) return false;
        continue;
      }
      decoding.Enter("val");
      if (rule != nullptr) {
        // A chosen path that is also a rule's is read again from here: the reader is a position in the answer.
        std::optional<xml::Reader> at_val;
        if (chosen) at_val.emplace(reader);
        if (!rule->read(decoding, child, content.record)) return false;
        if (at_val) reader = std::move(*at_val);
      }
      if (chosen && !content.chosen.read(decoding, name, child, content.record)) return false;
      decoding.Leave();
    } else if (!reader.Skip(child)) {
      return false;
    }
  }
  if (decoding.failed()) return false;
  if (!have_name) return decoding.Missing("name");
  return have_val || decoding.Missing("val");
}

template <typename Record>
inline constexpr std::array<Field<Content<Record>>, 2> kContentFields{{
    {"obj",
     [](Decoding& decoding, const xml::Element& element, Content<Record>& content) {
       return decoding.Value(element, content.record.obj);
     },
     Occurs::kRequired},
    {"propSet", &ReadProperty<Record>, Occurs::kEach},
}};

// One ObjectContent, appended to `records` as its record.
template <typename Record>
bool ReadContent(Decoding& decoding, const xml::Element& element, std::span<const PropertyRule<Record>> rules,
                 std::vector<Record>& records, const ChosenProperties<Record>& chosen) {
  Content<Record> content{{}, rules, chosen};
  if (!ReadFields<kContentFields<Record>>(decoding, element, content)) return false;
  records.push_back(std::move(content.record));
  return true;
}

template <typename Record>
struct PageContent {
  std::span<const PropertyRule<Record>> rules;
  std::vector<Record>& records;
  std::string& token;
  ChosenProperties<Record> chosen{};
};

template <typename Record>
inline constexpr std::array<Field<PageContent<Record>>, 2> kPageFields{{
    {"token", [](Decoding& decoding, const xml::Element& element,
                 PageContent<Record>& page) { return decoding.Value(element, page.token); }},
    {"objects",
     [](Decoding& decoding, const xml::Element& element, PageContent<Record>& page) {
       return ReadContent(decoding, element, page.rules, page.records, page.chosen);
     },
     Occurs::kEach},
}};

}  // namespace detail

template <typename ReadResponse>
bool ReadAnswer(Decoding& decoding, std::string_view response, ReadResponse&& read_response) {
  xml::Element envelope;
  xml::Element body;
  if (!detail::OpenBody(decoding, envelope, body)) return false;
  xml::Element element;
  if (detail::OpenResponse(decoding, body, response, element)) {
    decoding.EnterResponse(response);
    if (!read_response(element)) return false;
    decoding.Leave();
  } else if (decoding.failed()) {
    return false;
  }
  // A fault is reported once the document is known to be whole.
  return detail::CloseAnswer(decoding, envelope, body) && !decoding.holds_fault();
}

template <typename Record>
Result<std::vector<Record>> DecodeObjectContents(std::string_view body, std::span<const PropertyRule<Record>> rules,
                                                 ChosenProperties<Record> chosen) {
  Decoding decoding(body);
  std::vector<Record> records;
  const bool read = ReadAnswer(decoding, "RetrievePropertiesResponse", [&](const xml::Element& response) {
    xml::Reader& reader = decoding.reader();
    xml::Element child;
    while (reader.NextChild(response, child)) {
      if (!xml::Is(child, xml::Space::kVim, "returnval")) {
        if (!reader.Skip(child)) return false;
        continue;
      }
      decoding.Enter("returnval", records.size() + 1);
      if (!detail::ReadContent(decoding, child, rules, records, chosen)) return false;
      decoding.Leave();
    }
    return !decoding.failed();
  });
  if (!read) return decoding.error();
  return records;
}

template <typename Record>
Status DecodeObjectContentPage(std::string_view body, std::string_view response,
                               std::span<const PropertyRule<Record>> rules, std::vector<Record>& records,
                               std::string& token, ChosenProperties<Record> chosen) {
  token.clear();
  Decoding decoding(body);
  detail::PageContent<Record> page{rules, records, token, chosen};
  const bool read = ReadAnswer(decoding, response, [&](const xml::Element& element) {
    xml::Reader& reader = decoding.reader();
    xml::Element child;
    bool have_result = false;
    while (reader.NextChild(element, child)) {
      if (have_result || !xml::Is(child, xml::Space::kVim, "returnval")) {
        if (!reader.Skip(child)) return false;
        continue;
      }
      have_result = true;
      decoding.Enter("returnval");
      if (!ReadObject<detail::kPageFields<Record>>(decoding, child, "RetrieveResult", page)) return false;
      decoding.Leave();
    }
    return !decoding.failed();
  });
  if (!read) return decoding.error();
  return {};
}

}  // namespace vcharvest::vim::internal
