// The client side of late-bound calls: arguments in declared order, a put's named value, calls by
// name, the failures the helpers report themselves, and the C++ owners of arguments and
// exception texts. Against the test server's ITestObject.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::automation::CallArguments;
using tarnwick::automation::DispidOfName;
using tarnwick::automation::ExcepInfo;
using tarnwick::automation::InvokeByDispid;
using tarnwick::automation::InvokeByName;
using tarnwick::automation::Utf8FromBstr;
using tarnwick::automation::Variant;

// Puts type and value into one text, so a single comparison checks both: "I4 0" and "INT 0" are
// different results. A type not listed gives its number, which keeps a failed comparison readable.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_INT: return "INT " + std::to_string(v.intVal);
    case VT_BSTR: return "BSTR '" + Utf8FromBstr(v.bstrVal) + "'";
    default: return "vt " + std::to_string(v.vt);
  }
}

class DispatchClientTest : public tarnwick::test::RegisteredServerTest {
 protected:
  // The base fixture goes first, because creating the object needs the registered server. TearDown
  // runs the other way round and releases the object while the server is still there.
  void SetUp() override {
    RegisteredServerTest::SetUp();
    ASSERT_EQ(TarnwickCreateObject(tarnwick::test::kTestProgId, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
              S_OK);
  }
  void TearDown() override {
    if (object_) object_->Release();
    RegisteredServerTest::TearDown();
  }

  IDispatch* object_ = nullptr;
};

TEST_F(DispatchClientTest, ArgumentsTravelInDeclaredOrderByIdAndByName) {
  struct Row {
    const char* name;
    const char* member;  // called by name when not null
    // Read only when member is null; the rows called by name leave it 0.
    DISPID id;
    WORD flags;
    std::vector<std::string> texts;
    HRESULT expected;
    std::string result;
  };
  const Row rows[] = {
      {"Concat by id keeps the order", nullptr, 2, DISPATCH_METHOD, {"ab", "cd"}, S_OK,
       "BSTR 'abcd'"},
      {"Concat by name, any case", "cONCAT", 0, DISPATCH_METHOD, {"x", "yz"}, S_OK, "BSTR 'xyz'"},
      {"texts are coerced by the server", "Add", 0, DISPATCH_METHOD, {" 40", "2"}, S_OK, "I4 42"},
      {"a getter with no arguments", "Count", 0, DISPATCH_PROPERTYGET, {}, S_OK, "I4 0"},
      {"method or getter together", "Name", 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, S_OK,
       "BSTR ''"},
      {"too few arguments", nullptr, 2, DISPATCH_METHOD, {"a"}, DISP_E_BADPARAMCOUNT, "EMPTY"},
      {"an unknown name", "NoSuchMember", 0, DISPATCH_METHOD, {}, DISP_E_UNKNOWNNAME, "EMPTY"},
  };
  for (const Row& row : rows) {
    Variant result;
    // The texts go in as declared, first argument first. Concat shows the order: {"ab", "cd"} has
    // to give "abcd", where a missed or doubled reversal would give "cdab".
    CallArguments arguments(row.texts);
    HRESULT hr = row.member
                     ? InvokeByName(object_, row.member, row.flags, arguments, result.Get())
                     : InvokeByDispid(object_, row.id, row.flags, arguments, result.Get());
    EXPECT_EQ(hr, row.expected) << row.name;
    // Failing rows are compared too, so a failed call has to leave the result EMPTY.
    EXPECT_EQ(Describe(*result.Get()), row.result) << row.name;
  }
}

TEST_F(DispatchClientTest, APutPassesItsValueAsTheNamedPropertyPutArgument) {
  // The caller gives only the flag and the value; the helper adds the DISPID_PROPERTYPUT name,
  // without which a put is refused.
  ASSERT_EQ(InvokeByName(object_, "Name", DISPATCH_PROPERTYPUT, {"written"}, nullptr), S_OK);
  ASSERT_EQ(InvokeByDispid(object_, 4, DISPATCH_PROPERTYPUT, {LONG{-12}}, nullptr), S_OK);
  Variant name, count;
  ASSERT_EQ(InvokeByName(object_, "Name", DISPATCH_PROPERTYGET, {}, name.Get()), S_OK);
  ASSERT_EQ(InvokeByDispid(object_, 4, DISPATCH_PROPERTYGET, {}, count.Get()), S_OK);
  EXPECT_EQ(Describe(*name.Get()), "BSTR 'written'");
  EXPECT_EQ(Describe(*count.Get()), "I4 -12");
}

TEST_F(DispatchClientTest, ArgumentsAreTextOrFourByteValues) {
  // Data() keeps the declared order, so the reversal that DISPPARAMS needs is not done in this
  // class.
  CallArguments arguments{"text", LONG{7}, std::string("more")};
  ASSERT_EQ(arguments.Count(), 3u);
  EXPECT_EQ(Describe(arguments.Data()[0]), "BSTR 'text'");
  EXPECT_EQ(Describe(arguments.Data()[1]), "I4 7");
  EXPECT_EQ(Describe(arguments.Data()[2]), "BSTR 'more'");
  const std::vector<std::string> noTexts;
  const CallArguments none(noTexts);
  // A null pointer with a count of 0 is a valid empty list, unlike the null pointer with a count
  // of 2 that is refused further down.
  EXPECT_EQ(none.Data(), nullptr);
  EXPECT_EQ(none.Count(), 0u);
}

TEST_F(DispatchClientTest, AFailureWithErrorInformationComesBackInTheExcepInfo) {
  ExcepInfo exception;
  UINT argErr = 99;
  // An argument of 1 makes Fail leave error information along with its E_FAIL. The call then
  // returns DISP_E_EXCEPTION, and the member's own code moves into scode.
  EXPECT_EQ(InvokeByName(object_, "Fail", DISPATCH_METHOD, {LONG{1}}, nullptr, exception.Get(),
                         &argErr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception->scode, E_FAIL);
  EXPECT_EQ(Utf8FromBstr(exception->bstrDescription), "Fail was asked to fail");
  // Without an EXCEPINFO of the caller's, the helper's own takes the texts and frees them (the
  // sanitizer build reports them otherwise).
  EXPECT_EQ(InvokeByName(object_, "Fail", DISPATCH_METHOD, {LONG{1}}, nullptr), DISP_E_EXCEPTION);
}

TEST_F(DispatchClientTest, TheCFunctionsRefuseNullPointers) {
  DISPID id = 0;
  // A valid argument, so that the null in each call is the only reason to refuse it.
  VARIANT one;
  VariantInit(&one);
  EXPECT_EQ(TarnwickGetDispid(nullptr, "Add", &id), E_POINTER);
  EXPECT_EQ(TarnwickGetDispid(object_, nullptr, &id), E_POINTER);
  EXPECT_EQ(TarnwickGetDispid(object_, "Add", nullptr), E_POINTER);
  EXPECT_EQ(TarnwickInvokeByDispid(nullptr, 1, DISPATCH_METHOD, &one, 1, nullptr, nullptr,
                                   nullptr),
            E_POINTER);
  // The count of 2 makes the null array an error, since there would be two arguments to read.
  EXPECT_EQ(TarnwickInvokeByDispid(object_, 1, DISPATCH_METHOD, nullptr, 2, nullptr, nullptr,
                                   nullptr),
            E_POINTER);
  EXPECT_EQ(TarnwickInvokeByName(object_, nullptr, DISPATCH_METHOD, nullptr, 0, nullptr, nullptr,
                                 nullptr),
            E_POINTER);
  // A working lookup at the end shows that object_ and id were usable all along, so the refusals
  // came from the nulls.
  ASSERT_EQ(DispidOfName(object_, "twice", &id), S_OK);
  EXPECT_EQ(id, 12);
}

}  // namespace
