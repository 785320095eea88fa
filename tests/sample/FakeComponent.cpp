#include "tests/sample/FakeComponent.h"

namespace dorvilta::test {

// Texts are quoted but not escaped, so a quote inside an argument appears as it is.
// FormatCall("SetPort", {}, 80) gives SetPort(80), and with no arguments at all the result is just
// the name and "()".
std::string FormatCall(const std::string& name, const std::vector<std::string>& texts,
                       std::optional<int32_t> number) {
  std::string call = name + "(";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) call += ", ";
    call += "\"" + texts[i] + "\"";
  }
  // Tests whether a number is present, not its value, so 0 is still written. The separator depends
  // on texts: {"a"} with 3 gives ("a", 3), while no texts with 3 gives (3).
  if (number) call += (texts.empty() ? "" : ", ") + std::to_string(*number);
  return call + ")";
}

namespace {

class FakeDriver final : public HttpCompDriverBase {
 public:
  explicit FakeDriver(FakeComponent& owner) : owner_(owner) {}
  // The flag is set before the note, so a canceller run from OnCall during "~Driver" already
  // counts as late. OnCall must not throw here, since an exception leaving a destructor ends the
  // program.
  ~FakeDriver() override {
    released_->store(true);
    owner_.Note("~Driver", "~Driver");
  }

  // When a failure is scripted for "Bind", Record throws before bound_ is assigned, so the earlier
  // state stays.
  bool Bind(const std::string& progId) override {
    Record("Bind", {progId});
    bound_ = owner_.BindSucceeds;
    return bound_;
  }
  // Here the note comes first: while OnCall handles "Release" the object still counts as held, and
  // a canceller called then is not late. Failures is not consulted, so a release cannot be
  // scripted to fail.
  void Release() override {
    owner_.Note("Release", "Release");
    bound_ = false;
    listener_ = nullptr;
    released_->store(true);
  }
  bool IsBound() const override { return bound_; }
  // Leaves no log entry. The listener is stored even when the answer is false for an unbound
  // driver; an empty one replaces the former and also gives false.
  bool ListenToProgress(std::function<void(double, double)> listener) override {
    listener_ = std::move(listener);
    return bound_ && static_cast<bool>(listener_);
  }
  // The result may be an empty function, so a caller has to test it before calling it.
  std::function<void()> MakeCanceller() override {
    if (!bound_ || !owner_.Abortable) return {};
    return owner_.MakeCanceller(released_);
  }

  std::optional<std::string> GetErrorDetail() override {
    if (!owner_.ErrorDetail) return std::nullopt;
    Record("GetErrorDetail", {});
    return owner_.ErrorDetail;
  }

  // The name passed as a string here and in the members below is the key into Integers, Texts,
  // Failures, Progress and WaitForAbort, so a changed spelling silently disconnects a test's
  // script. The setters use Record alone and therefore neither report progress nor wait.
  int32_t GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& destinationFilePath, const std::string& proxyUserName, const std::string& proxyPassword) override { return Integer("GetHttpFile", {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword}); }
  void SetMakeOffLine(int32_t value) override { Record("SetMakeOffLine", {}, value); }
  int32_t PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& destinationFilePath, const std::string& proxyUserName, const std::string& proxyPassword) override { return Integer("PutHttpFile", {ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword}); }
  std::string GetShowErrorMessage() override { return Text("GetShowErrorMessage", {}); }
  std::string GetAllow() override { return Text("GetAllow", {}); }
  int32_t GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& proxyUserName, const std::string& proxyPassword) override { return Integer("GetHeaders", {ipAddress, sourceFilePath, proxyUserName, proxyPassword}); }
  std::string GetContentType() override { return Text("GetContentType", {}); }
  std::string GetExpires() override { return Text("GetExpires", {}); }
  std::string GetDate() override { return Text("GetDate", {}); }
  std::string GetTransferEncoding() override { return Text("GetTransferEncoding", {}); }
  std::string GetKeepAlive() override { return Text("GetKeepAlive", {}); }
  std::string GetConnection() override { return Text("GetConnection", {}); }
  void SetConnection(const std::string& value) override { Record("SetConnection", {value}); }
  int32_t GetContentLength() override { return Integer("GetContentLength", {}); }
  std::string GetContentHeader() override { return Text("GetContentHeader", {}); }
  int32_t PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& destinationFilePath, const std::string& sourceData, const std::string& proxyUserName, const std::string& proxyPassword) override { return Integer("PostHttpFile", {ipAddress, sourceFilePath, destinationFilePath, sourceData, proxyUserName, proxyPassword}); }
  std::string GetServerType() override { return Text("GetServerType", {}); }
  std::string GetPragma() override { return Text("GetPragma", {}); }
  int32_t DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& proxyUser, const std::string& proxyPassword) override { return Integer("DeleteFile", {ipAddress, sourceFilePath, proxyUser, proxyPassword}); }
  std::string GetTitle() override { return Text("GetTitle", {}); }
  std::string GetContentLanguage() override { return Text("GetContentLanguage", {}); }
  std::string GetCacheControl() override { return Text("GetCacheControl", {}); }
  std::string GetMIMEVersion() override { return Text("GetMIMEVersion", {}); }
  std::string GetLastModified() override { return Text("GetLastModified", {}); }
  std::string GetReplyTo() override { return Text("GetReplyTo", {}); }
  // Uses Record directly, so a failure can be scripted but progress, waiting and a value cannot.
  // The zeroed VARIANT has type VT_EMPTY.
  VARIANT GetHttpFileIntoVar(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& proxyUserName, const std::string& proxyPassword) override {
    Record("GetHttpFileIntoVar", {ipAddress, sourceFilePath, proxyUserName, proxyPassword});
    VARIANT empty{};
    return empty;
  }
  int32_t GetAllowRedirect() override { return Integer("GetAllowRedirect", {}); }
  void SetAllowRedirect(int32_t value) override { Record("SetAllowRedirect", {}, value); }
  std::string GetProxyDetails() override { return Text("GetProxyDetails", {}); }
  void SetProxyDetails(const std::string& value) override { Record("SetProxyDetails", {value}); }
  int32_t GetPort() override { return Integer("GetPort", {}); }
  void SetPort(int32_t value) override { Record("SetPort", {}, value); }
  std::string GetAcceptEncoding() override { return Text("GetAcceptEncoding", {}); }
  void SetAcceptEncoding(const std::string& value) override { Record("SetAcceptEncoding", {value}); }
  std::string GetAcceptLanguage() override { return Text("GetAcceptLanguage", {}); }
  void SetAcceptLanguage(const std::string& value) override { Record("SetAcceptLanguage", {value}); }
  std::string GetUserAgent() override { return Text("GetUserAgent", {}); }
  void SetUserAgent(const std::string& value) override { Record("SetUserAgent", {value}); }
  std::string GetHttpVersion() override { return Text("GetHttpVersion", {}); }
  void SetHttpVersion(const std::string& value) override { Record("SetHttpVersion", {value}); }
  std::string GetAuthorization() override { return Text("GetAuthorization", {}); }
  void SetAuthorization(const std::string& value) override { Record("SetAuthorization", {value}); }
  std::string GetHttpFileIntoString(const std::string& ipAddress, const std::string& sourceFilePath, const std::string& proxyUserName, const std::string& proxyPassword) override { return Text("GetHttpFileIntoString", {ipAddress, sourceFilePath, proxyUserName, proxyPassword}); }

 private:
  void Record(const std::string& name, const std::vector<std::string>& texts,
              std::optional<int32_t> number = std::nullopt) {
    // Logging precedes the failure lookup, so a call that throws is still in the log, and OnCall
    // can add or remove the failure for this very call.
    owner_.Note(FormatCall(name, texts, number), name);
    auto failure = owner_.Failures.find(name);
    if (failure != owner_.Failures.end()) throw failure->second;
  }
  // The member's progress, then its wait for the canceller: true when that stopped it.
  bool Run(const std::string& name) {
    auto reports = owner_.Progress.find(name);
    // The loop walks the component's own vector, so a listener must not alter this member's
    // Progress entry while it runs.
    if (reports != owner_.Progress.end() && listener_) {
      for (const auto& [done, total] : reports->second) listener_(done, total);
    }
    // A member not named in WaitForAbort skips the wait. A timeout also gives false, and the
    // caller then goes on to its scripted answer.
    return owner_.WaitForAbort.count(name) != 0 && owner_.WaitForCanceller();
  }
  // With Integers["GetPort"] = 8080 the answer is 8080, unless the wait was cancelled, which gives
  // 48 whatever is scripted. Using find keeps a lookup from adding entries to the test's map.
  int32_t Integer(const std::string& name, const std::vector<std::string>& texts) {
    Record(name, texts);
    if (Run(name)) return kCancelled;
    auto found = owner_.Integers.find(name);
    return found == owner_.Integers.end() ? 0 : found->second;
  }
  std::string Text(const std::string& name, const std::vector<std::string>& texts) {
    Record(name, texts);
    // A download into a string that was stopped gives the empty text, as the component's.
    if (Run(name)) return {};
    auto found = owner_.Texts.find(name);
    return found == owner_.Texts.end() ? std::string() : found->second;
  }

  static constexpr int32_t kCancelled = 48;
  FakeComponent& owner_;
  bool bound_ = false;
  std::function<void(double, double)> listener_;
  // Shared with the cancellers, which can outlive this driver and must still be able to read the
  // flag.
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// Locks because cancellers may be counting on another thread at the same moment.
int FakeComponent::Aborts() const {
  std::lock_guard<std::mutex> lock(abortMutex_);
  return aborts_;
}

int FakeComponent::AbortsAfterRelease() const {
  std::lock_guard<std::mutex> lock(abortMutex_);
  return abortsAfterRelease_;
}

// Checks a state rather than a signal, so it returns at once when a member is already waiting
// before this is called.
bool FakeComponent::WaitUntilWaitingForAbort() {
  std::unique_lock<std::mutex> lock(abortMutex_);
  return abortChanged_.wait_for(lock, std::chrono::seconds(30),
                                [this] { return waitingForAbort_; });
}

// The returned function captures this, so it must not be called once the component is gone; the
// driver itself may be.
std::function<void()> FakeComponent::MakeCanceller(std::shared_ptr<std::atomic<bool>> released) {
  return [this, released] {
    std::lock_guard<std::mutex> lock(abortMutex_);
    ++aborts_;
    // Two calls before the release and one after it leave Aborts at 3 and AbortsAfterRelease at 1.
    if (released->load()) ++abortsAfterRelease_;
    // As the component's Abort: between calls it does nothing.
    if (waitingForAbort_) aborted_ = true;
    // Both kinds of waiter share this condition variable, so waking only one could pick the wrong
    // one.
    abortChanged_.notify_all();
  };
}

// The two flags describe a single waiting call, so only one member may wait at a time.
bool FakeComponent::WaitForCanceller() {
  std::unique_lock<std::mutex> lock(abortMutex_);
  // The mutex is held from here until the wait releases it, so a canceller cannot slip in between
  // raising waitingForAbort_ and waiting, and its abort is not lost.
  aborted_ = false;
  waitingForAbort_ = true;
  // Wakes a test blocked in WaitUntilWaitingForAbort.
  abortChanged_.notify_all();
  bool stopped = abortChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return aborted_; });
  // Lowered before the lock is dropped, so a later canceller is counted but cannot stop the next
  // call.
  waitingForAbort_ = false;
  aborted_ = false;
  return stopped;
}

// OnCall runs before the driver exists; if it throws, none is created.
std::unique_ptr<HttpCompDriverBase> FakeComponent::NewDriver() {
  Note("NewDriver", "NewDriver");
  return std::make_unique<FakeDriver>(*this);
}

}  // namespace dorvilta::test
