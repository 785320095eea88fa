/*
 * Tests late-bound calls through IDispatch::Invoke on the test object: argument conversion,
 * property puts, byref out values, error codes, and error information turned into an EXCEPINFO.
 * Table rows build VARIANTs in declared order, Call reverses them into DISPPARAMS and invokes, and
 * Describe turns the result into text to compare. Arguments stay the caller's throughout and are
 * cleared after the call by the struct that holds them. What one call puts into the object is seen
 * by later calls of the same test, but each test creates a new object.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::Utf8FromBstr;
using tarnwick::automation::Variant;
using tarnwick::test::kPositiveStatus;

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// Allocates a BSTR, so the VARIANT has to end up in an owner that clears it, here an Arguments or
// a Variant.
VARIANT Str(const char* text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = tarnwick::automation::BstrFromUtf8(text);
  return x;
}
VARIANT R8(DOUBLE v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
// By convention a null BSTR means the empty string, so a member that takes text has to accept it.
VARIANT NullStr() {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  return x;
}
// This pair is Automation's marker for an optional argument left out by the caller. Add's
// parameters are not optional, so passing it gives DISP_E_PARAMNOTOPTIONAL.
VARIANT Missing() {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_ERROR;
  x.scode = DISP_E_PARAMNOTFOUND;
  return x;
}

// The result as one text: its type and value, so that a table row can say what it expects.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_INT: return "INT " + std::to_string(v.intVal);
    // %g drops trailing zeros, so the tables can say "R8 50" and "R8 -3.75"; its six significant
    // digits fit easily into 32 characters.
    case VT_R8: {
      char text[32];
      std::snprintf(text, sizeof text, "R8 %g", v.dblVal);
      return text;
    }
    // A null BSTR and an empty one are kept apart here, although they mean the same to a callee.
    case VT_BSTR: return v.bstrVal ? "BSTR '" + Utf8FromBstr(v.bstrVal) + "'" : "BSTR null";
    // Reads only the first dimension's count and takes each element as one byte, so it fits
    // one-dimensional VT_UI1 arrays.
    case VT_ARRAY | VT_UI1: {
      std::string bytes = "ARRAY";
      for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i) {
        bytes += " " + std::to_string(static_cast<BYTE*>(v.parray->pvData)[i]);
      }
      return bytes;
    }
    default: return "vt " + std::to_string(v.vt);
  }
}

// Arguments in declaration order; the caller's to free, as a host's are.
struct Arguments {
  // Do not copy this struct once it holds strings: the destructor of each copy would free the same
  // BSTRs.
  std::vector<VARIANT> values;
  std::vector<DISPID> named;
  ~Arguments() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

class DispatchTest : public tarnwick::test::RegisteredServerTest {
 protected:
  // The new object starts with a Count of 0, which the getter row of the first table expects.
  void SetUp() override {
    RegisteredServerTest::SetUp();
    ASSERT_EQ(TarnwickCreateObject(tarnwick::test::kTestVersionIndependentProgId, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
              S_OK);
  }
  void TearDown() override {
    if (object_) object_->Release();
    RegisteredServerTest::TearDown();
  }

  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }

  // Invokes with args given first argument first; rgvarg gets them last first.
  HRESULT Call(DISPID id, WORD flags, Arguments& args, VARIANT* result,
               EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) {
    // These are bitwise copies, so the strings still belong to args and are not cleared here.
    // {I4(2), I4(3)} becomes rgvarg[0] = 3 and rgvarg[1] = 2, which is why an argErr index counts
    // from the last argument.
    std::vector<VARIANT> reversed(args.values.rbegin(), args.values.rend());
    // Named arguments take the first places in rgvarg, so a put's DISPID_PROPERTYPUT names element
    // 0.
    DISPPARAMS params = {reversed.data(), args.named.data(),
                         static_cast<UINT>(reversed.size()), static_cast<UINT>(args.named.size())};
    HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, result, excepInfo, argErr);
    // A byref out value may have changed what the copies hold.
    std::copy(reversed.rbegin(), reversed.rend(), args.values.begin());
    return hr;
  }

  // Takes over value: args clears it after the call, so the caller can pass a new Str and forget
  // it.
  HRESULT Put(DISPID id, VARIANT value) {
    Arguments args;
    args.values = {value};
    args.named = {DISPID_PROPERTYPUT};
    return Call(id, DISPATCH_PROPERTYPUT, args, nullptr);
  }

  IDispatch* object_ = nullptr;
};

struct CallRow {
  const char* name;
  DISPID id;
  WORD flags;
  // A function instead of stored VARIANTs: each row makes its values when it runs, and Arguments
  // can then own and free them.
  std::function<std::vector<VARIANT>()> args;
  HRESULT expected;
  std::string result;
};

TEST_F(DispatchTest, CallsConvertArgumentsAndReturnTheRetval) {
  // Member 12 doubles its argument and member 13 multiplies its two. The rounding row passes 2.5
  // for a long, which has to become 2: 10 times 2 gives 20, where rounding up would give 30.
  const CallRow rows[] = {
      {"Add of two longs", 1, DISPATCH_METHOD, [] { return std::vector{I4(2), I4(3)}; }, S_OK,
       "I4 5"},
      {"Add of texts", 1, DISPATCH_METHOD, [] { return std::vector{Str(" 40"), Str("2")}; }, S_OK,
       "I4 42"},
      {"method with method|get flags", 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       [] { return std::vector{I4(-1), I4(1)}; }, S_OK, "I4 0"},
      {"Concat of UTF-16 text", 2, DISPATCH_METHOD,
       [] { return std::vector{Str("Gr\xC3\xBC\xC3\x9F" "e "), Str("\xE2\x82\xAC")}; }, S_OK,
       "BSTR 'Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC'"},
      {"a null BSTR is empty", 2, DISPATCH_METHOD, [] { return std::vector{NullStr(), Str("x")}; },
       S_OK, "BSTR 'x'"},
      {"numbers to strings", 2, DISPATCH_METHOD, [] { return std::vector{I4(12), I4(34)}; }, S_OK,
       "BSTR '1234'"},
      {"a byte argument", 12, DISPATCH_METHOD, [] { return std::vector{Str("7")}; }, S_OK,
       "INT 14"},
      {"a success code above 0 passes", 10, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; },
       kPositiveStatus, "INT 7"},
      {"variant in, variant out", 8, DISPATCH_METHOD, [] { return std::vector{Str("same")}; },
       S_OK, "BSTR 'same'"},
      {"a byte array", 9, DISPATCH_METHOD, [] { return std::vector{I4(3)}; }, S_OK,
       "ARRAY 0 1 2"},
      {"getter with method|get flags", 4, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       [] { return std::vector<VARIANT>{}; }, S_OK, "I4 0"},
      {"a method without retval", 7, DISPATCH_METHOD, [] { return std::vector{I4(0)}; }, E_FAIL,
       "EMPTY"},
      {"a double beside a long, a double back", 13, DISPATCH_METHOD,
       [] { return std::vector{R8(1.25), I4(-3)}; }, S_OK, "R8 -3.75"},
      {"texts to a double and a long", 13, DISPATCH_METHOD,
       [] { return std::vector{Str(" 2.5e1 "), Str("2")}; }, S_OK, "R8 50"},
      {"a double rounded to a long", 13, DISPATCH_METHOD,
       [] { return std::vector{I4(10), R8(2.5)}; }, S_OK, "R8 20"},
      {"a double read through its pointer", 13, DISPATCH_METHOD,
       [] {
         // The VARIANT holds only the address, which is read after the lambda has returned, so the
         // value has to be static. 0.5 times 4 gives the 2 expected below.
         static DOUBLE stored = 0.5;
         VARIANT byref;
         VariantInit(&byref);
         byref.vt = VT_BYREF | VT_R8;
         byref.pdblVal = &stored;
         return std::vector{byref, I4(4)};
       },
       S_OK, "R8 2"},
  };
  for (const CallRow& row : rows) {
    Arguments args;
    args.values = row.args();
    Variant result;
    EXPECT_EQ(Call(row.id, row.flags, args, result.Get()), row.expected) << row.name;
    // The result is compared for every success code, which includes those above 0 such as
    // kPositiveStatus.
    if (SUCCEEDED(row.expected)) {
      EXPECT_EQ(Describe(*result.Get()), row.result) << row.name;
    }
  }
}

TEST_F(DispatchTest, PropertiesPutAndGet) {
  // The UTF-8 bytes go through a UTF-16 BSTR both ways and have to come back unchanged.
  ASSERT_EQ(Put(3, Str("\xC3\xA9t\xC3\xA9")), S_OK);
  ASSERT_EQ(Put(4, Str("12")), S_OK) << "a put coerces its value too";
  Arguments none;
  Variant name, count;
  ASSERT_EQ(Call(3, DISPATCH_PROPERTYGET, none, name.Get()), S_OK);
  EXPECT_EQ(Describe(*name.Get()), "BSTR '\xC3\xA9t\xC3\xA9'");
  ASSERT_EQ(Call(4, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, count.Get()), S_OK);
  EXPECT_EQ(Describe(*count.Get()), "I4 12");
  // Member 5 can only be put, so its effect is seen through Count: putting 3 makes the last get
  // below read -3 instead of 12.
  EXPECT_EQ(Put(5, I4(3)), S_OK);
  Variant writeOnly;
  EXPECT_EQ(Call(5, DISPATCH_PROPERTYGET, none, writeOnly.Get()), DISP_E_MEMBERNOTFOUND)
      << "a put-only property has no getter";
  // With both flags set either kind of member would do, but member 5 is neither a method nor a
  // getter.
  EXPECT_EQ(Call(5, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, writeOnly.Get()),
            DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(Call(4, DISPATCH_PROPERTYGET, none, count.Get()), S_OK);
  EXPECT_EQ(Describe(*count.Get()), "I4 -3");
}

struct ErrorRow {
  const char* name;
  DISPID id;
  WORD flags;
  std::function<std::vector<VARIANT>()> args;
  std::vector<DISPID> named;
  HRESULT expected;
  UINT argErr;  // the rgvarg index a conversion error names, or ~0u
};

TEST_F(DispatchTest, ErrorsAreTheStandardCodes) {
  auto none = [] { return std::vector<VARIANT>{}; };
  // The argErr column counts from the last argument: "abc" as the first of two is index 1, the
  // number past 32 bits as the second is index 0. Rows that fail on the member, the argument count
  // or the named arguments blame no single value and expect ~0u, the start value. 3e9 overflows
  // because a LONG ends at 2147483647.
  const ErrorRow rows[] = {
      {"unknown dispatch id", 99, DISPATCH_METHOD, none, {}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"too few arguments", 1, DISPATCH_METHOD, [] { return std::vector{I4(1)}; }, {},
       DISP_E_BADPARAMCOUNT, ~0u},
      {"too many arguments", 1, DISPATCH_METHOD,
       [] { return std::vector{I4(1), I4(2), I4(3)}; }, {}, DISP_E_BADPARAMCOUNT, ~0u},
      {"text that is no number", 1, DISPATCH_METHOD, [] { return std::vector{Str("abc"), I4(1)}; },
       {}, DISP_E_TYPEMISMATCH, 1},
      {"number past 32 bits", 1, DISPATCH_METHOD,
       [] { return std::vector{I4(1), Str("99999999999")}; }, {}, DISP_E_OVERFLOW, 0},
      {"byte past 255", 12, DISPATCH_METHOD, [] { return std::vector{I4(300)}; }, {},
       DISP_E_OVERFLOW, 0},
      {"an argument of a type the runtime does not support", 1, DISPATCH_METHOD,
       [] {
         // Only the type matters in this row, so no value is set.
         VARIANT single;
         VariantInit(&single);
         single.vt = VT_R4;
         return std::vector{I4(1), single};
       },
       {}, DISP_E_BADVARTYPE, 0},
      {"text that is no double", 13, DISPATCH_METHOD,
       [] { return std::vector{Str("1,5"), I4(1)}; }, {}, DISP_E_TYPEMISMATCH, 1},
      {"a double past 32 bits for a long", 13, DISPATCH_METHOD,
       [] { return std::vector{R8(1), R8(3e9)}; }, {}, DISP_E_OVERFLOW, 0},
      {"a missing argument", 1, DISPATCH_METHOD, [] { return std::vector{I4(1), Missing()}; }, {},
       DISP_E_PARAMNOTOPTIONAL, 0},
      {"put without its named argument", 4, DISPATCH_PROPERTYPUT,
       [] { return std::vector{I4(1)}; }, {}, DISP_E_PARAMNOTOPTIONAL, ~0u},
      {"put with two arguments", 4, DISPATCH_PROPERTYPUT,
       [] { return std::vector{I4(1), I4(2)}; }, {DISPID_PROPERTYPUT}, DISP_E_BADPARAMCOUNT, ~0u},
      {"put with another named argument", 4, DISPATCH_PROPERTYPUT,
       [] { return std::vector{I4(1)}; }, {0}, DISP_E_PARAMNOTFOUND, ~0u},
      {"named arguments to a method", 1, DISPATCH_METHOD,
       [] { return std::vector{I4(1), I4(2)}; }, {0}, DISP_E_NONAMEDARGS, ~0u},
      {"put on a method", 1, DISPATCH_PROPERTYPUT, [] { return std::vector{I4(1)}; },
       {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"get on a method", 1, DISPATCH_PROPERTYGET, [] { return std::vector{I4(1), I4(2)}; }, {},
       DISP_E_MEMBERNOTFOUND, ~0u},
      {"get with an argument", 4, DISPATCH_PROPERTYGET, [] { return std::vector{I4(1)}; }, {},
       DISP_E_BADPARAMCOUNT, ~0u},
  };
  for (const ErrorRow& row : rows) {
    Arguments args;
    args.values = row.args();
    args.named = row.named;
    Variant result;
    // A start value that is no possible index, so a row expecting ~0u also checks that the call
    // left argErr alone.
    UINT argErr = ~0u;
    EXPECT_EQ(Call(row.id, row.flags, args, result.Get(), nullptr, &argErr), row.expected)
        << row.name;
    EXPECT_EQ(argErr, row.argErr) << row.name;
    // A failed call must leave no value behind in the result.
    EXPECT_EQ(result->vt, VT_EMPTY) << row.name;
  }
}

TEST_F(DispatchTest, NamesIgnoreCase) {
  struct Row {
    std::vector<const char16_t*> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  // The first name is a member; the names after it are that member's parameters, and their ids are
  // their positions from 0. For split, length is the third parameter, so 2, and text the first, so
  // 0. An unknown name fails the call as a whole, but the names that were found still get their
  // ids.
  const Row rows[] = {
      {{u"add"}, S_OK, {1}},
      {{u"SUPPORTSERRORINFO"}, S_OK, {11}},
      {{u"Nothing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"split", u"LENGTH", u"text"}, S_OK, {6, 2, 0}},
      {{u"Split", u"Bogus"}, DISP_E_UNKNOWNNAME, {6, DISPID_UNKNOWN}},
  };
  for (const Row& row : rows) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : row.names) names.push_back(const_cast<LPOLESTR>(n));
    // 12345 is not an id in any row, so an entry the call did not write is noticed.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0,
                                     ids.data()),
              row.expected);
    EXPECT_EQ(ids, row.ids);
  }
}

TEST_F(DispatchTest, ByRefOutValuesReachTheCaller) {
  BSTR head = nullptr;
  LONG length = 10;
  {
    // The block ends the life of args before the values are checked. Clearing a byref VARIANT
    // frees nothing it points to, so head and length keep what the call wrote.
    Arguments args;
    VARIANT headRef, lengthRef;
    VariantInit(&headRef);
    VariantInit(&lengthRef);
    headRef.vt = VT_BYREF | VT_BSTR;
    headRef.pbstrVal = &head;
    lengthRef.vt = VT_BYREF | VT_I4;
    lengthRef.plVal = &length;
    args.values = {Str("a b c"), headRef, lengthRef};
    Variant blanks;
    // "a b c" has two blanks, which is the return value. Its first word goes to head, and its 5
    // characters are added to the 10 already in length.
    ASSERT_EQ(Call(6, DISPATCH_METHOD, args, blanks.Get()), S_OK);
    EXPECT_EQ(Describe(*blanks.Get()), "INT 2");
  }
  EXPECT_EQ(Utf8FromBstr(head), "a");
  EXPECT_EQ(length, 15) << "an in/out value is read and written";
  // An out BSTR written through the caller's own pointer is the caller's to free.
  SysFreeString(head);

  // Through VT_BYREF|VT_VARIANT: the variants receive values of the declared types, their old
  // contents freed (ASan reports the old string otherwise).
  Variant headVariant, lengthVariant;
  *headVariant.Get() = Str("old text");
  *lengthVariant.Get() = Str("5");
  {
    Arguments args;
    VARIANT headRef, lengthRef;
    VariantInit(&headRef);
    VariantInit(&lengthRef);
    headRef.vt = VT_BYREF | VT_VARIANT;
    headRef.pvarVal = headVariant.Get();
    lengthRef.vt = VT_BYREF | VT_VARIANT;
    lengthRef.pvarVal = lengthVariant.Get();
    args.values = {Str("xy z"), headRef, lengthRef};
    ASSERT_EQ(Call(6, DISPATCH_METHOD, args, nullptr), S_OK) << "the retval is freed unseen";
  }
  EXPECT_EQ(Describe(*headVariant.Get()), "BSTR 'xy'");
  // The text "5" is read as a number, the 4 characters of "xy z" are added, and the 9 comes back
  // as a VT_I4: the variant changes its type as well as its value.
  EXPECT_EQ(Describe(*lengthVariant.Get()), "I4 9");

  // Out parameters must be byref, of their own type or a variant.
  INT wrongType = 0;
  Arguments args;
  VARIANT wrongRef, headRef;
  VariantInit(&wrongRef);
  VariantInit(&headRef);
  // The parameter is a LONG. VT_INT is as wide, but a reference has to match the declared type
  // exactly, because the callee writes straight through the pointer. As the last argument it is
  // index 0.
  wrongRef.vt = VT_BYREF | VT_INT;
  wrongRef.pintVal = &wrongType;
  headRef.vt = VT_BYREF | VT_BSTR;
  BSTR unused = nullptr;
  headRef.pbstrVal = &unused;
  args.values = {Str("t"), headRef, wrongRef};
  UINT argErr = ~0u;
  EXPECT_EQ(Call(6, DISPATCH_METHOD, args, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  Arguments byValue;
  // The second argument is the middle one of three, so its index is 1 from either end.
  byValue.values = {Str("t"), Str("not a reference"), I4(1)};
  EXPECT_EQ(Call(6, DISPATCH_METHOD, byValue, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(unused, nullptr) << "nothing was called";
}

TEST_F(DispatchTest, FailureWithErrorInfoBecomesAnException) {
  Arguments args;
  args.values = {I4(1)};
  EXCEPINFO info{};
  ASSERT_EQ(Call(7, DISPATCH_METHOD, args, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(Utf8FromBstr(info.bstrDescription), "Fail was asked to fail");
  EXPECT_EQ(Utf8FromBstr(info.bstrSource), "TestObject");
  // The EXCEPINFO's strings belong to the caller. SysFreeString accepts null, so a help file that
  // was not set needs no check.
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "the information went into the EXCEPINFO";

  Arguments plain;
  // With 0, Fail returns the same E_FAIL but leaves no error information, so the code comes back
  // as it is.
  plain.values = {I4(0)};
  EXPECT_EQ(Call(7, DISPATCH_METHOD, plain, nullptr, &info), E_FAIL) << "no information, no exception";
}

TEST_F(DispatchTest, InvokeClearsStaleErrorInfoFirst) {
  // Leaves error information on this thread, as an unrelated earlier failure would.
  EXPECT_EQ(TarnwickReportError(nullptr, "earlier", "an earlier failure", E_FAIL), E_FAIL);
  Arguments plain;
  plain.values = {I4(0)};
  EXCEPINFO info{};
  EXPECT_EQ(Call(7, DISPATCH_METHOD, plain, nullptr, &info), E_FAIL)
      << "information left by someone else must not turn into this call's exception";
  IErrorInfo* left = nullptr;
  // The stale information is gone after the call, not just passed over, so nobody later can take
  // it for this call's.
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
}

TEST_F(DispatchTest, NoExceptionWhenTheInterfaceDoesNotSupportErrorInfo) {
  // Member 11 is SupportsErrorInfo; putting 0 makes the object deny that its interface reports
  // error information. The same Fail(1) that gave an exception above then gives its plain E_FAIL.
  ASSERT_EQ(Put(11, I4(0)), S_OK);
  Arguments args;
  args.values = {I4(1)};
  EXCEPINFO info{};
  EXPECT_EQ(Call(7, DISPATCH_METHOD, args, nullptr, &info), E_FAIL);
  EXPECT_EQ(info.bstrDescription, nullptr);
  // Invoke does not take over the information in this case, so anything Fail left on the thread is
  // dropped here.
  SetErrorInfo(0, nullptr);
}

TEST_F(DispatchTest, EarlyBoundCallsReachTheSameObject) {
  tarnwick::test::ITestObject* direct = nullptr;
  ASSERT_EQ(object_->QueryInterface(tarnwick::test::kIidTestObject,
                                    reinterpret_cast<void**>(&direct)),
            S_OK);
  // Written through the vtable and read back below through Invoke, so both routes have to reach
  // the same stored Count.
  ASSERT_EQ(direct->put_Count(41), S_OK);
  // Gives back only the reference from QueryInterface; object_ still keeps the object alive for
  // the get below.
  direct->Release();
  Arguments none;
  Variant count;
  ASSERT_EQ(Call(4, DISPATCH_PROPERTYGET, none, count.Get()), S_OK);
  EXPECT_EQ(Describe(*count.Get()), "I4 41");
}

}  // namespace
