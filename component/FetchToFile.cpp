// The download routine: one GET, its reply through the reply reader, the body into a file
// (text or binary mode) or into BodyText.
#include <cstring>
#include <new>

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

// The part of a text-mode chunk that is kept: its bytes up to the first NUL.
std::string_view TextOfChunk(std::string_view chunk) {
  const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
  return nul ? chunk.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data()))
             : chunk;
}

}  // namespace

int HttpComp::FetchToFile(const std::string& host, const std::string& path,
                          const std::string& destination, const std::string& /*proxyUser*/,
                          const std::string& /*proxyPassword*/) {
  std::string serverName;
  std::string requestPath;
  SplitAddress(host, path, serverName, requestPath);

  ConnectOutcome connected = OpenConnection(Socket, ProxyDetails, Port, serverName);
  if (!connected.ok()) return ReportConnectFailure(connected, ErrorText);

  if (HttpVersion.empty()) HttpVersion = "HTTP/1.1";
  std::string target = ProxyDetails.empty() ? PercentEncodeTarget(requestPath)
                                            : AbsoluteTarget(serverName, Port, requestPath);
  std::string request = "GET " + target + " " + RequestVersion(HttpVersion) + "\r\nHost: " +
                        serverName + "\r\n";
  AppendHeaderLine(request, AcceptLanguage);
  AppendHeaderLine(request, AcceptEncoding);
  AppendHeaderLine(request, UserAgent);
  request += "\r\n";
  if (int err = Socket.SendAll(request); err != 0) {
    int code = SocketFailureCode(err);
    Socket.Close();
    ErrorText =
        FormatText("Failed to send request to the remote webserver, Error code %d occured.", code);
    return code;
  }
  ReceivedTotal = 0;

  files::OutputFile file;
  ReplyReader reader(Socket, false);
  if (TextMode != 0) {
    if (KeepInMemory != 1 && !file.Open(destination, files::FileMode::Text)) {
      ErrorText = FormatText("Failed to open file(%s), Error code %d occured.", destination,
                             kResultCannotOpenFile);
      Socket.Close();
      return kResultCannotOpenFile;
    }
    ReceiveText.clear();
    // The text is held only when someone reads it afterwards: GetHttpFileIntoString and the
    // mirror's scan of the page. Otherwise each cut chunk goes to the file as it arrives, so
    // a download needs no memory of the body's size.
    const bool keepText = KeepInMemory == 1 || MakeOffLine != 0;
    bool writeFailed = false;
    int err = reader.ReadHead();
    if (keepText && err == 0 && reader.ContentLength() > 0) {
      try {
        ReceiveText.reserve(static_cast<std::size_t>(reader.ContentLength()));
      } catch (const std::exception&) {
        // Without room for the announced length the text grows as it arrives.
      }
    }
    if (err == 0) {
      err = reader.ReadBody([&](std::string_view chunk) {
        ReceivedTotal += static_cast<std::uint32_t>(chunk.size());
        if (keepText) {
          ReceiveText += TextOfChunk(chunk);
        } else if (!writeFailed && !file.Write(TextOfChunk(chunk))) {
          // The reply is still read to its end: a failed receive takes precedence.
          writeFailed = true;
        }
        return true;
      });
    }
    if (err != 0) {
      // What arrived of a failed reply must not run into the next download, and the file of
      // a failed text-mode download is left empty.
      ReceiveText.clear();
      if (file.IsOpen()) {
        file.Close();
        files::OutputFile().Open(destination, files::FileMode::Text);
      }
      Socket.Close();
      ErrorText = FormatText(kReceiveFailed, err);
      return err;
    }
    BodyText = std::move(ReceiveText);
    ReceiveText.clear();
    if (KeepInMemory == 1) {
      Socket.Close();
      return kResultSuccess;
    }
    if (keepText && !file.Write(BodyText)) writeFailed = true;
    if (!file.Close() || writeFailed) {
      ErrorText = FormatText("Failed to write data to the file (%s).", destination, 0);
      Socket.Close();
      return kResultWriteTextFailed;
    }
    Socket.Close();
    return kResultSuccess;
  }

  if (!file.Open(destination, files::FileMode::Binary)) {
    ErrorText = FormatText("Failed to open file(%s), Error code %d occured.", destination,
                           kResultCannotOpenFile);
    Socket.Close();
    return kResultCannotOpenFile;
  }
  ScanOffset = 0;
  int err = reader.ReadHead();
  if (err == 0) {
    err = reader.ReadBody([&](std::string_view chunk) {
      ReceivedTotal += static_cast<std::uint32_t>(chunk.size());
      return file.Write(chunk);
    });
  }
  if (err == ReplyReader::kSinkStopped) {
    file.Close();
    ErrorText = FormatText("Failed to write to the file(%s), Error code %d occured.", destination,
                           kResultCannotOpenFile);
    Socket.Close();
    return kResultCannotOpenFile;
  }
  if (err != 0) {
    file.Close();
    Socket.Close();
    ErrorText = FormatText(kReceiveFailed, err);
    return err;
  }
  Socket.Close();
  if (!file.Close()) {
    ErrorText = FormatText("Failed to write to the file(%s), Error code %d occured.", destination,
                           kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  return kResultSuccess;
}

}  // namespace tarnwick
