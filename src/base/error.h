// Error values returned across module boundaries: a kind, a human-readable text, and the structured parts
// that callers decide on (curl's code, the HTTP status, the SOAP fault, the path of what could not be read,
// the errno of a failed system call)
// kept beside the text so that nobody has to parse it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vcharvest {

enum class ErrorKind {
  kTransport,   // no HTTP answer: connection, TLS or transfer failure
  kHttpStatus,  // an HTTP answer with an unexpected status
  kSoapFault,   // a SOAP fault returned by the vCenter
  kDecode,      // an answer or document that could not be read
  kConfig,      // a configuration fault
  kInvalid,     // an argument or value refused before anything was sent
};

// What an error knows beyond its text; a part that does not apply stays empty (or 0).
struct ErrorParts {
  int curl_code = 0;         // kTransport: libcurl's CURLcode, 0 when the failure was not libcurl's
  long http_status = 0;      // kHttpStatus, and kSoapFault when the fault came with a status
  std::string fault_code;    // kSoapFault: the faultcode, e.g. "ServerFaultCode"
  std::string fault_string;  // kSoapFault: the faultstring as the peer wrote it
  std::string path;          // kDecode: the element path; kConfig: the field path
  std::string step;          // any kind: the step of a pass that failed (e.g. "queryperf"), once named
  int errno_code = 0;        // a failed system call's errno (ENOENT, EMFILE), 0 when none failed

  bool operator==(const ErrorParts&) const = default;
};

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message, ErrorParts parts)
      : kind_(kind), message_(std::move(message)), parts_(std::move(parts)) {}

  // A transport failure: `cause` as the text, libcurl's code beside it.
  static Error Transport(std::string cause, int curl_code = 0) {
    ErrorParts parts;
    parts.curl_code = curl_code;
    return Error(ErrorKind::kTransport, std::move(cause), std::move(parts));
  }
  // An unexpected HTTP status: `text` (usually the status line) as the text.
  static Error HttpStatus(long status, std::string text) {
    ErrorParts parts;
    parts.http_status = status;
    return Error(ErrorKind::kHttpStatus, std::move(text), std::move(parts));
  }
  // A SOAP fault, shown as "faultcode: faultstring".
  static Error SoapFault(std::string fault_code, std::string fault_string, long http_status = 0) {
    std::string text = fault_code + ": " + fault_string;
    ErrorParts parts;
    parts.http_status = http_status;
    parts.fault_code = std::move(fault_code);
    parts.fault_string = std::move(fault_string);
    return Error(ErrorKind::kSoapFault, std::move(text), std::move(parts));
  }
  // A document that could not be read; `path` names the element (or field) where.
  static Error Decode(std::string text, std::string path = {}) {
    ErrorParts parts;
    parts.path = std::move(path);
    return Error(ErrorKind::kDecode, std::move(text), std::move(parts));
  }

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const ErrorParts& parts() const { return parts_; }

  // The same error, named as the failure of the pass's step `step`; its text stays.
  Error AtStep(std::string_view step) && {
    parts_.step.assign(step);
    return std::move(*this);
  }
  Error AtStep(std::string_view step) const& { return Error(*this).AtStep(step); }

  // The same error with `context` put before its text ("Post \"https://vc/sdk\": " + cause).
  Error WithContext(std::string_view context) const& {
    return Error(kind_, std::string(context) + message_, parts_);
  }
  Error WithContext(std::string_view context) && {
    message_.insert(0, context);
    return std::move(*this);
  }

 private:
  ErrorKind kind_;
  std::string message_;
  ErrorParts parts_;
};

namespace detail {

// What error() answers on success: an error of kind kInvalid reading "no error", so that a caller that
// forgot to check reads something harmless instead of undefined memory or an exception.
inline const Error& NoError() {
  static const Error kNoError(ErrorKind::kInvalid, "no error");
  return kNoError;
}

}  // namespace detail

// Success, or the error that stopped the work.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  // The error; detail::NoError() on success.
  const Error& error() const { return error_ ? *error_ : detail::NoError(); }

 private:
  std::optional<Error> error_;
};

// A value, or the error that prevented it; never success without a value.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  // The error; detail::NoError() on success, as Status answers.
  const Error& error() const { return ok() ? detail::NoError() : *std::get_if<1>(&state_); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace vcharvest
