// The small in-process server the runtime's tests register, create by ProgID and call late-bound:
// one class, TestObject, with the dual interface ITestObject.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick::test {

inline constexpr GUID kTestLibid = {0x2C4F2FD3, 0x2481, 0x40C7,
                                    {0x84, 0x88, 0x17, 0xB7, 0xD1, 0x3B, 0x0A, 0x9C}};
inline constexpr CLSID kTestClsid = {0x55E886A7, 0xE962, 0x4BEF,
                                     {0xA1, 0x9B, 0xCD, 0x18, 0xE5, 0x8F, 0x3A, 0xC3}};
inline constexpr IID kIidTestObject = {0xB68D0AF1, 0x620A, 0x4DC8,
                                       {0xBE, 0x27, 0x31, 0xA4, 0xCF, 0x8E, 0xD3, 0xF2}};
inline constexpr const char* kTestProgId = "Tarnwick.Test.1";
inline constexpr const char* kTestVersionIndependentProgId = "Tarnwick.Test";

// Status a member returns on purpose for a success with a code (like a socket error number).
inline constexpr HRESULT kPositiveStatus = 10053;

struct ITestObject : IDispatch {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) noexcept = 0;         // id 1
  virtual HRESULT Concat(BSTR a, BSTR b, BSTR* joined) noexcept = 0;  // id 2
  virtual HRESULT get_Name(BSTR* value) noexcept = 0;                 // id 3
  virtual HRESULT put_Name(BSTR value) noexcept = 0;
  virtual HRESULT get_Count(LONG* value) noexcept = 0;  // id 4
  virtual HRESULT put_Count(LONG value) noexcept = 0;
  virtual HRESULT put_WriteOnly(LONG value) noexcept = 0;  // id 5, no getter
  // head [out] gets the text before the first blank, length [in,out] grows by the text's length,
  // the retval is the number of blanks.
  virtual HRESULT Split(BSTR text, BSTR* head, LONG* length, INT* blanks) noexcept = 0;  // id 6
  // Fails with E_FAIL, leaving error information when withInfo is not 0.
  virtual HRESULT Fail(LONG withInfo) noexcept = 0;                  // id 7
  virtual HRESULT Echo(VARIANT value, VARIANT* copy) noexcept = 0;  // id 8
  // A VT_ARRAY|VT_UI1 of count bytes 0, 1, 2, ...
  virtual HRESULT MakeBytes(LONG count, VARIANT* bytes) noexcept = 0;  // id 9
  // Returns kPositiveStatus and 7 as its retval.
  virtual HRESULT Positive(INT* value) noexcept = 0;  // id 10
  // Whether ISupportErrorInfo says S_OK for ITestObject (1 at creation).
  virtual HRESULT get_SupportsErrorInfo(LONG* value) noexcept = 0;  // id 11
  virtual HRESULT put_SupportsErrorInfo(LONG value) noexcept = 0;
  virtual HRESULT Twice(BYTE value, INT* doubled) noexcept = 0;  // id 12
  // value times factor: doubles passed in floating-point registers beside an integer.
  virtual HRESULT Scale(DOUBLE value, LONG factor, DOUBLE* scaled) noexcept = 0;  // id 13
};

// Exported by the test server beside the standard entry points: live TestObject objects.
typedef LONG (*LiveObjectsFunction)();
inline constexpr const char* kLiveObjectsSymbol = "TestServerLiveObjects";

}  // namespace tarnwick::test
