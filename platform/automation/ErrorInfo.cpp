/*
 * Keeps one error object in a slot per thread and hands it from a failing member to its caller.
 * TarnwickReportError builds an object through ICreateErrorInfo, asks it for IErrorInfo and stores
 * that with SetErrorInfo; GetErrorInfo later empties the slot. The slot owns one reference to
 * whatever it holds. Since the slot is thread-local it needs no lock, but an error must be fetched
 * on the thread that reported it.
 */
#include "ErrorInfo.h"

#include <string>

#include "Interfaces.h"
#include "Internal.h"
#include "ObjectSupport.h"
#include "Strings.h"

namespace {

using tarnwick::automation::Answer;
using tarnwick::automation::AtomicCount;
using tarnwick::automation::ComObject;
using tarnwick::automation::internal::Guarded;

// The object CreateErrorInfo makes: written through ICreateErrorInfo, read through IErrorInfo.
class ErrorInfoObject final : public ComObject<ErrorInfoObject, AtomicCount<1>,
                                               Answer<IErrorInfo, IID_IUnknown, IID_IErrorInfo>,
                                               Answer<ICreateErrorInfo, IID_ICreateErrorInfo>> {
 public:
  HRESULT GetGUID(GUID* guid) noexcept override {
    if (!guid) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) noexcept override { return Give(source_, source); }
  HRESULT GetDescription(BSTR* description) noexcept override {
    return Give(description_, description);
  }
  HRESULT GetHelpFile(BSTR* helpFile) noexcept override { return Give(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) noexcept override {
    if (!helpContext) return E_POINTER;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) noexcept override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) noexcept override { return Keep(source, &source_); }
  HRESULT SetDescription(LPOLESTR description) noexcept override {
    return Keep(description, &description_);
  }
  HRESULT SetHelpFile(LPOLESTR helpFile) noexcept override { return Keep(helpFile, &helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) noexcept override {
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  // Hands out a fresh BSTR on each call, which the caller frees. A text never set comes back as an
  // empty BSTR, not null, so a null result can only mean that the allocation failed.
  static HRESULT Give(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Copies up to the first NUL; null stores an empty text. The copy may throw, and the setters are
  // noexcept, so an exception that got past here would end the process.
  static HRESULT Keep(LPOLESTR text, std::u16string* field) {
    return Guarded([&]() -> HRESULT {
      *field = text ? std::u16string(text) : std::u16string();
      return S_OK;
    });
  }

  GUID guid_{};
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The calling thread's error information; released when the thread ends.
struct ThreadErrorInfo {
  IErrorInfo* info = nullptr;
  ~ThreadErrorInfo() {
    if (info) info->Release();
  }
};

thread_local ThreadErrorInfo threadErrorInfo;

}  // namespace

namespace tarnwick::automation::internal {

void ReportError(const IID* iid, const char* source, const std::string& description) {
  TarnwickReportError(iid, source, description.c_str(), E_FAIL);
}

}  // namespace tarnwick::automation::internal

extern "C" {

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* errorInfo) {
  (void)reserved;
  // Taking the new reference before dropping the old one matters when errorInfo is already in the
  // slot: its count goes from 1 to 2 and back to 1, never to 0.
  if (errorInfo) errorInfo->AddRef();
  IErrorInfo* old = threadErrorInfo.info;
  threadErrorInfo.info = errorInfo;
  // Released last, so that the slot already holds its new value if the old object's destruction
  // calls back into these functions.
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** errorInfo) {
  (void)reserved;
  if (!errorInfo) return E_POINTER;
  *errorInfo = threadErrorInfo.info;
  // The slot's reference moves to the caller, hence no AddRef; a second call in a row gives
  // S_FALSE.
  threadErrorInfo.info = nullptr;
  return *errorInfo ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** errorInfo) {
  if (!errorInfo) return E_POINTER;
  *errorInfo = nullptr;
  return Guarded([&]() -> HRESULT {
    *errorInfo = static_cast<ICreateErrorInfo*>(new ErrorInfoObject());
    return S_OK;
  });
}

HRESULT TarnwickReportError(const IID* iid, const char* source, const char* description,
                            HRESULT failure) {
  // The outcome is dropped on purpose: the caller gets failure whether or not the information
  // could be stored.
  Guarded([&]() -> HRESULT {
    using tarnwick::automation::internal::ComPtr;
    using tarnwick::automation::internal::Utf16FromUtf8;
    ComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(create.Put());
    if (FAILED(hr)) return hr;
    if (iid) create->SetGUID(*iid);
    std::u16string sourceText = Utf16FromUtf8(source ? source : "");
    std::u16string descriptionText = Utf16FromUtf8(description ? description : "");
    create->SetSource(sourceText.data());
    create->SetDescription(descriptionText.data());
    ComPtr<IErrorInfo> info;
    hr = create->QueryInterface(IID_IErrorInfo, info.PutVoid());
    if (FAILED(hr)) return hr;
    return SetErrorInfo(0, info.Get());
  });
  return failure;
}

}  // extern "C"
