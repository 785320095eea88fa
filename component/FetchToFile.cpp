// The download routine: one GET, its reply through the reply reader, the body into a file
// (text or binary mode, every byte in both) or into BodyText. The file is written beside the
// destination and put in its place only when the download succeeded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "component/AddressRules.h"
#include "component/Connect.h"
#include "component/FailureTexts.h"
#include "component/HttpComp.h"
#include "component/MemoryLimits.h"
#include "component/MirrorCall.h"
#include "component/ReplyReader.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
int HttpComp::FetchToFile(const std::string& host, const std::string& path,
                          const std::string& destination, const std::string& /*proxyUser*/,
                          const std::string& /*proxyPassword*/) {
  FetchRequest request;
  request.mode = TextMode != 0 ? TransferMode::Text : TransferMode::Binary;
  if (request.mode == TransferMode::Binary || KeepInMemory != 1) request.destination = destination;
  request.keepForScan = MakeOffLine != 0;
  return FetchToFile(host, path, request);
}

int HttpComp::FetchToFile(const std::string& host, const std::string& path,
                          const FetchRequest& fetch) {
  NormalisedAddress address = NormaliseAddress(AddressOperation::Download, host, path);
  address.secure = fetch.secure;
  const std::string& requestPath = address.path;
  if (address.malformedPort) {
    ErrorText = kMalformedPortText;
    return kResultInvalidInput;
  }
  const RequestEndpoint endpoint = EndpointOf(address, ProxyDetails, Port);

  ScopedConnection connection(Socket, ConnectWith);
  ConnectOutcome connected = connection.Open(ProxyDetails, Port, address);
  if (!connected.ok()) return ReportConnectFailure(connected, ErrorText);

  if (HttpVersion.empty()) HttpVersion = "HTTP/1.1";
  std::string target = endpoint.Target(requestPath);
  std::string request = "GET " + target + " " + RequestVersion(HttpVersion) +
                        "\r\nHost: " + endpoint.HostLine() + "\r\n";
  AppendHeaderLine(request, AcceptLanguage);
  AppendHeaderLine(request, AcceptEncoding);
  AppendHeaderLine(request, UserAgent);
  request += "\r\n";
  FinalUrl = endpoint.Url(requestPath);
  if (int err = connection.Stream().SendAll(request); err != 0) {
    int code = SocketFailureCode(err);
    ErrorText =
        FormatText("Failed to send request to the remote webserver, Error code %d occured.", code);
    return code;
  }
  ReceivedTotal = 0;

  // Without a file: the text GetHttpFileIntoString hands back, up to the body's first NUL
  // (a string ends there).
  const bool memoryOnly = !fetch.destination.has_value();
  const bool text = fetch.mode == TransferMode::Text || memoryOnly;
  // The text is also held when the mirror scans it afterwards; the file still gets every
  // byte as it arrives.
  const bool keepText = memoryOnly || (text && fetch.keepForScan);
  static const std::string kNoFile;
  const std::string& destination = memoryOnly ? kNoFile : *fetch.destination;
  MirrorCall* mirror = Mirror;
  const bool entry = mirror != nullptr && mirror->entryDownload;
  if (mirror) mirror->listedFailure = false;

  // The destination is replaced only when the whole download succeeded.
  files::ReplacingFile file;
  if (!memoryOnly &&
      !file.Open(destination, text ? files::FileMode::Text : files::FileMode::Binary)) {
    ErrorText = FormatText("Failed to open file(%s), Error code %d occured.", destination,
                           kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  if (!text) ScanOffset = 0;

  ReplyReader reader(connection.Stream(), false);
  int err = reader.ReadHead();
  if (err == 0) {
    const int status = reader.HasStatusLine() ? reader.Status() : 0;
    HttpStatus = status;
    int code = kResultSuccess;
    if (entry && status != 0 && (status < 200 || status > 299)) {
      // A frame or resource of the mirror is kept only for a 2xx reply.
      code = ReportReplyStatus(status, ErrorText);
      if (code == kResultSuccess) {
        ErrorText = FormatText(kAnsweredWithStatus, status);
        code = status;
      }
    } else if (status >= 400) {
      code = ReportReplyStatus(status, ErrorText);
      // A download into memory has no result code to tell a mapped status by: its text
      // always names the status.
      if (memoryOnly) ErrorText = FormatText(kAnsweredWithStatus, status);
    }
    if (code != kResultSuccess) {
      if (entry) mirror->listedFailure = true;
      return code;
    }
  }

  // What one call of GetHttpFile may still write (its frames and resources share a bound).
  std::uint64_t budget = UINT64_MAX;
  if (entry)
    budget = mirror->bytesWritten < kMaxBytesPerCall ? kMaxBytesPerCall - mirror->bytesWritten : 0;
  bool overBudget = false;
  bool writeFailed = false;
  bool tooLarge = false;
  bool textEnded = false;  // memory only: the first NUL has been seen
  std::uint64_t written = 0;

  ReceiveText.clear();
  const std::uint64_t announced =
      keepText && err == 0 && reader.ContentLength() > 0
          ? static_cast<std::uint64_t>(reader.ContentLength())
          : 0;
  if (announced > 0) {
    // The announced length is trusted only so far: more than an in-memory body may hold is
    // refused before it is read, and at most a bounded amount is reserved up front.
    if (announced > kMaxBodyInMemory) {
      tooLarge = true;
    } else {
      try {
        ReceiveText.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(announced, kMaxUpfrontReserve)));
      } catch (const std::bad_alloc&) {
        // The text grows as the bytes come; running out then is a body too large.
      }
    }
  }
  if (err == 0 && !tooLarge) {
    try {
      auto sink = [&](std::string_view chunk) {
        ReceivedTotal += static_cast<std::uint32_t>(chunk.size());
        if (keepText && !textEnded) {
          std::string_view kept = chunk;
          if (memoryOnly) {
            const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
            if (nul) {
              kept = chunk.substr(
                  0, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data()));
              textEnded = true;
            }
          }
          const std::size_t needed = ReceiveText.size() + kept.size();
          if (needed > kMaxBodyInMemory) {
            tooLarge = true;
            return false;
          }
          if (needed > ReceiveText.capacity() && announced >= needed) {
            // The bytes have filled the bounded reservation: the rest of the announced length
            // (already checked against kMaxBodyInMemory) is taken in one step, not by doublings.
            ReceiveText.reserve(static_cast<std::size_t>(announced));
          }
          ReceiveText += kept;
        }
        if (!memoryOnly) {
          if (written + chunk.size() > budget) {
            overBudget = true;
            return false;
          }
          written += chunk.size();
          if (mirror) mirror->bytesWritten += chunk.size();
          if (!writeFailed && !file.Write(chunk)) {
            writeFailed = true;
            // Binary mode stops at a failed write; text mode reads the reply to its end, so
            // that a failed receive takes precedence.
            if (!text) return false;
          }
        }
        return true;
      };
      // Text kept only in memory needs no logical chunks: it takes the bytes as they lie in
      // the receive buffer.
      err = memoryOnly ? reader.ReadBodySpans(sink) : reader.ReadBody(sink);
    } catch (const std::bad_alloc&) {
      tooLarge = true;
    }
  }
  if (tooLarge) {
    std::string().swap(ReceiveText);
    file.Discard();
    ErrorText = kBodyTooLarge;
    throw std::bad_alloc();
  }
  if (overBudget) {
    ReceiveText.clear();
    mirror->listedFailure = true;
    ErrorText = "The download passed the bound of what one call may write.";
    return kResultWriteTextFailed;
  }
  if (err != 0 && !(err == ReplyReader::kSinkStopped && writeFailed)) {
    // What arrived of a failed reply must not run into the next download, and the
    // destination stays as it was.
    ReceiveText.clear();
    ErrorText = FormatText(kReceiveFailed, err);
    return err;
  }
  if (memoryOnly) {
    BodyText = std::move(ReceiveText);
    ReceiveText.clear();
    return kResultSuccess;
  }
  if (writeFailed || !file.Commit()) {
    ReceiveText.clear();
    if (text) {
      ErrorText = FormatText("Failed to write data to the file (%s).", destination, 0);
      return kResultWriteTextFailed;
    }
    ErrorText = FormatText("Failed to write to the file(%s), Error code %d occured.", destination,
                           kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  BodyText = std::move(ReceiveText);
  ReceiveText.clear();
  return kResultSuccess;
}

}  // namespace tarnwick
