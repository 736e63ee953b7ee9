/*
 * Carries vim25 operations to one endpoint as HTTP POSTs and turns the answers into decoded values
 * or the first error met. Calls funnel into Client::Send, where the status decides whether the
 * body streams to the caller's reader or into a failure buffer that CheckAnswer turns into an
 * error. Single-answer operations go through Run, which buffers the answer and decodes it once
 * whole. Bulk retrievals go through RetrievePaged, which passes a token from page to page and
 * cancels the retrieval on failure; PagesOf and RecordsOf build on it to stream records or collect
 * them.
 */
#include "vim/client.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "vim/internal/decoders.h"
#include "vim/internal/object_rules.h"
#include "vim/objects.h"
#include "vim/internal/soap.h"

namespace vcharvest::vim {
namespace {

// The request built, sent and its answer read by `decode`; the first failure wins. The answer is dropped
// once decoded.
template <typename Decode>
auto Run(Client& client, Result<std::string> request, Decode decode, const net::AbortSignal* abort = nullptr)
    -> decltype(decode(std::string_view())) {
  // A request that could not be built ends here, before anything goes out.
  if (!request.ok()) return request.error();
  std::string answer;
  if (Status sent = client.Call(std::move(*request), answer, abort); !sent.ok()) return sent.error();
  // `answer` dies when this returns, so what `decode` gives back must own its data and not view
  // into the body.
  return decode(answer);
}

// Keeps the answer's body in the caller's buffer, taking the announced room at once. An answer that does
// not announce its size (a chunked one) would grow by doubling, each step a fresh mapping faulted in page by
// page and a copy of all that had arrived; past a small size it gets room for nearly any answer at once.
// Pages of that room never written cost neither memory nor faults (large buffers are mappings of their
// own, base/memory.h).
class AppendTo final : public net::BodySink {
 public:
  // 128 << 10 is 131072 bytes. Up to this size the string's ordinary growth is left alone, as the
  // few copies are cheap.
  static constexpr std::size_t kSmallAnswer = std::size_t{128} << 10;
  // 16 << 20 is 16777216 bytes, the least room reserved once an unannounced answer outgrows
  // kSmallAnswer.
  static constexpr std::size_t kUnannouncedRoom = std::size_t{16} << 20;

  explicit AppendTo(std::string& out) : out_(out) {}
  // With 100 KiB held in a full buffer and a 40 KiB piece arriving, `needed` is 140 KiB: above the
  // capacity and above 128 KiB, so 16 MiB is reserved in one step. Later pieces then fit without a
  // reserve until 16 MiB is passed, from where `needed` itself is asked for. A buffer that already
  // has the room, announced or kept from an earlier call, skips the branch.
  bool Consume(std::string_view piece) override {
    const std::size_t needed = out_.size() + piece.size();
    if (needed > out_.capacity() && needed > kSmallAnswer) out_.reserve(std::max(needed, kUnannouncedRoom));
    out_.append(piece);
    return true;
  }
  // reserve does not shrink a string, so a reused buffer that is already larger keeps its room.
  void Announced(std::size_t bytes) override { out_.reserve(bytes); }

 private:
  std::string& out_;
};

// Hands a 200 answer to the operation's reader and the body of any other status to CheckAnswer's buffer.
class ByStatus final : public net::BodySink {
 public:
  // Both targets are held by reference and must outlive the send.
  ByStatus(net::BodySink& reader, std::string& failure_body) : reader_(reader), failure_body_(failure_body) {}
  // The status has to come before the size and the body, since `succeeded_` steers both. For a
  // status such as 500 the reader is not even told that an answer began, so it can't take a
  // fault's body for a result.
  void Begins(long status) override {
    succeeded_ = status == 200;
    if (succeeded_) reader_.Begins(status);
  }
  void Announced(std::size_t bytes) override {
    if (succeeded_) {
      reader_.Announced(bytes);
    } else {
      failure_body_.reserve(bytes);
    }
  }
  bool Consume(std::string_view piece) override {
    // The reader's own verdict is passed on, so it can refuse further pieces; a failure body is
    // taken to its end.
    if (succeeded_) return reader_.Consume(piece);
    failure_body_.append(piece);
    return true;
  }

 private:
  net::BodySink& reader_;
  std::string& failure_body_;
  bool succeeded_ = true;
};

// The flag `true` asks for the whole object, so the path list stays empty. The spec's type is the
// reference's own, which makes it fit whatever object is passed.
PropertyFilterSpec AllPropertiesOf(const MoRef& obj) {
  return PropertyFilterSpec{{PropertySpec{obj.type, true, {}}}, {ObjectSpec{obj, false}}};
}

}  // namespace

Client::Client(std::string endpoint, net::TransportOptions options)
    : endpoint_(std::move(endpoint)), http_(std::move(options)) {}

// SOAP 1.1 over HTTP requires the SOAPAction header. `envelope` and `abort` belong to the caller
// and have to stay valid while the request is in use.
net::HttpRequest Client::Request(std::string_view envelope, const net::AbortSignal* abort) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {{"Content-Type", std::string(kContentType)}, {"SOAPAction", std::string(kSoapAction)}};
  request.body = envelope;
  request.abort = abort;
  return request;
}

Status Client::Send(std::string_view document, net::BodySink& reader, std::string& failure_body,
                    const net::AbortSignal* abort, CallBytes* bytes) {
  // Set before sending, so that a call without an answer still reports its request size, with 0
  // for the answer.
  if (bytes != nullptr) *bytes = {document.size(), 0};
  ByStatus sink(reader, failure_body);
  // Send returns only the status and counts to work with here; the body has gone through `sink` by
  // then, to `reader` or to `failure_body`.
  Result<net::HttpResponse> response = http_.Send(Request(document, abort), sink);
  if (!response.ok()) return response.error().WithContext("Post \"" + endpoint_ + "\": ");
  if (bytes != nullptr) bytes->answer = response->body_length;
  // A 200 body is not inspected here: a fault inside it is left for the operation's decoder to
  // find.
  if (response->status == 200) return {};
  // Every other status is a failure; a 500 answer's fault is read from its body.
  response->body = failure_body;
  // Only the error matters to the callers, so the text CheckAnswer may return is dropped.
  Result<std::string> checked = CheckAnswer(std::move(*response));
  return checked.ok() ? Status() : Status(checked.error());
}

Status Client::Call(std::string operation_xml, net::BodySink& reader, const net::AbortSignal* abort,
                    CallBytes* bytes) {
  // The envelope is a temporary that lives until CallDocument returns, which is long enough for
  // the view taken of it.
  return CallDocument(Envelope(std::move(operation_xml)), reader, abort, bytes);
}

Status Client::CallDocument(std::string_view document, net::BodySink& reader, const net::AbortSignal* abort,
                            CallBytes* bytes) {
  // Local to the call: a failure body is needed only until Send has made its error text.
  std::string failure_body;
  return Send(document, reader, failure_body, abort, bytes);
}

Status Client::Call(std::string operation_xml, std::string& answer, const net::AbortSignal* abort, CallBytes* bytes) {
  answer.clear();
  AppendTo sink(answer);
  // `answer` is both the sink's target and the failure body. The two don't mix, because ByStatus
  // picks one route by the status; this is how `answer` also ends up holding the body of a failed
  // call.
  return Send(Envelope(std::move(operation_xml)), sink, answer, abort, bytes);
}

void Client::CloseIdleConnections() { http_.CloseIdleConnections(); }

// Needs no object reference, so it can be the first call; in vim25 its answer names the managers
// and the property collector that the other operations take as arguments.
Result<ServiceContent> RetrieveServiceContent(Client& client) {
  return Run(client, RetrieveServiceContentRequest(), internal::DecodeServiceContent);
}

Result<UserSession> Login(Client& client, const MoRef& sessionManager, std::string_view userName,
                          std::string_view password, std::string_view locale) {
  return Run(client, LoginRequest(sessionManager, userName, password, locale), internal::DecodeLogin);
}

Status Logout(Client& client, const MoRef& sessionManager) {
  return Run(client, LogoutRequest(sessionManager), internal::DecodeLogout);
}

Result<MoRef> CreateContainerView(Client& client, const MoRef& viewManager, const MoRef& container,
                                  const std::vector<std::string>& type, bool recursive) {
  return Run(client, CreateContainerViewRequest(viewManager, container, type, recursive),
             internal::DecodeCreateContainerView);
}

// There are two levels to test: an error means the question could not be answered, while an ok
// result holding nullopt means the vCenter answered that there is no session.
Result<std::optional<UserSession>> RetrieveCurrentSession(Client& client, const MoRef& propertyCollector,
                                                          const MoRef& sessionManager) {
  const PropertyFilterSpec spec{{PropertySpec{sessionManager.type, false, {"currentSession"}}},
                                {ObjectSpec{sessionManager, false}}};
  return Run(client, RetrievePropertiesRequest(propertyCollector, spec),
             [&](std::string_view body) { return internal::DecodeCurrentSession(body, sessionManager); });
}

// Example with three pages: the first sets token "a", which is moved to `sent` and asks for the
// second; that one sets "b", which asks for the third; the third sets none and the loop ends.
// Should the third call fail, `token` is empty and `sent` is "b", so "b" is cancelled.
Status RetrievePaged(Client& client, const MoRef& propertyCollector, const PropertyFilterSpec& spec,
                     std::int64_t page_size, const PageDecoder& decode_page, const net::AbortSignal* abort) {
  std::string answer;
  std::string sent;   // the token that asked for this page; none for the first
  std::string token;  // the token the page gave
  Result<std::string> request = RetrievePropertiesExRequest(propertyCollector, spec, page_size);
  std::string_view response = "RetrievePropertiesExResponse";
  while (true) {
    if (!request.ok()) return request.error();
    Status page = client.Call(std::move(*request), answer, abort);
    // Decoding runs only on a call that succeeded. The page's views point into `answer`, which the
    // next call overwrites, so the decoder must not keep them.
    if (page.ok()) page = decode_page(Page{answer, response}, token);
    if (!page.ok()) {
      // The page's own token when it could be read; else the one sent, which a page that failed may not
      // have used up.
      const std::string& held = token.empty() ? sent : token;
      // Without a token, as when the first call fails, the vCenter holds nothing that could be
      // named in a cancel.
      if (!held.empty()) {
        Result<std::string> cancel = CancelRetrievePropertiesExRequest(propertyCollector, held);
        // The outcome is discarded so that the caller gets the page's error, not the cancel's.
        // `answer` is free for reuse, as the failed page is no longer read.
        if (cancel.ok()) (void)client.Call(std::move(*cancel), answer, abort);
      }
      return page;
    }
    if (token.empty()) return {};
    sent = std::move(token);
    // A moved-from string has unspecified content. Were it not emptied, a failing next call could
    // leave a stale token that looks like the page's own.
    token.clear();
    request = ContinueRetrievePropertiesExRequest(propertyCollector, sent);
    // Continued pages arrive under another element name, which the decoder is told through
    // Page::response. Both names are literals, so the view stays valid.
    response = "ContinueRetrievePropertiesExResponse";
  }
}

Result<std::vector<PerfCounterInfo>> RetrievePerfCounters(Client& client, const MoRef& propertyCollector,
                                                          const MoRef& perfManager) {
  const PropertyFilterSpec spec{{PropertySpec{perfManager.type, false, {"perfCounter"}}}, {ObjectSpec{perfManager, false}}};
  return Run(client, RetrievePropertiesRequest(propertyCollector, spec),
             [&](std::string_view body) { return internal::DecodePerfCounters(body, perfManager); });
}

Result<std::vector<PerfInterval>> RetrieveHistoricalIntervals(Client& client, const MoRef& propertyCollector,
                                                              const MoRef& perfManager) {
  const PropertyFilterSpec spec{{PropertySpec{perfManager.type, false, {"historicalInterval"}}},
                                {ObjectSpec{perfManager, false}}};
  return Run(client, RetrievePropertiesRequest(propertyCollector, spec),
             [&](std::string_view body) { return internal::DecodeHistoricalIntervals(body, perfManager); });
}

// Shares its request shape and list decoder with RetrieveView; just the name of the property read
// differs.
Result<std::vector<MoRef>> RetrieveChildEntity(Client& client, const MoRef& propertyCollector, const MoRef& folder) {
  return Run(client, RetrievePropertiesRequest(propertyCollector, AllPropertiesOf(folder)),
             [&](std::string_view body) { return internal::DecodeMoRefList(body, folder, "childEntity"); });
}

Result<std::vector<MoRef>> RetrieveView(Client& client, const MoRef& propertyCollector, const MoRef& view) {
  return Run(client, RetrievePropertiesRequest(propertyCollector, AllPropertiesOf(view)),
             [&](std::string_view body) { return internal::DecodeMoRefList(body, view, "view"); });
}

Status RetrieveAllProperties(Client& client, const MoRef& propertyCollector, const MoRef& obj) {
  return Run(client, RetrievePropertiesRequest(propertyCollector, AllPropertiesOf(obj)),
             internal::DecodeRetrieveProperties);
}

namespace {

// The records of every page in one list of their exact length. A list grown page by page would double
// past the records of a large inventory and, while it grows, hold its old room beside the new.
std::vector<ObjectRecord> Joined(std::vector<std::vector<ObjectRecord>> pages) {
  // Counting comes first so that one reserve covers all: pages of 3 and 2 records give room for 5,
  // and no append reallocates.
  std::size_t count = 0;
  for (const std::vector<ObjectRecord>& page : pages) count += page.size();
  std::vector<ObjectRecord> records;
  records.reserve(count);
  for (std::vector<ObjectRecord>& page : pages) {
    std::move(page.begin(), page.end(), std::back_inserter(records));
    // Swapping with an empty vector releases the page's room at once; clear() would keep it until
    // all pages were joined.
    std::vector<ObjectRecord>().swap(page);
  }
  return records;
}

// The pages of a paged retrieval of `spec`, read as `paths` says, each handed to `take`.
Status PagesOf(Client& client, const MoRef& propertyCollector, const PropertyFilterSpec& spec,
               const ObjectPaths& paths, std::int64_t page_size, const RecordPage& take,
               const net::AbortSignal* abort) {
  // One list serves all pages. `take` gets it by mutable reference and may move it away, as
  // RecordsOf does; the clear() before each page makes it empty and usable again either way.
  std::vector<ObjectRecord> records;
  return RetrievePaged(
      client, propertyCollector, spec, page_size,
      [&](const Page& page, std::string& token) {
        records.clear();
        Status decoded = internal::DecodeObjectsPage(page, *paths.rules, records, token, paths.chosen);
        // A page that failed to decode is not handed over, though earlier pages have already been
        // taken.
        if (decoded.ok()) take(records);
        return decoded;
      },
      abort);
}

// The records of a paged retrieval of `spec`, read as `paths` says.
Result<std::vector<ObjectRecord>> RecordsOf(Client& client, const MoRef& propertyCollector,
                                            const PropertyFilterSpec& spec, const ObjectPaths& paths,
                                            std::int64_t page_size, const net::AbortSignal* abort) {
  // Pages are kept apart until the retrieval has ended, then joined. A failure at any page drops
  // those gathered, so the caller gets the full list or an error, not a part.
  std::vector<std::vector<ObjectRecord>> pages;
  Status retrieved = PagesOf(
      client, propertyCollector, spec, paths, page_size,
      [&](std::vector<ObjectRecord>& records) { pages.push_back(std::move(records)); }, abort);
  if (!retrieved.ok()) return retrieved.error();
  return Joined(std::move(pages));
}

PropertySpec PathsOf(std::string_view type, std::span<const std::string_view> paths) {
  return PropertySpec{std::string(type), false, std::vector<std::string>(paths.begin(), paths.end())};
}

PropertyFilterSpec ListedSpec(std::span<const MoRef> objects, std::string_view type, const ObjectPaths& paths) {
  PropertyFilterSpec spec;
  spec.propSet.push_back(PathsOf(type, paths.paths));
  // One entry per object in the order given; duplicates are not removed, and an empty list gives a
  // spec without objects.
  for (const MoRef& obj : objects) spec.objectSet.push_back(ObjectSpec{obj, false});
  return spec;
}

}  // namespace

Result<std::vector<ObjectRecord>> RetrieveObjects(Client& client, const MoRef& propertyCollector,
                                                  std::span<const MoRef> views, std::string_view type,
                                                  const ObjectPaths& paths, std::int64_t page_size,
                                                  const net::AbortSignal* abort) {
  return RecordsOf(client, propertyCollector, ThroughViews(views, {PathsOf(type, paths.paths)}), paths, page_size,
                   abort);
}

Result<std::vector<ObjectRecord>> RetrieveListedObjects(Client& client, const MoRef& propertyCollector,
                                                        std::span<const MoRef> objects, std::string_view type,
                                                        const ObjectPaths& paths, std::int64_t page_size,
                                                        const net::AbortSignal* abort) {
  return RecordsOf(client, propertyCollector, ListedSpec(objects, type, paths), paths, page_size, abort);
}

// A failure midway leaves the caller with the pages `take` has already received, unlike
// RetrieveObjects, which returns no records then.
Status RetrieveObjectPages(Client& client, const MoRef& propertyCollector, std::span<const MoRef> views,
                           std::string_view type, const ObjectPaths& paths, std::int64_t page_size,
                           const RecordPage& take, const net::AbortSignal* abort) {
  return PagesOf(client, propertyCollector, ThroughViews(views, {PathsOf(type, paths.paths)}), paths, page_size,
                 take, abort);
}

Status RetrieveListedObjectPages(Client& client, const MoRef& propertyCollector, std::span<const MoRef> objects,
                                 std::string_view type, const ObjectPaths& paths, std::int64_t page_size,
                                 const RecordPage& take, const net::AbortSignal* abort) {
  return PagesOf(client, propertyCollector, ListedSpec(objects, type, paths), paths, page_size, take, abort);
}

Result<std::vector<ObjectName>> RetrieveNames(Client& client, const MoRef& propertyCollector,
                                              std::span<const MoRef> views, std::span<const std::string_view> types,
                                              std::int64_t page_size, const net::AbortSignal* abort) {
  std::vector<PropertySpec> propSet;
  // One PropertySpec per type lets a single paged retrieval cover several types, in place of one
  // retrieval for each.
  for (std::string_view type : types) propSet.push_back(PropertySpec{std::string(type), false, {"name"}});
  // Shared by all pages and not cleared between them, unlike the record list in PagesOf; it is
  // returned only when the last page was read.
  std::vector<ObjectName> names;
  Status retrieved = RetrievePaged(
      client, propertyCollector, ThroughViews(views, std::move(propSet)), page_size,
      [&](const Page& page, std::string& token) { return internal::DecodeNamesPage(page, names, token); }, abort);
  if (!retrieved.ok()) return retrieved.error();
  return names;
}

Result<PerfProviderSummary> QueryPerfProviderSummary(Client& client, const MoRef& perfManager, const MoRef& entity) {
  return Run(client, QueryPerfProviderSummaryRequest(perfManager, entity), internal::DecodePerfProviderSummary);
}

}  // namespace vcharvest::vim
