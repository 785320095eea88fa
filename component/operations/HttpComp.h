// The HttpComp object: all state of one component instance and its operations, in plain C++
// types. The automation adapter converts automation strings and variants at the interface and
// calls these members; nothing here knows BSTR or VARIANT.
//
// Threads: this object has no lock of its own; the automation object around it
// (component/automation/HttpCompObject.h) holds its lock over each call, so that one call runs
// at a time whichever threads share it. Every operation runs synchronously on the calling
// thread. The one exception is Abort, which any thread may call at any time without that lock
// (it touches nothing but the cancel signal).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/Connect.h"
#include "component/http/Download.h"
#include "component/http/RequestText.h"
#include "component/operations/OperationResult.h"
#include "component/operations/ResultCode.h"
#include "component/support/Base64.h"
#include "component/support/ByteBuffer.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {

enum class TransferMode { Text, Binary };
struct MirrorCall;
struct PageMirrorEntry;
struct PageMirrorPlan;
struct PageResult;
struct WaveEntry;
struct WaveResult;
namespace files {
class ReplacingFile;
}  // namespace files

class HttpComp {
 public:
  HttpComp() = default;
  HttpComp(const HttpComp&) = delete;
  HttpComp& operator=(const HttpComp&) = delete;

  // ---- Operations. Each returns its result code (0 success) and stores a failure text in
  // ErrorText; none throws except std::bad_alloc, which the adapter turns into E_OUTOFMEMORY.

  // Downloads a resource into a local file, mirroring it for offline reading while
  // MakeOffLine is set. Clears ErrorText on success (leaving the mirror's failure report).
  int GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                  const std::string& destinationFilePath, const std::string& proxyUserName,
                  const std::string& proxyPassword);

  // Uploads the local file sourceFilePath to destinationFilePath on the server with PUT.
  int PutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                  const std::string& destinationFilePath, const std::string& proxyUserName,
                  const std::string& proxyPassword);

  // POSTs sourceData to "/" and saves the reply into destinationFilePath.
  int PostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                   const std::string& destinationFilePath, const std::string& sourceData,
                   const std::string& proxyUserName, const std::string& proxyPassword);

  // Sends HEAD and fills the response-header fields.
  int GetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                 const std::string& proxyUserName, const std::string& proxyPassword);

  // Deletes a resource with DELETE.
  int DeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                 const std::string& proxyUser, const std::string& proxyPassword);

  // Downloads a resource in text mode into memory: the body's text up to its first NUL.
  // std::nullopt is the null string of a failure (ErrorText then says why), a final status
  // of 400 or more included. A body past kMaxBodyInMemory ends the call with std::bad_alloc,
  // ErrorText kBodyTooLarge (the automation adapter's E_OUTOFMEMORY), as it does GetHttpFile's.
  std::optional<std::string> GetHttpFileIntoString(const std::string& ipAddress,
                                                   const std::string& sourceFilePath,
                                                   const std::string& proxyUserName,
                                                   const std::string& proxyPassword);

  // Downloads a resource's bytes (the body after the reply header, NUL bytes kept) into
  // storage the caller takes over (ByteBuffer::Release). std::nullopt is the failure variant
  // (ErrorText then says why): also a final status of 400 or more ("The web server answered
  // with status %d."), and a body larger than kMaxBodyInMemory or than memory holds
  // (kBodyTooLarge).
  std::optional<ByteBuffer> GetHttpFileIntoVar(const std::string& ipAddress,
                                               const std::string& sourceFilePath,
                                               const std::string& proxyUserName,
                                               const std::string& proxyPassword);

  // Ends the operation that runs on another thread: its wait for the network (a name lookup, a
  // connect, a TLS handshake, a send, the wait for the next bytes of a reply) ends at once, and
  // the operation returns kResultCancelled (48) with ErrorText kOperationCancelled ("The
  // operation was cancelled."); GetHttpFileIntoString gives the null string and
  // GetHttpFileIntoVar the failure variant. The connection is closed; a file the operation was
  // writing is removed and a destination that was there stays as it was, while files it had
  // finished stay (the page and the entries of a mirror done before the Abort). HttpStatus and
  // FinalUrl keep what the operation had learnt. An Abort while no operation runs does nothing
  // at all (the next operation is not cancelled); one that races with an operation's start or end
  // either cancels that operation or does nothing (CancelSignal.h). An operation that sees the
  // Abort only after its last wait still reports 48, and keeps what it finished.
  // Any thread, any time; async-signal-safe.
  void Abort() noexcept { Cancellation.Cancel(); }

  // ---- Property accessors. Setters never validate and never fail.
  std::string GetShowErrorMessage() const { return ErrorText; }
  std::string GetAllow() const { return Allow; }
  std::string GetContentType() const { return ContentType; }
  std::string GetExpires() const { return Expires; }
  std::string GetDate() const { return Date; }
  std::string GetTransferEncoding() const { return TransferEncoding; }
  std::string GetKeepAlive() const { return KeepAlive; }
  std::string GetConnection() const { return Connection; }
  // Writes the accept-language line; the Connection field keeps the last reply's value.
  void PutConnection(const std::string& value);
  std::int32_t GetContentLength() const { return ContentLength; }
  std::string GetContentHeader() const { return ContentHeader; }
  std::string GetServerType() const { return ServerType; }
  std::string GetPragma() const { return Pragma; }
  std::string GetTitle() const { return Title; }
  std::string GetContentLanguage() const { return ContentLanguage; }
  std::string GetCacheControl() const { return CacheControl; }
  std::string GetMIMEVersion() const { return MIMEVersion; }
  std::string GetLastModified() const { return LastModified; }
  std::string GetReplyTo() const { return ReplyTo; }
  void PutMakeOffLine(std::int32_t value) { MakeOffLine = value; }
  std::int32_t GetAllowRedirect() const { return AllowRedirect; }
  void PutAllowRedirect(std::int32_t value) { AllowRedirect = value; }
  std::string GetProxyDetails() const { return ProxyDetails; }
  void PutProxyDetails(const std::string& value) { ProxyDetails = value; }
  std::int32_t GetPort() const { return Port; }
  void PutPort(std::int32_t value) { Port = value; }
  std::string GetAcceptEncoding() const { return AcceptEncoding; }
  void PutAcceptEncoding(const std::string& value);
  std::string GetAcceptLanguage() const { return AcceptLanguage; }
  void PutAcceptLanguage(const std::string& value);
  std::string GetUserAgent() const { return UserAgent; }
  void PutUserAgent(const std::string& value);
  std::string GetHttpVersion() const { return HttpVersion; }
  void PutHttpVersion(const std::string& value);
  std::string GetAuthorization() const { return Authorization; }
  void PutAuthorization(const std::string& value);
  std::int32_t GetImageToFile() const { return TextMode == 0 ? 1 : 0; }
  void PutImageToFile(std::int32_t value) { TextMode = value == 0 ? 1 : 0; }
  // IHttpComp2's properties; HttpStatus and FinalUrl are read-only.
  std::int32_t GetHttpStatus() const { return HttpStatus; }
  std::string GetFinalUrl() const { return FinalUrl; }
  std::string GetErrorDetail() const { return ErrorDetail; }
  std::string GetCertificateAuthorityFile() const { return CertificateAuthorityFile; }
  void PutCertificateAuthorityFile(const std::string& value) { CertificateAuthorityFile = value; }
  std::int32_t GetIgnoreCertificateErrors() const { return IgnoreCertificateErrors; }
  void PutIgnoreCertificateErrors(std::int32_t value) { IgnoreCertificateErrors = value; }
  std::int32_t GetConnectTimeout() const { return ConnectTimeout; }
  void PutConnectTimeout(std::int32_t value) { ConnectTimeout = value; }
  std::int32_t GetReceiveTimeout() const { return ReceiveTimeout; }
  void PutReceiveTimeout(std::int32_t value) { ReceiveTimeout = value; }
  std::int32_t GetMaxRedirects() const { return MaxRedirects; }
  void PutMaxRedirects(std::int32_t value) { MaxRedirects = value; }
  std::int32_t GetMirrorCompletePages() const { return MirrorCompletePages; }
  void PutMirrorCompletePages(std::int32_t value) { MirrorCompletePages = value; }
  std::int32_t GetMirrorConnections() const { return MirrorConnections; }
  void PutMirrorConnections(std::int32_t value) { MirrorConnections = value; }
  // MirrorConnections as a mirror uses it: clamped to 1 ... 16.
  int MirrorConnectionsInUse() const { return std::clamp<std::int32_t>(MirrorConnections, 1, 16); }

  // ---- Internal routines, public for the operations' own files and for tests.

  // The code and text of an operation that Abort ended: stores kOperationCancelled into
  // ErrorText and returns kResultCancelled. For the early exits of the routines that look at
  // the cancel signal between their steps.
  int ReportCancelled();

  // The running operation's failure in plain English (ErrorDetail): SetDetail replaces what
  // it holds, NoteDetail fills it only while it is empty (the first failure found names the
  // reason; an empty text does nothing). NoteFileFailure says what was done to path (doing,
  // the path quoted, purpose) and the system's words for errno as it stands ("opening
  // \"/x/y\" for writing: No such file or directory").
  void SetDetail(std::string detail) { ErrorDetail = std::move(detail); }
  void NoteDetail(std::string detail) {
    if (ErrorDetail.empty()) ErrorDetail = std::move(detail);
  }
  void NoteFileFailure(std::string_view doing, const std::string& path,
                       std::string_view purpose = {});
  // The end of an operation that failed with code: a failure no step described is described
  // from what the object knows (a final status of 300 or more that decided the code, else
  // the failure text itself), so that no failure leaves ErrorDetail empty.
  void CompleteDetail(int code);
  // The detail of a failure with code that no step described: a final status of 300 or more
  // that decided the code (from finalUrl), a receive the server cut short, else errorText.
  static std::string DescribedFailure(int code, int status, const std::string& finalUrl,
                                      const std::string& errorText);

  // The start of every operation: nothing is known yet of its response (HttpStatus 0) or of
  // its request (FinalUrl empty); the proxy credentials are the call's own (its ProxyUserName
  // and ProxyPassword arguments).
  void BeginOperation(const std::string& proxyUserName = {},
                      const std::string& proxyPassword = {}) {
    HttpStatus = 0;
    FinalUrl.clear();
    ErrorDetail.clear();
    ProxyAuthorization.clear();
    if (!proxyUserName.empty()) {
      ProxyAuthorization =
          "Proxy-Authorization: Basic " + EncodeBase64(proxyUserName + ":" + proxyPassword) + "\r\n";
    }
  }

  // A request of method to target with the running operation's proxy credentials (the
  // request builder sends them only where the request itself goes to a proxy).
  Request NewRequest(std::string method, const Target& target) const {
    Request request;
    request.method = std::move(method);
    request.target = target;
    request.proxyCredentials = ProxyAuthorization;
    return request;
  }

  // The settings of a connection, and of a download with row, as they stand now: a value a
  // download may take to another thread (component/http/Download.h). A row that stores the
  // default version sends "HTTP/1.1" for an empty HttpVersion.
  ConnectionSettings ConnectionSettingsNow() const;
  DownloadSettings DownloadSettingsNow(const DownloadRow& row) const;

  // One download with this object's settings, pool, socket, cancel signal and progress hook
  // (component/http/Download.h); writes nothing of the object but HttpVersion (an empty one
  // becomes "HTTP/1.1" once a request of a row that stores it went out) and, when showsReply,
  // HttpStatus and FinalUrl of the final reply as soon as its head arrived.
  DownloadResult RunDownload(const Target& first, const DownloadRow& row, DownloadSink& sink,
                             const WebAddress* pageOrigin = nullptr, bool showsReply = true);

  // The page routine: downloads one file into destination and, while the call mirrors
  // (call.mirroring), mirrors it. host and sourcePath come normalised by the caller's address
  // rules (GetHttpFile's, or the mirror entry's); secure: the file is fetched over TLS. depth
  // is 0 for the page a host asked for (whose status and address it keeps in the call for
  // HttpStatus and FinalUrl) and grows by one for each frame level. Keeps the failure text and
  // reason in the call (MirrorCall::errorText, errorDetail), which GetHttpFile reports at its
  // end. Leaves TextMode at mode and KeepInMemory at 0, as the property getters then show.
  int FetchAndMirror(MirrorCall& call, const std::string& host, const std::string& sourcePath,
                     const std::string& destination, TransferMode mode, int depth = 0);

  // The page routine's download of one file: host and path by the download's address rules
  // (a port that is no port is 39 with nothing sent), over TLS when secure, into destination
  // in mode (every byte in either mode), its text kept in the result for the scan while the
  // call mirrors and mode is text. depth 0 is the page a host asked for (any status below 400
  // stands; its status and address are kept in the call for HttpStatus and FinalUrl, its
  // first address becomes the call's credential origin), a deeper one a frame or resource (2xx
  // only; the call's byte bound holds). heldPage, when given, receives the download
  // uncommitted. A failure's text and reason go to the call (and are in the result).
  DownloadResult DownloadPage(MirrorCall& call, const std::string& host, const std::string& path,
                              const std::string& destination, TransferMode mode, int depth = 0,
                              bool secure = false, files::ReplacingFile* heldPage = nullptr);
  // What the object and the call keep of one download that was tried, of the page routine or
  // of the complete-page mirror's parallel fetches: the bytes it wrote (against the call's
  // bound, and in ReceivedTotal) and ScanOffset after a binary one whose request went out.
  void KeepDownload(MirrorCall& call, const DownloadResult& result, std::uint64_t written,
                    bool text);
  // An empty HttpVersion becomes "HTTP/1.1" once a request of a row that stores it went out.
  void StoreDefaultVersion(const DownloadRow& row, const DownloadResult& result);

  // ---- The hooks a host or a test sets. Connector: opens each connection in place of the
  // object's socket when set (tests hand in in-memory streams this way); empty, as the
  // automation interface always leaves it, means the socket. ProgressHook and ProgressClock:
  // see OnProgress and ProgressClock below.
  void SetConnector(Connector connector) { ConnectWith = std::move(connector); }
  void SetProgressHook(std::function<void(double received, double total)> hook) {
    OnProgress = std::move(hook);
  }
  void SetProgressClock(std::chrono::steady_clock::time_point (*clock)()) { ProgressClock = clock; }
  // ErrorText holds text (no copy is made: also for a report while memory runs out).
  bool ErrorTextIs(std::string_view text) const noexcept { return ErrorText == text; }
  // A failure of the automation adapter's own (memory for a result): ErrorText and
  // ErrorDetail replaced.
  void SetFailure(std::string text, std::string detail) noexcept {
    ErrorText = std::move(text);
    ErrorDetail = std::move(detail);
  }
  // The idle connections kept between calls.
  Transport& ConnectionPool() { return Pool; }

 private:
  // The connection and progress of a call read the object's socket, pool, limits and hooks;
  // the tests reach the fields through their peer (tests/component/OperationTestSupport.h).
  friend class ScopedConnection;
  friend class ProgressMeter;
  friend struct HttpCompTestPeer;
  // The cancel signal armed for one operation and its end (Operations.cpp).
  class ArmedOperation;

  // ---- Fields, in their declared order.
  ByteBuffer ByteData;  // GetHttpFileIntoVar's body while it arrives; empty between calls
  std::int32_t ByteCount = 0;
  std::int32_t ScanOffset = 0;
  std::int32_t KeepInMemory = 0;
  std::int32_t TextMode = 1;
  std::string ErrorText;
  std::string ProxyDetails;
  std::int32_t Port = 80;
  std::uint32_t ReceivedTotal = 0;
  std::int32_t MakeOffLine = 0;
  std::int32_t AllowRedirect = 1;
  std::string AcceptEncoding;
  std::string HttpVersion;
  std::string Authorization;
  std::string ContentType;
  std::string KeepAlive;
  std::string Connection;
  std::string TransferEncoding;
  std::string Allow;
  std::string Expires;
  std::string Date;
  std::int32_t ContentLength = 0;
  std::string ContentHeader;
  std::string ServerType;
  std::string Pragma;
  std::string MIMEVersion;
  std::string LastModified;
  std::string Title;
  std::string ReplyTo;
  std::string CacheControl;
  std::string ContentLanguage;
  net::StreamSocket Socket;
  // The idle connections kept between calls (component/http/Transport.h); closed with the object.
  Transport Pool;
  // Opens each operation's connection in place of Socket when set (tests hand in in-memory
  // streams this way); empty, as the automation interface always leaves it, means Socket.
  Connector ConnectWith;
  // How far the running operation's body has come, for whoever listens: called with the bytes
  // received so far (for PutHttpFile, sent) and in all (-1 when unknown), on the calling
  // thread, at the start of a body, at most every 100 ms while it arrives and once at its end
  // (component/http/Progress.h has the rules of the counts). The bodies: each download's (the page
  // of GetHttpFile and each frame and resource its mirror fetches, one sequence per file;
  // the complete-page mirror tells its sheets and resources, fetched several at once, as one
  // sequence of the whole call instead: component/mirror/ParallelFetch.h; GetHttpFileIntoString
  // and GetHttpFileIntoVar), counted as the body's bytes after its
  // transfer coding; PutHttpFile's file as it goes out, in all the file's size; PostHttpFile's
  // reply body (its data goes out at once). A redirect's own body, a reply of 400 or more to
  // a download, and GetHeaders and DeleteFile, which read no body, tell nothing. What the hook
  // throws is caught and ignored. Empty by default, and then never called; the automation
  // adapter sets it to fire _IHttpCompEvents::Progress to the advised sinks, which never throws
  // and returns at once when no sink is advised.
  std::function<void(double received, double total)> OnProgress;
  // The clock the progress throttle reads (and nothing else); null is steady_clock::now. Tests
  // hand in a fake one.
  std::chrono::steady_clock::time_point (*ProgressClock)() = nullptr;
  std::string AcceptLanguage;
  std::string UserAgent;

  // The proxy credentials of the running operation: "Proxy-Authorization: Basic " +
  // Base64(user ":" password) + CR LF, empty when its ProxyUserName is empty. Set by
  // BeginOperation; every request that goes to a proxy carries it (a CONNECT included).
  std::string ProxyAuthorization;

  // ---- IHttpComp2's fields. What the host reads back: the status of the final response of
  // the last operation (0 when none arrived) and the scheme, host, port and path of the last
  // request made. Settings: the certificate-authority file (empty: the system's trust store),
  // whether certificate errors are ignored, the connect and receive limits in milliseconds (0,
  // and any negative value: none) and the most redirects a download follows. The connect
  // limit bounds each connect with its TLS handshake, the receive limit each wait for the
  // next byte of a reply and each send (component/http/Connect.h).
  std::int32_t HttpStatus = 0;
  std::string FinalUrl;
  // After a failure, what was attempted and the system's own words ("connecting to
  // 127.0.0.1:8080: Connection refused"); empty after a success. Cleared at the start of
  // every operation (component/operations/Operations.cpp).
  std::string ErrorDetail;
  std::string CertificateAuthorityFile;
  std::int32_t IgnoreCertificateErrors = 0;
  std::int32_t ConnectTimeout = 60000;
  std::int32_t ReceiveTimeout = 60000;
  std::int32_t MaxRedirects = 10;
  // A mirror saves complete pages (non-zero) or the src, background and frame values alone
  // (0); and over how many connections per host it fetches (clamped when used).
  std::int32_t MirrorCompletePages = 1;
  std::int32_t MirrorConnections = 6;

  // The running operation's cancel signal: every operation arms it at its start and disarms
  // it at its end, on every path out (component/operations/Operations.cpp); the connect step hands it to
  // each connection's socket (the TLS stream takes it over with the socket); Abort cancels it.
  // The download and mirror routines look at it between their steps.
  net::CancelSignal Cancellation;

  // The page routine with what the mirror needs of a frame's or resource's download: its
  // code, whether its failure is a listed one, and its final status and address.
  PageResult FetchPage(MirrorCall& call, const std::string& host, const std::string& sourcePath,
                       const std::string& destination, TransferMode mode, int depth, bool secure);

  // The mirroring that follows a page's download while the call mirrors (folder, scan,
  // rewrite, frames, resources); page is its text as downloaded, secure its scheme. Returns
  // the page routine's result. downloadedPage holds the page's download uncommitted: it is
  // put in place only once the mirror folder has been made (or the call was cancelled before
  // that), and dropped when the folder cannot be made, so that the page file stays as it was.
  int MirrorPage(MirrorCall& call, const std::string& host, const std::string& sourcePath,
                 const std::string& destination, int depth, bool secure, std::string_view page,
                 files::ReplacingFile& downloadedPage);
  // The mirror's steps: the folder beside the page (then the page put in place), the scan and
  // rewrite of the page into plan (the rewritten page saved), and one frame's or resource's
  // download. Each returns 0 or the code that ends the page's mirror.
  int MakeMirrorFolder(MirrorCall& call, const std::string& destination,
                       const std::string& folderPath, files::ReplacingFile& downloadedPage);
  int RewritePage(MirrorCall& call, PageMirrorPlan& plan, const std::string& host,
                  const std::string& sourcePath, const std::string& destination, int depth,
                  bool secure, std::string_view page);
  int WorkOffEntry(MirrorCall& call, const PageMirrorPlan& plan, const PageMirrorEntry& entry,
                   TransferMode mode, int depth);

  // The complete-page mirror (MirrorCompletePages not 0; component/mirror/CompletePage.h) of
  // the page just downloaded into destination: page is its text as downloaded, finalUrl the
  // address it came from; host is the page's host as the page routine took it. Returns the
  // page routine's result, as MirrorPage does.
  int MirrorCompletePage(MirrorCall& call, const std::string& host, const std::string& destination,
                         int depth, std::string_view page, const std::string& finalUrl,
                         files::ReplacingFile& downloadedPage);
  // Downloads the entries of one wave of the complete-page mirror (depth: the naming page's
  // frame depth) and returns a result for each, in naming order: the sheets and resources
  // between two frames several at once, each frame in turn. Stops after an Abort or a frame's
  // failure that ends the call; the entries after it then have no result. The one place the
  // complete-page mirror downloads.
  std::vector<WaveResult> FetchWave(MirrorCall& call, const std::vector<WaveEntry>& entries,
                                    int depth);
  // FetchWave's steps: a frame, mirrored in turn on this thread (its nested failures in its
  // result); and the sheets and resources entries[begin, end), fetched over the call's
  // fetcher (MirrorConnections at once), their results appended to results in naming order
  // with what the object keeps of each download; false when an Abort left some unfetched.
  WaveResult FetchFrame(MirrorCall& call, const WaveEntry& entry, int depth);
  bool FetchEntries(MirrorCall& call, const std::vector<WaveEntry>& entries, std::size_t begin,
                    std::size_t end, std::vector<WaveResult>& results);
  // Writes a rewritten text over the file at path, counted against the call's byte bound;
  // kResultSuccess, or the code of the failure (the call's text and reason then say why).
  int WriteRewritten(MirrorCall& call, const std::string& path, const std::string& text,
                     bool textMode);

  // The operations' own work, run by the operations above between arming and disarming the
  // cancel signal (component/operations/Operations.cpp turns a cancelled one into result 48).
  int RunGetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                     const std::string& destinationFilePath, const std::string& proxyUserName,
                     const std::string& proxyPassword);
  // PUT, POST, HEAD and DELETE return what they learnt as a value, which their operation
  // stores at its end; they write nothing of the object but what BeginOperation resets and,
  // for PUT and POST, the FinalUrl a host reads during the upload's or the reply's progress.
  OperationResult RunPutHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                                 const std::string& destinationFilePath,
                                 const std::string& proxyUserName,
                                 const std::string& proxyPassword);
  // The part of PUT, POST, HEAD and DELETE that needs the network: the connection opened for
  // host and path by the rules of operation (a failure reported with texts), then work on it
  // with the request's target; result.code the code of either. The connection records into
  // result (a proxy's refusing status, what failed) until it closes, before this returns.
  using ConnectionWork = std::function<int(ScopedConnection& connection, const Target& target)>;
  void RunOnConnection(OperationResult& result, AddressOperation operation,
                       const std::string& host, const std::string& path,
                       const ConnectionWork& work, const ConnectTexts& texts = kConnectTexts);
  // One attempt of PutHttpFile's upload on connection: head, then localName's size bytes
  // read anew, then the final reply's head (server names the origin in a fault's text).
  // readFailed: the file could not be read as it was announced (nothing more was sent).
  FinalReply SendUpload(ScopedConnection& connection, const std::string& head,
                        const std::string& server, const std::string& localName,
                        std::int64_t size, bool& readFailed);
  OperationResult RunPostHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                                  const std::string& destinationFilePath,
                                  const std::string& sourceData, const std::string& proxyUserName,
                                  const std::string& proxyPassword);
  OperationResult RunGetHeaders(const std::string& ipAddress, const std::string& sourceFilePath,
                                const std::string& proxyUserName,
                                const std::string& proxyPassword);
  // GetHeaders' spreading of a reply's header block (its status line of statusLineSize
  // characters, then the fields, each line ending in CR LF) over the header fields, "Not
  // Found" for each that is missing; HttpVersion from the status line.
  void StoreHeaderFields(const std::string& block, std::size_t statusLineSize);
  OperationResult RunDeleteFile(const std::string& ipAddress, const std::string& sourceFilePath,
                                const std::string& proxyUser, const std::string& proxyPassword);
  // tooLarge: the body passed what memory may hold (ErrorText kBodyTooLarge).
  std::optional<std::string> RunGetHttpFileIntoString(const std::string& ipAddress,
                                                      const std::string& sourceFilePath,
                                                      const std::string& proxyUserName,
                                                      const std::string& proxyPassword,
                                                      bool& tooLarge);
  // The end of a download into memory: HttpStatus, FinalUrl, ErrorText (on a failure) and
  // ErrorDetail from result.
  void StoreDownload(const DownloadResult& result);
  std::optional<ByteBuffer> RunGetHttpFileIntoVar(const std::string& ipAddress,
                                                  const std::string& sourceFilePath,
                                                  const std::string& proxyUserName,
                                                  const std::string& proxyPassword);
};

}  // namespace tarnwick
