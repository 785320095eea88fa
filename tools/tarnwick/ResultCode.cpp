/*
 * Decides whether a call's result counts as success and words the reason when it does not; an
 * empty string means success. ResultCodeFailure picks the test by the declared return type, or by
 * the value alone when no member is known.
 */
#include "tools/tarnwick/ResultCode.h"

#include "tools/tarnwick/OutputText.h"

namespace tarnwick::tools {
namespace {

bool IsNumberType(VARTYPE type) {
  return type == VT_I4 || type == VT_INT || type == VT_UI1;
}

// The number a numeric result holds.
LONG NumberOf(const VARIANT& result) {
  switch (result.vt) {
    case VT_I4:
      return result.lVal;
    case VT_INT:
      return result.intVal;
    default:
      // Reads any other type as UI1, so callers check IsNumberType first.
      return result.bVal;
  }
}

bool HoldsData(const VARIANT& result) {
  switch (result.vt) {
    case VT_BSTR:
      return result.bstrVal != nullptr;
    case VT_DISPATCH:
      return result.pdispVal != nullptr;
    case VT_UNKNOWN:
      return result.punkVal != nullptr;
    default:
      // A bare number has no array bit and so counts as no data.
      return (result.vt & VT_ARRAY) != 0 && result.parray != nullptr;
  }
}

std::string ResultType(const VARIANT& result) {
  return "(ResultType " + DescribeValue(result).TypeName + ")";
}

std::string NumberFailure(const VARIANT& result) {
  // A method declared to return a number may still hand back EMPTY; that is a failure, not a code
  // of 0.
  if (!IsNumberType(result.vt)) return "no result code came back " + ResultType(result);
  const LONG code = NumberOf(result);
  return code == 0 ? std::string() : "result code " + std::to_string(code);
}

}  // namespace

std::string ResultCodeFailure(const std::optional<Member>& member, const VARIANT& result) {
  if (!member) {
    if (IsNumberType(result.vt)) return NumberFailure(result);
    const bool none = result.vt == VT_EMPTY || result.vt == VT_NULL || result.vt == VT_ERROR ||
                      (result.vt == VT_BSTR && !result.bstrVal);
    return none ? "no result came back " + ResultType(result) : std::string();
  }
  // Property reads and methods without a result have nothing to judge.
  if (!member->IsMethod() || !member->Returns) return {};
  const VARTYPE declared = *member->Returns;
  // Only the declared type picks this test: a method declared INT that returns an I4 of 20 gives
  // "result code 20".
  if (IsNumberType(declared)) return NumberFailure(result);
  if (declared == VT_BSTR) {
    return result.vt == VT_BSTR && result.bstrVal ? std::string()
                                                  : "no string came back " + ResultType(result);
  }
  return HoldsData(result) ? std::string() : "no data came back " + ResultType(result);
}

}  // namespace tarnwick::tools
