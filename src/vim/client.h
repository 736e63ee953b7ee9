// The vSphere Web Services (vim25) client: SOAP 1.1 over HTTPS to one endpoint, its session kept by cookie.
// Every operation returns its decoded result or an error whose text is, by kind:
//   a SOAP fault: the fault code, ": ", the fault string;
//   another HTTP status than 200 or 500: the status line, e.g. "404 Not Found";
//   no answer: the method, the endpoint URL without credentials, and the cause;
//   an answer that cannot be read: what was wrong and where.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/moref.h"
#include "net/http.h"
#include "vim/requests.h"
#include "vim/types.h"

namespace vcharvest::vim {

// What one call moved: the request document sent and the answer envelope received (0 without an answer).
struct CallBytes {
  std::uint64_t request = 0;
  std::uint64_t answer = 0;
};

// One session handle's transport: its own connection pool and cookie store. Call may be used from several
// threads at once; the calls run in parallel on the one session (net::HttpClient).
class Client {
 public:
  // `endpoint` is the URL the requests go to (https://host[:port]/sdk), without credentials.
  Client(std::string endpoint, net::TransportOptions options);

  // Sends one SOAP request whose body is `operation_xml` (one element in namespace "urn:vim25", see
  // Envelope in soap.h) and hands the answer envelope of a 200 answer to `reader` as it arrives, for the
  // operation's decoder to parse (it still reports a fault found in it). Any other status is a failure: a
  // 500 answer's fault becomes its error, as does the status (CheckAnswer in soap.h); a transport failure
  // becomes `Post "<endpoint>": <cause>`, also when `reader` has seen part of the answer. The operation's
  // text becomes the request document, so that a large request is held once and not alongside the answer
  // while that arrives. `abort`, when given, ends this call alone (net::HttpRequest::abort). `bytes`, when
  // given, gets the request document's size and the answer's.
  Status Call(std::string operation_xml, net::BodySink& reader, const net::AbortSignal* abort = nullptr,
              CallBytes* bytes = nullptr);
  // The same, reading a 200 answer whole into `answer`: emptied first, it keeps its capacity, so that a run
  // of large calls on one thread reuses one buffer, and takes the room the answer announces at once. On
  // failure `answer` holds what arrived.
  Status Call(std::string operation_xml, std::string& answer, const net::AbortSignal* abort = nullptr,
              CallBytes* bytes = nullptr);
  // The first form for a whole request document the caller wrote into a buffer it keeps (as
  // WriteQueryPerfDocument does): sent as it is.
  Status CallDocument(std::string_view document, net::BodySink& reader, const net::AbortSignal* abort = nullptr,
                      CallBytes* bytes = nullptr);

  void CloseIdleConnections();
  // The session's cookies, to keep it beyond this client, and a kept one set back (net::HttpClient).
  Result<std::vector<net::Cookie>> Cookies() const { return http_.Cookies(); }
  Status SetCookie(const net::Cookie& cookie) { return http_.SetCookie(cookie); }
  // Lets the calls go out after the transport's abort signal, each within `timeout_ms`: for the Logout.
  void ExemptFromAbort(long timeout_ms) { http_.ExemptFromAbort(timeout_ms); }
  const std::string& endpoint() const { return endpoint_; }

 private:
  net::HttpRequest Request(std::string_view envelope, const net::AbortSignal* abort) const;
  // The calls' common part: the body of an answer of another status than 200 goes to `failure_body`.
  Status Send(std::string_view document, net::BodySink& reader, std::string& failure_body,
              const net::AbortSignal* abort, CallBytes* bytes);

  std::string endpoint_;
  net::HttpClient http_;
};

// The operations. Each builds its request (requests.h), calls, and decodes the answer.
Result<ServiceContent> RetrieveServiceContent(Client& client);
Result<UserSession> Login(Client& client, const MoRef& sessionManager, std::string_view userName,
                          std::string_view password, std::string_view locale);
Status Logout(Client& client, const MoRef& sessionManager);
Result<MoRef> CreateContainerView(Client& client, const MoRef& viewManager, const MoRef& container,
                                  const std::vector<std::string>& type, bool recursive);

// The session the client's cookie stands for, read from the SessionManager's currentSession: nullopt when
// the vCenter no longer knows it (expired, logged out, or never made).
Result<std::optional<UserSession>> RetrieveCurrentSession(Client& client, const MoRef& propertyCollector,
                                                          const MoRef& sessionManager);

// One page's answer as RetrievePaged hands it to its decoder.
struct Page {
  std::string_view body;
  std::string_view response;  // "RetrievePropertiesExResponse" or "ContinueRetrievePropertiesExResponse"
};

// A paged retrieval: RetrievePropertiesEx of `spec` asking for at most `page_size` objects a page, then
// ContinueRetrievePropertiesEx with each page's token until a page has none. Each page's answer is read
// into one buffer that the pages share, handed to `decode_page` (which sets the page's token, "" for the
// last) and dropped. The first failure, of a call or of a page's decoding, ends the retrieval with its error,
// after a CancelRetrievePropertiesEx of the newest token known (the failed page's, else the one that asked
// for it), whose own outcome is not reported (after an abort it is refused at once: the session's Logout
// then ends the retrieval on the vCenter). Each call is one request, so the transport's time limit applies
// to each page.
using PageDecoder = std::function<Status(const Page& page, std::string& token)>;
Status RetrievePaged(Client& client, const MoRef& propertyCollector, const PropertyFilterSpec& spec,
                     std::int64_t page_size, const PageDecoder& decode_page, const net::AbortSignal* abort = nullptr);

// The perfCounter list of a PerformanceManager (that property alone).
Result<std::vector<PerfCounterInfo>> RetrievePerfCounters(Client& client, const MoRef& propertyCollector,
                                                          const MoRef& perfManager);
// The historicalInterval list of a PerformanceManager (that property alone).
Result<std::vector<PerfInterval>> RetrieveHistoricalIntervals(Client& client, const MoRef& propertyCollector,
                                                              const MoRef& perfManager);

// Retrievals of all properties of one object (of its own type):
// a Folder, of which its childEntity list is returned;
Result<std::vector<MoRef>> RetrieveChildEntity(Client& client, const MoRef& propertyCollector, const MoRef& folder);
// a ContainerView, of which its view list is returned;
Result<std::vector<MoRef>> RetrieveView(Client& client, const MoRef& propertyCollector, const MoRef& view);
// any object, of which only the success is used.
Status RetrieveAllProperties(Client& client, const MoRef& propertyCollector, const MoRef& obj);

// The bulk retrievals of inventory objects are in objects.h.

// Whether `entity` has realtime statistics (QueryPerfProviderSummary of the performance manager).
Result<PerfProviderSummary> QueryPerfProviderSummary(Client& client, const MoRef& perfManager, const MoRef& entity);

}  // namespace vcharvest::vim
