// What --fail makes of a result: for each kind of member (methods returning a number, a string,
// a VARIANT or nothing; a property; no type information) and each kind of value that can come
// back.
#include "tools/tarnwick/ResultCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::automation::Variant;
using tarnwick::tools::Member;
using tarnwick::tools::ResultCodeFailure;

enum class Declared { Int, Long, String, Any, Nothing, Property, Unknown };

// Builds just the parts of a member that the rows vary: its kinds and its return type. Kinds
// starts as a method, and the property case replaces it.
std::optional<Member> MemberOf(Declared declared) {
  Member member;
  member.Name = "M";
  member.Kinds = TARNWICK_MEMBER_METHOD;
  switch (declared) {
    case Declared::Int:
      member.Returns = VT_INT;
      break;
    case Declared::Long:
      member.Returns = VT_I4;
      break;
    case Declared::String:
      member.Returns = VT_BSTR;
      break;
    case Declared::Any:
      member.Returns = VT_VARIANT;
      break;
    // Returns stays unset, which is how a method without a result is described. This differs from
    // Unknown, where there is no member at all.
    case Declared::Nothing:
      break;
    // The return type is the same VT_I4 as for Long, so only the kind tells them apart: a value of
    // 20 is "result code 20" for the method and no failure for the property.
    case Declared::Property:
      member.Kinds = TARNWICK_MEMBER_PROPERTYGET | TARNWICK_MEMBER_PROPERTYPUT;
      member.Returns = VT_I4;
      break;
    case Declared::Unknown:
      return std::nullopt;
  }
  return member;
}

enum class Value {
  I4Zero,
  I4Twenty,
  IntZero,
  IntMinusOne,
  Ui1Zero,
  Text,
  EmptyText,
  NullText,
  Empty,
  Null,
  Error,
  NoBytes,
  Bytes
};

// Overwrites value without freeing what it held, as VariantInit does, so it must be given a fresh
// or cleared VARIANT. A string or array made here then belongs to value.
void Make(Value kind, VARIANT* value) {
  VariantInit(value);
  switch (kind) {
    case Value::I4Zero:
    case Value::I4Twenty:
      value->vt = VT_I4;
      value->lVal = kind == Value::I4Zero ? 0 : 20;
      break;
    case Value::IntZero:
    case Value::IntMinusOne:
      value->vt = VT_INT;
      value->intVal = kind == Value::IntZero ? 0 : -1;
      break;
    case Value::Ui1Zero:
      value->vt = VT_UI1;
      value->bVal = 0;
      break;
    case Value::Text:
    case Value::EmptyText:
    case Value::NullText:
      value->vt = VT_BSTR;
      // A null BSTR and an allocated empty one are kept apart on purpose: for a method returning a
      // string, the empty one is a result, while the null one is reported as "no string came back
      // (ResultType NULL)" despite its VT_BSTR tag.
      value->bstrVal = kind == Value::NullText ? nullptr
                       : kind == Value::Text   ? tarnwick::automation::BstrFromUtf8("x")
                                               : tarnwick::automation::BstrFromUtf8("");
      break;
    // VariantInit has already left it as VT_EMPTY.
    case Value::Empty:
      break;
    case Value::Null:
      value->vt = VT_NULL;
      break;
    case Value::Error:
      value->vt = VT_ERROR;
      value->scode = DISP_E_PARAMNOTFOUND;
      break;
    case Value::NoBytes:
    case Value::Bytes:
      value->vt = VT_ARRAY | VT_UI1;
      // With 0 elements this is still an array, not a null pointer, so the rows accept it as data
      // that happens to be empty.
      value->parray = SafeArrayCreateVector(VT_UI1, 0, kind == Value::Bytes ? 3 : 0);
      break;
  }
}

// The same value is judged by what was declared. I4 zero is success for Long, "no data came back"
// for Any, where a number is not data, and success for Unknown, where the value alone decides: 20
// is then a failing code, while text or bytes pass.
TEST(ResultCode, DependsOnWhatTheMemberReturns) {
  const struct {
    Declared Member;
    Value Result;
    const char* Failure;  // empty: the result code is 0
  } rows[] = {
      {Declared::Int, Value::IntZero, ""},
      {Declared::Int, Value::IntMinusOne, "result code -1"},
      {Declared::Long, Value::I4Twenty, "result code 20"},
      {Declared::Long, Value::I4Zero, ""},
      {Declared::Int, Value::Empty, "no result code came back (ResultType EMPTY)"},
      {Declared::Int, Value::Text, "no result code came back (ResultType BSTR)"},
      {Declared::String, Value::Text, ""},
      {Declared::String, Value::EmptyText, ""},
      {Declared::String, Value::NullText, "no string came back (ResultType NULL)"},
      {Declared::String, Value::Empty, "no string came back (ResultType EMPTY)"},
      {Declared::Any, Value::Bytes, ""},
      {Declared::Any, Value::NoBytes, ""},
      {Declared::Any, Value::Text, ""},
      {Declared::Any, Value::Ui1Zero, "no data came back (ResultType UI1)"},
      {Declared::Any, Value::I4Zero, "no data came back (ResultType I4)"},
      {Declared::Any, Value::Empty, "no data came back (ResultType EMPTY)"},
      {Declared::Any, Value::Null, "no data came back (ResultType NULL)"},
      {Declared::Any, Value::Error, "no data came back (ResultType ERROR)"},
      {Declared::Any, Value::NullText, "no data came back (ResultType NULL)"},
      {Declared::Nothing, Value::Empty, ""},
      {Declared::Property, Value::I4Twenty, ""},
      {Declared::Property, Value::Empty, ""},
      {Declared::Unknown, Value::I4Zero, ""},
      {Declared::Unknown, Value::I4Twenty, "result code 20"},
      {Declared::Unknown, Value::Ui1Zero, ""},
      {Declared::Unknown, Value::EmptyText, ""},
      {Declared::Unknown, Value::Bytes, ""},
      {Declared::Unknown, Value::NullText, "no result came back (ResultType NULL)"},
      {Declared::Unknown, Value::Empty, "no result came back (ResultType EMPTY)"},
      {Declared::Unknown, Value::Null, "no result came back (ResultType NULL)"},
      {Declared::Unknown, Value::Error, "no result came back (ResultType ERROR)"},
  };
  int index = 0;
  for (const auto& row : rows) {
    // A new Variant for each row, because Make would overwrite an earlier string or array without
    // freeing it.
    Variant result;
    Make(row.Result, result.Get());
    // The enum values have no readable form in gtest's output, so the row's index, counted from 0,
    // tells which one failed.
    EXPECT_EQ(ResultCodeFailure(MemberOf(row.Member), *result.Get()), row.Failure)
        << "row " << index;
    ++index;
  }
}

}  // namespace
