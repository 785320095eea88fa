/*
 * Turns automation values into the text a caller prints or saves. DescribeValue takes the type
 * name from TypeName and fills in the value, and RawBytes then needs both that description and the
 * same VARIANT to find the bytes to save. DescribeValue leaves its text unescaped, so a caller
 * passes Value through EscapeValue before putting it on a line.
 */
#include "tools/tarnwick/OutputText.h"

#include <cstdio>

namespace tarnwick::tools {

std::string TypeName(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_I4:
      return "I4";
    case VT_INT:
      return "INT";
    case VT_UI1:
      return "UI1";
    case VT_BSTR:
      return "BSTR";
    case VT_ERROR:
      return "ERROR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_DISPATCH:
      return "DISPATCH";
    case VT_UNKNOWN:
      return "UNKNOWN";
    case VT_ARRAY | VT_UI1:
      return "ARRAY|UI1";
    case VT_VOID:
      return "VOID";
    case VT_HRESULT:
      return "HRESULT";
    default: {
      // VARTYPE has 16 bits, so four hex digits always suffice: "VT(0xFFFF)" is 10 characters and
      // the terminator.
      char name[16];
      std::snprintf(name, sizeof name, "VT(0x%04X)", static_cast<unsigned>(type));
      return name;
    }
  }
}

std::string EscapeValue(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // With a signed char, UTF-8 bytes such as 0xC3 would be negative, pass the test for below 0x20
    // and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      // Doubling the backslash keeps the output unambiguous: a backslash followed by n in the text
      // differs from an escaped line feed.
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

ResultText DescribeValue(const VARIANT& value) {
  ResultText text;
  text.TypeName = TypeName(value.vt);
  switch (value.vt) {
    case VT_I4:
      text.Value = std::to_string(value.lVal);
      break;
    case VT_INT:
      text.Value = std::to_string(value.intVal);
      break;
    case VT_UI1:
      text.Value = std::to_string(value.bVal);
      break;
    case VT_BSTR:
      // A null string is reported as NULL, while an empty one keeps the type name BSTR; Value and
      // Raw are empty for both.
      if (!value.bstrVal) {
        text.TypeName = "NULL";
        return text;
      }
      text.Value = automation::Utf8FromBstr(value.bstrVal);
      text.Raw = text.Value;
      return text;
    case VT_ARRAY | VT_UI1: {
      const SAFEARRAY* array = value.parray;
      // Elements of UI1 are one byte each, so the element count is the byte count; a null array
      // counts as 0. Raw stays empty here because RawBytes reads the array itself.
      const ULONG count = array ? array->rgsabound[0].cElements : 0;
      text.Value = std::to_string(count);
      return text;
    }
    case VT_ERROR: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value.scode));
      text.Value = hex;
      break;
    }
    default:
      break;
  }
  text.Raw = text.Value;
  return text;
}

std::string_view RawBytes(const VARIANT& value, const ResultText& text) {
  // This view points into text, so text must outlive it.
  if (value.vt != (VT_ARRAY | VT_UI1)) return text.Raw;
  const SAFEARRAY* array = value.parray;
  if (!array || !array->pvData || array->rgsabound[0].cElements == 0) return {};
  return {static_cast<const char*>(array->pvData), array->rgsabound[0].cElements};
}

}  // namespace tarnwick::tools
