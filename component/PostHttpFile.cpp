// PostHttpFile: POSTs a block of data to a path, saves the reply (its header block and its
// decoded body) into a local file and turns the final status of the reply into a result code.
#include <string>

#include "component/AddressRules.h"
#include "component/Connect.h"
#include "component/FailureTexts.h"
#include "component/HttpComp.h"
#include "component/Progress.h"
#include "component/ReplyReader.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {


// The reply, read to the end its framing gives (or the server's close).
struct ReceivedReply {
  int error = 0;   // 0, or the Windows Sockets number of the failed read
  int status = 0;  // the final status; 0 without a status line
  // The final status as the head gave it, also when the body then failed.
  int headStatus = 0;
  // Every byte before the body as received (empty lines, interim responses, the final
  // status line and header block), then the body with its transfer coding removed: no
  // chunk-size lines, no trailer. Every byte is kept, NUL bytes included.
  std::string text;
};

// The progress of comp counts the reply's decoded body.
ReceivedReply ReceiveReply(net::ByteStream& stream, const HttpComp& comp) {
  ReceivedReply reply;
  ReplyReader reader(stream, false);
  reply.error = reader.ReadHead();
  if (reply.error == 0) {
    reply.headStatus = reader.Status();
    reply.text = reader.RawHead();
    ProgressMeter progress(comp, reader.BodyLength(), reader.Receives());
    reply.error = reader.ReadBody([&](std::string_view chunk) {
      reply.text.append(chunk);
      progress.Add(chunk.size(), reader.Receives());
      return true;
    });
    progress.End(reply.error == 0);
  }
  if (reply.error != 0) {
    reply.text.clear();
    return reply;
  }
  reply.status = reader.Status();
  return reply;
}

}  // namespace

int HttpComp::RunPostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                              const std::string& destinationFilePath, const std::string& sourceData,
                              const std::string& proxyUserName, const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  const std::string& replyFile = destinationFilePath;
  if (ipAddress.empty() || replyFile.empty()) {
    ErrorText = "The required parameters are not specified.";
    return kResultInvalidInput;
  }
  ScopedConnection connection(*this);
  const RequestStart start =
      connection.Start(AddressOperation::PostHttpFile, ipAddress, sourceFilePath, ErrorText);
  if (start.code != 0) return start.code;
  const NormalisedAddress& address = start.address;
  const RequestEndpoint& endpoint = start.endpoint;

  std::string request =
      "POST " + endpoint.Target(address.path) + " HTTP/1.1\r\nHost: " + endpoint.HostLine() +
      "\r\n" + ProxyAuthorizationFor(endpoint) +
      "Connection: Keep-Alive\r\nContent-Length: " + std::to_string(sourceData.size()) +
      "\r\n\r\n" + sourceData;
  FinalUrl = endpoint.Url(address.path);
  int sendError = connection.Stream().SendAll(request);
  ReceivedReply reply = ReceiveReply(connection.Stream(), *this);
  HttpStatus = reply.headStatus;
  if (int failure = FinalReplyFailure({sendError, reply.error, reply.status},
                                      "Failed to send request to the webserver.",
                                      ReceiveFailure::Raw, ErrorText);
      failure >= 0) {
    return failure;
  }

  // An Abort after the reply's last byte: no reply file is written.
  if (Cancellation.IsCancelled()) return ReportCancelled();
  files::OutputFile file;
  if (!file.Open(replyFile, files::FileMode::Text)) {
    ErrorText = FormatText("Failed to open the file (%s)", replyFile, 0);
    return kResultCannotOpenFile;
  }
  bool written = file.Write(reply.text);
  if (!file.Close() || !written) {
    ErrorText = FormatText("Failed to write data to the file (%s).", replyFile, 0);
    return kResultCannotOpenFile;
  }

  return ReportReplyStatus(reply.status, ErrorText);
}

}  // namespace tarnwick
