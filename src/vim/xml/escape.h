// Writing texts into XML requests. One escaping serves element content and double-quoted attribute values
// alike: '&', '<', '>' and '"' as entity references, tab, line feed and carriage return as character
// references, so that neither line-end nor attribute-value normalisation changes them; every other
// character as it is. Text that XML 1.0 cannot carry (invalid UTF-8, a control character other than tab,
// line feed and carriage return, U+FFFE, U+FFFF) is refused with an error of kind kInvalid that names the
// text and never repeats it, since it may be a password.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/moref.h"

namespace vcharvest::vim::xml {

// What a text is, for the refusal's message ("the password", "the value of " "_this"): the parts are
// joined only when a text is refused.
struct TextName {
  TextName(const char* whole) : first(whole) {}       // NOLINT: implicit by design
  TextName(std::string_view whole) : first(whole) {}  // NOLINT: implicit by design
  TextName(std::string_view first_part, std::string_view second_part) : first(first_part), second(second_part) {}
  std::string_view first;
  std::string_view second;
};

// Appends `text` escaped to `out`; on refusal `out` is left as it was.
Status AppendEscaped(std::string& out, std::string_view text, TextName what);
// Whether XML 1.0 can carry `text`, refused as AppendEscaped refuses it.
Status CheckCarried(std::string_view text, TextName what);

// <name>text</name>; a refused text is named "the <name>".
Status AppendTextElement(std::string& out, std::string_view name, std::string_view text);
// <name type="type">value</name>; refused parts are named "the type of <name>" and "the value of <name>".
Status AppendReferenceElement(std::string& out, std::string_view name, const MoRef& ref);

}  // namespace vcharvest::vim::xml
