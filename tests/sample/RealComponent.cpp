#include "tests/sample/RealComponent.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/automation/Automation.h"
#include "tests/sample/FakeComponent.h"

namespace dorvilta::test {
namespace {

using Texts = std::vector<std::string>;

// The cast to unsigned makes a negative HRESULT print as its eight hex digits, for example
// "0x80004005"; success prints as "0x00000000". Either form takes ten characters and a terminator,
// which fits the buffer.
std::string HexCode(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Logs each call, then makes it on the real wrapper.
class RecordingDriver final : public HttpCompDriverBase {
 public:
  // Takes over the real wrapper but only refers to owner, which must therefore outlive this
  // driver: even the destructor still writes to its log.
  RecordingDriver(RecordingComponentAccess& owner, std::unique_ptr<HttpCompDriverBase> real)
      : owner_(owner), real_(std::move(real)) {}
  // The entry comes first and the real wrapper is destroyed after it. Destruction adds no
  // "Release" entry; only a call of Release on this driver does.
  ~RecordingDriver() override {
    owner_.Log().push_back("~Driver");
    real_.reset();
  }

  bool Bind(const std::string& progId) override {
    Record("Bind", {progId});
    return real_->Bind(progId);
  }
  void Release() override {
    owner_.Log().push_back("Release");
    real_->Release();
  }
  bool IsBound() const override { return real_->IsBound(); }
  // Not logged: the dialog sets both up for every bound object.
  bool ListenToProgress(std::function<void(double, double)> listener) override {
    return real_->ListenToProgress(std::move(listener));
  }
  std::function<void()> MakeCanceller() override { return real_->MakeCanceller(); }
  // Not logged: whether the object has ErrorDetail depends on the component's build, and the
  // logs of the calls stay the same either way.
  std::optional<std::string> GetErrorDetail() override { return real_->GetErrorDetail(); }

  // The entry lists the arguments in parameter order, so a test sees exactly which value the
  // dialog passed in which place. The numeric result is not logged.
  int32_t GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                      const std::string& destinationFilePath, const std::string& proxyUserName,
                      const std::string& proxyPassword) override {
    Record("GetHttpFile",
           {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword});
    return real_->GetHttpFile(ipAddress, sourceFilePath, destinationFilePath, proxyUserName,
                              proxyPassword);
  }
  // A number travels in Record's third argument with the list of texts left empty, giving
  // "SetMakeOffLine(1)". The other integer setters do the same.
  void SetMakeOffLine(int32_t value) override {
    Record("SetMakeOffLine", {}, value);
    real_->SetMakeOffLine(value);
  }
  int32_t PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                      const std::string& destinationFilePath, const std::string& proxyUserName,
                      const std::string& proxyPassword) override {
    Record("PutHttpFile",
           {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword});
    return real_->PutHttpFile(ipAddress, sourceFilePath, destinationFilePath, proxyUserName,
                              proxyPassword);
  }
  // As with the other getters, the entry shows that the value was asked for, not what came back.
  std::string GetShowErrorMessage() override {
    Record("GetShowErrorMessage", {});
    return real_->GetShowErrorMessage();
  }
  std::string GetAllow() override {
    Record("GetAllow", {});
    return real_->GetAllow();
  }
  int32_t GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                     const std::string& proxyUserName, const std::string& proxyPassword) override {
    Record("GetHeaders", {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
    return real_->GetHeaders(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  }
  std::string GetContentType() override {
    Record("GetContentType", {});
    return real_->GetContentType();
  }
  std::string GetExpires() override {
    Record("GetExpires", {});
    return real_->GetExpires();
  }
  std::string GetDate() override {
    Record("GetDate", {});
    return real_->GetDate();
  }
  std::string GetTransferEncoding() override {
    Record("GetTransferEncoding", {});
    return real_->GetTransferEncoding();
  }
  std::string GetKeepAlive() override {
    Record("GetKeepAlive", {});
    return real_->GetKeepAlive();
  }
  std::string GetConnection() override {
    Record("GetConnection", {});
    return real_->GetConnection();
  }
  void SetConnection(const std::string& value) override {
    Record("SetConnection", {value});
    real_->SetConnection(value);
  }
  int32_t GetContentLength() override {
    Record("GetContentLength", {});
    return real_->GetContentLength();
  }
  std::string GetContentHeader() override {
    Record("GetContentHeader", {});
    return real_->GetContentHeader();
  }
  // Here sourceData stands between the destination and the proxy user, so its place in the entry
  // differs from that of the other transfer calls.
  int32_t PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                       const std::string& destinationFilePath, const std::string& sourceData,
                       const std::string& proxyUserName,
                       const std::string& proxyPassword) override {
    Record("PostHttpFile", {ipAddress, sourceFilePath, destinationFilePath, sourceData,
                            proxyUserName, proxyPassword});
    return real_->PostHttpFile(ipAddress, sourceFilePath, destinationFilePath, sourceData,
                               proxyUserName, proxyPassword);
  }
  std::string GetServerType() override {
    Record("GetServerType", {});
    return real_->GetServerType();
  }
  std::string GetPragma() override {
    Record("GetPragma", {});
    return real_->GetPragma();
  }
  int32_t DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                     const std::string& proxyUser, const std::string& proxyPassword) override {
    Record("DeleteFile", {ipAddress, sourceFilePath, proxyUser, proxyPassword});
    return real_->DeleteFile(ipAddress, sourceFilePath, proxyUser, proxyPassword);
  }
  std::string GetTitle() override {
    Record("GetTitle", {});
    return real_->GetTitle();
  }
  std::string GetContentLanguage() override {
    Record("GetContentLanguage", {});
    return real_->GetContentLanguage();
  }
  std::string GetCacheControl() override {
    Record("GetCacheControl", {});
    return real_->GetCacheControl();
  }
  std::string GetMIMEVersion() override {
    Record("GetMIMEVersion", {});
    return real_->GetMIMEVersion();
  }
  std::string GetLastModified() override {
    Record("GetLastModified", {});
    return real_->GetLastModified();
  }
  std::string GetReplyTo() override {
    Record("GetReplyTo", {});
    return real_->GetReplyTo();
  }
  // The VARIANT is passed on as the real wrapper returned it; nothing here reads, copies out or
  // clears its contents, so that remains the caller's business.
  VARIANT GetHttpFileIntoVar(const std::string& ipAddress, const std::string& sourceFilePath,
                             const std::string& proxyUserName,
                             const std::string& proxyPassword) override {
    Record("GetHttpFileIntoVar", {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
    return real_->GetHttpFileIntoVar(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  }
  int32_t GetAllowRedirect() override {
    Record("GetAllowRedirect", {});
    return real_->GetAllowRedirect();
  }
  void SetAllowRedirect(int32_t value) override {
    Record("SetAllowRedirect", {}, value);
    real_->SetAllowRedirect(value);
  }
  std::string GetProxyDetails() override {
    Record("GetProxyDetails", {});
    return real_->GetProxyDetails();
  }
  // Adds one element to HeldProxyDetails for each set that returns. When the real setter throws,
  // the call is in the log but no value is added, so the two can differ in number.
  void SetProxyDetails(const std::string& value) override {
    Record("SetProxyDetails", {value});
    real_->SetProxyDetails(value);
    // What the object holds now, read from the object itself; a failing read shows as such.
    std::string held;
    // An AutomationError from the read is caught here because the dialog would otherwise take it
    // for a failure of its own set, which has already succeeded.
    try {
      // Reads through real_ rather than this class's GetProxyDetails, which would add an entry for
      // a call the dialog never made.
      held = real_->GetProxyDetails();
    } catch (const AutomationError& error) {
      held = "error " + HexCode(error.Code());
    }
    owner_.HeldProxyDetails.push_back(held);
  }
  int32_t GetPort() override {
    Record("GetPort", {});
    return real_->GetPort();
  }
  void SetPort(int32_t value) override {
    Record("SetPort", {}, value);
    real_->SetPort(value);
  }
  std::string GetAcceptEncoding() override {
    Record("GetAcceptEncoding", {});
    return real_->GetAcceptEncoding();
  }
  void SetAcceptEncoding(const std::string& value) override {
    Record("SetAcceptEncoding", {value});
    real_->SetAcceptEncoding(value);
  }
  std::string GetAcceptLanguage() override {
    Record("GetAcceptLanguage", {});
    return real_->GetAcceptLanguage();
  }
  void SetAcceptLanguage(const std::string& value) override {
    Record("SetAcceptLanguage", {value});
    real_->SetAcceptLanguage(value);
  }
  std::string GetUserAgent() override {
    Record("GetUserAgent", {});
    return real_->GetUserAgent();
  }
  void SetUserAgent(const std::string& value) override {
    Record("SetUserAgent", {value});
    real_->SetUserAgent(value);
  }
  std::string GetHttpVersion() override {
    Record("GetHttpVersion", {});
    return real_->GetHttpVersion();
  }
  void SetHttpVersion(const std::string& value) override {
    Record("SetHttpVersion", {value});
    real_->SetHttpVersion(value);
  }
  std::string GetAuthorization() override {
    Record("GetAuthorization", {});
    return real_->GetAuthorization();
  }
  void SetAuthorization(const std::string& value) override {
    Record("SetAuthorization", {value});
    real_->SetAuthorization(value);
  }
  std::string GetHttpFileIntoString(const std::string& ipAddress, const std::string& sourceFilePath,
                                    const std::string& proxyUserName,
                                    const std::string& proxyPassword) override {
    Record("GetHttpFileIntoString", {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
    return real_->GetHttpFileIntoString(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  }

 private:
  // Formats and appends one entry. Leaving number out differs from passing 0: a setter given 0
  // still hands FormatCall a number, while the calls without one hand it nullopt.
  void Record(const std::string& name, const Texts& texts,
              std::optional<int32_t> number = std::nullopt) {
    owner_.Log().push_back(FormatCall(name, texts, number));
  }

  RecordingComponentAccess& owner_;
  std::unique_ptr<HttpCompDriverBase> real_;
};

}  // namespace

// The steps depend on each other: the variable must name the temporary file before the library is
// loaded and its entry point runs, or the registration could go to the registry in use outside the
// test. A failure does not throw; it leaves a text in failure_, and the destructor still restores
// the variable.
RegisteredComponent::RegisteredComponent() {
  // Copied into a string because setenv may invalidate the pointer getenv gave. An unset variable
  // leaves the optional empty, which is kept apart from one set to an empty text.
  if (const char* old = std::getenv("TARNWICK_REGISTRY")) oldRegistry_ = old;
  ::setenv("TARNWICK_REGISTRY", folder_.File("registry.reg").c_str(), 1);
  // RTLD_NOW makes unresolved symbols fail here, where dlerror can explain them, rather than at a
  // later call. RTLD_LOCAL keeps the library's symbols out of the global scope, so the entry
  // points are looked up through the handle.
  library_ = ::dlopen(TARNWICK_HTTP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    // dlerror may return null, and appending a null pointer to a string is undefined, hence the
    // check below.
    const char* why = ::dlerror();
    failure_ = std::string("cannot load " TARNWICK_HTTP_LIBRARY_PATH ": ") + (why ? why : "");
    return;
  }
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(library_, "DllRegisterServer"));
  if (entry == nullptr) {
    failure_ = "the library has no DllRegisterServer";
    return;
  }
  // FAILED is true only for negative codes, so a success code other than S_OK also counts as
  // registered.
  if (HRESULT hr = entry(); FAILED(hr)) failure_ = "DllRegisterServer failed with " + HexCode(hr);
}

// The variable is restored before the members are destroyed, so it no longer points into the
// temporary folder when folder_ goes. DllUnregisterServer is not called here.
RegisteredComponent::~RegisteredComponent() {
  // The library stays loaded: objects of it may have been cached by the runtime.
  if (oldRegistry_) {
    ::setenv("TARNWICK_REGISTRY", oldRegistry_->c_str(), 1);
  } else {
    ::unsetenv("TARNWICK_REGISTRY");
  }
}

// Needs only a loaded library, so it can be called even after a failed registration. It leaves
// failure_ alone: Registered() keeps telling how the constructor went, not whether the class is
// registered now.
bool RegisteredComponent::Unregister() {
  if (library_ == nullptr) return false;
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(library_, "DllUnregisterServer"));
  return entry != nullptr && SUCCEEDED(entry());
}

bool ComponentHasMember(const std::string& name, const std::string& progId) {
  // The result is kept because each successful CoInitialize, S_FALSE included, needs its own
  // CoUninitialize, while a failed one must not be matched by any.
  HRESULT initialised = CoInitialize(nullptr);
  bool known = false;
  IDispatch* object = nullptr;
  if (SUCCEEDED(TarnwickCreateObject(progId.c_str(), IID_IDispatch,
                                     reinterpret_cast<void**>(&object))) &&
      object != nullptr) {
    DISPID id = 0;
    // A failed lookup of any kind reads as an unknown member, the same answer as when no object
    // could be made.
    known = SUCCEEDED(tarnwick::automation::DispidOfName(object, name, &id));
    // Released before CoUninitialize, since an interface must not be used once the runtime has
    // been shut down.
    object->Release();
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  return known;
}

void RecordingComponentAccess::InitializeRuntime() {
  log_.push_back("InitializeRuntime");
  real_.InitializeRuntime();
}

void RecordingComponentAccess::UninitializeRuntime() {
  log_.push_back("UninitializeRuntime");
  real_.UninitializeRuntime();
}

// The driver gets *this as its owner, so this object must stay alive until every driver it made is
// gone. The entry is written before the real wrapper is created.
std::unique_ptr<HttpCompDriverBase> RecordingComponentAccess::NewDriver() {
  log_.push_back("NewDriver");
  return std::make_unique<RecordingDriver>(*this, real_.NewDriver());
}

}  // namespace dorvilta::test
