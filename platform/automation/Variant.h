// VARIANT handling: initialise, clear, copy and coerce.
//
// Types: a variant of a type the runtime does not support (AutomationTypes.h marks the supported
// ones) is DISP_E_BADVARTYPE in every function here, and so are a VT_BYREF variant whose pointer
// is null and a chain of more than two VT_BYREF|VT_VARIANT steps; the variants are left as they
// were.
//
// Coercions of VariantChangeType (what dispatch needs; a VT_BYREF source is read through its
// pointer first):
// - to VT_I4 / VT_INT: from VT_I4, VT_INT, VT_UI1; VT_EMPTY gives 0; VT_BSTR is read as optional
//   blanks (space, tab), an optional sign, one or more decimal digits and optional blanks
//   (DISP_E_TYPEMISMATCH for anything else, DISP_E_OVERFLOW past 32 bits); VT_R8 is rounded to
//   the nearest integer, halves to the even one (DISP_E_OVERFLOW past 32 bits, for NaN and
//   the infinities).
// - to VT_UI1: the same sources; a value outside 0..255 gives DISP_E_OVERFLOW.
// - to VT_R8: from VT_I4, VT_INT, VT_UI1 exactly; VT_EMPTY gives 0; VT_BSTR is read as optional
//   blanks, an optional sign, decimal digits with an optional fraction ("12", "1.5", ".5",
//   "5."), an optional exponent ("e-3", "E+7") and optional blanks, whatever the process's
//   locale (DISP_E_TYPEMISMATCH for anything else, "inf", "nan" and hexadecimal included;
//   DISP_E_OVERFLOW for a number too large for a double; one too small for it reads as 0).
// - to VT_BSTR: from VT_I4, VT_INT, VT_UI1 in decimal; VT_R8 as the shortest decimal text that
//   reads back as the same double ("0.5", "1234", "1e+21"); VT_EMPTY gives the empty string.
// - to VT_UNKNOWN / VT_DISPATCH: from either (VT_DISPATCH through QueryInterface, which may give
//   DISP_E_TYPEMISMATCH); VT_EMPTY gives a null pointer.
// - to the source's own type: a copy.
// - to VT_EMPTY: from any supported type, an empty variant.
// Everything else between supported types is DISP_E_TYPEMISMATCH (VT_NULL included); an
// unsupported target type (VT_BYREF ones included) or source type is DISP_E_BADVARTYPE. All
// functions may be called from any thread for variants that thread owns.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// Sets the variant to VT_EMPTY without looking at what it held.
TARNWICK_API void VariantInit(VARIANT* variant);

// Frees what the variant owns (string, array, interface reference; nothing for VT_BYREF) and sets
// it to VT_EMPTY. DISP_E_BADVARTYPE for an unsupported type (the variant is left as it is),
// DISP_E_ARRAYISLOCKED for a locked array, E_INVALIDARG for null.
TARNWICK_API HRESULT VariantClear(VARIANT* variant);

// Clears dest, then makes it a deep copy of source (strings and arrays copied, interface
// references added; a VT_BYREF pointer is copied as it is). dest == source is allowed (nothing
// changes; an unsupported type is still DISP_E_BADVARTYPE). When dest cannot be cleared (its own
// type is unsupported), dest keeps its value and that failure is returned.
TARNWICK_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// Like VariantCopy, but a VT_BYREF source is copied as the value it points at.
TARNWICK_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source);

// Coerces source to type into dest (the coercions above). dest == source is allowed. On failure
// dest is unchanged. flags is reserved (0).
TARNWICK_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags,
                                       VARTYPE type);

TARNWICK_END_C

#ifdef __cplusplus
namespace tarnwick::automation {

// Owns one VARIANT; clears it on destruction. Not copyable.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARIANT* Get() { return &value_; }
  const VARIANT* Get() const { return &value_; }
  VARIANT* operator->() { return &value_; }
  // Hands the value over (the caller clears it) and leaves VT_EMPTY.
  VARIANT Detach() {
    VARIANT value = value_;
    VariantInit(&value_);
    return value;
  }

 private:
  VARIANT value_;
};

}  // namespace tarnwick::automation
#endif
