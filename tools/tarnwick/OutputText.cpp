#include "tools/tarnwick/OutputText.h"

#include <cstdio>

namespace tarnwick::tools {

std::string EscapeValue(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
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
  switch (value.vt) {
    case VT_EMPTY:
      text.TypeName = "EMPTY";
      break;
    case VT_NULL:
      text.TypeName = "NULL";
      break;
    case VT_I4:
      text.TypeName = "I4";
      text.Value = std::to_string(value.lVal);
      break;
    case VT_INT:
      text.TypeName = "INT";
      text.Value = std::to_string(value.intVal);
      break;
    case VT_UI1:
      text.TypeName = "UI1";
      text.Value = std::to_string(value.bVal);
      break;
    case VT_BSTR:
      if (!value.bstrVal) {
        text.TypeName = "NULL";
        return text;
      }
      text.TypeName = "BSTR";
      text.Value = automation::Utf8FromBstr(value.bstrVal);
      return {text.TypeName, text.Value, text.Value};
    case VT_ARRAY | VT_UI1: {
      text.TypeName = "ARRAY|UI1";
      const SAFEARRAY* array = value.parray;
      const ULONG count = array ? array->rgsabound[0].cElements : 0;
      text.Value = std::to_string(count);
      if (count > 0) text.Raw.assign(static_cast<const char*>(array->pvData), count);
      return text;
    }
    case VT_ERROR: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value.scode));
      text.TypeName = "ERROR";
      text.Value = hex;
      break;
    }
    case VT_DISPATCH:
      text.TypeName = "DISPATCH";
      break;
    case VT_UNKNOWN:
      text.TypeName = "UNKNOWN";
      break;
    default: {
      char name[16];
      std::snprintf(name, sizeof name, "VT(0x%04X)", static_cast<unsigned>(value.vt));
      text.TypeName = name;
    }
  }
  text.Raw = text.Value;
  return text;
}

}  // namespace tarnwick::tools
