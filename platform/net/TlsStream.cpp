#include "platform/net/TlsStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/net/Await.h"
#include "platform/net/CancelSignal.h"

namespace tarnwick::net {
namespace {

using Clock = std::chrono::steady_clock;

// The text of the oldest error in OpenSSL's queue of this thread (its reason, "wrong version
// number" and the like), and clears the queue; fallback when the queue is empty.
std::string TakeOpenSslReason(const char* fallback) {
  unsigned long code = ERR_get_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason) {
      text = reason;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
    }
  }
  ERR_clear_error();
  return text.empty() ? fallback : text;
}

// The address literal in serverName ("[::1]" loses its brackets), or empty for a host name.
std::string AddressLiteral(const std::string& serverName) {
  std::string text = serverName;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  unsigned char address[16];
  if (::inet_pton(AF_INET, text.c_str(), address) == 1 ||
      ::inet_pton(AF_INET6, text.c_str(), address) == 1) {
    return text;
  }
  return {};
}

// Checks the certificate authority file before OpenSSL reads it, for a reason naming the file.
bool CheckAuthorityFile(SSL_CTX* ctx, const std::string& path, std::string& reason) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "the certificate authority file " + path + " does not exist";
    return false;
  }
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    reason = "the certificate authority file " + path + " cannot be read";
    return false;
  }
  std::fclose(probe);
  // Fails unless the file holds at least one PEM certificate or CRL.
  if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) != 1) {
    ERR_clear_error();
    reason = "the certificate authority file " + path + " holds no PEM certificate";
    return false;
  }
  return true;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the peer has gone;
// this one sends with MSG_NOSIGNAL like the plain socket. The descriptor is the BIO's data.
int DescriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool RetryLater(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(DescriptorOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && RetryLater(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(DescriptorOf(bio), data, static_cast<std::size_t>(size), 0);
  if (n < 0 && RetryLater(errno)) BIO_set_retry_read(bio);
  // OpenSSL asks BIO_eof whether a zero read was the peer's close (SSL_OP_IGNORE_UNEXPECTED_EOF).
  if (n == 0 && size > 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

long BioCtrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;  // unsupported
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* NoSignalSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwick socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// The whole milliseconds left until deadline, at least 1 while any time is left; -1 once it
// passed.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return -1;
  long long ms = (left.count() + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::string TlsFailureText(const std::string& serverName, const TlsResult& result) {
  switch (result.outcome) {
    case TlsOutcome::CertificateRejected:
      return "The certificate of " + serverName + " was not accepted: " + result.reason + ".";
    case TlsOutcome::HandshakeFailed:
    case TlsOutcome::CertificateAuthorityFileUnusable:
      return "The secure connection to " + serverName + " could not be set up: " + result.reason +
             ".";
    case TlsOutcome::Ok:
    case TlsOutcome::SocketError:
      break;
  }
  return {};
}

TlsStream::TlsStream(StreamSocket socket) : socket_(std::move(socket)) {}

TlsStream::~TlsStream() { Close(); }

bool TlsStream::HasBufferedBytes() const {
  return ssl_ != nullptr && SSL_pending(ssl_.get()) > 0;
}

SSL_SESSION* TlsStream::ResumableSession() const {
  if (ssl_ == nullptr || !established_) return nullptr;
  OpenSslPtr<SSL_SESSION> session(SSL_get1_session(ssl_.get()));
  if (session != nullptr && SSL_SESSION_is_resumable(session.get()) != 1) return nullptr;
  return session.release();
}

int TlsStream::Fail(int wsaError, std::string reason) {
  lastError_ = wsaError;
  lastReason_ = std::move(reason);
  net::SetLastError(wsaError);
  return wsaError;
}

int TlsStream::FailIo(bool sending, int wsaError, std::string reason, bool inTls) {
  std::string words;
  if (wsaError == kWsaEcancelled) {
    words = "cancelled";
  } else if (wsaError == kWsaEtimedout && reason.empty() && ioTimeoutMs_ > 0) {
    words = (sending ? "no room to send within " : "no answer within ") +
            std::to_string(ioTimeoutMs_) + " ms";
  } else if (!reason.empty()) {
    words = reason;
  } else if (wsaError == kWsaEnotconn) {
    words = "the TLS handshake has not been made";
  } else {
    words = "Windows Sockets error " + std::to_string(wsaError);
  }
  detail_ = (sending ? "sending to " : "receiving from ") +
            (peerName_.empty() ? socket_.PeerText() : peerName_) + " over TLS: " + words;
  failedInTls_ = inTls;
  return Fail(wsaError, std::move(reason));
}

int TlsStream::Wait(int sslError, int timeoutMs) {
  // Readiness, hang-up or error: the next SSL call tells which.
  return detail::AwaitReady(socket_.Descriptor(),
                            sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN,
                            detail::DeadlineAfter(timeoutMs), socket_.Cancellation());
}

bool TlsStream::Cancelled() const {
  const CancelSignal* cancel = socket_.Cancellation();
  return cancel != nullptr && cancel->IsCancelled();
}

TlsResult TlsStream::Handshake(const std::string& serverName, const TlsOptions& options,
                               int timeoutMs) {
  TlsResult result;
  if (peerName_.empty()) {
    peerName_ = socket_.PeerHost() == serverName && !serverName.empty() ? socket_.PeerText()
                                                                        : serverName;
  }
  auto fail = [&](TlsOutcome outcome, std::string reason, int socketError = 0) {
    result.outcome = outcome;
    result.reason = std::move(reason);
    result.socketError = socketError;
    // A stream whose handshake failed reports the failure to later calls as well.
    Fail(socketError ? socketError : kWsaEconnaborted, result.reason);
    failedInTls_ = outcome != TlsOutcome::SocketError;
    const std::string with = "the TLS handshake with " + peerName_ + ": ";
    switch (outcome) {
      case TlsOutcome::CertificateRejected:
        detail_ = with + "the certificate was not accepted: " + result.reason;
        break;
      case TlsOutcome::CertificateAuthorityFileUnusable:
        detail_ = "setting up TLS for " + peerName_ + ": " + result.reason;
        break;
      case TlsOutcome::SocketError:
        detail_ = with + (socketError == kWsaEtimedout && timeoutMs > 0
                              ? "no answer within " + std::to_string(timeoutMs) + " ms"
                          : socketError == kWsaEcancelled
                              ? std::string("cancelled")
                              : result.reason + " (Windows Sockets error " +
                                    std::to_string(socketError) + ")");
        break;
      default:
        detail_ = with + result.reason;
        break;
    }
    return result;
  };
  detail_.clear();
  failedInTls_ = false;
  if (ssl_ || !socket_.IsOpen()) {
    return fail(TlsOutcome::HandshakeFailed, "the connection is not open or in use already");
  }
  // Without a name there is nothing to check the certificate against (OpenSSL would skip
  // the name check for an empty one).
  if (serverName.empty()) return fail(TlsOutcome::HandshakeFailed, "no server name was given");
  if (Cancelled()) return fail(TlsOutcome::SocketError, "cancelled", kWsaEcancelled);
  ERR_clear_error();
  ioTimeoutMs_ = options.ioTimeoutMs > 0 ? options.ioTimeoutMs : 0;

  OpenSslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(TlsOutcome::HandshakeFailed, TakeOpenSslReason("out of memory"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // A peer that closes TCP without close_notify reads as end of stream: the reply's framing,
  // not the TLS layer, decides whether anything is missing.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!options.ignoreCertificateErrors) {
    std::string reason;
    if (!options.certificateAuthorityFile.empty()) {
      if (!CheckAuthorityFile(ctx.get(), options.certificateAuthorityFile, reason)) {
        return fail(TlsOutcome::CertificateAuthorityFileUnusable, reason);
      }
    } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
      return fail(TlsOutcome::HandshakeFailed,
                  TakeOpenSslReason("the system's trust store cannot be read"));
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  ssl_.reset(SSL_new(ctx.get()));  // the SSL holds a reference of its own
  if (!ssl_) return fail(TlsOutcome::HandshakeFailed, TakeOpenSslReason("out of memory"));

  if (options.resume != nullptr) SSL_set_session(ssl_.get(), options.resume);
  const std::string address = AddressLiteral(serverName);
  if (address.empty() && SSL_set_tlsext_host_name(ssl_.get(), serverName.c_str()) != 1) {
    return fail(TlsOutcome::HandshakeFailed, TakeOpenSslReason("the server name cannot be sent"));
  }
  if (!options.ignoreCertificateErrors) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    int set = 0;
    if (address.empty()) {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      set = X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
    } else {
      set = X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str());
    }
    if (set != 1) {
      return fail(TlsOutcome::HandshakeFailed,
                  TakeOpenSslReason("the server name cannot be checked"));
    }
  }

  const int fd = socket_.Descriptor();
  // Non-blocking from here on: every wait is a poll with its own limit.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int err = WsaErrorFromErrno(errno);
    return fail(TlsOutcome::SocketError, "the socket cannot be made non-blocking", err);
  }
  const BIO_METHOD* method = NoSignalSocketMethod();
  OpenSslPtr<BIO> bio(method ? BIO_new(method) : nullptr);
  if (!bio) {
    return fail(TlsOutcome::HandshakeFailed, TakeOpenSslReason("the socket cannot be used"));
  }
  BIO_set_data(bio.get(), reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // The SSL takes the one reference for both directions.
  SSL_set_bio(ssl_.get(), bio.get(), bio.get());
  bio.release();

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl_.get());
    if (rc == 1) break;
    int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      int limit = 0;
      if (timeoutMs > 0) {
        limit = MillisecondsLeft(deadline);
        if (limit < 0) return fail(TlsOutcome::SocketError, "time limit", kWsaEtimedout);
      }
      int waitError = Wait(error, limit);
      if (waitError == kWsaEcancelled) {
        return fail(TlsOutcome::SocketError, "cancelled", waitError);
      }
      if (waitError != 0) return fail(TlsOutcome::SocketError, "socket wait", waitError);
      continue;
    }
    long verify = SSL_get_verify_result(ssl_.get());
    if (!options.ignoreCertificateErrors && verify != X509_V_OK) {
      ERR_clear_error();
      return fail(TlsOutcome::CertificateRejected, X509_verify_cert_error_string(verify));
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      int err = errno;
      ERR_clear_error();
      return fail(TlsOutcome::HandshakeFailed,
                  err == ECONNRESET ? "the server reset the connection" : std::strerror(err));
    }
    return fail(TlsOutcome::HandshakeFailed,
                TakeOpenSslReason("the server closed the connection during the handshake"));
  }
  established_ = true;
  lastError_ = 0;
  lastReason_.clear();
  detail_.clear();
  failedInTls_ = false;
  return result;
}

int TlsStream::SendAll(std::string_view data) {
  if (!established_) {
    // A failed handshake's detail and flag stay; before any handshake the stream is not open.
    if (lastError_ == 0) return FailIo(true, kWsaEnotconn);
    return Fail(lastError_, lastReason_);
  }
  detail_.clear();
  failedInTls_ = false;
  while (!data.empty()) {
    if (Cancelled()) return FailIo(true, kWsaEcancelled);
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    int rc = SSL_write_ex(ssl_.get(), data.data(), data.size(), &written);
    if (rc == 1) {
      data.remove_prefix(written);
      continue;
    }
    int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      int waitError = Wait(error, ioTimeoutMs_);
      if (waitError != 0) return FailIo(true, waitError);
      continue;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      return FailIo(true, kWsaEshutdown, "the server closed the stream");
    }
    broken_ = true;
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      int err = errno;
      ERR_clear_error();
      // A server that closed after an alert (a TLS 1.3 server refusing a client without a
      // certificate, say) left it in the receive queue: that is the failure.
      if (ReadAheadFindsTlsFailure()) {
        return FailIo(true, pendingError_, pendingReason_, true);
      }
      return FailIo(true, WsaErrorFromErrno(err), std::strerror(err));
    }
    return FailIo(true, kWsaEconnaborted, TakeOpenSslReason("TLS error while sending"),
                  error == SSL_ERROR_SSL);
  }
  return 0;
}

bool TlsStream::ReadAheadFindsTlsFailure() {
  // Bounded: a peer cannot make the stream hold more than this of its bytes.
  constexpr std::size_t kMost = 1 << 20;
  char chunk[16 * 1024];
  while (pendingError_ == 0 && readAhead_.size() < kMost) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &got);
    if (rc == 1) {
      readAhead_.append(chunk, got);
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_SSL) {
      pendingError_ = kWsaEconnaborted;
      pendingReason_ = TakeOpenSslReason("TLS error while receiving");
      pendingInTls_ = true;
      return true;
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      const int err = errno;
      ERR_clear_error();
      pendingError_ = WsaErrorFromErrno(err);
      pendingReason_ = std::strerror(err);
    }
    ERR_clear_error();
    break;  // nothing more now, the end of the stream, or the connection's failure
  }
  return false;
}

long TlsStream::Receive(char* buffer, std::size_t maxBytes) {
  if (!established_) {
    if (lastError_ == 0) {
      FailIo(false, kWsaEnotconn);
    } else {
      Fail(lastError_, lastReason_);
    }
    return -1;
  }
  detail_.clear();
  failedInTls_ = false;
  if (!readAhead_.empty() && !Cancelled()) {
    // Bytes read after a failed send come first.
    const std::size_t n = std::min(maxBytes, readAhead_.size());
    std::memcpy(buffer, readAhead_.data(), n);
    readAhead_.erase(0, n);
    return static_cast<long>(n);
  }
  if (pendingError_ != 0) {
    // A failure met before (after bytes that the call handed out, or by an earlier call)
    // stays: the socket reports a reset once only, and a later zero read is no end of stream.
    FailIo(false, pendingError_, pendingReason_, pendingInTls_);
    return -1;
  }
  if (Cancelled()) {
    FailIo(false, kWsaEcancelled);
    return -1;
  }
  if (maxBytes == 0) return 0;
  // Fills as much of the buffer as the records already here allow, so a large buffer takes
  // many records per call; waits only while nothing at all has arrived.
  std::size_t total = 0;
  while (total < maxBytes) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    int rc = SSL_read_ex(ssl_.get(), buffer + total, maxBytes - total, &got);
    if (rc == 1) {
      total += got;
      continue;
    }
    int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (total > 0) break;
      int waitError = Wait(error, ioTimeoutMs_);
      if (waitError != 0) {
        FailIo(false, waitError);
        return -1;
      }
      continue;
    }
    // End of stream (close_notify, or a TCP close, see SSL_OP_IGNORE_UNEXPECTED_EOF): what
    // arrived before it is handed out first; the next call returns 0.
    if (error == SSL_ERROR_ZERO_RETURN) break;
    // A reset or a protocol error: kept for every later call, and reported by the next one
    // when bytes go out first.
    broken_ = true;
    int wsaError = kWsaEconnaborted;
    std::string reason;
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      int err = errno;
      ERR_clear_error();
      wsaError = WsaErrorFromErrno(err);
      reason = std::strerror(err);
    } else {
      reason = TakeOpenSslReason("TLS error while receiving");
    }
    pendingError_ = wsaError;
    pendingReason_ = reason;
    pendingInTls_ = error == SSL_ERROR_SSL;
    if (total > 0) break;
    FailIo(false, wsaError, std::move(reason), pendingInTls_);
    return -1;
  }
  return static_cast<long>(total);
}

void TlsStream::Close() {
  if (ssl_.get()) {
    if (established_ && !broken_) {
      // One attempt on the non-blocking socket: the peer's close_notify is not awaited.
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
      ERR_clear_error();
    }
    ssl_.reset();
  }
  established_ = false;
  broken_ = false;
  pendingError_ = 0;
  pendingReason_.clear();
  pendingInTls_ = false;
  readAhead_.clear();
  socket_.Close();
}

}  // namespace tarnwick::net
