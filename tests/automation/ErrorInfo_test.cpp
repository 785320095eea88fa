/*
 * Checks the per-thread slot for error information behind SetErrorInfo and GetErrorInfo,
 * TarnwickReportError, which fills it, and the per-thread count kept by CoInitialize.
 * MakeErrorInfo builds an object with a known description, a test puts it in the slot, and
 * DescriptionOf shows which object came back. References follow the COM rules: the slot holds its
 * own, and whoever takes an object with GetErrorInfo must release it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::automation::Bstr;

// Error information that a test can recognise.
IErrorInfo* MakeErrorInfo(const char16_t* description) {
  // The caller owns the reference returned; releasing the creating interface below leaves the
  // object alive through info.
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(u"test"));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

std::u16string DescriptionOf(IErrorInfo* info) {
  Bstr text;
  info->GetDescription(text.Out());
  return std::u16string(text.Get(), SysStringLen(text.Get()));
}

TEST(ErrorInfo, GetTakesWhatSetLeft) {
  IErrorInfo* info = MakeErrorInfo(u"first");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();

  IErrorInfo* taken = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(DescriptionOf(taken), u"first");
  taken->Release();

  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE) << "taking it clears the thread's information";
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  IErrorInfo* info = MakeErrorInfo(u"main thread");
  SetErrorInfo(0, info);
  info->Release();

  // Starts as S_OK, so that the S_FALSE expected below can only come from the call on the other
  // thread.
  HRESULT seenByOther = S_OK;
  std::thread other([&] {
    IErrorInfo* none = nullptr;
    seenByOther = GetErrorInfo(0, &none);
    IErrorInfo* own = MakeErrorInfo(u"other thread");
    SetErrorInfo(0, own);  // released when this thread ends
    own->Release();
  });
  other.join();
  EXPECT_EQ(seenByOther, S_FALSE);

  IErrorInfo* mine = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
  EXPECT_EQ(DescriptionOf(mine), u"main thread");
  mine->Release();
}

TEST(ErrorInfo, ReportErrorReturnsItsCodeAndLeavesTheTexts) {
  // The bytes C3 BC are UTF-8 for U+00FC: the texts go in as UTF-8 and come out as UTF-16.
  EXPECT_EQ(TarnwickReportError(&IID_IDispatch, "Source", "Beschreibung \xC3\xBC", E_NOTIMPL),
            E_NOTIMPL);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  EXPECT_EQ(DescriptionOf(info), u"Beschreibung \u00FC");
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_TRUE(guid == IID_IDispatch);
  info->Release();

  SetErrorInfo(0, MakeErrorInfo(u"replaced"));  // a reference the runtime now holds twice
  IErrorInfo* replaced = nullptr;
  GetErrorInfo(0, &replaced);
  // This reference came out of the thread's slot through GetErrorInfo.
  replaced->Release();
  replaced->Release();  // the one MakeErrorInfo gave
}

TEST(CoInitialize, CountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT otherFirst = E_FAIL;
  std::thread other([&] {
    otherFirst = CoInitialize(nullptr);
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(otherFirst, S_OK) << "another thread starts its own count";
  // The call that returned S_FALSE counts too, so it takes two calls to reach zero.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "balanced calls bring the count back to zero";
  CoUninitialize();
}

}  // namespace
