// HttpCompDriver: the late-bound client of an HttpComp object, reached by ProgID through the
// automation runtime; and AutomationComponentAccess, which hands such wrappers to the dialog.
//
// Each operation is one IDispatch::Invoke with the member's dispatch identifier: text arguments
// travel as automation strings made for the call and freed on every path, 32-bit values as VT_I4,
// a writer's value as the one DISPID_PROPERTYPUT named argument. A failing call raises
// AutomationError carrying the object's description when it gave one; nothing is retried and no
// failure is turned into a result code. One wrapper serves one thread at a time, the thread that
// initialised the runtime.
//
// Progress: a sink of the wrapper's own is advised on the object's point of _IHttpCompEvents
// (IConnectionPointContainer::FindConnectionPoint) and unadvised before the object is dropped.
// Cancelling: the object is free-threaded (it aggregates the free-threaded marshaler, and the
// runtime enforces no apartments), so another thread may call its IDispatch::Invoke directly
// while a call runs; the canceller does so for Abort, found by GetIDsOfNames.
// ErrorDetail, which older components lack, is found by GetIDsOfNames too, at each read.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationTypes.h"
#include "platform/automation/ComPtr.h"
#include "platform/automation/DispatchClient.h"
#include "sample/tarnwickhttp/HttpCompDriverBase.h"

namespace dorvilta {

class HttpCompDriver final : public HttpCompDriverBase {
 public:
  // An unbound wrapper.
  HttpCompDriver() = default;
  // Releases the bound object.
  ~HttpCompDriver() override;
  HttpCompDriver(const HttpCompDriver&) = delete;
  HttpCompDriver& operator=(const HttpCompDriver&) = delete;

  // CLSIDFromProgID, CoCreateInstance and IDispatch of the new object; a bound wrapper drops its
  // old object first. Needs the runtime initialised on this thread (false otherwise).
  bool Bind(const std::string& progId) override;
  void Release() override;
  bool IsBound() const override { return static_cast<bool>(dispatch_); }
  bool ListenToProgress(std::function<void(double received, double total)> listener) override;
  std::function<void()> MakeCanceller() override;
  // GetIDsOfNames for "ErrorDetail", then a property read by the dispatch id it gives.
  std::optional<std::string> GetErrorDetail() override;

  int32_t GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                      const std::string& destinationFilePath, const std::string& proxyUserName,
                      const std::string& proxyPassword) override;
  void SetMakeOffLine(int32_t value) override;
  int32_t PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                      const std::string& destinationFilePath, const std::string& proxyUserName,
                      const std::string& proxyPassword) override;
  std::string GetShowErrorMessage() override;
  std::string GetAllow() override;
  int32_t GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                     const std::string& proxyUserName, const std::string& proxyPassword) override;
  std::string GetContentType() override;
  std::string GetExpires() override;
  std::string GetDate() override;
  std::string GetTransferEncoding() override;
  std::string GetKeepAlive() override;
  std::string GetConnection() override;
  void SetConnection(const std::string& value) override;
  int32_t GetContentLength() override;
  std::string GetContentHeader() override;
  int32_t PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                       const std::string& destinationFilePath, const std::string& sourceData,
                       const std::string& proxyUserName, const std::string& proxyPassword) override;
  std::string GetServerType() override;
  std::string GetPragma() override;
  int32_t DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                     const std::string& proxyUser, const std::string& proxyPassword) override;
  std::string GetTitle() override;
  std::string GetContentLanguage() override;
  std::string GetCacheControl() override;
  std::string GetMIMEVersion() override;
  std::string GetLastModified() override;
  std::string GetReplyTo() override;
  VARIANT GetHttpFileIntoVar(const std::string& ipAddress, const std::string& sourceFilePath,
                             const std::string& proxyUserName,
                             const std::string& proxyPassword) override;
  int32_t GetAllowRedirect() override;
  void SetAllowRedirect(int32_t value) override;
  std::string GetProxyDetails() override;
  void SetProxyDetails(const std::string& value) override;
  int32_t GetPort() override;
  void SetPort(int32_t value) override;
  std::string GetAcceptEncoding() override;
  void SetAcceptEncoding(const std::string& value) override;
  std::string GetAcceptLanguage() override;
  void SetAcceptLanguage(const std::string& value) override;
  std::string GetUserAgent() override;
  void SetUserAgent(const std::string& value) override;
  std::string GetHttpVersion() override;
  void SetHttpVersion(const std::string& value) override;
  std::string GetAuthorization() override;
  void SetAuthorization(const std::string& value) override;
  std::string GetHttpFileIntoString(const std::string& ipAddress,
                                    const std::string& sourceFilePath,
                                    const std::string& proxyUserName,
                                    const std::string& proxyPassword) override;

 private:
  // The invoke step: calls member id of kind flags with arguments (in declared order) and leaves
  // the returned value in *result (null when no result is wanted). Raises AutomationError.
  void Invoke(DISPID id, WORD flags, std::initializer_list<tarnwick::automation::CallArgument> arguments,
              VARIANT* result);
  int32_t CallInteger(DISPID id, WORD flags,
                      std::initializer_list<tarnwick::automation::CallArgument> arguments);
  std::string CallText(DISPID id, WORD flags,
                       std::initializer_list<tarnwick::automation::CallArgument> arguments);
  void Put(DISPID id, tarnwick::automation::CallArgument value);
  // Unadvises the progress sink, when one is advised.
  void StopListening();

  tarnwick::automation::ComPtr<IDispatch> dispatch_;
  // The events point the progress sink is advised on and its cookie.
  tarnwick::automation::ComPtr<IConnectionPoint> progressPoint_;
  DWORD progressCookie_ = 0;
};

// The automation runtime for the dialog: CoInitialize / CoUninitialize on the calling thread and
// new HttpCompDriver wrappers. Any thread: each thread's initialisations are its own and are
// undone on that thread.
class AutomationComponentAccess final : public ComponentAccess {
 public:
  void InitializeRuntime() override;
  void UninitializeRuntime() override;
  std::unique_ptr<HttpCompDriverBase> NewDriver() override;
};

}  // namespace dorvilta
