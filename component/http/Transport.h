// The connections of one object that outlive a call: an idle connection is kept after a reply
// that leaves it fit for another request (ReplyReader::KeepsConnection, a request that did
// not end it, no Abort), and handed to the next request with the same key before a new one is
// opened. An idle connection the server closed, or that holds bytes nobody asked for, is
// dropped before reuse; one idle for longer than kIdleLimit is closed at the next call, and
// all are closed when the object is released. At most kMaxIdle are kept (the oldest goes).
// Any number of threads may call it at once (the fetches of a mirror's entries share one): a
// mutex guards the pool and the sessions, and connections are closed outside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/StreamSocket.h"
#include "platform/net/TlsStream.h"

namespace tarnwick {

// What makes two connections interchangeable: the scheme, the server and port connected to
// (the origin, also through a proxy), the proxy with its credentials, and the TLS settings.
struct ConnectionKey {
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  std::string proxy;             // ProxyDetails; empty: a direct connection
  std::string proxyCredentials;  // the Proxy-Authorization line a tunnel or request carries
  std::string certificateAuthorityFile;
  bool ignoreCertificateErrors = false;

  bool operator==(const ConnectionKey&) const = default;
};

// One open connection: its socket, or the TLS stream that took the socket over.
class Connection {
 public:
  explicit Connection(net::StreamSocket socket) : socket_(std::move(socket)) {}
  explicit Connection(std::unique_ptr<net::TlsStream> tls) : tls_(std::move(tls)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Stream().Close(); }

  // The TLS stream of a secure connection; null for a plain one.
  net::TlsStream* Tls() { return tls_.get(); }
  net::ByteStream& Stream() {
    return tls_ ? static_cast<net::ByteStream&>(*tls_) : static_cast<net::ByteStream&>(socket_);
  }
  // The limits and cancel signal of the call that takes the connection (ms; 0: none).
  void Arm(int connectMs, int ioMs, const net::CancelSignal* cancel);
  // True when an idle connection cannot carry a request: the peer closed it, reset it or
  // sent bytes while it was idle.
  bool Stale() const;

 private:
  net::StreamSocket socket_;
  std::unique_ptr<net::TlsStream> tls_;
};

class Transport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kIdleLimit{15};
  // As many as a mirror's parallel fetches use at most (MirrorConnections), so that each
  // keeps its connection between entries.
  static constexpr std::size_t kMaxIdle = 16;

  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // An idle connection of key, fit for a request, or null. Closes on the way every idle
  // connection past kIdleLimit and every stale one it looks at.
  std::unique_ptr<Connection> TakeIdle(const ConnectionKey& key, Clock::time_point now = Clock::now());
  // Keeps connection idle under key from now on.
  void PutIdle(ConnectionKey key, std::unique_ptr<Connection> connection,
               Clock::time_point now = Clock::now());
  // Closes every idle connection (the TLS sessions stay).
  void CloseAll();
  std::size_t IdleCount() const;

  struct SessionFree {
    void operator()(SSL_SESSION* session) const;
  };
  using SessionReference = std::unique_ptr<SSL_SESSION, SessionFree>;

  // The TLS session a new connection of key offers for resumption (null: none), as a
  // reference of the caller's own (another thread's KeepSession may replace the kept one
  // meanwhile), and the one of tls kept for the next new connection of key.
  SessionReference SessionFor(const ConnectionKey& key) const;
  void KeepSession(const ConnectionKey& key, const net::TlsStream& tls);

 private:
  struct Session {
    ConnectionKey key;
    SessionReference session;
  };
  std::vector<Session> sessions_;
  struct Idle {
    ConnectionKey key;
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
  };
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
};

}  // namespace tarnwick
