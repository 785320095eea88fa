// The connect procedure every operation uses: the object's socket to the server, or to the
// proxy that ProxyDetails names, held by a ScopedConnection for the length of one call. The
// one place a connection is made, so a layer on the socket (TLS, a proxy's tunnel, a test's
// in-memory stream) goes in here and nowhere in the operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "component/http/AddressRules.h"
#include "component/http/Transport.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {

class HttpComp;
namespace net {
class TlsStream;
}  // namespace net

enum class ConnectFailure {
  None,
  CreateSocket,
  ConnectServer,       // also a TLS handshake that failed at the socket (its limit passed)
  ConnectProxy,        // also a proxy that sent no answer to CONNECT, or no status line
  SecureConnection,    // the TLS handshake failed, or the certificate-authority file is unusable
  CertificateRejected, // the server's certificate was not accepted
  TunnelRefused,       // the proxy answered CONNECT with a status that is not 2xx
  InvalidPort,         // Port, or the port of ProxyDetails, is no port: nothing was tried
};

struct ConnectOutcome {
  ConnectFailure failure = ConnectFailure::None;
  int socketError = 0;  // the Windows Sockets number of the failing call
  // SecureConnection, CertificateRejected and TunnelRefused: the failure text, in full.
  std::string text;
  // TunnelRefused: the proxy's status.
  int status = 0;
  bool ok() const { return failure == ConnectFailure::None; }
};

// Where one operation's connection goes: the server's connect name, or the proxy's host, and
// the port (checked to lie in 1 to 65535); and whether it speaks TLS, to which server name.
struct ConnectTarget {
  ConnectTarget() = default;
  ConnectTarget(std::string toHost, std::uint16_t toPort, bool toProxy, bool tls = false,
                std::string tlsServerName = {})
      : host(std::move(toHost)),
        port(toPort),
        viaProxy(toProxy),
        secure(tls),
        serverName(std::move(tlsServerName)) {}

  std::string host;
  std::uint16_t port = 0;
  bool viaProxy = false;  // host and port are the proxy's
  // The connection speaks TLS with serverName (the name as requests write it, an IPv6
  // literal in brackets): directly, or through the proxy's CONNECT tunnel when viaProxy.
  bool secure = false;
  std::string serverName;  // empty unless secure
};

// Opens the connection to target in place of the object's socket. Returns the connected
// stream, or nullptr with outcome set to the failing step (CreateSocket, or ConnectServer /
// ConnectProxy as target.viaProxy says, or a TLS step's failure with its text) and its error
// number. The stream must stay valid until the ScopedConnection that asked for it is
// destroyed; that owner closes it. An empty Connector means the object's own socket. Tests set
// one; the automation interface never does.
//
// A connector's stream is plain: for a direct secure target it stands for the TLS connection
// itself (the connector sees secure and serverName and may fail the step as TLS would); for a
// secure target through a proxy the CONNECT exchange runs on it as on a socket, and after the
// proxy's 2xx the stream carries the origin's bytes as they are.
using Connector =
    std::function<net::ByteStream*(const ConnectTarget& target, ConnectOutcome& outcome)>;

// The object's settings a connection reads, as one value: a call takes them from its object
// (HttpComp::ConnectionSettingsNow) and may hand the copy to another thread.
struct ConnectionSettings {
  std::string proxyDetails;        // ProxyDetails
  std::int32_t port = 80;          // Port
  std::string proxyAuthorization;  // the running operation's Proxy-Authorization line
  std::string certificateAuthorityFile;
  bool ignoreCertificateErrors = false;
  std::int32_t connectTimeout = 60000;  // ms; 0 or less: none
  std::int32_t receiveTimeout = 60000;
  Connector connectWith;  // empty: the socket of the context
};

// Where one call's connections come from and what they report back: the settings, the pool
// they are kept in, the call's cancel signal, the socket a new connection is made on, and the
// call's own record of a proxy's refusing status (HttpStatus) and of what failed (ErrorDetail,
// the first reason found standing). Everything but the pool belongs to the one call; the pool
// may be shared.
struct ConnectionContext {
  const ConnectionSettings& settings;
  Transport& pool;
  net::CancelSignal& cancel;
  net::StreamSocket& socket;
  std::int32_t& httpStatus;
  std::string& errorDetail;
};

// The failure texts of the three connect steps; a "%d" in them takes the reported code.
struct ConnectTexts {
  std::string_view createSocket;
  std::string_view connectServer;
  std::string_view connectProxy;
};
inline constexpr ConnectTexts kConnectTexts{
    "Failed to create socket.", "Failed to connect to the remote server, Error code %d occured.",
    "Failed to connect to the proxy server, Error code %d occured."};

// What the start of a request gives: where its request goes, and 0 or the result code the
// operation returns (its ErrorText set).
struct RequestStart {
  int code = 0;
  Target target;
};

class ReplyReader;

// What sending a request and reading the head of its reply gave (ScopedConnection::Exchange).
struct HeadExchange {
  int sendError = 0;       // 0, or the number of the failed send
  int headError = 0;       // ReplyReader::ReadHead's result; 0 when it did not run
  bool headRead = false;   // ReadHead ran
  int stepCode = 0;        // not 0: the step between the send and the read ended the call
  ConnectOutcome connect;  // the new connection of a second attempt could not be opened
};

// The connection of one operation call, owned by scope: Open is the connect step, and the
// destructor closes the stream it opened (and the socket) on every path out of the call (a
// failure, an early return, an exception such as std::bad_alloc). The socket is the object's
// storage (HttpComp::Socket) and, like its connector (HttpComp::ConnectWith), must outlive the
// owner; nothing else in the component closes a connection. With a connector the stream comes
// from it and the socket is left unused. One thread.
class ScopedConnection {
 public:
  // Connects with comp's settings: ProxyDetails, Port, ConnectWith, the certificate settings,
  // the time limits and the running operation's ProxyAuthorization. comp must outlive this.
  explicit ScopedConnection(HttpComp& comp);
  // Connects with context's settings, pool, cancel signal and socket, and reports into its
  // record; everything context names must outlive this.
  explicit ScopedConnection(const ConnectionContext& context);
  ~ScopedConnection();
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  // Opens the connection for target. Directly: to its connect name at its port. Through
  // the proxy that ProxyDetails names: a plain request goes to the proxy as it is; a secure
  // one opens a tunnel with "CONNECT name:port HTTP/1.1" (with its Host line and the proxy
  // credentials) and speaks TLS inside it. Through a proxy the server name goes into the
  // request itself, so a name that no host can have (a blank, CR, LF, "/", "@" ...) fails as
  // a server connect with 10022 before anything is sent.
  //
  // A secure address gets the TLS handshake with its host name (SNI for a name, none for an
  // address literal), checked as CertificateAuthorityFile and IgnoreCertificateErrors say.
  // Every socket connection gets ConnectTimeout and ReceiveTimeout as its limits (a negative
  // value counts as 0, no limit); the handshake of a direct connection has what is left of
  // ConnectTimeout after the TCP connect, one through a tunnel a ConnectTimeout of its own.
  // A proxy's answer to CONNECT that is not 2xx sets comp's HttpStatus to its status.
  //
  // The socket watches comp's cancel signal (HttpComp::Cancellation) in the connect, the
  // handshake and every later send and receive; a cancelled wait fails with 10103, and an
  // operation cancelled before Open fails the connect step with 10103 at once, before any name
  // is looked up. A connector's stream is the connector's own business.
  //
  // A Port outside 1 to 65535, or a ProxyDetails whose port is not a decimal number from 1 to
  // 65535 while a proxy is used, fails as InvalidPort before anything else: no socket, no
  // name looked up, no connector asked (before, the value was cut to 16 bits, so 75237
  // reached port 9701).
  //
  // Each failure names the step and the error number (or the TLS and tunnel texts); the
  // caller stores its own failure text with ReportConnectFailure.
  ConnectOutcome Open(const Target& target);

  // The start of an operation's request: its address normalised by the rules of operation;
  // a port that is no port is kResultInvalidInput with kMalformedPortText and no network
  // activity; else the connection opened (Open), a failure reported into errorText with texts
  // (ReportConnectFailure).
  RequestStart Start(AddressOperation operation, const std::string& host,
                     const std::string& path, std::string& errorText,
                     const ConnectTexts& texts = kConnectTexts);

  // True when Open handed out an idle connection of the object's pool (Transport) instead of
  // opening one: a request on it that fails before one byte of its reply arrived may be sent
  // once more on a new connection (Reopen).
  bool Reused() const noexcept { return reused_ != nullptr; }
  // True when a request that failed with error (a send's, or a head's before one byte of it
  // came) goes once more on a new connection: the connection came from the pool, the server
  // closed or reset it, and no Abort came.
  bool MayRetryAfter(int error) const noexcept;
  // Closes the reused connection and opens a new one to target, never from the pool.
  ConnectOutcome Reopen(const Target& target);
  // Says whether the connection may carry another request once this one is done: the reply
  // left it open (ReplyReader::KeepsConnection) and the request did not ask to close it. A
  // connection so marked goes to the object's pool when this owner is destroyed, unless the
  // operation was cancelled; any other is closed. A connector's streams are never kept.
  void KeepAfterReply(bool keeps) noexcept { keep_ = keeps; }

  // Sends request and reads the head of its reply into a new reader on the stream (a reply to
  // HEAD when headRequest); afterSend, when given, runs once between the first whole send and
  // the read, and a code other than 0 from it ends the exchange. A failed send ends it too,
  // unless readAfterFailedSend (a server may answer before it closes) or the send failed in
  // the TLS layer: the read then meets the same failure, the head's kTlsFailure fault, and
  // sendError is left 0 so that every operation reports it as the fault it is. On a
  // connection taken from the pool, a send that fails or a head that brings not one byte
  // repeats the whole exchange once on a new connection to target (MayRetryAfter; the
  // idempotent requests: GET, HEAD, DELETE, and PUT on its own; a POST is never sent twice).
  HeadExchange Exchange(const Target& target, std::string_view request,
                        std::unique_ptr<ReplyReader>& reader, bool headRequest,
                        bool readAfterFailedSend = false,
                        const std::function<int()>& afterSend = {});

  // The connected stream requests are sent on and replies read from (the TLS stream of a
  // secure connection), valid until the destructor; the object's socket before a successful
  // Open.
  net::ByteStream& Stream() noexcept {
    return stream_ != nullptr ? *stream_ : static_cast<net::ByteStream&>(socket_);
  }

 private:
  // Open, with an idle connection of the pool when mayReuse.
  ConnectOutcome OpenConnection(const Target& target, bool mayReuse);
  // The connect step itself: through connector_ when set, else the socket.
  ConnectOutcome Connect(const ConnectTarget& target);
  // The proxy's CONNECT exchange for target's authority ("name:port") on the connected stream.
  ConnectOutcome OpenTunnel(const Target& target);
  // Wraps the connected socket in TLS and runs the handshake with serverName.
  ConnectOutcome Secure(const std::string& serverName, int handshakeMs);

  // The record's ErrorDetail: a reason stands once found; SetDetail replaces it.
  void NoteDetail(std::string detail) {
    if (errorDetail_.empty()) errorDetail_ = std::move(detail);
  }
  void SetDetail(std::string detail) { errorDetail_ = std::move(detail); }

  ConnectionSettings settings_;
  Transport& pool_;
  net::CancelSignal& cancel_;
  net::StreamSocket& socket_;
  std::int32_t& httpStatus_;
  std::string& errorDetail_;
  const Connector& connector_;
  std::unique_ptr<net::TlsStream> tls_;
  net::ByteStream* stream_ = nullptr;
  // The pool's connection this owner uses instead of the socket, and the key it goes back
  // under.
  std::unique_ptr<Connection> reused_;
  ConnectionKey key_;
  bool keep_ = false;
};

// Stores the text of the step that failed into errorText and returns the code an operation
// reports for it: kResultInvalidInput with kMalformedPortText for a port that is no port;
// SocketFailureCode of the socket error for the socket steps (a handshake
// whose limit passed is a server connect with 10060); 45 with the TLS text for a handshake
// that failed or a certificate-authority file that cannot be used; 46 with the TLS text for a
// certificate not accepted; for a refused tunnel the proxy's status as PUT reports a status
// (the mapped code, else the number; 407 gives 23) with "The proxy refused the tunnel to
// name:port: status N.". Never 0.
int ReportConnectFailure(const ConnectOutcome& outcome, std::string& errorText,
                         const ConnectTexts& texts = kConnectTexts);

}  // namespace tarnwick
