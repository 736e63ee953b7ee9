/*
 * Checks that an error keeps its separate pieces readable beside the text shown to people. The
 * factory calls compose the message, while kind, fault code, HTTP status, curl code and path stay
 * available through the accessors, even after a context has been put in front. Status and Result
 * then go through the same checks side by side, once as successes and once as failures.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vcharvest {
namespace {

TEST(ErrorTest, AFaultKeepsItsCodeAndStringBesideTheText) {
  Error fault = Error::SoapFault("ServerFaultCode", "XML document element count exceeds configured maximum 500000", 500);
  EXPECT_EQ(fault.kind(), ErrorKind::kSoapFault);
  EXPECT_EQ(fault.message(), "ServerFaultCode: XML document element count exceeds configured maximum 500000");
  EXPECT_EQ(fault.parts().fault_code, "ServerFaultCode");
  EXPECT_EQ(fault.parts().fault_string, "XML document element count exceeds configured maximum 500000");
  EXPECT_EQ(fault.parts().http_status, 500);
}

TEST(ErrorTest, ContextGoesBeforeTheTextAndKeepsTheParts) {
  const Error cause = Error::Transport("Empty reply from server", 52);
  // The cause is const and is read again below, so the context has to go onto a copy. The later
  // call on a temporary takes the other route and must lose no parts either.
  const Error copied = cause.WithContext("Post \"https://vc/sdk\": ");
  EXPECT_EQ(copied.message(), "Post \"https://vc/sdk\": Empty reply from server");
  EXPECT_EQ(copied.parts().curl_code, 52);
  EXPECT_EQ(cause.message(), "Empty reply from server");
  const Error moved = Error::HttpStatus(404, "404 Not Found").WithContext("write: ");
  EXPECT_EQ(moved.message(), "write: 404 Not Found");
  EXPECT_EQ(moved.kind(), ErrorKind::kHttpStatus);
  EXPECT_EQ(moved.parts().http_status, 404);
}

// Status and Result answer alike: a harmless "no error" on success, the error with its parts otherwise.
TEST(ErrorTest, TheErrorOfASuccessIsHarmless) {
  const Status ok;
  const Result<int> value = 7;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(value.ok());
  // Looping over pointers holds both types to one set of answers without copying the errors.
  for (const Error* error : {&ok.error(), &value.error()}) {
    EXPECT_EQ(error->kind(), ErrorKind::kInvalid);
    EXPECT_EQ(error->message(), "no error");
    EXPECT_EQ(error->parts(), ErrorParts());
  }
  EXPECT_EQ(*value, 7);

  const Status failed = Error::Decode("no root element at byte 0", "Envelope");
  const Result<int> refused = Error::Decode("no root element at byte 0", "Envelope");
  for (const Error* error : {&failed.error(), &refused.error()}) {
    EXPECT_EQ(error->kind(), ErrorKind::kDecode);
    EXPECT_EQ(error->message(), "no root element at byte 0");
    EXPECT_EQ(error->parts().path, "Envelope");
  }
}

}  // namespace
}  // namespace vcharvest
