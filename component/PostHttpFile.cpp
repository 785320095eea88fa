// PostHttpFile: POSTs a block of data to "/", saves the reply as received into a local file
// and turns the final status of the reply into a result code.
#include <algorithm>
#include <cstring>
#include <string>

#include "component/Connect.h"
#include "component/HttpComp.h"
#include "component/ReplyReader.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

constexpr char kReceiveFailed[] =
    "Socket failed to get data from the web server, Error code %d occured.";

// The reply as received, read to the end its framing gives (or the server's close).
struct ReceivedReply {
  int error = 0;   // 0, or the Windows Sockets number of the failed read
  int status = 0;  // the final status; 0 without a status line
  std::string text;
};

// Cuts every 512-byte piece of the reply, counted from its first byte, at its first NUL, as
// the reply file has always been written: each received chunk taken as text. Works in place.
void CutEachChunkAtNul(std::string& reply) {
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < reply.size(); pos += ReplyReader::kChunkSize) {
    std::size_t length = std::min(ReplyReader::kChunkSize, reply.size() - pos);
    const void* nul = std::memchr(reply.data() + pos, '\0', length);
    if (nul)
      length = static_cast<std::size_t>(static_cast<const char*>(nul) - (reply.data() + pos));
    if (kept != pos) std::memmove(reply.data() + kept, reply.data() + pos, length);
    kept += length;
  }
  reply.resize(kept);
}

ReceivedReply ReceiveReply(net::StreamSocket& socket) {
  ReceivedReply reply;
  ReplyReader reader(socket, false);
  // The reader removes chunked framing from the body; the file keeps the reply as the server
  // sent it, so it is taken from the raw bytes.
  reader.SetRawObserver([&reply](std::string_view bytes) { reply.text.append(bytes); });
  reply.error = reader.ReadHead();
  // The body only needs reading to its end; the raw observer keeps the bytes.
  if (reply.error == 0) reply.error = reader.ReadBody([](std::string_view) { return true; });
  if (reply.error != 0) {
    reply.text.clear();
    return reply;
  }
  // Bytes past the end of the reply are not part of it.
  reply.text.resize(reply.text.size() - reader.BufferedBytes());
  CutEachChunkAtNul(reply.text);
  reply.status = reader.Status();
  return reply;
}

}  // namespace

int HttpComp::PostHttpFile(const std::string& ipAddress, const std::string& /*sourceFilePath*/,
                           const std::string& destinationFilePath, const std::string& sourceData,
                           const std::string& /*proxyUserName*/,
                           const std::string& /*proxyPassword*/) {
  // The request always names the root, so the source path has no part in it.
  std::string host = ipAddress;
  const std::string& replyFile = destinationFilePath;
  if (host.empty() || replyFile.empty()) {
    ErrorText = "The required parameters are not specified.";
    return kResultInvalidInput;
  }
  DropScheme(host);
  StripLeadingWhite(host);
  std::string serverName = host.substr(0, host.find('/'));

  ConnectOutcome connected = OpenConnection(Socket, ProxyDetails, Port, serverName);
  if (!connected.ok()) return ReportConnectFailure(connected, ErrorText);

  std::string requestTarget = ProxyDetails.empty() ? "/" : AbsoluteTarget(serverName, Port, "/");
  std::string request =
      "POST " + requestTarget + " HTTP/1.1\r\nHost: " + serverName + ":" + std::to_string(Port) +
      "\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(sourceData.size()) +
      "\r\n\r\n" + sourceData;
  int sendError = Socket.SendAll(request);
  ReceivedReply reply = ReceiveReply(Socket);
  Socket.Close();
  if (sendError != 0) {
    // A reply the server sent before it closed still tells why; a success status cannot
    // make a request that did not go out whole a success.
    ErrorText = "Failed to send request to the webserver.";
    if (reply.error != 0 || ReplyStatusCode(reply.status) == 0) return SocketFailureCode(sendError);
  } else if (reply.error != 0) {
    ErrorText = FormatText(kReceiveFailed, reply.error);
    return reply.error;
  }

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
