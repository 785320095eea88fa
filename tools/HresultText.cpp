/*
 * Turns an HRESULT into words for an error message, preferring the text left by the failing call
 * to a fixed table. DescribeFailure first takes the thread's error object through
 * PendingErrorText, and looks the code up with KnownStatusText only when that gives no text.
 * HresultHex stands apart and formats just the number. The table is constant, so the only state
 * involved is the error object, which has to be read on the thread where the call failed, before
 * later calls replace it.
 */
#include "tools/HresultText.h"

#include <cstdio>

namespace tarnwick::tools {
namespace {

struct KnownStatus {
  HRESULT Code;
  const char* Name;
  const char* Meaning;
};

// A status without a row here still works but reads as "unknown error". The search takes the first
// match, so a second row with the same code would never be used.
const KnownStatus kKnownStatuses[] = {
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "no such interface"},
    {E_POINTER, "E_POINTER", "a null pointer was passed"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE",
     "the library does not serve this class"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB",
     "the registry cannot be read, or is not trusted (others could write it)"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry cannot be written"},
    {REGDB_E_KEYMISSING, "REGDB_E_KEYMISSING", "a registry key is missing"},
    {REGDB_E_INVALIDVALUE, "REGDB_E_INVALIDVALUE", "a registry value is missing or invalid"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "CoInitialize has not been called"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "the ProgID is not registered or not valid"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the server library cannot be loaded"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the server library lacks an entry point"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE", "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "no such member of that kind"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "a parameter was not found"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "an argument has the wrong type"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "unknown name"},
    {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS", "the member takes no named arguments"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "unsupported variant type"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "the member failed"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "an argument is out of range"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX", "index out of range"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "wrong number of arguments"},
    {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL", "a required argument is missing"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "the type library is not registered"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "element not found"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library cannot be loaded"},
    {TARNWICK_E_REGISTRYDAMAGED, "TARNWICK_E_REGISTRYDAMAGED",
     "the registry file is damaged and was left as it is"},
};

}  // namespace

std::string HresultHex(HRESULT hr) {
  char text[16];
  // %X expects an unsigned int and HRESULT is signed, hence the cast. E_FAIL gives "0x80004005"
  // and S_FALSE is padded to "0x00000001": ten characters and the terminator, which fit in 16.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string KnownStatusText(HRESULT hr) {
  for (const KnownStatus& known : kKnownStatuses) {
    if (known.Code == hr) return std::string(known.Name) + " (" + known.Meaning + ")";
  }
  // S_OK and S_FALSE have no row either, so they end here too.
  return "unknown error";
}

std::string PendingErrorText() {
  automation::ComPtr<IErrorInfo> info;
  // Compared with S_OK, not tested with FAILED: GetErrorInfo returns S_FALSE, a success code, when
  // the thread has no error object. A successful call also clears it, so a second call in a row
  // finds nothing.
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  BSTR text = nullptr;
  if (FAILED(info->GetDescription(&text))) return {};
  return automation::Bstr(text).Utf8();
}

std::string DescribeFailure(HRESULT hr) {
  // The error object is not matched against hr, so a stale one would describe the wrong failure.
  // Clear it with SetErrorInfo(0, nullptr) before the call being reported.
  std::string description = PendingErrorText();
  if (!description.empty()) return description;
  return KnownStatusText(hr);
}

}  // namespace tarnwick::tools
