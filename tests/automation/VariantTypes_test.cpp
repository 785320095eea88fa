// Which variant types each variant function accepts: a type the runtime does not support (the
// unmarked ones of AutomationTypes.h, VT_BYREF on VT_EMPTY or VT_NULL, an array of anything but
// bytes) is DISP_E_BADVARTYPE in every function, and the variant is left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/automation/Automation.h"

namespace {

VARIANT Of(VARTYPE vt) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  return x;
}

VARIANT I4(LONG value) {
  VARIANT x = Of(VT_I4);
  x.lVal = value;
  return x;
}

struct TypeRow {
  const char* name;
  // Runs one call on source (a variant of the row's type) and dest (VT_I4 7 before the call).
  std::function<HRESULT(VARIANT& source, VARIANT& dest)> call;
  VARTYPE sourceType;
  HRESULT expected;
  VARTYPE destTypeAfter;  // dest's type after the call
};

LONG byrefTarget = 3;

TEST(VariantTypes, UnsupportedTypesAreBadVarType) {
  auto clear = [](VARIANT& source, VARIANT&) { return VariantClear(&source); };
  auto copy = [](VARIANT& source, VARIANT& dest) { return VariantCopy(&dest, &source); };
  auto copySelf = [](VARIANT& source, VARIANT&) { return VariantCopy(&source, &source); };
  auto copyInd = [](VARIANT& source, VARIANT& dest) { return VariantCopyInd(&dest, &source); };
  auto changeTo = [](VARTYPE type) {
    return [type](VARIANT& source, VARIANT& dest) {
      return VariantChangeType(&dest, &source, 0, type);
    };
  };
  const TypeRow rows[] = {
      {"clear of a float", clear, VT_R4, DISP_E_BADVARTYPE, VT_I4},
      {"clear of a byref empty", clear, VT_BYREF | VT_EMPTY, DISP_E_BADVARTYPE, VT_I4},
      {"clear of a byref null", clear, VT_BYREF | VT_NULL, DISP_E_BADVARTYPE, VT_I4},
      {"clear of an array of longs", clear, VT_ARRAY | VT_I4, DISP_E_BADVARTYPE, VT_I4},
      {"clear of a plain VT_VARIANT", clear, VT_VARIANT, DISP_E_BADVARTYPE, VT_I4},
      {"copy of a bool", copy, VT_BOOL, DISP_E_BADVARTYPE, VT_I4},
      {"copy of a float onto itself", copySelf, VT_R4, DISP_E_BADVARTYPE, VT_I4},
      {"copy through a byref float", copyInd, VT_BYREF | VT_R4, DISP_E_BADVARTYPE, VT_I4},
      {"copy through a null byref pointer", copyInd, VT_BYREF | VT_I4, DISP_E_BADVARTYPE, VT_I4},
      {"change to a float", changeTo(VT_R4), VT_EMPTY, DISP_E_BADVARTYPE, VT_I4},
      {"change of a short to a double", changeTo(VT_R8), VT_I2, DISP_E_BADVARTYPE, VT_I4},
      {"change to a plain VT_VARIANT", changeTo(VT_VARIANT), VT_EMPTY, DISP_E_BADVARTYPE, VT_I4},
      {"change to a byref type", changeTo(VT_BYREF | VT_I4), VT_EMPTY, DISP_E_BADVARTYPE, VT_I4},
      {"change of a bool", changeTo(VT_I4), VT_BOOL, DISP_E_BADVARTYPE, VT_I4},
      {"change of a VT_HRESULT", changeTo(VT_BSTR), VT_HRESULT, DISP_E_BADVARTYPE, VT_I4},
      // Supported types that merely do not convert are a mismatch, not a bad type.
      {"change of null to a long", changeTo(VT_I4), VT_NULL, DISP_E_TYPEMISMATCH, VT_I4},
      {"change of an error code to a string", changeTo(VT_BSTR), VT_ERROR, DISP_E_TYPEMISMATCH,
       VT_I4},
      // The change to VT_EMPTY empties whatever it is given.
      {"change of a long to empty", changeTo(VT_EMPTY), VT_I4, S_OK, VT_EMPTY},
  };
  for (const TypeRow& row : rows) {
    VARIANT source = Of(row.sourceType);
    VARIANT dest = I4(7);
    EXPECT_EQ(row.call(source, dest), row.expected) << row.name;
    EXPECT_EQ(source.vt, row.sourceType) << row.name << ": the source was changed";
    EXPECT_EQ(dest.vt, row.destTypeAfter) << row.name;
    if (row.destTypeAfter == VT_I4) {
      EXPECT_EQ(dest.lVal, 7) << row.name;
    }
  }
}

TEST(VariantTypes, ByrefVariantsAreFollowedTwoStepsAtMost) {
  VARIANT value = I4(5);
  VARIANT inner = Of(VT_BYREF | VT_VARIANT);
  inner.pvarVal = &value;
  VARIANT outer = Of(VT_BYREF | VT_VARIANT);
  outer.pvarVal = &inner;
  VARIANT third = Of(VT_BYREF | VT_VARIANT);  // a third step
  third.pvarVal = &outer;
  VARIANT dest;
  VariantInit(&dest);
  ASSERT_EQ(VariantCopyInd(&dest, &outer), S_OK);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 5);
  EXPECT_EQ(VariantCopyInd(&dest, &third), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&dest, &third, 0, VT_I4), DISP_E_BADVARTYPE);

  VARIANT byref = Of(VT_BYREF | VT_I4);
  byref.plVal = &byrefTarget;
  ASSERT_EQ(VariantChangeType(&dest, &byref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(tarnwick::automation::Utf8FromBstr(dest.bstrVal), "3");
  VariantClear(&dest);
}

}  // namespace
