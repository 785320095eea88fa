/*
 * Checks how VARIANTs are converted, copied and cleared, and how the byte SAFEARRAY functions
 * treat bounds, locks and ownership. Small builders make raw source variants, and a table sends
 * them through VariantChangeType, with Describe turning each result into text to compare. A raw
 * VARIANT frees nothing by itself, so a value that owns a string, array or reference is put into a
 * Variant, which releases it at the end of its scope. The remaining tests build by hand the cases
 * a table row cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::automation::Utf8FromBstr;
using tarnwick::automation::Variant;

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// Changing the tag is enough: lVal and intVal overlap in the VARIANT's union, so the number stored
// by I4 reads back through intVal.
VARIANT Int(INT v) {
  VARIANT x = I4(v);
  x.vt = VT_INT;
  return x;
}
VARIANT Ui1(BYTE v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_UI1;
  x.bVal = v;
  return x;
}
// Sets the tag alone. VT_EMPTY and VT_NULL need no payload; for a VT_BYREF type the caller must
// fill in the pointer before using the variant.
VARIANT Of(VARTYPE vt) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  return x;
}
VARIANT R8(DOUBLE v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
// A variant that owns a new BSTR of the UTF-8 text.
VARIANT Str(const char* text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  // The length is counted up to the first zero byte, so text with a zero inside would be cut
  // there. The new string belongs to whoever receives the returned variant.
  TarnwickBstrFromUtf8(text, std::char_traits<char>::length(text), &x.bstrVal);
  return x;
}

struct CoercionRow {
  const char* name;
  // A plain function pointer, so the lambdas in the rows can capture nothing. The source is made
  // when the row runs, not when the table is initialised, which gives its string one clear owner.
  VARIANT (*make)();
  VARTYPE target;
  HRESULT expected;
  std::string value;  // the result as text: the number, or the string
};

// Reads the union member that the tag names. Strings get quotes so that an empty string ('')
// cannot be mistaken for an empty variant (empty), nor the text '0' for the number 0.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_INT: return std::to_string(v.intVal);
    // bVal is promoted to int here, so a byte of 200 gives "200" and not a character.
    case VT_UI1: return std::to_string(v.bVal);
    case VT_R8: {
      char text[32];
      // 17 significant digits tell any two different finite doubles apart, so 0.1 appears as
      // 0.10000000000000001. The longest such text, as in -4.9406564584124654e-324, has 24
      // characters and fits the buffer with its terminator.
      std::snprintf(text, sizeof text, "%.17g", v.dblVal);
      return text;
    }
    case VT_BSTR: return "'" + Utf8FromBstr(v.bstrVal) + "'";
    case VT_EMPTY: return "empty";
    default: return "vt " + std::to_string(v.vt);
  }
}

// Many rows sit on either side of a limit. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one below. -0.00012e313 equals -1.2e309, past the largest double,
// although its exponent and digits must be combined to see that; -000.0001e-330 is 1e-334 in size
// and shrinks to zero with its sign kept. Halves round to even before the range check, so
// 2147483647.5 becomes 2147483648 and overflows, and 255.5 becomes 256, while 254.7 still fits a
// byte as 255.
const CoercionRow kCoercions[] = {
    {"decimal text to I4", [] { return Str("1234"); }, VT_I4, S_OK, "1234"},
    {"signed text with blanks", [] { return Str("  -42\t "); }, VT_I4, S_OK, "-42"},
    {"plus sign", [] { return Str("+7"); }, VT_INT, S_OK, "7"},
    {"INT_MAX", [] { return Str("2147483647"); }, VT_I4, S_OK, "2147483647"},
    {"INT_MIN", [] { return Str("-2147483648"); }, VT_I4, S_OK, "-2147483648"},
    {"past INT_MAX", [] { return Str("2147483648"); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"past INT_MIN", [] { return Str("-2147483649"); }, VT_INT, DISP_E_OVERFLOW, ""},
    {"many digits", [] { return Str("99999999999999999999"); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"empty text", [] { return Str(""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"blanks only", [] { return Str("   "); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"letters", [] { return Str("12a"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"blank inside the number", [] { return Str("1 2"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"sign alone", [] { return Str("-"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"hex is not decimal", [] { return Str("0x10"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"text to UI1", [] { return Str("255"); }, VT_UI1, S_OK, "255"},
    {"text past UI1", [] { return Str("256"); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"negative to UI1", [] { return I4(-1); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"I4 to INT", [] { return I4(-5); }, VT_INT, S_OK, "-5"},
    {"INT to I4", [] { return Int(99); }, VT_I4, S_OK, "99"},
    {"UI1 to I4", [] { return Ui1(200); }, VT_I4, S_OK, "200"},
    {"I4 to text", [] { return I4(-123); }, VT_BSTR, S_OK, "'-123'"},
    {"INT to text", [] { return Int(0); }, VT_BSTR, S_OK, "'0'"},
    {"UI1 to text", [] { return Ui1(9); }, VT_BSTR, S_OK, "'9'"},
    {"empty to I4", [] { return Of(VT_EMPTY); }, VT_I4, S_OK, "0"},
    {"empty to text", [] { return Of(VT_EMPTY); }, VT_BSTR, S_OK, "''"},
    {"null to I4", [] { return Of(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"null to text", [] { return Of(VT_NULL); }, VT_BSTR, DISP_E_TYPEMISMATCH, ""},
    {"text to text", [] { return Str("\xC3\xBC"); }, VT_BSTR, S_OK, "'\xC3\xBC'"},
    {"to an unsupported type", [] { return I4(1); }, VT_R4, DISP_E_BADVARTYPE, ""},
    // Doubles.
    {"I4 to R8", [] { return I4(-2147483647 - 1); }, VT_R8, S_OK, "-2147483648"},
    {"UI1 to R8", [] { return Ui1(255); }, VT_R8, S_OK, "255"},
    {"empty to R8", [] { return Of(VT_EMPTY); }, VT_R8, S_OK, "0"},
    {"R8 to R8", [] { return R8(0.1); }, VT_R8, S_OK, "0.10000000000000001"},
    {"decimal text to R8", [] { return Str(" -12.5 "); }, VT_R8, S_OK, "-12.5"},
    {"text with an exponent", [] { return Str("+1.5E3"); }, VT_R8, S_OK, "1500"},
    {"text with a negative exponent", [] { return Str("25e-2"); }, VT_R8, S_OK, "0.25"},
    {"a leading point", [] { return Str(".5"); }, VT_R8, S_OK, "0.5"},
    {"a trailing point", [] { return Str("5."); }, VT_R8, S_OK, "5"},
    {"integer text to R8", [] { return Str("9007199254740993"); }, VT_R8, S_OK,
     "9007199254740992"},
    {"a comma is no decimal point", [] { return Str("1,5"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"a point alone", [] { return Str("."); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"an exponent without digits", [] { return Str("1e"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"an exponent alone", [] { return Str("e5"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"infinity is no number", [] { return Str("inf"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"nan is no number", [] { return Str("nan"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"hex is not decimal for R8", [] { return Str("0x1p3"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"empty text to R8", [] { return Str(""); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"past a double's range", [] { return Str("1e400"); }, VT_R8, DISP_E_OVERFLOW, ""},
    {"past it with many digits", [] { return Str("-0.00012e313"); }, VT_R8, DISP_E_OVERFLOW, ""},
    {"too small for a double", [] { return Str("1e-400"); }, VT_R8, S_OK, "0"},
    {"too small with leading zeros", [] { return Str("-000.0001e-330"); }, VT_R8, S_OK, "-0"},
    {"the smallest double", [] { return Str("4.9406564584124654e-324"); }, VT_R8, S_OK,
     "4.9406564584124654e-324"},
    {"a huge exponent on zero", [] { return Str("0.0e99999999999"); }, VT_R8, S_OK, "0"},
    {"null to R8", [] { return Of(VT_NULL); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"R8 rounds to I4", [] { return R8(2.6); }, VT_I4, S_OK, "3"},
    {"R8 rounds down to I4", [] { return R8(-2.4); }, VT_I4, S_OK, "-2"},
    {"a half rounds to even up", [] { return R8(3.5); }, VT_INT, S_OK, "4"},
    {"a half rounds to even down", [] { return R8(2.5); }, VT_I4, S_OK, "2"},
    {"a negative half rounds to even", [] { return R8(-0.5); }, VT_I4, S_OK, "0"},
    {"R8 at INT_MIN", [] { return R8(-2147483648.0); }, VT_I4, S_OK, "-2147483648"},
    {"R8 past INT_MAX", [] { return R8(2147483647.5); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"R8 past INT_MIN", [] { return R8(-2147483649.0); }, VT_INT, DISP_E_OVERFLOW, ""},
    {"NaN to I4", [] { return R8(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"infinity to I4", [] { return R8(HUGE_VAL); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"R8 to UI1", [] { return R8(254.7); }, VT_UI1, S_OK, "255"},
    {"R8 past UI1", [] { return R8(255.5); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"R8 to text", [] { return R8(0.1); }, VT_BSTR, S_OK, "'0.1'"},
    {"a whole R8 to text", [] { return R8(-1234); }, VT_BSTR, S_OK, "'-1234'"},
    {"a large R8 to text", [] { return R8(1e21); }, VT_BSTR, S_OK, "'1e+21'"},
};

TEST(VariantChangeType, CoercionTable) {
  for (const CoercionRow& row : kCoercions) {
    // Must be new for each row: the plain struct assignment below releases nothing that source
    // held before. From then on source owns the row's string, if it has one.
    Variant source;
    *source.Get() = row.make();
    Variant dest;
    HRESULT hr = VariantChangeType(dest.Get(), source.Get(), 0, row.target);
    EXPECT_EQ(hr, row.expected) << row.name;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dest->vt, row.target) << row.name;
      EXPECT_EQ(Describe(*dest.Get()), row.value) << row.name;
    } else {
      // dest started out empty, so any other type here means that a failed conversion wrote to it.
      EXPECT_EQ(dest->vt, VT_EMPTY) << row.name << ": dest changed on failure";
    }
  }
}

TEST(VariantChangeType, InPlaceAndThroughByRef) {
  Variant v;
  *v.Get() = Str(" 17 ");
  // Source and destination are the same variant, so the text has to be read before its string is
  // freed and the number takes its place.
  ASSERT_EQ(VariantChangeType(v.Get(), v.Get(), 0, VT_I4), S_OK);
  EXPECT_EQ(v->vt, VT_I4);
  EXPECT_EQ(v->lVal, 17);

  LONG target = 33;
  // Only borrows the address of target and owns nothing, so it stays a raw VARIANT and is not
  // cleared.
  VARIANT byRef = Of(VT_BYREF | VT_I4);
  byRef.plVal = &target;
  Variant text;
  ASSERT_EQ(VariantChangeType(text.Get(), &byRef, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Utf8FromBstr(text->bstrVal), "33");

  Variant inner;
  *inner.Get() = Str("8");
  // Two steps are needed here: follow the pointer to inner, then parse the string found there.
  // inner goes on owning that string.
  VARIANT byRefVariant = Of(VT_BYREF | VT_VARIANT);
  byRefVariant.pvarVal = inner.Get();
  Variant number;
  ASSERT_EQ(VariantChangeType(number.Get(), &byRefVariant, 0, VT_INT), S_OK);
  EXPECT_EQ(number->intVal, 8);
}

TEST(VariantCopy, DeepCopiesStringsAndArrays) {
  Variant source;
  *source.Get() = Str("abc");
  Variant copy;
  ASSERT_EQ(VariantCopy(copy.Get(), source.Get()), S_OK);
  EXPECT_NE(copy->bstrVal, source->bstrVal) << "a copy owns its own string";
  EXPECT_EQ(Utf8FromBstr(copy->bstrVal), "abc");

  Variant bytes;
  bytes->vt = VT_ARRAY | VT_UI1;
  bytes->parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  // Marks the last of the three bytes, so a copy that stopped short would not show 0xAB.
  static_cast<BYTE*>(bytes->parray->pvData)[2] = 0xAB;
  Variant bytesCopy;
  ASSERT_EQ(VariantCopy(bytesCopy.Get(), bytes.Get()), S_OK);
  ASSERT_NE(bytesCopy->parray, bytes->parray);
  EXPECT_EQ(bytesCopy->parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<BYTE*>(bytesCopy->parray->pvData)[2], 0xAB);

  // Copying over a variant that holds a string frees that string (ASan reports a leak if not).
  ASSERT_EQ(VariantCopy(bytesCopy.Get(), source.Get()), S_OK);
  // Until this copy bytesCopy held the byte array, which therefore has to be freed before the
  // string goes in.
  EXPECT_EQ(bytesCopy->vt, VT_BSTR);
}

// Counts its references, to see what VariantCopy and VariantClear do with interfaces.
class CountedUnknown final : public IUnknown {
 public:
  // Knows IID_IUnknown and nothing else, which is why the change to VT_DISPATCH below must fail. A
  // successful answer adds a reference that the caller must release.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() noexcept override { return ++count; }
  // Never deletes the object: it lives on the test's stack, and its count is read after the
  // variants are gone.
  ULONG Release() noexcept override { return --count; }
  // Starts at 1 for the test's own reference.
  ULONG count = 1;
};

TEST(VariantClear, ReleasesInterfacesAndRejectsUnknownTypes) {
  CountedUnknown object;
  {
    Variant held;
    held->vt = VT_UNKNOWN;
    held->punkVal = &object;
    // The pointer was stored by hand, so held's reference must be counted by hand too. Without
    // this the count would end at 0, not 1.
    object.AddRef();
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.Get(), held.Get()), S_OK);
    // One reference for the test, one for held and one for copy.
    EXPECT_EQ(object.count, 3u);
    Variant asDispatch;
    EXPECT_EQ(VariantChangeType(asDispatch.Get(), held.Get(), 0, VT_DISPATCH),
              DISP_E_TYPEMISMATCH)
        << "the object has no IDispatch";
  }
  EXPECT_EQ(object.count, 1u) << "every reference a variant held was released";

  VARIANT odd = Of(VT_R4);
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

TEST(SafeArray, BoundsLocksAndElements) {
  // Lower bound 5 and four elements give the indexes 5 to 8.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 5, 4);
  ASSERT_NE(array, nullptr);
  LONG low = 0, high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 5);
  EXPECT_EQ(high, 8);
  // Dimensions are counted from 1 and a vector has just one, so 2 is out of range.
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &high), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);

  BYTE value = 0x5A;
  // Index 8 is the last element, at offset 8 - 5 = 3 in the data, where the raw pointer finds it
  // below. 9 and 4 lie just outside the two ends.
  LONG index = 8;
  EXPECT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
  index = 9;
  EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
  index = 4;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);

  void* data = nullptr;
  // Takes a lock that lasts until SafeArrayUnaccessData. Destroying is refused while it is held,
  // and a second unlock has no lock left to give back.
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(data)[3], 0x5A);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED) << "a locked array must survive";
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 1), nullptr) << "only byte arrays exist";
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
  // Upper bound is lower bound plus count minus one: 0 + 0 - 1 = -1, so a loop from low to high
  // does not run.
  EXPECT_EQ(high, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, CreateVectorOverTakesTheStorageOverWithoutACopy) {
  // Storage handed over: the array's data is that very block, its bytes unchanged, and the
  // array frees it (the sanitizer and valgrind builds see a leak or a double free otherwise).
  auto* block = static_cast<unsigned char*>(std::malloc(5));
  ASSERT_NE(block, nullptr);
  // Zero bytes at both ends show that the count, not a terminator, decides how much the array
  // holds.
  std::memcpy(block, "\0a\xFFz\0", 5);
  SAFEARRAY* array = TarnwickSafeArrayCreateVectorOver(VT_UI1, 2, 5, block);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->pvData, block) << "the bytes were copied";
  LONG low = 0, high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 6);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  BYTE value = 0;
  // With lower bound 2, index 4 is offset 2, the 0xFF byte.
  LONG index = 4;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &value), S_OK);
  EXPECT_EQ(value, 0xFF);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  EXPECT_NE(copy->pvData, block);
  EXPECT_EQ(std::memcmp(copy->pvData, "\0a\xFFz\0", 5), 0);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  // A variant holding the array frees it, and the storage with it, as any other array.
  Variant held;
  held->vt = VT_ARRAY | VT_UI1;
  // Ownership moves to held, so neither array nor block may be used after the VariantClear below.
  held->parray = array;
  EXPECT_EQ(VariantClear(held.Get()), S_OK);

  SAFEARRAY* empty = TarnwickSafeArrayCreateVectorOver(VT_UI1, 0, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty->pvData, nullptr) << "an empty array still has a data pointer";
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
  EXPECT_EQ(high, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);

  struct Refusal {
    const char* name;
    VARTYPE type;
    ULONG count;
    bool withData;
  };
  const Refusal refusals[] = {
      {"elements other than bytes", VT_I4, 1, true},
      {"no storage for a non-empty array", VT_UI1, 3, false},
  };
  for (const Refusal& row : refusals) {
    // Four bytes are enough for the single VT_I4 element asked for, so the element type is the
    // only ground for refusing that row.
    void* data = row.withData ? std::malloc(4) : nullptr;
    EXPECT_EQ(TarnwickSafeArrayCreateVectorOver(row.type, 0, row.count, data), nullptr)
        << row.name;
    // In the row without storage data is null, and free does nothing with it.
    std::free(data);  // a refused block stays the caller's
  }
}

}  // namespace
