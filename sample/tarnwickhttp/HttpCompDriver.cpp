#include "sample/tarnwickhttp/HttpCompDriver.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/automation/ProgressSink.h"

namespace dorvilta {
namespace {

using tarnwick::automation::CallArgument;
using tarnwick::automation::CallArguments;
using tarnwick::automation::ComPtr;
using tarnwick::automation::ExcepInfo;
using tarnwick::automation::Utf8FromBstr;
using tarnwick::automation::Variant;

// Dispatch identifiers of IHttpComp.
enum : DISPID {
  // These numbers go to the object unchanged, so the gaps at 7, 14, 31 and 34 must stay: closing
  // one up would make the later names call other members. A property has one id for reading and
  // writing; the flag passed to Invoke tells the two apart.
  kGetHttpFile = 1,
  kMakeOffLine = 2,
  kPutHttpFile = 3,
  kShowErrorMessage = 4,
  kAllow = 5,
  kGetHeaders = 6,
  kContentType = 8,
  kExpires = 9,
  kDate = 10,
  kTransferEncoding = 11,
  kKeepAlive = 12,
  kConnection = 13,
  kContentLength = 15,
  kContentHeader = 16,
  kPostHttpFile = 17,
  kServerType = 18,
  kPragma = 19,
  kDeleteFile = 20,
  kTitle = 21,
  kContentLanguage = 22,
  kCacheControl = 23,
  kMIMEVersion = 24,
  kLastModified = 25,
  kReplyTo = 26,
  kGetHttpFileIntoVar = 27,
  kAllowRedirect = 28,
  kProxyDetails = 29,
  kPort = 30,
  kAcceptEncoding = 32,
  kAcceptLanguage = 33,
  kUserAgent = 35,
  kHttpVersion = 36,
  kAuthorization = 37,
  kGetHttpFileIntoString = 38,
};

// {F1642E64-5F07-4A06-AE94-AAA82804F15A}: _IHttpCompEvents, the class's outgoing interface, and
// the dispatch id of its Progress(Received, Total).
constexpr IID kIidHttpCompEvents = {
    0xF1642E64, 0x5F07, 0x4A06, {0xAE, 0x94, 0xAA, 0xA8, 0x28, 0x04, 0xF1, 0x5A}};
constexpr DISPID kProgressEvent = 1;

// Words for the call mechanism's own failures, for when the object gave no description.
std::string StandardDescription(HRESULT code) {
  // Receives either the HRESULT of the call itself or the scode an object reported, so unlisted
  // values are to be expected; they end in the default text and the result is never empty.
  switch (code) {
    case DISP_E_MEMBERNOTFOUND: return "Member not found.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found.";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional.";
    case DISP_E_NONAMEDARGS: return "Does not support named arguments.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_EXCEPTION: return "Exception occurred.";
    case E_OUTOFMEMORY: return "Out of memory.";
    case E_NOTIMPL: return "Not implemented.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case E_POINTER: return "Invalid pointer.";
    case E_UNEXPECTED: return "Catastrophic failure.";
    case CO_E_NOTINITIALIZED: return "CoInitialize has not been called.";
    default: return "Unspecified error.";
  }
}

// The description of the thread's error information, when a failing member left one.
std::string TakeErrorInfoDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  BSTR description = nullptr;
  std::string text;
  if (SUCCEEDED(info->GetDescription(&description))) {
    try {
      text = Utf8FromBstr(description);
    } catch (const std::bad_alloc&) {
      text.clear();
    }
  }
  SysFreeString(description);
  return text;
}

}  // namespace

// The class is final, so the virtual Release called from the destructor is certain to be the one
// defined here.
HttpCompDriver::~HttpCompDriver() { Release(); }

bool HttpCompDriver::Bind(const std::string& progId) {
  Release();
  ComPtr<IUnknown> unknown;
  HRESULT created = TarnwickCreateObject(progId.c_str(), IID_IUnknown, unknown.PutVoid());
  if (FAILED(created) || !unknown) return false;
  ComPtr<IDispatch> dispatch;
  HRESULT asked = unknown.QueryInterface(IID_IDispatch, &dispatch);
  if (FAILED(asked) || !dispatch) return false;
  dispatch_ = std::move(dispatch);
  return true;
}

void HttpCompDriver::Release() {
  if (!dispatch_) return;
  // The sink goes before the object: nothing of the wrapper's stays advised on it.
  StopListening();
  dispatch_.Reset();
}

void HttpCompDriver::StopListening() {
  if (!progressPoint_) return;
  const ComPtr<IConnectionPoint> point = std::move(progressPoint_);
  point->Unadvise(progressCookie_);
  progressCookie_ = 0;
}

bool HttpCompDriver::ListenToProgress(std::function<void(double, double)> listener) {
  StopListening();
  if (!dispatch_ || !listener) return false;
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(dispatch_.QueryInterface(IID_IConnectionPointContainer, &container)) || !container) {
    return false;
  }
  ComPtr<IConnectionPoint> point;
  HRESULT found = container->FindConnectionPoint(kIidHttpCompEvents, point.Put());
  if (FAILED(found) || !point) return false;
  // Counted atomically: the point releases it on the thread that unadvises, the wrapper's. The
  // point keeps its own reference while the sink is advised.
  const auto sink = ComPtr<tarnwick::automation::ProgressSink>::Adopt(new (std::nothrow)
      tarnwick::automation::ProgressSink(kIidHttpCompEvents, kProgressEvent, std::move(listener)));
  if (!sink) return false;
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink.Get(), &cookie))) return false;
  progressPoint_ = std::move(point);
  progressCookie_ = cookie;
  return true;
}

std::function<void()> HttpCompDriver::MakeCanceller() {
  if (!dispatch_) return {};
  DISPID abort = 0;
  if (FAILED(tarnwick::automation::DispidOfName(dispatch_.Get(), "Abort", &abort))) return {};
  try {
    // The object lives as long as the last copy of the canceller.
    return [held = dispatch_, abort] {
      // The calling thread is not the one that made the object: it uses the runtime for the
      // span of the call. Abort's own failures change nothing for the call it was to stop.
      HRESULT initialised = CoInitialize(nullptr);
      ExcepInfo exception;
      UINT argumentError = 0;
      TarnwickInvokeByDispid(held.Get(), abort, DISPATCH_METHOD, nullptr, 0, nullptr,
                             exception.Get(), &argumentError);
      if (SUCCEEDED(initialised)) CoUninitialize();
    };
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<std::string> HttpCompDriver::GetErrorDetail() {
  if (!dispatch_) {
    throw AutomationError(E_UNEXPECTED, "The wrapper is not bound to an object.");
  }
  DISPID id = 0;
  // A name the object cannot resolve (DISP_E_UNKNOWNNAME, or no type information to look it up
  // in) is a member it does not have.
  if (FAILED(tarnwick::automation::DispidOfName(dispatch_.Get(), "ErrorDetail", &id))) {
    return std::nullopt;
  }
  return CallText(id, DISPATCH_PROPERTYGET, {});
}

void HttpCompDriver::Invoke(DISPID id, WORD flags, std::initializer_list<CallArgument> arguments,
                            VARIANT* result) {
  if (!dispatch_) {
    throw AutomationError(E_UNEXPECTED, "The wrapper is not bound to an object.");
  }
  std::optional<CallArguments> list;
  try {
    list.emplace(arguments);
  } catch (const std::bad_alloc&) {
    throw AutomationError(E_OUTOFMEMORY, StandardDescription(E_OUTOFMEMORY));
  }
  ExcepInfo exception;
  UINT argumentError = 0;
  HRESULT hr = tarnwick::automation::InvokeByDispid(dispatch_.Get(), id, flags, *list, result,
                                                    exception.Get(), &argumentError);
  if (SUCCEEDED(hr)) return;

  std::string description;
  HRESULT code = hr;
  if (hr == DISP_E_EXCEPTION) {
    EXCEPINFO* info = exception.Get();
    if (info->pfnDeferredFillIn != nullptr) info->pfnDeferredFillIn(info);
    if (info->scode != 0) code = info->scode;
    try {
      description = Utf8FromBstr(info->bstrDescription);
    } catch (const std::bad_alloc&) {
      description.clear();
    }
  } else {
    description = TakeErrorInfoDescription();
  }
  if (description.empty()) description = StandardDescription(code);
  throw AutomationError(code, std::move(description));
}

// Whatever type the object returned is converted in place to VT_I4, so the text "200" comes back
// as 200, while text that is no number raises AutomationError with the conversion's own code.
int32_t HttpCompDriver::CallInteger(DISPID id, WORD flags,
                                    std::initializer_list<CallArgument> arguments) {
  Variant result;
  Invoke(id, flags, arguments, result.Get());
  HRESULT converted = VariantChangeType(result.Get(), result.Get(), 0, VT_I4);
  if (FAILED(converted)) throw AutomationError(converted, StandardDescription(converted));
  return result.Get()->lVal;
}

// The counterpart of CallInteger for text: a number returned by the object arrives as its decimal
// digits. Variant keeps ownership of the string, and what is returned is a separate UTF-8 copy.
std::string HttpCompDriver::CallText(DISPID id, WORD flags,
                                     std::initializer_list<CallArgument> arguments) {
  Variant result;
  Invoke(id, flags, arguments, result.Get());
  HRESULT converted = VariantChangeType(result.Get(), result.Get(), 0, VT_BSTR);
  if (FAILED(converted)) throw AutomationError(converted, StandardDescription(converted));
  try {
    // A null string is the empty text.
    return Utf8FromBstr(result.Get()->bstrVal);
  } catch (const std::bad_alloc&) {
    throw AutomationError(E_OUTOFMEMORY, StandardDescription(E_OUTOFMEMORY));
  }
}

// Passes null for the result because a property write returns none; a refused value still surfaces
// as AutomationError from Invoke.
void HttpCompDriver::Put(DISPID id, CallArgument value) {
  Invoke(id, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

// A failed transfer is a non-zero return value, not an exception; AutomationError means that the
// call itself did not work. The braces list the arguments in the member's declared order, and as
// they are all strings, the compiler would not notice two being swapped.
int32_t HttpCompDriver::GetHttpFile(const std::string& ipAddress,
                                    const std::string& sourceFilePath,
                                    const std::string& destinationFilePath,
                                    const std::string& proxyUserName,
                                    const std::string& proxyPassword) {
  return CallInteger(kGetHttpFile, DISPATCH_METHOD,
                     {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword});
}

void HttpCompDriver::SetMakeOffLine(int32_t value) { Put(kMakeOffLine, value); }

int32_t HttpCompDriver::PutHttpFile(const std::string& ipAddress,
                                    const std::string& sourceFilePath,
                                    const std::string& destinationFilePath,
                                    const std::string& proxyUserName,
                                    const std::string& proxyPassword) {
  return CallInteger(kPutHttpFile, DISPATCH_METHOD,
                     {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword});
}

// Supplies the component text that ResultBoxFor puts below its fixed sentence, or shows alone for
// codes outside 0 to 44.
std::string HttpCompDriver::GetShowErrorMessage() {
  return CallText(kShowErrorMessage, DISPATCH_PROPERTYGET, {});
}

std::string HttpCompDriver::GetAllow() { return CallText(kAllow, DISPATCH_PROPERTYGET, {}); }

int32_t HttpCompDriver::GetHeaders(const std::string& ipAddress,
                                   const std::string& sourceFilePath,
                                   const std::string& proxyUserName,
                                   const std::string& proxyPassword) {
  return CallInteger(kGetHeaders, DISPATCH_METHOD,
                     {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
}

// Like the other text readers below, this asks the object anew each time. Nothing is cached in the
// wrapper, so every read can raise AutomationError.
std::string HttpCompDriver::GetContentType() {
  return CallText(kContentType, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetExpires() { return CallText(kExpires, DISPATCH_PROPERTYGET, {}); }
std::string HttpCompDriver::GetDate() { return CallText(kDate, DISPATCH_PROPERTYGET, {}); }
std::string HttpCompDriver::GetTransferEncoding() {
  return CallText(kTransferEncoding, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetKeepAlive() {
  return CallText(kKeepAlive, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetConnection() {
  return CallText(kConnection, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetConnection(const std::string& value) { Put(kConnection, value); }
// The value must fit in 32 bits: if the object returned 2147483648 as a double, the conversion
// would fail with DISP_E_OVERFLOW and be raised rather than cut short.
int32_t HttpCompDriver::GetContentLength() {
  return CallInteger(kContentLength, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetContentHeader() {
  return CallText(kContentHeader, DISPATCH_PROPERTYGET, {});
}

// sourceData sits fourth, between the destination path and the proxy user name, so this list does
// not line up with those of GetHttpFile and PutHttpFile from there on.
int32_t HttpCompDriver::PostHttpFile(const std::string& ipAddress,
                                     const std::string& sourceFilePath,
                                     const std::string& destinationFilePath,
                                     const std::string& sourceData,
                                     const std::string& proxyUserName,
                                     const std::string& proxyPassword) {
  return CallInteger(kPostHttpFile, DISPATCH_METHOD,
                     {ipAddress, sourceFilePath, destinationFilePath, sourceData, proxyUserName,
                      proxyPassword});
}

std::string HttpCompDriver::GetServerType() {
  return CallText(kServerType, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetPragma() { return CallText(kPragma, DISPATCH_PROPERTYGET, {}); }

int32_t HttpCompDriver::DeleteFile(const std::string& ipAddress,
                                   const std::string& sourceFilePath,
                                   const std::string& proxyUser,
                                   const std::string& proxyPassword) {
  return CallInteger(kDeleteFile, DISPATCH_METHOD,
                     {ipAddress, sourceFilePath, proxyUser, proxyPassword});
}

std::string HttpCompDriver::GetTitle() { return CallText(kTitle, DISPATCH_PROPERTYGET, {}); }
std::string HttpCompDriver::GetContentLanguage() {
  return CallText(kContentLanguage, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetCacheControl() {
  return CallText(kCacheControl, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetMIMEVersion() {
  return CallText(kMIMEVersion, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetLastModified() {
  return CallText(kLastModified, DISPATCH_PROPERTYGET, {});
}
std::string HttpCompDriver::GetReplyTo() { return CallText(kReplyTo, DISPATCH_PROPERTYGET, {}); }

// Goes to Invoke directly because CallText and CallInteger would convert the value, while here its
// type has to survive. Until Detach the local Variant owns the content, so an exception from
// Invoke leaves nothing for the caller to clear.
VARIANT HttpCompDriver::GetHttpFileIntoVar(const std::string& ipAddress,
                                           const std::string& sourceFilePath,
                                           const std::string& proxyUserName,
                                           const std::string& proxyPassword) {
  Variant result;
  Invoke(kGetHttpFileIntoVar, DISPATCH_METHOD,
         {ipAddress, sourceFilePath, proxyUserName, proxyPassword}, result.Get());
  // Handed over as returned: the caller owns it from here.
  return result.Detach();
}

int32_t HttpCompDriver::GetAllowRedirect() {
  return CallInteger(kAllowRedirect, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetAllowRedirect(int32_t value) { Put(kAllowRedirect, value); }
std::string HttpCompDriver::GetProxyDetails() {
  return CallText(kProxyDetails, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetProxyDetails(const std::string& value) { Put(kProxyDetails, value); }
int32_t HttpCompDriver::GetPort() { return CallInteger(kPort, DISPATCH_PROPERTYGET, {}); }
void HttpCompDriver::SetPort(int32_t value) { Put(kPort, value); }
std::string HttpCompDriver::GetAcceptEncoding() {
  return CallText(kAcceptEncoding, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetAcceptEncoding(const std::string& value) { Put(kAcceptEncoding, value); }
std::string HttpCompDriver::GetAcceptLanguage() {
  return CallText(kAcceptLanguage, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetAcceptLanguage(const std::string& value) { Put(kAcceptLanguage, value); }
std::string HttpCompDriver::GetUserAgent() {
  return CallText(kUserAgent, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetUserAgent(const std::string& value) { Put(kUserAgent, value); }
std::string HttpCompDriver::GetHttpVersion() {
  return CallText(kHttpVersion, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetHttpVersion(const std::string& value) { Put(kHttpVersion, value); }
std::string HttpCompDriver::GetAuthorization() {
  return CallText(kAuthorization, DISPATCH_PROPERTYGET, {});
}
void HttpCompDriver::SetAuthorization(const std::string& value) { Put(kAuthorization, value); }

// Unlike GetHttpFileIntoVar, this converts the returned value to text, and the caller has nothing
// to free.
std::string HttpCompDriver::GetHttpFileIntoString(const std::string& ipAddress,
                                                  const std::string& sourceFilePath,
                                                  const std::string& proxyUserName,
                                                  const std::string& proxyPassword) {
  return CallText(kGetHttpFileIntoString, DISPATCH_METHOD,
                  {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
}

namespace {

// The calling thread's initialisations not undone yet, innermost last: whether each succeeded.
thread_local std::vector<bool> threadInitialisations;

}  // namespace

// Failures are recorded too, so that each UninitializeRuntime meets the entry of its own
// InitializeRuntime. S_FALSE, the answer on a thread already initialised, counts as success
// because COM wants it balanced as well.
void AutomationComponentAccess::InitializeRuntime() {
  threadInitialisations.push_back(SUCCEEDED(CoInitialize(nullptr)));
}

// Works backwards through the thread's entries. After one success and one failure the list is
// true, false: the first call removes false and does nothing more, the second removes true and
// calls CoUninitialize. A surplus call finds the list empty and returns.
void AutomationComponentAccess::UninitializeRuntime() {
  if (threadInitialisations.empty()) return;
  bool succeeded = threadInitialisations.back();
  threadInitialisations.pop_back();
  // Only an initialisation that succeeded is undone.
  if (succeeded) CoUninitialize();
}

// The wrapper holds no object yet; the caller still has to call Bind, on a thread where
// InitializeRuntime has run.
std::unique_ptr<HttpCompDriverBase> AutomationComponentAccess::NewDriver() {
  return std::make_unique<HttpCompDriver>();
}

}  // namespace dorvilta
