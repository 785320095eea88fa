// The download engine: one GET (one per hop while redirects are followed), the final reply
// through the reply reader, and its body into a sink: a file (GetHttpFile's page and each
// frame and resource its mirror fetches), a text (GetHttpFileIntoString) or a byte array
// (GetHttpFileIntoVar). The downloads differ only in their sink and in their row of the
// policy table below; everything a download learns comes back in its DownloadResult.
//
// Threads: Download reads its settings, writes only its result, its sink and its own
// connection's socket, and shares nothing with other calls but the Transport it is given, so
// calls on several threads at once are safe as long as each has its own sink, progress hook
// and result, and the Transport is safe to share (or each thread has its own). The cancel
// signal may be shared: an Abort ends every download that watches it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/http/Progress.h"
#include "component/http/RedirectHops.h"
#include "component/http/Redirects.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/http/Transport.h"
#include "component/support/ByteBuffer.h"
#include "platform/files/LocalFile.h"
#include "platform/net/CancelSignal.h"

namespace tarnwick {

// The object's settings a download reads, as one value taken at the start of a download
// (HttpComp::DownloadSettingsNow); a copy may go to another thread.
struct DownloadSettings {
  ConnectionSettings connection;
  std::string httpVersion = "HTTP/1.1";  // as the request line writes it (RequestVersion)
  // The stored header lines, each empty or one whole line: Authorization goes only to the
  // origin the download's row names, the others to every hop.
  std::string authorization;
  std::string acceptLanguage;
  std::string acceptEncoding;
  std::string userAgent;
  bool allowRedirect = true;       // AllowRedirect is not 0
  std::int32_t maxRedirects = 10;  // MaxRedirects
};

// Which final statuses fail a download.
enum class StatusRule {
  MappedFrom400,  // 400 or more, with the code and text a PUT reports for it (a page, a text)
  Only2xx,        // any status line but 2xx, mapped, else the status itself (a mirror's entry)
  PlainFrom400,   // 400 or more, "The web server answered with status %d." (the byte array)
};

// Where the stored Authorization line goes.
enum class CredentialsTo {
  FirstOrigin,  // the scheme, host and port of the download's first request
  PageOrigin,   // those of the page of the mirror call (DownloadCall::pageOrigin)
};

// One operation's row of the policy table: what differs between the downloads besides their
// sinks.
struct DownloadRow {
  ConnectTexts connect;         // the texts of a failed connect step
  std::string_view sendFailed;  // the text of a failed send; a "%d" in it takes the code
  bool storesDefaultVersion;    // an empty HttpVersion becomes "HTTP/1.1" once a request goes
  StatusRule statuses;          // the final statuses that fail it
  bool (*follows)(int status);  // the redirect statuses it follows (while AllowRedirect)
  CredentialsTo credentials;    // where the stored Authorization line goes
  bool listsFailures;           // its status, bound and fault failures are listed ones
};

inline constexpr char kDownloadSendFailed[] =
    "Failed to send request to the remote webserver, Error code %d occured.";
// The byte array's connect texts carry no number.
inline constexpr ConnectTexts kByteArrayConnectTexts{"Failed to create socket.",
                                                     "Failed to connect to the remote webserver.",
                                                     "Failed to connect to the proxy server."};

// GetHttpFile's page and GetHttpFileIntoString's text.
inline constexpr DownloadRow kPageDownload{
    kConnectTexts,    kDownloadSendFailed,        true, StatusRule::MappedFrom400,
    IsRedirectStatus, CredentialsTo::FirstOrigin, false};
// A frame or resource of a mirror.
inline constexpr DownloadRow kEntryDownload{
    kConnectTexts,    kDownloadSendFailed,       true, StatusRule::Only2xx,
    IsRedirectStatus, CredentialsTo::PageOrigin, true};
// GetHttpFileIntoVar: HttpVersion is read, never given a default.
inline constexpr DownloadRow kByteArrayDownload{kByteArrayConnectTexts,
                                                "Failed to Send request to the remote webserver.",
                                                false,
                                                StatusRule::PlainFrom400,
                                                IsRedirectStatus,
                                                CredentialsTo::FirstOrigin,
                                                false};

// What one download gave. code 0 is success; else errorText holds the failure text.
struct DownloadResult {
  int code = 0;
  std::int32_t status = 0;  // the final reply's status (0 when none arrived): HttpStatus
  std::string finalUrl;     // the address of the last request made: FinalUrl
  std::string errorText;    // the failure text: ErrorText
  std::string errorDetail;  // what was attempted and why it failed: ErrorDetail
  // The body's text when the sink keeps it (a text, or a page the mirror scans).
  std::string body;
  // A body kept in memory that passed kMaxBodyInMemory or what memory holds (errorText is
  // kBodyTooLarge).
  bool bodyTooLarge = false;
  // Of a row that lists failures: the failure is one the mirror lists and goes on (its
  // status, the byte bound, a reply that is no HTTP or a redirect that cannot be followed).
  bool listed = false;
  // A request went out (an empty HttpVersion is then "HTTP/1.1" for a row that stores it).
  bool requestSent = false;
  // The address of the first request, and where the redirects led when any was followed
  // (a mirrored page resolves its references against it).
  WebAddress first;
  std::optional<WebAddress> redirectedTo;
};

// Where a download's body goes. One sink serves one download.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // Runs once the request went out, before its reply is read: makes ready what the body goes
  // to. 0, or the code the download ends with (the result's texts set).
  virtual int Begin(DownloadResult& result) = 0;
  // True when the body is kept in memory: a length announced past kMaxBodyInMemory is then
  // too large before a byte is read, and any other is reserved once (Reserve).
  virtual bool InMemory() const = 0;
  virtual void Reserve(std::size_t announced) = 0;
  // Reads the body from reader, telling progress of each byte taken. Returns what the
  // reader's body read returns; ReplyReader::kSinkStopped when the sink stopped it.
  virtual int Receive(ReplyReader& reader, ProgressMeter& progress) = 0;
  // Why the sink stopped or spoilt the read: the body outgrew memory, the call's byte bound
  // was passed, a write failed.
  virtual bool TooLarge() const = 0;
  virtual bool OverBudget() const { return false; }
  virtual bool WriteFailed() const { return false; }
  // A body that arrived whole (or a text file whose write failed) is put where it goes; 0, or
  // the code of the failure (the result's texts set). cancelled: an Abort came.
  virtual int Finish(DownloadResult& result, bool cancelled) = 0;
  // Drops what arrived of a failed download.
  virtual void Drop() = 0;
};

// The body into a file: every byte in text and in binary mode, the file written beside the
// destination and put in its place by Finish (or left uncommitted in held, for the caller to
// put in place: a mirrored page waits there for its folder). keepText: the text is kept as
// well for the mirror's scan. budget: the most bytes it may write (a mirror's bound). shared,
// when given, is a budget several sinks draw from at once (a mirror's entries fetched in
// parallel): each chunk is taken from it before it is written, and a chunk it cannot give
// stops the body as one past budget does.
class FileSink final : public DownloadSink {
 public:
  FileSink(std::string destination, bool text, bool keepText, files::ReplacingFile* held = nullptr,
           std::uint64_t budget = UINT64_MAX, std::atomic<std::uint64_t>* shared = nullptr);
  int Begin(DownloadResult& result) override;
  bool InMemory() const override { return keepText_; }
  void Reserve(std::size_t announced) override;
  int Receive(ReplyReader& reader, ProgressMeter& progress) override;
  bool TooLarge() const override { return tooLarge_; }
  bool OverBudget() const override { return overBudget_; }
  bool WriteFailed() const override { return writeFailed_; }
  int Finish(DownloadResult& result, bool cancelled) override;
  void Drop() override;
  // The bytes written to the file (also of a failed download).
  std::uint64_t Written() const { return written_; }

 private:
  std::string destination_;
  bool text_;
  bool keepText_;
  files::ReplacingFile own_;
  files::ReplacingFile& file_;
  bool held_;
  std::uint64_t budget_;
  std::atomic<std::uint64_t>* shared_;
  std::uint64_t written_ = 0;
  std::string kept_;
  bool tooLarge_ = false;
  bool overBudget_ = false;
  bool writeFailed_ = false;
};

// The body's text in memory, up to its first NUL (a string ends there). decodeCharset: the
// text is decoded to UTF-8 by the charset the reply declares (text::ReplyText), and ends at
// the first NUL character of the decoded text.
class TextSink final : public DownloadSink {
 public:
  explicit TextSink(bool decodeCharset = false) : decodeCharset_(decodeCharset) {}
  int Begin(DownloadResult&) override { return 0; }
  bool InMemory() const override { return true; }
  void Reserve(std::size_t announced) override;
  int Receive(ReplyReader& reader, ProgressMeter& progress) override;
  bool TooLarge() const override { return tooLarge_; }
  int Finish(DownloadResult& result, bool cancelled) override;
  void Drop() override { std::string().swap(text_); }

 private:
  bool decodeCharset_;
  std::string contentType_;  // the reply's, while decodeCharset_
  std::string text_;
  bool ended_ = false;  // the first NUL has been seen
  bool tooLarge_ = false;
};

// The body's bytes, NUL bytes kept, into bytes (which the caller then takes over), received
// straight into its storage.
class ByteArraySink final : public DownloadSink {
 public:
  explicit ByteArraySink(ByteBuffer& bytes) : bytes_(bytes) {}
  int Begin(DownloadResult&) override {
    bytes_.Clear();
    return 0;
  }
  bool InMemory() const override { return true; }
  void Reserve(std::size_t announced) override;
  int Receive(ReplyReader& reader, ProgressMeter& progress) override;
  bool TooLarge() const override { return tooLarge_; }
  int Finish(DownloadResult&, bool) override {
    // Storage reserved beyond the body goes back before the caller takes it over.
    bytes_.ShrinkToFit();
    return 0;
  }
  void Drop() override { bytes_.Clear(); }

 private:
  ByteBuffer& bytes_;
  bool tooLarge_ = false;
};

// What a download needs besides its target, row and sink: the settings, the pool of
// connections, the cancel signal, the progress hook (empty: none) and its clock, for a
// mirror's entry the address of the call's page (CredentialsTo::PageOrigin; null: the first
// request's), the socket a new connection is made on (null: one of the download's own), and
// a hook told the result as it stands once the final reply's head arrived (its status and
// address known, before any progress of the body; null: none). Each must outlive the call.
struct DownloadCall {
  const DownloadSettings& settings;
  Transport& transport;
  net::CancelSignal& cancel;
  const ProgressMeter::Hook& progress;
  ProgressMeter::Clock clock = nullptr;
  const WebAddress* pageOrigin = nullptr;
  net::StreamSocket* socket = nullptr;
  const std::function<void(const DownloadResult&)>* replyArrived = nullptr;
};

// Downloads the resource at first (TargetOf its normalised address) as row says into sink.
// The result is the download's whole outcome: code, status, final address, texts, detail, the
// kept text and where redirects led. A failure leaves nothing in sink's place (a file's
// destination stays as it was). Throws only what the progress hook or memory cannot avoid
// outside the body (std::bad_alloc); a body that outgrows memory is the result bodyTooLarge.
DownloadResult Download(const DownloadCall& call, const Target& first, const DownloadRow& row,
                        DownloadSink& sink);

// The GET of one hop with settings' stored lines: Authorization only while toOrigin, then
// Accept-Language, Accept-Encoding, User-Agent; proxyCredentials as the request builder
// sends them to a proxy.
Request DownloadRequest(const DownloadSettings& settings, const Target& target, bool toOrigin);

// The detail texts of a download's failures: what was done to path (doing, the path quoted,
// purpose) with the system's words for errno as it stands ("opening \"/x/y\" for writing: No
// such file or directory"), a final status from url, and a body too large for memory from
// url (an empty url says "the server").
std::string FileFailureDetail(std::string_view doing, const std::string& path,
                              std::string_view purpose = {});
std::string StatusDetail(int status, const std::string& url);
std::string BodyTooLargeDetail(const std::string& url);

}  // namespace tarnwick
