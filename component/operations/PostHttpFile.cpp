// PostHttpFile: POSTs a block of data to a path, saves the reply (its header block and its
// decoded body) into a local file and turns the final status of the reply into a result code.
#include <string>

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


// The reply, read to the end its framing gives (or the server's close), and written into the
// reply file as it arrives: the memory a reply takes stays the same whatever its length.
struct ReceivedReply {
  int error = 0;   // 0, or the Windows Sockets number of the failed read
  int status = 0;  // the final status; 0 without a status line
  // The final status as the head gave it, also when the body then failed.
  int headStatus = 0;
  // The reply file could be opened once the head had come; and a write into it failed.
  bool opened = false;
  bool writeFailed = false;
  // Not empty: the reply is no HTTP reply, its body cannot be decoded, or the TLS layer
  // failed under it (its text, and the result it gives).
  std::string faultText;
  int faultCode = kResultInvalidReply;
  // The connection may carry another request (ReplyReader::KeepsConnection).
  bool keepsConnection = false;
};

// Reads the reply into file (opened on replyFile once the head has come, in text mode: every
// byte before the body as received, that is empty lines, interim responses, the final status
// line and header block, then the body with its transfer coding removed, NUL bytes
// included). A file that cannot be opened or written does not end the read: a failed receive
// is what the call reports then, as when nothing was written. The progress of comp counts
// the reply's decoded body.
ReceivedReply ReceiveReply(net::ByteStream& stream, const HttpComp& comp,
                           files::ReplacingFile& file, const std::string& replyFile,
                           std::string_view server) {
  ReceivedReply reply;
  ReplyReader reader(stream, false);
  // A fault of the reader is the reply's text, no failed receive.
  auto fault = [&] {
    if (ReplyReader::IsFault(reply.error)) {
      reply.faultText = reader.FaultText(server);
      reply.faultCode = ReplyReader::FaultCode(reply.error);
      reply.error = 0;
    }
  };
  reply.error = reader.ReadHead();
  fault();
  if (reply.error != 0 || !reply.faultText.empty()) return reply;
  reply.headStatus = reader.Status();
  reply.opened = file.Open(replyFile, files::FileMode::Text);
  bool writing = reply.opened;
  auto write = [&](std::string_view bytes) {
    if (writing && !file.Write(bytes)) {
      writing = false;
      reply.writeFailed = true;
    }
  };
  write(reader.RawHead());
  ProgressMeter progress(comp, reader.BodyLength(), reader.Receives());
  reply.error = reader.ReadBody([&](std::string_view chunk) {
    write(chunk);
    progress.Add(chunk.size(), reader.Receives());
    return true;
  });
  progress.End(reply.error == 0);
  fault();
  if (reply.error == 0 && reply.faultText.empty()) reply.status = reader.Status();
  reply.keepsConnection = reply.error == 0 && reply.faultText.empty() && reader.KeepsConnection();
  return reply;
}

}  // namespace

OperationResult HttpComp::RunPostHttpFile(const std::string& ipAddress,
                                          const std::string& sourceFilePath,
                                          const std::string& destinationFilePath,
                                          const std::string& sourceData,
                                          const std::string& proxyUserName,
                                          const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  const std::string& replyFile = destinationFilePath;
  if (ipAddress.empty() || replyFile.empty()) {
    return OperationResult::Failure(kResultInvalidInput,
                                    "The required parameters are not specified.");
  }
  OperationResult result;
  auto postData = [&](ScopedConnection& connection, const Target& target) {
    Request post = NewRequest("POST", target);
    post.AddStored(Authorization);
    post.Add("Connection: Keep-Alive\r\n");
    post.Add("Content-Length: " + std::to_string(sourceData.size()) + "\r\n");
    const std::string request = RequestHead(post) + sourceData;
    result.finalUrl = target.Url();
    // A host that listens to the reply's progress reads where the request went.
    FinalUrl = result.finalUrl;
    int sendError = connection.Stream().SendAll(request);
    // Until it is committed the reply file replaces nothing: a failed call leaves a file that
    // was there as it was.
    files::ReplacingFile file;
    ReceivedReply reply =
        ReceiveReply(connection.Stream(), *this, file, replyFile, target.HostLine());
    result.status = reply.headStatus;
    connection.KeepAfterReply(reply.keepsConnection && sendError == 0);
    FinalReply outcome{sendError, reply.error, reply.status, reply.faultText};
    outcome.faultCode = reply.faultCode;
    if (int failure = FinalReplyFailure(outcome, "Failed to send request to the webserver.",
                                        ReceiveFailure::Raw, result.errorText);
        failure >= 0) {
      return failure;
    }

    // An Abort after the reply's last byte: no reply file is written.
    if (Cancellation.IsCancelled()) {
      result.errorDetail = kCancelledDetail;
      return result.Fail(kResultCancelled, kOperationCancelled);
    }
    if (!reply.opened) {
      result.NoteDetail(FileFailureDetail("opening", replyFile, " for writing"));
      return result.Fail(kResultCannotOpenFile,
                         FormatText("Failed to open the file (%s)", replyFile, 0));
    }
    if (reply.writeFailed || !file.Commit()) {
      result.NoteDetail(FileFailureDetail("writing", replyFile));
      return result.Fail(kResultCannotOpenFile,
                         FormatText("Failed to write data to the file (%s).", replyFile, 0));
    }
    return ReportFinalStatus(outcome, result.errorText);
  };
  RunOnConnection(result, AddressOperation::PostHttpFile, ipAddress, sourceFilePath, postData);
  return result;
}

}  // namespace tarnwick
