#include "component/operations/ResultCode.h"

#include "component/operations/FailureTexts.h"
#include "component/http/RequestText.h"

namespace tarnwick {

int MapResultCode(std::int32_t number) {
  if (number >= 400 && number <= 415) return 16 + (number - 400);
  if (number >= 500 && number <= 505) return 32 + (number - 500);
  switch (number) {
    case 10013: return 3;
    case 10014: return 19;
    case 10022: return 14;
    case 10041: return 8;
    case 10043: return 7;
    case 10044: return 9;
    case 10048: return 10;
    case 10049: return 11;
    case 10050: return 2;
    case 10051: return 14;
    case 10053: return 5;
    case 10055: return 6;
    case 10058: return 4;
    case 10060: return 13;
    case 10061: return 12;
    case 10093: return 1;
    default: return 0;
  }
}

int SocketFailureCode(int wsaError) {
  int code = MapResultCode(wsaError);
  return code != 0 ? code : wsaError;
}

int ReplyStatusCode(int status) {
  int code = MapResultCode(status);
  if (code != 0) return code;
  return status >= 300 ? status : 0;
}

int ReportReplyStatus(int status, std::string& errorText) {
  int code = ReplyStatusCode(status);
  if (code != 0) errorText = FormatText(kAnsweredWithStatus, status);
  return code;
}

int FinalReplyFailure(const FinalReply& reply, std::string_view sendFailedText,
                      ReceiveFailure receiveFailure, std::string& errorText) {
  // The TLS layer's failure (an alert after the handshake) explains a failed send as well.
  if (!reply.faultText.empty() && reply.faultCode == kResultSecureConnectionFailed) {
    errorText = reply.faultText;
    return reply.faultCode;
  }
  if (reply.sendError != 0) {
    // A server that refuses a request often answers and closes before taking all of it; its
    // answer says more than the failed send.
    errorText = sendFailedText;
    if (reply.receiveError != 0 || ReplyStatusCode(reply.status) == 0) {
      return SocketFailureCode(reply.sendError);
    }
    return -1;
  }
  if (!reply.faultText.empty()) {
    errorText = reply.faultText;
    return reply.faultCode;
  }
  if (reply.receiveError != 0) {
    errorText = FormatText(kReceiveFailed, reply.receiveError);
    return receiveFailure == ReceiveFailure::Raw ? reply.receiveError
                                                 : SocketFailureCode(reply.receiveError);
  }
  return -1;
}

int ReportFinalReply(const FinalReply& reply, std::string_view sendFailedText,
                     std::string& errorText) {
  const int failure = FinalReplyFailure(reply, sendFailedText, ReceiveFailure::Mapped, errorText);
  return failure >= 0 ? failure : ReportFinalStatus(reply, errorText);
}

int ReportFinalStatus(const FinalReply& reply, std::string& errorText) {
  // Also after a failed send (a server that answered 404 or 413 while the body was still
  // going out): the text tells the status the result reports.
  return ReportReplyStatus(reply.status, errorText);
}

}  // namespace tarnwick
