// How tarnwick writes values: the type name of a result, its printed value, its raw bytes for
// --out, and the escaping of "Name=value" lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

// The name tarnwick gives an automation type, as in its ResultType line and in --help: EMPTY,
// NULL, I4, INT, UI1, BSTR, ERROR, VARIANT, DISPATCH, UNKNOWN, ARRAY|UI1, VOID, HRESULT, else
// "VT(0xHHHH)". Throws std::bad_alloc only.
std::string TypeName(VARTYPE type);

// backslash -> "\\", CR -> "\r", LF -> "\n", TAB -> "\t", other bytes below 0x20 and 0x7F ->
// "\xHH" (upper-case hex); every other byte, UTF-8 included, as it is.
std::string EscapeValue(std::string_view bytes);

struct ResultText {
  std::string TypeName;  // I4, INT, BSTR, NULL (a null string or VT_NULL), UI1, ARRAY|UI1, EMPTY
  std::string Value;     // the number, the text (UTF-8, unescaped), the byte count of an array
  std::string Raw;       // what --out writes for a text or a number: the text, the digits
};

// Describes a result or property value; an array's bytes are not copied (RawBytes gives them).
// Throws std::bad_alloc only.
ResultText DescribeValue(const VARIANT& value);

// What --out writes for value as text describes it: the bytes of an array of UI1 in the array's
// own memory (valid while value holds it, never copied: a download of 256 MiB stays 256 MiB),
// text.Raw otherwise.
std::string_view RawBytes(const VARIANT& value, const ResultText& text);

}  // namespace tarnwick::tools
