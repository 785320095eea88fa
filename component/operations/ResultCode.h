// Result codes of the component's operations and the mapping of HTTP statuses and socket
// error numbers onto them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr int kResultSuccess = 0;
inline constexpr int kResultOutOfMemoryResources = 38;
inline constexpr int kResultInvalidInput = 39;
inline constexpr int kResultCannotOpenFile = 40;
inline constexpr int kResultFolderExists = 41;
inline constexpr int kResultFolderPathNotFound = 42;
inline constexpr int kResultWriteTextFailed = 43;
inline constexpr int kResultFolderAccessDenied = 44;
// The secure connection could not be set up (the TLS handshake failed, or the
// certificate-authority file cannot be used).
inline constexpr int kResultSecureConnectionFailed = 45;
// The server's certificate was not accepted (chain or name).
inline constexpr int kResultCertificateRejected = 46;
// A download met more redirects than MaxRedirects allows.
inline constexpr int kResultTooManyRedirects = 47;
// The operation was ended by Abort (HttpComp::Abort) from another thread.
inline constexpr int kResultCancelled = 48;
// The reply is no HTTP reply (no valid status line), or its transfer codings cannot be
// decoded.
inline constexpr int kResultInvalidReply = 49;
// A body kept in memory that passed kMaxBodyInMemory or what memory holds. Never a host's
// result: GetHttpFile and GetHttpFileIntoString end with std::bad_alloc for it, which the
// automation adapter reports as E_OUTOFMEMORY with kBodyTooLarge, and GetHttpFileIntoVar
// gives its failure variant.
inline constexpr int kResultBodyTooLarge = -2;

// Folds an HTTP status (400-415, 500-505) or a Windows Sockets error number into a result
// code of 1 to 37. Every number it does not list gives 0. Pure; never fails.
int MapResultCode(std::int32_t number);

// The code an operation reports for a failed socket call: the mapped code, or the raw socket
// error number where the mapping would give 0 (a failure must never read as success).
int SocketFailureCode(int wsaError);

// The code PUT, POST and DELETE report for the final status of a reply: the mapped code for
// the statuses the table lists, the status number itself for any other status of 300 or more,
// 0 below 300 (and for a reply without a status line).
int ReplyStatusCode(int status);

// ReplyStatusCode of status; for a status that fails the call (mapped or reported as itself)
// it also stores "The web server answered with status %d." into errorText, so that no failure
// keeps the text of an earlier call or none. A success leaves errorText alone.
int ReportReplyStatus(int status, std::string& errorText);

// What PUT, POST and DELETE learnt from sending their request and reading the final response.
struct FinalReply {
  int sendError = 0;     // 0, or the Windows Sockets number of the failed send
  int receiveError = 0;  // 0, or the Windows Sockets number of the failed read of the head
  int status = 0;        // the final status; 0 without a status line
  // Not empty: the reply is no HTTP reply, or the TLS layer failed under it, and this is its
  // text (ReplyReader::FaultText) and faultCode its result (ReplyReader::FaultCode).
  std::string faultText;
  int faultCode = kResultInvalidReply;
  // The read of the head failed before one byte of a reply arrived.
  bool nothingArrived = false;
  // The connection may carry another request (ReplyReader::KeepsConnection).
  bool keepsConnection = false;
};

// How a failed receive is reported: the raw socket number (POST) or its mapped code.
enum class ReceiveFailure { Raw, Mapped };

// The failures of a final reply. A failure of the TLS layer under the reply comes first:
// kResultSecureConnectionFailed with its text, whether the send failed or not. When sending
// failed, errorText takes sendFailedText and the call fails with the send's code unless the
// server answered before it closed with a status that is itself a failure (a success status
// cannot make a request that did not go out whole a success); the reply then stands. After a
// whole send, a reply that is no HTTP reply fails with kResultInvalidReply and its text, a
// failed receive stores the receive text and fails. Returns the failing code, or -1 when the
// reply stands and its status decides.
int FinalReplyFailure(const FinalReply& reply, std::string_view sendFailedText,
                      ReceiveFailure receiveFailure, std::string& errorText);

// The result of a final reply that stands (FinalReplyFailure gave -1): ReportReplyStatus of
// its status, also after a failed send whose reply stands (the text tells the status).
int ReportFinalStatus(const FinalReply& reply, std::string& errorText);

// The result of PUT and DELETE: FinalReplyFailure, else ReportFinalStatus.
int ReportFinalReply(const FinalReply& reply, std::string_view sendFailedText,
                     std::string& errorText);

}  // namespace tarnwick
