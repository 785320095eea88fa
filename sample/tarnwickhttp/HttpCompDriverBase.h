// The operations of the HttpComp binding wrapper, as an abstract class, and the error its calls
// raise.
//
// The dialog talks to the component only through this interface: HttpCompDriver (HttpCompDriver.h)
// implements it with late-bound automation calls, tests implement it with a recording fake. One
// wrapper serves one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/automation/AutomationTypes.h"

namespace dorvilta {

// A failure of the call mechanism (not of the HTTP operation, which reports a result code): the
// member is missing, an argument or the result cannot be converted, the object raised an error,
// memory ran out. Carries the HRESULT and the object's description (empty when it gave none).
class AutomationError : public std::runtime_error {
 public:
  AutomationError(HRESULT code, std::string description)
      : std::runtime_error(description), code_(code), description_(std::move(description)) {}

  HRESULT Code() const noexcept { return code_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  HRESULT code_;
  std::string description_;
};

// One operation per member of IHttpComp except ImageToFile, in dispatch-identifier order. Text is
// UTF-8. Every operation needs a bound wrapper and raises AutomationError when the call fails;
// the HTTP outcome travels in the returned result code (0 success) and GetShowErrorMessage.
// Besides them: listening to the object's Progress event and a canceller for its Abort.
class HttpCompDriverBase {
 public:
  virtual ~HttpCompDriverBase() = default;

  // Binds a new object of the class registered under progId. True on success; false (and
  // unbound, holding nothing) when the class is not registered, cannot be created or has no
  // automation interface. Never raises.
  virtual bool Bind(const std::string& progId) = 0;
  // Drops the bound object; nothing when unbound. Never raises.
  virtual void Release() = 0;
  virtual bool IsBound() const = 0;

  // From now on, listener(received, total) for each Progress event of the bound object (its
  // events interface _IHttpCompEvents, dispatch id 1: the bytes of a body so far and its total,
  // -1 when unknown), on the thread that makes the call the event belongs to. Advises a sink on
  // the object's events point; Release unadvises it before it drops the object. True when the
  // sink is advised; false, and nothing listens, when unbound or when the object has no such
  // point or refuses the sink. A second call replaces the listener. Never raises; listener must
  // not raise either.
  virtual bool ListenToProgress(std::function<void(double received, double total)> listener) = 0;
  // A function that asks the bound object to stop the call running on it: the object's Abort
  // member, found by name now and invoked, when the function is called, on the thread that
  // calls it (another than the one the call runs on). Empty when unbound or when the object has
  // no member of that name. The function holds a reference on the object of its own and never
  // raises; a failure of Abort is dropped.
  virtual std::function<void()> MakeCanceller() = 0;
  // The bound object's ErrorDetail property (the whole reason of the last failure: what was
  // attempted and the system's own words; empty after a success), found by name at the call:
  // nothing, without any call of the member, when the object knows no member of that name (a
  // component that predates it). Raises AutomationError as the operations below do when the
  // object knows it and the read fails, or when unbound.
  virtual std::optional<std::string> GetErrorDetail() = 0;

  virtual int32_t GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                              const std::string& destinationFilePath,
                              const std::string& proxyUserName,
                              const std::string& proxyPassword) = 0;                       // 1
  virtual void SetMakeOffLine(int32_t value) = 0;                                          // 2
  virtual int32_t PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                              const std::string& destinationFilePath,
                              const std::string& proxyUserName,
                              const std::string& proxyPassword) = 0;                       // 3
  virtual std::string GetShowErrorMessage() = 0;                                           // 4
  virtual std::string GetAllow() = 0;                                                      // 5
  virtual int32_t GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                             const std::string& proxyUserName,
                             const std::string& proxyPassword) = 0;                        // 6
  virtual std::string GetContentType() = 0;                                                // 8
  virtual std::string GetExpires() = 0;                                                    // 9
  virtual std::string GetDate() = 0;                                                       // 10
  virtual std::string GetTransferEncoding() = 0;                                           // 11
  virtual std::string GetKeepAlive() = 0;                                                  // 12
  virtual std::string GetConnection() = 0;                                                 // 13
  virtual void SetConnection(const std::string& value) = 0;                                // 13
  virtual int32_t GetContentLength() = 0;                                                  // 15
  virtual std::string GetContentHeader() = 0;                                              // 16
  virtual int32_t PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                               const std::string& destinationFilePath,
                               const std::string& sourceData, const std::string& proxyUserName,
                               const std::string& proxyPassword) = 0;                      // 17
  virtual std::string GetServerType() = 0;                                                 // 18
  virtual std::string GetPragma() = 0;                                                     // 19
  virtual int32_t DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                             const std::string& proxyUser,
                             const std::string& proxyPassword) = 0;                        // 20
  virtual std::string GetTitle() = 0;                                                      // 21
  virtual std::string GetContentLanguage() = 0;                                            // 22
  virtual std::string GetCacheControl() = 0;                                               // 23
  virtual std::string GetMIMEVersion() = 0;                                                // 24
  virtual std::string GetLastModified() = 0;                                               // 25
  virtual std::string GetReplyTo() = 0;                                                    // 26
  // The variant as the object returned it; the caller owns it and clears it with VariantClear.
  virtual VARIANT GetHttpFileIntoVar(const std::string& ipAddress,
                                     const std::string& sourceFilePath,
                                     const std::string& proxyUserName,
                                     const std::string& proxyPassword) = 0;                // 27
  virtual int32_t GetAllowRedirect() = 0;                                                  // 28
  virtual void SetAllowRedirect(int32_t value) = 0;                                        // 28
  virtual std::string GetProxyDetails() = 0;                                               // 29
  virtual void SetProxyDetails(const std::string& value) = 0;                              // 29
  virtual int32_t GetPort() = 0;                                                           // 30
  virtual void SetPort(int32_t value) = 0;                                                 // 30
  virtual std::string GetAcceptEncoding() = 0;                                             // 32
  virtual void SetAcceptEncoding(const std::string& value) = 0;                            // 32
  virtual std::string GetAcceptLanguage() = 0;                                             // 33
  virtual void SetAcceptLanguage(const std::string& value) = 0;                            // 33
  virtual std::string GetUserAgent() = 0;                                                  // 35
  virtual void SetUserAgent(const std::string& value) = 0;                                 // 35
  virtual std::string GetHttpVersion() = 0;                                                // 36
  virtual void SetHttpVersion(const std::string& value) = 0;                               // 36
  virtual std::string GetAuthorization() = 0;                                              // 37
  virtual void SetAuthorization(const std::string& value) = 0;                             // 37
  virtual std::string GetHttpFileIntoString(const std::string& ipAddress,
                                            const std::string& sourceFilePath,
                                            const std::string& proxyUserName,
                                            const std::string& proxyPassword) = 0;         // 38
};

// What the dialog needs from the component side for one click: the runtime on the calling thread
// and fresh, unbound wrappers. Used from the thread that runs the click's component work (the
// click's worker), one click at a time.
class ComponentAccess {
 public:
  virtual ~ComponentAccess() = default;
  // Initialises the component runtime for the calling thread; each call is undone by one
  // UninitializeRuntime. Never raises.
  virtual void InitializeRuntime() = 0;
  virtual void UninitializeRuntime() = 0;
  // A new unbound wrapper owned by the caller. Raises std::bad_alloc only.
  virtual std::unique_ptr<HttpCompDriverBase> NewDriver() = 0;
};

}  // namespace dorvilta
