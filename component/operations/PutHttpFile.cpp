// PutHttpFile: uploads a local file with PUT, streaming it onto the socket in blocks, and
// turns the final status of the reply into a result code.
#include <algorithm>
#include <string>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/http/Download.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/operations/OperationResult.h"
#include "component/http/Progress.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// The file goes out in blocks of this size: memory stays the same whatever the file's size.
constexpr std::size_t kUploadBlock = 64 * 1024;

constexpr char kSendFailed[] = "Failed to send request to the remote webserver";
constexpr char kReadFailed[] = "Failed to read the file specified(%s)";

}  // namespace

OperationResult HttpComp::RunPutHttpFile(const std::string& ipAddress,
                                         const std::string& sourceFilePath,
                                         const std::string& destinationFilePath,
                                         const std::string& proxyUserName,
                                         const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  std::string localName = sourceFilePath;
  StripLeadingWhite(localName);
  // The address is checked once its leading white space is gone, before the scheme goes.
  if (IsBlank(ipAddress) || IsBlank(destinationFilePath) || localName.empty()) {
    return OperationResult::Failure(kResultInvalidInput,
                                    "Some of the required input parameters not specified.");
  }
  OperationResult result;
  auto upload = [&](ScopedConnection& connection, const Target& target) {
    // Content-Length must be known before the first byte goes out, so only a file whose size
    // the system reports can be sent.
    std::int64_t size = -1;
    {
      files::InputFile file;
      if (file.Open(localName)) size = file.Size();
      if (size < 0) result.NoteDetail(FileFailureDetail("opening", localName, " for reading"));
    }
    if (size < 0) {
      return result.Fail(kResultCannotOpenFile,
                         FormatText("Failed to open the file specified(%s)", localName, 0));
    }

    // The path is sent as given: "/" goes before it only when it has none of its own.
    Request put = NewRequest("PUT", target);
    put.Add("Referer: " + target.host + "/ \r\n");
    put.Add("User-Agent: HTTPPUT\r\n");
    put.hostAt = 2;
    put.AddStored(Authorization);
    put.Add("Content-Length: " + std::to_string(size) + "\r\n");
    const std::string head = RequestHead(put);
    result.finalUrl = target.Url();
    // A host that listens to the upload's progress reads where it goes.
    FinalUrl = result.finalUrl;

    bool readFailed = false;
    FinalReply reply = SendUpload(connection, head, target.HostLine(), localName, size, readFailed);
    // A kept connection the server closed before one byte of its reply came: the upload goes
    // once more, on a new connection.
    if (!readFailed && connection.MayRetryAfter(reply.sendError != 0 ? reply.sendError
                                                : reply.nothingArrived ? reply.receiveError
                                                                       : 0)) {
      if (const ConnectOutcome again = connection.Reopen(target); !again.ok()) {
        return ReportConnectFailure(again, result.errorText);
      }
      reply = SendUpload(connection, head, target.HostLine(), localName, size, readFailed);
    }
    if (readFailed) {
      result.NoteDetail(FileFailureDetail("reading", localName));
      return result.Fail(kResultCannotOpenFile, FormatText(kReadFailed, localName, 0));
    }
    connection.KeepAfterReply(reply.keepsConnection && reply.sendError == 0);
    result.status = reply.status;
    return ReportFinalReply(reply, kSendFailed, result.errorText);
  };
  RunOnConnection(result, AddressOperation::PutHttpFile, ipAddress, destinationFilePath, upload,
                  {"Failed to create socket,Error code %d occured.", kConnectTexts.connectServer,
                   kConnectTexts.connectProxy});
  return result;
}

FinalReply HttpComp::SendUpload(ScopedConnection& connection, const std::string& head,
                                const std::string& server, const std::string& localName,
                                std::int64_t size, bool& readFailed) {
  files::InputFile file;
  // The file is read again for each attempt; one that changed its size fails the read.
  if (!file.Open(localName) || file.Size() != size) {
    readFailed = true;
    return {};
  }
  std::string pending = head;
  std::vector<char> block(kUploadBlock);
  pending.reserve(pending.size() + kUploadBlock);

  // The header goes out with the first block. The block that completes the body is sent only
  // after the file proved to end there: a file that changed its size while being read would
  // otherwise reach the server as a wrong body under the announced length. Left incomplete,
  // the request is never taken for a whole upload.
  std::int64_t sent = 0;
  int sendError = 0;
  // The progress counts the file's bytes handed to the connection, a block at a time.
  ProgressMeter progress(*this, size);
  std::uint64_t blocks = 0;
  for (;;) {
    std::int64_t left = size - sent;
    std::size_t pendingBody = 0;
    if (left > 0) {
      long n = file.Read(block.data(),
                         static_cast<std::size_t>(std::min<std::int64_t>(left, kUploadBlock)));
      if (n <= 0) {
        readFailed = true;  // a read error, or the file became shorter
        break;
      }
      pending.append(block.data(), static_cast<std::size_t>(n));
      pendingBody = static_cast<std::size_t>(n);
      left -= n;
      sent += n;
    }
    if (left == 0) {
      char probe = 0;
      if (file.Read(&probe, 1) != 0) {
        readFailed = true;  // the file grew, or cannot be read to its end
        break;
      }
    }
    if (int err = connection.Stream().SendAll(pending); err != 0) {
      sendError = err;
      break;
    }
    pending.clear();
    progress.Add(pendingBody, ++blocks);
    if (left == 0) break;
  }
  file.Close();
  progress.End(sendError == 0 && !readFailed);
  if (readFailed) return {};
  return ReadFinalReply(connection.Stream(), sendError, server);
}

}  // namespace tarnwick
