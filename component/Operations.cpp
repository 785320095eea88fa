// The entry of every operation: the object's cancel signal armed for the length of the call and
// disarmed on every path out of it, and an operation that Abort ended reported as result 48
// with "The operation was cancelled.", whatever failure the cancelled wait left behind (the
// connect, send or receive text with 10103, a mirror entry listed as failed ...).
//
// A Cancel takes effect only while the signal is armed (platform/net/CancelSignal.h), so an
// Abort between two operations reaches neither; one that lands after the operation's last wait
// is still seen when the signal is disarmed, and the operation reports 48 then too.
#include <optional>
#include <string>

#include "component/ByteBuffer.h"
#include "component/FailureTexts.h"
#include "component/HttpComp.h"
#include "component/ResultCode.h"

namespace tarnwick {
namespace {

// Arms comp's cancel signal for one operation; Cancelled() disarms it and tells whether an
// Abort took effect, the destructor disarms it on a path that never asked (an exception).
class ArmedOperation {
 public:
  explicit ArmedOperation(HttpComp& comp) noexcept : comp_(comp) { comp_.Cancellation.Arm(); }
  ~ArmedOperation() {
    if (!disarmed_) comp_.Cancellation.Disarm();
  }
  ArmedOperation(const ArmedOperation&) = delete;
  ArmedOperation& operator=(const ArmedOperation&) = delete;

  // Disarms the signal; true when an Abort took effect, ErrorText then saying so.
  bool Cancelled() {
    disarmed_ = true;
    if (!comp_.Cancellation.Disarm()) return false;
    comp_.ReportCancelled();
    return true;
  }

  // The operation's result code, or kResultCancelled when an Abort took effect.
  int Result(int code) { return Cancelled() ? kResultCancelled : code; }

 private:
  HttpComp& comp_;
  bool disarmed_ = false;
};

}  // namespace

int HttpComp::ReportCancelled() {
  ErrorText = kOperationCancelled;
  return kResultCancelled;
}

int HttpComp::GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                          const std::string& destinationFilePath, const std::string& proxyUserName,
                          const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  return operation.Result(RunGetHttpFile(ipAddress, sourceFilePath, destinationFilePath,
                                         proxyUserName, proxyPassword));
}

int HttpComp::PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                          const std::string& destinationFilePath, const std::string& proxyUserName,
                          const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  return operation.Result(RunPutHttpFile(ipAddress, sourceFilePath, destinationFilePath,
                                         proxyUserName, proxyPassword));
}

int HttpComp::PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                           const std::string& destinationFilePath, const std::string& sourceData,
                           const std::string& proxyUserName, const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  return operation.Result(RunPostHttpFile(ipAddress, sourceFilePath, destinationFilePath,
                                          sourceData, proxyUserName, proxyPassword));
}

int HttpComp::GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                         const std::string& proxyUserName, const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  return operation.Result(RunGetHeaders(ipAddress, sourceFilePath, proxyUserName, proxyPassword));
}

int HttpComp::DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                         const std::string& proxyUser, const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  return operation.Result(RunDeleteFile(ipAddress, sourceFilePath, proxyUser, proxyPassword));
}

std::optional<std::string> HttpComp::GetHttpFileIntoString(const std::string& ipAddress,
                                                           const std::string& sourceFilePath,
                                                           const std::string& proxyUserName,
                                                           const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  std::optional<std::string> text =
      RunGetHttpFileIntoString(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  // A cancelled download is the null string, also when its text had arrived whole.
  if (operation.Cancelled()) return std::nullopt;
  return text;
}

std::optional<ByteBuffer> HttpComp::GetHttpFileIntoVar(const std::string& ipAddress,
                                                       const std::string& sourceFilePath,
                                                       const std::string& proxyUserName,
                                                       const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  std::optional<ByteBuffer> bytes =
      RunGetHttpFileIntoVar(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  // A cancelled download is the failure variant; what arrived of its body goes.
  if (operation.Cancelled()) {
    ByteData.Clear();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace tarnwick
