// TLS (OpenSSL 3) over a connected TCP socket: one more ByteStream, so the reply reader and
// the request senders speak to a secure server exactly as to a plain one.
//
// The stream owns the socket it is given. Handshake() checks the server's certificate chain
// against the system's trust store (or a PEM file of certificate authorities) and its name or
// address against the certificate, unless told to ignore certificate errors. Every wait goes
// through poll() on the socket's descriptor, so that a time limit bounds the handshake and
// each later wait for the peer; an exceeded limit is 10060 (WSAETIMEDOUT). A cancel signal
// (see CancelSignal.h) ends any of these waits with 10103 (WSAECANCELLED).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/ByteStream.h"
#include "platform/net/OpenSslPtr.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick::net {

struct TlsOptions {
  // PEM file of the certificate authorities to trust; empty: the system's trust store.
  std::string certificateAuthorityFile;
  // Skips the chain and the name checks (for test servers).
  bool ignoreCertificateErrors = false;
  // Limit of each wait for the peer in SendAll and Receive after the handshake, in
  // milliseconds; 0 means no limit.
  int ioTimeoutMs = 0;
  // A session of an earlier connection to the same server with the same settings, offered
  // for resumption (not taken over; null: a full handshake).
  SSL_SESSION* resume = nullptr;
};

// How a handshake ended.
enum class TlsOutcome {
  Ok,
  // The TLS exchange failed (protocol error, a server that closed or reset the connection);
  // reason holds OpenSSL's reason text.
  HandshakeFailed,
  // The chain or name check refused the certificate; reason holds the verify reason
  // ("certificate has expired", "self-signed certificate", "Hostname mismatch" ...).
  CertificateRejected,
  // The certificate authority file is missing, unreadable or holds no PEM certificate; reason
  // names the file. Nothing was sent.
  CertificateAuthorityFileUnusable,
  // A socket wait failed: the time limit passed (socketError 10060), the cancel signal took
  // effect (10103) or poll failed.
  SocketError,
};

struct TlsResult {
  TlsOutcome outcome = TlsOutcome::Ok;
  std::string reason;
  // The Windows Sockets number for SocketError (also the stream's LastError()); else 0.
  int socketError = 0;

  bool Ok() const { return outcome == TlsOutcome::Ok; }
};

// The texts the component shows for a failed handshake: "The certificate of NAME was not
// accepted: REASON." for a rejected certificate, else "The secure connection to NAME could not
// be set up: REASON."; empty for Ok and SocketError (a time limit is reported as the socket
// error it is).
std::string TlsFailureText(const std::string& serverName, const TlsResult& result);

// Not copyable or movable (OpenSSL keeps a pointer to the descriptor). One thread at a time.
class TlsStream final : public ByteStream {
 public:
  // Takes over socket, which must be connected. Nothing is sent before Handshake.
  explicit TlsStream(StreamSocket socket);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the client handshake with serverName: a host name (sent as SNI and checked against
  // the certificate's names) or an IPv4/IPv6 address literal, "[::1]" too (no SNI; checked
  // against the certificate's IP addresses). TLS 1.2 is the lowest version offered.
  // timeoutMs bounds the whole handshake (0: no limit). An empty serverName fails the
  // handshake before anything is sent. Call once; on failure the stream is unusable and only
  // Close remains.
  TlsResult Handshake(const std::string& serverName, const TlsOptions& options, int timeoutMs);

  // ByteStream. SendAll and Receive fail with 10057 (WSAENOTCONN) before a successful
  // handshake. Receive returns 0 once the peer sent close_notify, and also when it closed the
  // TCP connection without one: whether the reply was complete is for its framing to decide.
  // A peer that resets gives 10054; a TLS protocol error after the handshake 10053. A failure
  // that follows bytes already received is reported by the call after the one handing them
  // out, and by every later call. When a send fails because the peer closed or reset the
  // connection, what the peer sent before is read at once: an alert or protocol error there is
  // the send's failure (10053, FailedInTls), and bytes of a reply stay for Receive.
  int SendAll(std::string_view data) override;
  long Receive(char* buffer, std::size_t maxBytes) override;
  // Sends close_notify without waiting for the peer's (best effort), then closes the socket.
  void Close() override;
  int LastError() const override { return lastError_; }

  // Replaces the limit of each later wait in SendAll and Receive (TlsOptions::ioTimeoutMs);
  // 0 or less means no limit.
  void SetIoTimeout(int ms) { ioTimeoutMs_ = ms > 0 ? ms : 0; }

  // Watches signal (null: none) in the handshake and every later call; the stream starts with
  // the signal of the socket it was given. While a Cancel has taken effect on it, Handshake
  // fails with SocketError and socketError 10103 (kWsaEcancelled), and SendAll and Receive
  // fail with 10103: a call blocked in a wait ends at once, and a call that starts then fails
  // before it reads or writes anything, so Receive hands out no further bytes, not even
  // bytes already decrypted or buffered (they stay for the next operation). The stream stays
  // usable after a cancelled Receive; after a cancelled handshake, like any failed one, only
  // Close remains, and after a cancelled SendAll (a record may be half sent) it should be
  // closed.
  void SetCancelSignal(const CancelSignal* signal) { socket_.SetCancelSignal(signal); }
  const CancelSignal* Cancellation() const { return socket_.Cancellation(); }

  // The socket's descriptor (-1 once closed), and whether OpenSSL holds received bytes not
  // yet handed out: what an idle connection's check looks at.
  int Descriptor() const { return socket_.Descriptor(); }
  bool HasBufferedBytes() const;
  // The session of this connection when it can be resumed on a new one, the caller owning
  // it (SSL_SESSION_free); null otherwise. A TLS 1.3 server's ticket arrives after the
  // handshake, so this is asked for once the reply was read.
  SSL_SESSION* ResumableSession() const;

  // OpenSSL's reason text of the last failure of SendAll or Receive; empty when none.
  const std::string& LastReason() const { return lastReason_; }

  // What the last failing call attempted and the system's or OpenSSL's words; empty before
  // any failure and after a call that succeeded. The forms (PEER: see SetPeerName):
  //   the TLS handshake with PEER: <OpenSSL's reason>     (no answer within N ms, cancelled)
  //   the TLS handshake with PEER: the certificate was not accepted: <the verify reason>
  //   setting up TLS for PEER: the certificate authority file F does not exist (...)
  //   sending to PEER over TLS: <words> / receiving from PEER over TLS: <words>
  // where words are OpenSSL's reason for a TLS failure ("tlsv13 alert certificate
  // required"), strerror's for a reset, "no answer within N ms" for the I/O limit and
  // "cancelled" for the cancel signal. A failed handshake's text stays for the calls after it.
  std::string LastErrorDetail() const override { return detail_; }

  // True when the last failure was the TLS layer's rather than the connection's: a handshake
  // that failed with any outcome but SocketError (and the calls after it), or a SendAll or
  // Receive that met an alert or a protocol error from the peer (SSL_ERROR_SSL; LastReason()
  // is OpenSSL's reason, LastError() stays 10053). TLS 1.3 servers that require a client
  // certificate send their "certificate required" alert after a handshake the client saw
  // succeed: it comes out here, at the first Receive. A close or a reset is no TLS failure.
  bool FailedInTls() const override { return failedInTls_; }
  std::string TlsFailureReason() const override {
    return failedInTls_ ? lastReason_ : std::string();
  }

  // How the detail texts name the peer; by default the server name with the socket's port
  // when the socket was connected to that name ("example.test:443"), else the server name
  // alone (a tunnel through a proxy, say). Call before Handshake.
  void SetPeerName(std::string text) { peerName_ = std::move(text); }

 private:
  int Fail(int wsaError, std::string reason = {});
  // Fail for SendAll (sending) or Receive: also the detail text, of OpenSSL's reason for a
  // failure in TLS (inTls), else of the socket's words for wsaError.
  int FailIo(bool sending, int wsaError, std::string reason = {}, bool inTls = false);
  // Waits until the socket is ready for what OpenSSL asked (sslError: SSL_ERROR_WANT_READ or
  // WANT_WRITE), at most timeoutMs (0: no limit), or until the cancel signal takes effect.
  // 0, or the error number.
  int Wait(int sslError, int timeoutMs);
  // True when the cancel signal has taken effect.
  bool Cancelled() const;
  // After a send that the connection failed: reads what the peer sent before it closed
  // (application data into readAhead_, at most 1 MiB; its failure into the pending error).
  // True when that ended in an alert or a protocol error (SSL_ERROR_SSL).
  bool ReadAheadFindsTlsFailure();

  StreamSocket socket_;
  OpenSslPtr<SSL> ssl_;
  bool established_ = false;
  // A fatal failure happened after the handshake: no close_notify is sent on Close.
  bool broken_ = false;
  // A receive failure (reset, protocol error): every later Receive reports it, the one after
  // the call that met it when that call handed out bytes first.
  int pendingError_ = 0;
  std::string pendingReason_;
  bool pendingInTls_ = false;
  // Bytes read after a failed send, handed out by Receive before anything else.
  std::string readAhead_;
  int ioTimeoutMs_ = 0;
  int lastError_ = 0;
  std::string lastReason_;
  std::string detail_;
  bool failedInTls_ = false;
  std::string peerName_;
};

}  // namespace tarnwick::net
