// The entry of every operation: the object's cancel signal armed for the length of the call and
// disarmed on every path out of it, and an operation that Abort ended reported as result 48
// with "The operation was cancelled.", whatever failure the cancelled wait left behind (the
// connect, send or receive text with 10103, a mirror entry listed as failed ...).
//
// A Cancel takes effect only while the signal is armed (platform/net/CancelSignal.h), so an
// Abort between two operations reaches neither; one that lands after the operation's last wait
// is still seen when the signal is disarmed, and the operation reports 48 then too.
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/operations/OperationResult.h"
#include "component/operations/ResultCode.h"
#include "component/support/ByteBuffer.h"
#include "component/support/MemoryLimits.h"

namespace tarnwick {

// Arms comp's cancel signal for one operation; Cancelled() disarms it and tells whether an
// Abort took effect, the destructor disarms it on a path that never asked (an exception).
class HttpComp::ArmedOperation {
 public:
  explicit ArmedOperation(HttpComp& comp) noexcept : comp_(comp) {
    comp_.ErrorDetail.clear();
    comp_.Cancellation.Arm();
  }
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

  // The operation's result code, or kResultCancelled when an Abort took effect; ErrorDetail
  // emptied after a success (unless keepDetail: a mirror's failed entries) and completed
  // after a failure.
  int Result(int code, bool keepDetail = false) {
    if (Cancelled()) return kResultCancelled;
    Finish(code, keepDetail);
    return code;
  }
  // The end of an operation whose work returned result: HttpStatus, FinalUrl, ErrorText (on a
  // failure) and ErrorDetail stored from it, then its code as Result gives it.
  int Result(const OperationResult& result) {
    comp_.HttpStatus = result.status;
    comp_.FinalUrl = result.finalUrl;
    if (result.code != kResultSuccess) comp_.ErrorText = result.errorText;
    comp_.NoteDetail(result.errorDetail);
    return Result(result.code);
  }
  // The same for an operation whose result is a value (ok: it has one); true when an Abort
  // took effect.
  bool CancelledAfter(bool ok) {
    if (Cancelled()) return true;
    Finish(ok ? kResultSuccess : -1, false);
    return false;
  }

 private:
  void Finish(int code, bool keepDetail) {
    if (code == kResultSuccess) {
      if (!keepDetail) comp_.ErrorDetail.clear();
    } else {
      comp_.CompleteDetail(code);
    }
  }

  HttpComp& comp_;
  bool disarmed_ = false;
};

int HttpComp::ReportCancelled() {
  ErrorText = kOperationCancelled;
  ErrorDetail = kCancelledDetail;
  return kResultCancelled;
}

void HttpComp::NoteFileFailure(std::string_view doing, const std::string& path,
                               std::string_view purpose) {
  NoteDetail(FileFailureDetail(doing, path, purpose));
}

std::string HttpComp::DescribedFailure(int code, int status, const std::string& finalUrl,
                                       const std::string& errorText) {
  if (status >= 300 && code == ReplyStatusCode(status)) return StatusDetail(status, finalUrl);
  // A failed receive that left no reason of the system's (the stream's own failures were
  // noted when its connection closed): the server closed before its reply was whole.
  const std::string_view receiveFailed = kReceiveFailed;
  if (errorText.rfind(receiveFailed.substr(0, receiveFailed.find('%')), 0) == 0) {
    return "receiving the reply from " + (finalUrl.empty() ? std::string("the server") : finalUrl) +
           ": the server closed the connection before the reply was whole";
  }
  return errorText;
}

void HttpComp::CompleteDetail(int code) {
  if (ErrorDetail.empty()) ErrorDetail = DescribedFailure(code, HttpStatus, FinalUrl, ErrorText);
}

int HttpComp::GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                          const std::string& destinationFilePath, const std::string& proxyUserName,
                          const std::string& proxyPassword) {
  ArmedOperation operation(*this);
  const int code =
      RunGetHttpFile(ipAddress, sourceFilePath, destinationFilePath, proxyUserName, proxyPassword);
  // A body too large to hold is out of memory at the interface (ErrorText kBodyTooLarge).
  if (code == kResultBodyTooLarge) throw std::bad_alloc();
  // A page whose mirror could not fetch some entries keeps the first entry's reason.
  return operation.Result(code, code == kResultSuccess && !ErrorText.empty());
}

void HttpComp::RunOnConnection(OperationResult& result, AddressOperation operation,
                               const std::string& host, const std::string& path,
                               const ConnectionWork& work, const ConnectTexts& texts) {
  ScopedConnection connection(
      {ConnectionSettingsNow(), Pool, Cancellation, Socket, result.status, result.errorDetail});
  const RequestStart start = connection.Start(operation, host, path, result.errorText, texts);
  result.code = start.code != 0 ? start.code : work(connection, start.target);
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
  const OperationResult result =
      RunGetHeaders(ipAddress, sourceFilePath, proxyUserName, proxyPassword);
  // The header fields change only with a reply whose head arrived (also when an Abort came
  // after it); ErrorText then holds no earlier failure.
  if (result.code == kResultSuccess) {
    StoreHeaderFields(result.headerBlock, result.statusLineSize);
    ErrorText.clear();
  }
  return operation.Result(result);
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
  bool tooLarge = false;
  std::optional<std::string> text =
      RunGetHttpFileIntoString(ipAddress, sourceFilePath, proxyUserName, proxyPassword, tooLarge);
  if (tooLarge) throw std::bad_alloc();
  // A cancelled download is the null string, also when its text had arrived whole.
  if (operation.CancelledAfter(text.has_value())) return std::nullopt;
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
  if (operation.CancelledAfter(bytes.has_value())) {
    ByteData.Clear();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace tarnwick
