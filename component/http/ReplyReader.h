// The one reader of HTTP replies. Every operation reads its reply through it.
//
// A reply begins (after empty lines, and again after each interim response) with a status
// line: "HTTP/" digit "." digit, one blank, exactly three digits from 100 to 599, then a
// blank or the line end (CheckStatusLine). Anything else (HTTP/0.9 bytes, "ICY 200 OK", the
// banner of another protocol, a tab for the blank, a lower-case "http/") is no HTTP reply
// (kNotHttp), decided as soon as the first bytes that cannot begin a status line arrive.
// The header block's end is found wherever it falls, also split across receives, and interim
// 1xx responses are skipped. Header fields are read as HTTP defines them (ParseHeaderFields:
// folded lines unfolded, blanks and tabs around a value dropped). Replies to HEAD, and 204
// and 304 replies, end at their header end. Otherwise the body ends where its framing says:
// chunked coding (decoded, chunk extensions ignored, any number of leading zeros in a size;
// Transfer-Encoding wins over Content-Length), else Content-Length, else the server's close.
// The Transfer-Encoding lines make one list of codings (TransferCodings.h): gzip, x-gzip and
// deflate below the chunked framing are undone as the body is read; a list that cannot be
// decoded fails the body's first read (kUndecodableCoding), so PUT and DELETE, which read no
// body, never meet it. A download whose request asked for compressed content (its
// Accept-Encoding line, AsksForDecodedContent) has the reply's Content-Encoding undone as
// well, above the transfer codings (DecodeContent). An alert or a protocol error of the TLS
// layer under the reply (a TLS 1.3 server's "certificate required" after a handshake that
// looked fine) is a fault of its own (kTlsFailure), no plain receive failure. No read waits
// for a server's idle timeout once the framing says the reply is complete.
//
// The body is handed out in logical chunks of at most 512 bytes cut from the decoded body
// starting at body offset 0, whatever sizes the kernel delivers; the stream is read in large
// blocks, decoded codings 512 bytes at a time. One reader serves one reply on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/operations/ResultCode.h"
#include "component/http/TransferCodings.h"
#include "platform/net/ByteStream.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {

// What the first bytes of a response (after its empty lines) say about its status line: it is
// one (status then holds its number), it cannot be one, or more bytes must come to tell.
enum class StatusLineVerdict { Valid, Invalid, NeedMore };
StatusLineVerdict CheckStatusLine(std::string_view bytes, int& status);

class ReplyReader {
 public:
  static constexpr std::size_t kChunkSize = 512;
  // A header block (interim responses included) longer than this is refused.
  static constexpr std::size_t kMaxHeadSize = 1 << 20;

  // stream must stay open and outlive the reader. headRequest: the request was HEAD, so the
  // reply has no body whatever its header says.
  ReplyReader(net::ByteStream& stream, bool headRequest);
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Outcomes of ReadHead and of the body reads besides the Windows Sockets error numbers:
  // the reply has no valid status line; the body's transfer codings cannot be decoded (a
  // coding other than gzip, x-gzip, deflate and identity, "chunked" not last, or coded bytes
  // that are corrupt or end early).
  // kTlsFailure: a receive failed in the TLS layer (ByteStream::FailedInTls): the server sent
  // an alert, or bytes that are no TLS.
  static constexpr int kNotHttp = -2;
  static constexpr int kUndecodableCoding = -3;
  static constexpr int kTlsFailure = -4;
  static bool IsFault(int error) {
    return error == kNotHttp || error == kUndecodableCoding || error == kTlsFailure;
  }
  // The failure text of a fault of this reader (IsFault(Error())) from server, the origin as
  // "host" or "host:port" (HostWithPort): for kTlsFailure "The secure connection to %s could
  // not be set up: %s." with the host and OpenSSL's reason, as a failed handshake says it.
  std::string FaultText(std::string_view server) const;
  // The result code of a fault: kResultSecureConnectionFailed for kTlsFailure,
  // kResultInvalidReply for the others.
  static int FaultCode(int error) {
    return error == kTlsFailure ? kResultSecureConnectionFailed : kResultInvalidReply;
  }
  // For an error that IsFault: stores FaultText into errorText and returns FaultCode; -1 for
  // any other error.
  int ReportFault(int error, std::string_view server, std::string& errorText) const;

  // After ReadHead, before the body: the request asked for compressed content, so the
  // reply's Content-Encoding is undone as the body is read (gzip, x-gzip and deflate, the one
  // applied last first, in 512-byte pieces like the transfer codings). A coding that cannot
  // be decoded, or coded bytes that are corrupt or cut short, fail the body's first read with
  // kUndecodableCoding ("... uses a content coding that cannot be decoded: %s."). The
  // decoded length is unknown before the end: ContentLength and BodyLength give -1 from then
  // on. A reply without a body, or with an empty one, is left as it is.
  void DecodeContent();
  // The value of the final response's Content-Type line; empty without one.
  const std::string& ContentType() const { return contentType_; }

  // Reads up to the end of the final response's header block. Returns 0; kNotHttp when a
  // response does not begin with a valid status line (also after more than kMaxHeadSize
  // bytes of empty lines); or a Windows Sockets error number: the receive's own error, or
  // 10053 (connection aborted) when the connection closed before any byte arrived, before
  // the bytes could be told from a status line (a close after "H" ... "HTTP/1.1 200", or
  // after empty lines alone), or inside a header block, or when the header block is too
  // long. After a close inside the header block, HeadText() holds what arrived. A complete
  // header block whose Content-Length cannot delimit a body still counts; reading its body
  // then fails with 10053.
  int ReadHead();

  // True once a valid status line has been read.
  bool HasStatusLine() const { return hasStatusLine_; }
  // True when the final header block arrived up to its empty line.
  bool HeadComplete() const { return headComplete_; }
  // The final response's status number; 0 without a status line.
  int Status() const { return status_; }
  // The final response's status line and header lines up to and including the empty line
  // (or as much as arrived).
  std::string_view HeadText() const { return head_; }
  // Every byte before the body when there is a status line: empty lines before a status
  // line, interim responses and the final header block.
  std::string_view RawHead() const { return rawHead_; }
  // The Content-Length of the body when the framing gives it and it is the length handed
  // out, -1 otherwise (also once DecodeContent undoes a content coding).
  std::int64_t ContentLength() const {
    return mode_ == Mode::Length && contentStages_ == 0 ? contentLength_ : -1;
  }
  // Before the body is read: its length as the framing gives it (the Content-Length, 0 for a
  // reply without a body by its request or status), -1 when only its end will tell.
  std::int64_t BodyLength() const { return mode_ == Mode::None ? 0 : ContentLength(); }
  // Before the body is read: true when the body ends by its own framing (no body, a
  // Content-Length, chunked coding), false when the server's close ends it (or it cannot be
  // read).
  bool FramedBody() const {
    return mode_ == Mode::None || mode_ == Mode::Length || mode_ == Mode::Chunked;
  }
  // How many receives brought bytes so far (a progress meter reads its clock once per block).
  std::uint64_t Receives() const { return receives_; }

  // Hands out the next logical chunk of the body (at most 512 bytes; empty at the end of the
  // body). The view stays valid until the next call. Bytes that arrived before a failure are
  // handed out as a last, shorter chunk first. Returns false on failure, with Error()
  // the socket error number (10053 for a close before the body is complete by its framing or
  // invalid chunked coding) or kUndecodableCoding.
  bool NextChunk(std::string_view& chunk);

  // Reads the rest of the body, handing each logical chunk to sink (a callable taking a
  // std::string_view and returning false to stop reading). Returns 0 at the end of the body,
  // kSinkStopped when sink stopped it, or the failure (as Error()).
  static constexpr int kSinkStopped = -1;
  template <class Sink>
  int ReadBody(Sink&& sink) {
    std::string_view chunk;
    for (;;) {
      if (!NextChunk(chunk)) return error_;
      if (chunk.empty()) return 0;
      if (!sink(chunk)) return kSinkStopped;
    }
  }

  // Where ReadBodyInto puts the body: storage of the caller that the reader fills directly.
  class BodySink {
   public:
    // Writable storage for the next body bytes, wanted being how many the reader has at hand;
    // any size of at least one byte will do. An empty span stops the read. The storage is valid until Filled.
    virtual std::span<char> Room(std::size_t wanted) = 0;
    // The first n bytes of the last Room hold body bytes now. False stops the read.
    virtual bool Filled(std::size_t n) = 0;

   protected:
    ~BodySink() = default;
  };

  // Reads the rest of the decoded body into sink's storage in spans as large as the sink and
  // the receive block allow (no logical chunks). Returns what ReadBody returns.
  int ReadBodyInto(BodySink& sink);

  // Like ReadBody, but hands out the decoded body in spans of any size (as the bytes lie in
  // the receive buffer) instead of 512-byte logical chunks.
  template <class Sink>
  int ReadBodySpans(Sink&& sink) {
    for (;;) {
      const char* data = nullptr;
      long n = Available(data);
      if (n < 0) return error_;
      if (n == 0) return 0;
      const auto size = static_cast<std::size_t>(n);
      if (!sink(std::string_view(data, size))) return kSinkStopped;
      Consume(size);
    }
  }

  // True when the connection this reply came on may carry another request: the head arrived
  // whole, the body ended by its framing (no body, a Content-Length, chunked coding) and was
  // read to its end (a Content-Length of 0 needs no read), no byte arrived past the reply, and
  // the reply does not end the connection: "Connection: close", or an HTTP/1.0 reply without
  // "Connection: keep-alive". (Whether the request allowed it is for its sender to say.)
  bool KeepsConnection() const;

  int Error() const { return error_; }
  // Bytes received but not yet consumed. Once the body has ended, these are bytes the server
  // sent past the end of the reply; an operation that keeps the reply as received through
  // the raw observer drops this many from the end of what it saw.
  std::size_t BufferedBytes() const { return end_ - begin_; }

 private:
  // Invalid: Content-Length that cannot delimit a body (not a number, or conflicting values).
  // Refused: transfer codings that cannot be decoded.
  enum class Mode { None, Length, Chunked, UntilClose, Invalid, Refused };

  // The body as its framing gives it, below the decoding stages.
  class Framed final : public BodySource {
   public:
    explicit Framed(ReplyReader& reader) : reader_(reader) {}
    long Available(const char*& data) override { return reader_.FramedAvailable(data); }
    void Consume(std::size_t n) override { reader_.FramedConsume(n); }

   private:
    ReplyReader& reader_;
  };

  long Fill();
  bool ReadLine(std::string& line, std::size_t limit);
  int Fail(int error);
  int SkipToStatusLine();
  void ParseHeadFields();
  long Available(const char*& data);
  long FramedAvailable(const char*& data);
  long Delimited(const char*& data);
  void Consume(std::size_t n);
  void FramedConsume(std::size_t n);

  net::ByteStream& stream_;
  bool headRequest_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
  int error_ = 0;
  std::uint64_t receives_ = 0;

  bool hasStatusLine_ = false;
  bool headComplete_ = false;
  int status_ = 0;
  std::string head_;
  std::string rawHead_;

  Mode mode_ = Mode::UntilClose;
  std::int64_t contentLength_ = -1;
  std::int64_t remaining_ = 0;       // Length: bytes left; Chunked: bytes left in this chunk
  bool chunkDataPending_ = false;    // Chunked: a chunk's data needs its closing CR LF
  bool bodyDone_ = false;
  char stage_[kChunkSize];

  TransferCodingList codings_;
  Framed framed_{*this};
  // The decoding stages, the first reading framed_, each next one the stage before it: the
  // transfer codings', then contentStages_ of the content codings'; and the coding each one
  // undoes, as the failure text names it.
  std::vector<std::unique_ptr<InflateStage>> stages_;
  std::vector<std::string> stageNames_;
  std::size_t contentStages_ = 0;
  // Not empty: the first content coding that cannot be decoded.
  std::string refusedContent_;
  // The Content-Encoding and Content-Type values of the final response.
  std::vector<std::string> contentCodings_;
  std::string contentType_;
  std::string undecodable_;  // kUndecodableCoding: the coding named in the text
  bool contentFault_ = false;  // ... a content coding
  std::string tlsReason_;      // kTlsFailure: OpenSSL's reason

  // Appends a decoding stage for coding over the last stage (or the framing).
  void AddStage(TransferCoding coding, std::string name);
};

// Reads the head of the reply to a request whose sending gave sendError, for the final
// status of PUT and DELETE: the body is never read, so a server that keeps the connection
// open does not hold the call. A reply without a valid status line gets its text naming
// server ("host[:port]").
// FinalReply::keepsConnection says whether the connection may carry another request.
FinalReply ReadFinalReply(net::ByteStream& stream, int sendError, std::string_view server);
// The same for a head that reader read with result headError.
FinalReply FinalReplyOf(const ReplyReader& reader, int sendError, int headError,
                        std::string_view server);

}  // namespace tarnwick
