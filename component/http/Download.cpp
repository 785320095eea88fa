#include "component/http/Download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "component/http/RequestText.h"
#include "component/http/TransferCodings.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/ResultCode.h"
#include "component/support/MemoryLimits.h"
#include "component/text/TextDecoding.h"

namespace tarnwick {
namespace {

// The first reason found stands.
void NoteDetail(std::string& detail, std::string text) {
  if (detail.empty()) detail = std::move(text);
}

// The start of a download: its connection and the head of its final reply, or the code that
// ended it (the result's texts set).
struct DownloadHead {
  int code = 0;       // not 0: the download ended with it
  int headError = 0;  // the final reply's ReadHead result while code is 0
  std::unique_ptr<ScopedConnection> connection;
  std::unique_ptr<ReplyReader> reader;
};

// The one redirect loop: for each hop a connection (kept or new), the GET of the hop, the
// exchange (the sink's Begin between the first send and the read), the status from the head,
// and the next hop while the hops say so. A redirect's own body is never read (its
// connection closes). out's connection records into the result, so it must be destroyed
// before the result is handed on.
int OpenHops(const DownloadCall& call, RedirectHops& hops, const DownloadRow& row,
             DownloadSink& sink, DownloadResult& result, net::StreamSocket& socket,
             DownloadHead& out) {
  const ConnectionContext context{
      call.settings.connection, call.transport, call.cancel, socket, result.status,
      result.errorDetail};
  for (;;) {
    out.reader.reset();
    out.connection.reset();
    out.connection = std::make_unique<ScopedConnection>(context);
    const ConnectOutcome connected = out.connection->Open(hops.Current());
    if (!connected.ok()) return ReportConnectFailure(connected, result.errorText, row.connect);

    // The origin form goes to a server, the absolute form only to a proxy; the stored
    // credentials only where the row says.
    const std::string request =
        RequestHead(DownloadRequest(call.settings, hops.Current(), hops.ToOrigin()));
    result.requestSent = true;
    result.finalUrl = hops.Current().Url();
    const HeadExchange exchange = out.connection->Exchange(
        hops.Current(), request, out.reader, false, false, [&] { return sink.Begin(result); });
    if (!exchange.connect.ok()) {
      return ReportConnectFailure(exchange.connect, result.errorText, row.connect);
    }
    if (exchange.stepCode != 0) return exchange.stepCode;
    if (exchange.sendError != 0) {
      const int code = SocketFailureCode(exchange.sendError);
      result.errorText = FormatText(row.sendFailed, code);
      return code;
    }
    out.headError = exchange.headError;
    if (out.headError != 0) return 0;
    result.status = out.reader->HasStatusLine() ? out.reader->Status() : 0;
    const RedirectStep step = hops.After(*out.reader, result.errorText);
    if (step.follow) continue;
    // A body the request asked to have compressed is handed on as the resource's own bytes.
    if (AsksForDecodedContent(call.settings.acceptEncoding)) out.reader->DecodeContent();
    // A redirect that cannot be followed; its body is never the resource.
    if (step.failure != kResultSuccess) result.listed = row.listsFailures;
    if (step.failure == kResultTooManyRedirects) {
      result.errorDetail = "the status " + std::to_string(result.status) + " from " +
                           result.finalUrl + " asked for one redirect more than MaxRedirects (" +
                           std::to_string(hops.MaxHops()) + ") allows";
    }
    return step.failure;
  }
}

// The code a final status gives under rule (0: the body is the resource), its text stored.
int StatusFailure(StatusRule rule, int status, std::string& errorText) {
  switch (rule) {
    case StatusRule::Only2xx:
      // A frame or resource of the mirror is kept only for a 2xx reply.
      if (status != 0 && (status < 200 || status > 299)) {
        const int code = ReportReplyStatus(status, errorText);
        if (code != kResultSuccess) return code;
        errorText = FormatText(kAnsweredWithStatus, status);
        return status;
      }
      return 0;
    case StatusRule::MappedFrom400:
      return status >= 400 ? ReportReplyStatus(status, errorText) : 0;
    case StatusRule::PlainFrom400:
      if (status < 400) return 0;
      errorText = FormatText(kAnsweredWithStatus, status);
      return -1;  // the result is the null value, with no code of its own
  }
  return 0;
}

// Reads the body of a reply whose head said it is the resource into sink. Returns the
// reader's result.
int ReceiveBody(const DownloadCall& call, ReplyReader& reader, ScopedConnection& connection,
                DownloadSink& sink) {
  // The progress counts what the sink takes of the decoded body.
  ProgressMeter progress(call.progress, call.clock, reader.BodyLength(), reader.Receives());
  const int err = sink.Receive(reader, progress);
  const bool whole = err == 0 && !sink.TooLarge();
  progress.End(whole);
  // A GET of HTTP/1.1 leaves the connection open unless its reply ends it.
  connection.KeepAfterReply(whole && reader.KeepsConnection() &&
                            call.settings.httpVersion == "HTTP/1.1");
  return err;
}

// The body part of a download whose head arrived: the status, the bound of memory, the body,
// and what its end means. Returns the result code.
int TakeBody(const DownloadCall& call, const DownloadRow& row, DownloadHead& head,
             const Target& current, DownloadSink& sink, DownloadResult& result) {
  ReplyReader& reader = *head.reader;
  int err = head.headError;
  if (err == 0) {
    if (call.replyArrived != nullptr) (*call.replyArrived)(result);
    if (int code = StatusFailure(row.statuses, result.status, result.errorText); code != 0) {
      NoteDetail(result.errorDetail, StatusDetail(result.status, result.finalUrl));
      result.listed = row.listsFailures;
      return code;
    }
    // More than a body in memory may hold is refused before it is read; any other announced
    // length is reserved once before the body (address space only: the system commits the
    // pages as the bytes fill them).
    const std::int64_t announced = reader.ContentLength();
    if (sink.InMemory() && announced > static_cast<std::int64_t>(kMaxBodyInMemory)) {
      result.bodyTooLarge = true;
    } else {
      if (sink.InMemory() && announced > 0) sink.Reserve(static_cast<std::size_t>(announced));
      err = ReceiveBody(call, reader, *head.connection, sink);
    }
  }
  if (result.bodyTooLarge || sink.TooLarge()) {
    result.bodyTooLarge = true;
    sink.Drop();
    result.errorText = kBodyTooLarge;
    result.errorDetail = BodyTooLargeDetail(result.finalUrl);
    return kResultBodyTooLarge;
  }
  if (sink.OverBudget()) {
    sink.Drop();
    result.listed = true;
    result.errorText = "The download passed the bound of what one call may write.";
    return kResultWriteTextFailed;
  }
  if (ReplyReader::IsFault(err)) {
    // No HTTP reply, or a body that cannot be decoded: nothing of it is the resource.
    sink.Drop();
    result.listed = row.listsFailures;
    return reader.ReportFault(err, current.HostLine(), result.errorText);
  }
  if (err != 0 && !(err == ReplyReader::kSinkStopped && sink.WriteFailed())) {
    // What arrived of a failed reply must not run into the next download, and the
    // destination stays as it was.
    sink.Drop();
    result.errorText = FormatText(kReceiveFailed, err);
    return err;
  }
  return sink.Finish(result, call.cancel.IsCancelled());
}

// The text of a chunk a text keeps: up to the first NUL when untilNul (ended then set).
std::string_view KeptPart(std::string_view chunk, bool untilNul, bool& ended) {
  if (!untilNul) return chunk;
  const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
  if (nul == nullptr) return chunk;
  ended = true;
  return chunk.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data()));
}

// Appends part to text within kMaxBodyInMemory; false when it does not fit.
bool Keep(std::string& text, std::string_view part) {
  if (text.size() + part.size() > kMaxBodyInMemory) return false;
  text += part;
  return true;
}

// Reserves announced bytes of text at once; without room the text grows as the bytes come.
void ReserveText(std::string& text, std::size_t announced) {
  try {
    text.reserve(announced);
    if (announced >= kHugePagesFrom) AskForHugePages(text.data(), text.capacity());
  } catch (const std::bad_alloc&) {
  }
}

// Receives the body straight into a byte array's storage, which the announced length has
// reserved before the body (when it could); a body with no length grows the storage
// geometrically as it arrives. The progress counts the bytes the array takes.
class ByteArrayFill final : public ReplyReader::BodySink {
 public:
  ByteArrayFill(ByteBuffer& bytes, ProgressMeter& progress, const ReplyReader& reader)
      : bytes_(bytes), progress_(progress), reader_(reader) {}

  std::span<char> Room(std::size_t /*wanted*/) override {
    const std::size_t left = static_cast<std::size_t>(kMaxBodyInMemory) - bytes_.Size();
    // A full array still takes one byte, so that a body of exactly the largest size ends
    // without failing; a byte there is one too many.
    if (left == 0) return std::span<char>(&spill_, 1);
    try {
      char* room = reinterpret_cast<char*>(bytes_.Room(1));
      return std::span<char>(room, std::min(bytes_.Capacity() - bytes_.Size(), left));
    } catch (const std::bad_alloc&) {
      tooLarge = true;
      return {};
    }
  }

  bool Filled(std::size_t n) override {
    if (bytes_.Size() == static_cast<std::size_t>(kMaxBodyInMemory)) {
      tooLarge = true;
      return false;
    }
    bytes_.Commit(n);
    progress_.Add(n, reader_.Receives());
    return true;
  }

  bool tooLarge = false;

 private:
  ByteBuffer& bytes_;
  ProgressMeter& progress_;
  const ReplyReader& reader_;
  char spill_ = 0;
};

}  // namespace

Request DownloadRequest(const DownloadSettings& settings, const Target& target, bool toOrigin) {
  Request request;
  request.method = "GET";
  request.target = target;
  request.proxyCredentials = settings.connection.proxyAuthorization;
  request.version = settings.httpVersion;
  // The stored credentials go to the origin the row names, redirects followed or not, and
  // never to another origin a redirect leads to.
  if (toOrigin) request.AddStored(settings.authorization);
  request.AddStored(settings.acceptLanguage);
  request.AddStored(settings.acceptEncoding);
  request.AddStored(settings.userAgent);
  return request;
}

std::string FileFailureDetail(std::string_view doing, const std::string& path,
                              std::string_view purpose) {
  const int error = errno;
  // strerror_r (the GNU form, which returns its text): downloads may run on several threads.
  char buffer[256];
  return std::string(doing) + " \"" + path + "\"" + std::string(purpose) + ": " +
         (error != 0 ? strerror_r(error, buffer, sizeof buffer) : "the system gave no reason");
}

std::string StatusDetail(int status, const std::string& url) {
  return "the status " + std::to_string(status) + " from " +
         (url.empty() ? std::string("the server") : url);
}

std::string BodyTooLargeDetail(const std::string& url) {
  return "keeping the body from " + (url.empty() ? std::string("the server") : url) +
         " in memory: it is larger than the " + std::to_string(kMaxBodyInMemory) +
         " bytes a body in memory may have, or than the memory left";
}

DownloadResult Download(const DownloadCall& call, const Target& first, const DownloadRow& row,
                        DownloadSink& sink) {
  DownloadResult result;
  const RedirectPolicy policy{row.follows, call.settings.allowRedirect, call.settings.maxRedirects};
  const WebAddress* origin =
      row.credentials == CredentialsTo::PageOrigin ? call.pageOrigin : nullptr;
  RedirectHops hops(policy, call.cancel, first, origin);
  result.first = hops.First();
  // Without a socket given, the download's own: nothing of one call is shared with another
  // but the pool.
  std::optional<net::StreamSocket> own;
  net::StreamSocket& socket = call.socket != nullptr ? *call.socket : own.emplace();
  {
    // The connection records into result until it is closed at the end of this scope.
    DownloadHead head;
    result.code = OpenHops(call, hops, row, sink, result, socket, head);
    if (hops.Redirected()) result.redirectedTo = hops.Final();
    if (result.code == kResultSuccess) {
      result.code = TakeBody(call, row, head, hops.Current(), sink, result);
    }
  }
  if (result.code != kResultSuccess) result.body.clear();
  return result;
}

// ---- The sinks.

namespace {

// Takes n bytes from a budget shared by several sinks; false, and nothing taken, when fewer
// are left. A null budget gives every byte.
bool Draw(std::atomic<std::uint64_t>* shared, std::size_t n) {
  if (shared == nullptr) return true;
  std::uint64_t left = shared->load(std::memory_order_relaxed);
  do {
    if (n > left) return false;
  } while (!shared->compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return true;
}

}  // namespace

FileSink::FileSink(std::string destination, bool text, bool keepText, files::ReplacingFile* held,
                   std::uint64_t budget, std::atomic<std::uint64_t>* shared)
    : destination_(std::move(destination)),
      text_(text),
      keepText_(keepText),
      file_(held != nullptr ? *held : own_),
      held_(held != nullptr),
      budget_(budget),
      shared_(shared) {}

int FileSink::Begin(DownloadResult& result) {
  if (file_.IsOpen() ||
      file_.Open(destination_, text_ ? files::FileMode::Text : files::FileMode::Binary)) {
    return 0;
  }
  NoteDetail(result.errorDetail, FileFailureDetail("opening", destination_, " for writing"));
  result.errorText = FormatText(kOpenFileFailed, destination_, kResultCannotOpenFile);
  return kResultCannotOpenFile;
}

void FileSink::Reserve(std::size_t announced) {
  ReserveText(kept_, announced);
}

int FileSink::Receive(ReplyReader& reader, ProgressMeter& progress) try {
  return reader.ReadBody([&](std::string_view chunk) {
    // The file still gets every byte as it arrives; the text is kept for the mirror's scan.
    if (keepText_ && !Keep(kept_, chunk)) {
      tooLarge_ = true;
      return false;
    }
    if (written_ + chunk.size() > budget_ || !Draw(shared_, chunk.size())) {
      overBudget_ = true;
      return false;
    }
    written_ += chunk.size();
    if (!writeFailed_ && !file_.Write(chunk)) {
      writeFailed_ = true;
      // Binary mode stops at a failed write; text mode reads the reply to its end, so that
      // a failed receive takes precedence.
      if (!text_) return false;
    }
    progress.Add(chunk.size(), reader.Receives());
    return true;
  });
} catch (const std::bad_alloc&) {
  tooLarge_ = true;
  return ReplyReader::kSinkStopped;
}

int FileSink::Finish(DownloadResult& result, bool cancelled) {
  if (cancelled) {
    // An Abort after the body's last byte: the file is not put in place.
    Drop();
    result.errorText = kOperationCancelled;
    result.errorDetail = kCancelledDetail;
    return kResultCancelled;
  }
  if (writeFailed_ || (!held_ && !file_.Commit())) {
    NoteDetail(result.errorDetail, FileFailureDetail("writing", destination_));
    kept_.clear();
    if (text_) {
      result.errorText = FormatText(kWriteTextFailed, destination_, 0);
      return kResultWriteTextFailed;
    }
    result.errorText = FormatText("Failed to write to the file(%s), Error code %d occured.",
                                  destination_, kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  result.body = std::move(kept_);
  return kResultSuccess;
}

void FileSink::Drop() {
  std::string().swap(kept_);
  file_.Discard();
}

void TextSink::Reserve(std::size_t announced) {
  ReserveText(text_, announced);
}

int TextSink::Receive(ReplyReader& reader, ProgressMeter& progress) try {
  // Text kept only in memory needs no logical chunks: it takes the bytes as they lie in the
  // receive buffer.
  // Text to decode ends at its first NUL character instead, once decoded (a UTF-16 text has
  // NUL bytes in most of its characters).
  if (decodeCharset_) contentType_ = reader.ContentType();
  return reader.ReadBodySpans([&](std::string_view chunk) {
    if (!ended_ && !Keep(text_, KeptPart(chunk, !decodeCharset_, ended_))) {
      tooLarge_ = true;
      return false;
    }
    progress.Add(chunk.size(), reader.Receives());
    return true;
  });
} catch (const std::bad_alloc&) {
  tooLarge_ = true;
  return ReplyReader::kSinkStopped;
}

int TextSink::Finish(DownloadResult& result, bool /*cancelled*/) {
  if (decodeCharset_) text_ = text::ReplyText(std::move(text_), contentType_);
  result.body = std::move(text_);
  return kResultSuccess;
}

void ByteArraySink::Reserve(std::size_t announced) {
  // The bytes land in their final place and the block never moves (moving a block backed by
  // huge pages costs more than receiving it).
  try {
    bytes_.Reserve(announced);
  } catch (const std::bad_alloc&) {
    // Without room for the reservation the storage grows as the bytes arrive.
  }
}

int ByteArraySink::Receive(ReplyReader& reader, ProgressMeter& progress) {
  ByteArrayFill fill(bytes_, progress, reader);
  const int err = reader.ReadBodyInto(fill);
  tooLarge_ = fill.tooLarge;
  return err;
}

}  // namespace tarnwick
