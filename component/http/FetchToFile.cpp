// The download routine: one GET (one per hop while redirects are followed), the final reply
// through the reply reader, the body into a file (text or binary mode, every byte in both) or
// into BodyText. The file is written beside the destination and put in its place only when
// the download succeeded; a redirect's own body is never read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "component/http/AddressRules.h"
#include "component/support/ByteBuffer.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "component/mirror/MirrorCall.h"
#include "component/http/Progress.h"
#include "component/http/RedirectHops.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"
#include "component/text/TextDecoding.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
Request HttpComp::DownloadRequest(const Target& target, bool toOrigin,
                                  std::string version) const {
  Request request = NewRequest("GET", target);
  request.version = std::move(version);
  // The stored credentials go to the origin of the first request, redirects followed or
  // not, and never to another origin a redirect leads to.
  if (toOrigin) request.AddStored(Authorization);
  request.AddStored(AcceptLanguage);
  request.AddStored(AcceptEncoding);
  request.AddStored(UserAgent);
  return request;
}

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
  if (address.malformedPort) {
    ErrorText = kMalformedPortText;
    return kResultInvalidInput;
  }
  MirrorCall* mirror = Mirror;
  const bool entry = mirror != nullptr && mirror->entryDownload;
  if (mirror) mirror->listedFailure = false;

  // Without a file: the text GetHttpFileIntoString hands back, up to the body's first NUL
  // (a string ends there).
  const bool memoryOnly = !fetch.destination.has_value();
  const bool text = fetch.mode == TransferMode::Text || memoryOnly;
  // The text is also held when the mirror scans it afterwards; the file still gets every
  // byte as it arrives.
  const bool keepText = memoryOnly || (text && fetch.keepForScan);
  static const std::string kNoFile;
  const std::string& destination = memoryOnly ? kNoFile : *fetch.destination;

  // The destination is replaced only when the whole download succeeded (by the caller, for a
  // file it holds).
  files::ReplacingFile ownFile;
  files::ReplacingFile& file = fetch.heldFile != nullptr ? *fetch.heldFile : ownFile;
  const bool held = fetch.heldFile != nullptr && !memoryOnly;
  // The frames and resources of a mirror get the stored credentials only from the server
  // of the page the host asked for.
  const WebAddress* origin =
      entry && mirror->credentialOrigin.has_value() ? &*mirror->credentialOrigin : nullptr;
  RedirectHops hops(*this, TargetOf(address, ProxyDetails, Port), origin);
  if (mirror && !entry) mirror->credentialOrigin = hops.First();
  DownloadHead head = OpenDownload(
      *this, hops,
      {kConnectTexts, "Failed to send request to the remote webserver, Error code %d occured.",
       true},
      [&]() -> int {
        ReceivedTotal = 0;
        if (!memoryOnly && !file.IsOpen() &&
            !file.Open(destination, text ? files::FileMode::Text : files::FileMode::Binary)) {
          NoteFileFailure("opening", destination, " for writing");
          ErrorText = FormatText(kOpenFileFailed, destination, kResultCannotOpenFile);
          return kResultCannotOpenFile;
        }
        if (!text) ScanOffset = 0;
        return 0;
      });
  if (head.code != kResultSuccess) {
    if (head.redirectFailed && entry) mirror->listedFailure = true;
    return head.code;
  }
  ScopedConnection* connection = head.connection.get();
  ReplyReader* reader = head.reader.get();
  int err = head.headError;
  if (mirror) {
    mirror->redirectedTo.reset();
    if (hops.Redirected()) mirror->redirectedTo = hops.Final();
  }

  if (err == 0) {
    const int status = reader->HasStatusLine() ? reader->Status() : 0;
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
    }
    if (code != kResultSuccess) {
      NoteStatus(status);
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
      keepText && err == 0 && reader->ContentLength() > 0
          ? static_cast<std::uint64_t>(reader->ContentLength())
          : 0;
  if (announced > 0) {
    // More than an in-memory body may hold is refused before it is read. Any other announced
    // length is reserved once, before the body: address space only, whose pages the system
    // commits as the bytes fill them, so a body that ends short of its announced length holds
    // the memory of what arrived.
    if (announced > kMaxBodyInMemory) {
      tooLarge = true;
    } else {
      try {
        ReceiveText.reserve(static_cast<std::size_t>(announced));
        if (announced >= kHugePagesFrom) {
          AskForHugePages(ReceiveText.data(), ReceiveText.capacity());
        }
      } catch (const std::bad_alloc&) {
        // The text grows as the bytes come; running out then is a body too large.
      }
    }
  }
  if (err == 0 && !tooLarge) {
    // The progress counts what the file (or the text) takes of the decoded body.
    ProgressMeter progress(*this, reader->BodyLength(), reader->Receives());
    try {
      auto sink = [&](std::string_view chunk) {
        ReceivedTotal += static_cast<std::uint32_t>(chunk.size());
        if (keepText && !textEnded) {
          std::string_view kept = chunk;
          // Text to decode ends at its first NUL character instead (a UTF-16 text has NUL
          // bytes in most of its characters).
          if (memoryOnly && !fetch.decodeText) {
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
        progress.Add(chunk.size(), reader->Receives());
        return true;
      };
      // Text kept only in memory needs no logical chunks: it takes the bytes as they lie in
      // the receive buffer.
      err = memoryOnly ? reader->ReadBodySpans(sink) : reader->ReadBody(sink);
    } catch (const std::bad_alloc&) {
      tooLarge = true;
    }
    progress.End(err == 0 && !tooLarge);
    // A GET of HTTP/1.1 leaves the connection open unless its reply ends it.
    connection->KeepAfterReply(err == 0 && !tooLarge && reader->KeepsConnection() &&
                               RequestVersion(HttpVersion) == "HTTP/1.1");
  }
  if (tooLarge) {
    std::string().swap(ReceiveText);
    file.Discard();
    ErrorText = kBodyTooLarge;
    NoteBodyTooLarge();
    throw std::bad_alloc();
  }
  if (overBudget) {
    ReceiveText.clear();
    mirror->listedFailure = true;
    ErrorText = "The download passed the bound of what one call may write.";
    return kResultWriteTextFailed;
  }
  if (ReplyReader::IsFault(err)) {
    // No HTTP reply, or a body that cannot be decoded: nothing of it is the resource.
    ReceiveText.clear();
    if (entry) mirror->listedFailure = true;
    return reader->ReportFault(err, hops.Current().HostLine(), ErrorText);
  }
  if (err != 0 && !(err == ReplyReader::kSinkStopped && writeFailed)) {
    // What arrived of a failed reply must not run into the next download, and the
    // destination stays as it was.
    ReceiveText.clear();
    ErrorText = FormatText(kReceiveFailed, err);
    return err;
  }
  if (memoryOnly) {
    if (fetch.decodeText) {
      ReceiveText = text::ReplyText(std::move(ReceiveText), reader->ContentType());
    }
    BodyText = std::move(ReceiveText);
    ReceiveText.clear();
    return kResultSuccess;
  }
  if (Cancellation.IsCancelled()) {
    // An Abort after the body's last byte: the file is not put in place.
    ReceiveText.clear();
    file.Discard();
    return ReportCancelled();
  }
  if (writeFailed || (!held && !file.Commit())) {
    NoteFileFailure("writing", destination);
    ReceiveText.clear();
    if (text) {
      ErrorText = FormatText(kWriteTextFailed, destination, 0);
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
