// The connect procedure every operation uses: the object's socket to the server, or to the
// proxy that ProxyDetails names, held by a ScopedConnection for the length of one call. The
// one place a connection is made, so a layer on the socket (or a test's in-memory stream)
// goes in here and nowhere in the operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "component/AddressRules.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {

enum class ConnectFailure { None, CreateSocket, ConnectServer, ConnectProxy };

struct ConnectOutcome {
  ConnectFailure failure = ConnectFailure::None;
  int socketError = 0;  // the Windows Sockets number of the failing call
  bool ok() const { return failure == ConnectFailure::None; }
};

// Where one operation's connection goes: the server's connect name, or the proxy's host, and
// the port (already cut to 16 bits).
struct ConnectTarget {
  std::string host;
  std::uint16_t port = 0;
  bool viaProxy = false;  // host and port are the proxy's
};

// Opens the connection to target in place of the object's socket. Returns the connected
// stream, or nullptr with outcome set to the failing step (CreateSocket, or ConnectServer /
// ConnectProxy as target.viaProxy says) and its error number. The stream must stay valid
// until the ScopedConnection that asked for it is destroyed; that owner closes it. An empty
// Connector means the object's own socket. Tests set one; the automation interface never does.
using Connector =
    std::function<net::ByteStream*(const ConnectTarget& target, ConnectOutcome& outcome)>;

// The connection of one operation call, owned by scope: Open is the connect step, and the
// destructor closes the stream it opened (and the socket) on every path out of the call (a
// failure, an early return, an exception such as std::bad_alloc). The socket is the object's
// storage (HttpComp::Socket) and, like connector, must outlive the owner; nothing else in the
// component closes a connection. With a non-empty connector the stream comes from it and the
// socket is left unused. One thread.
class ScopedConnection {
 public:
  explicit ScopedConnection(net::StreamSocket& socket, const Connector& connector = {}) noexcept
      : socket_(socket), connector_(connector) {}
  ~ScopedConnection() {
    if (stream_ != nullptr) stream_->Close();
    socket_.Close();
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  // Creates the socket and connects it: directly to serverName at port's low 16 bits when
  // proxyDetails is empty, otherwise to the proxy's host and port. Through a proxy the server
  // name goes into the request itself, so a name that no host can have (a blank, CR, LF,
  // "/", "@" ...) fails as a server connect with 10022 before anything is sent. Each failure
  // names the step and the error number; the caller stores its own failure text.
  ConnectOutcome Open(const std::string& proxyDetails, std::int32_t port,
                      const std::string& serverName);

  // Open for an address its operation's rules normalised: directly to its connect name at
  // its port (EffectivePort of its scheme, its own port and port), or through the proxy for
  // its host name.
  ConnectOutcome Open(const std::string& proxyDetails, std::int32_t port,
                      const NormalisedAddress& address) {
    const std::uint16_t to = EffectivePort(address.secure, address.port, port);
    return Open(proxyDetails, to, proxyDetails.empty() ? address.connectName : address.host);
  }

  // The connected stream requests are sent on and replies read from, valid until the
  // destructor; the object's socket before a successful Open.
  net::ByteStream& Stream() noexcept {
    return stream_ != nullptr ? *stream_ : static_cast<net::ByteStream&>(socket_);
  }

 private:
  // The connect step itself: through connector_ when set, else the socket.
  ConnectOutcome Connect(const ConnectTarget& target);

  net::StreamSocket& socket_;
  const Connector& connector_;
  net::ByteStream* stream_ = nullptr;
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

// Stores the text of the step that failed into errorText and returns the code an operation
// reports for it: SocketFailureCode of the socket error (never 0).
int ReportConnectFailure(const ConnectOutcome& outcome, std::string& errorText,
                         const ConnectTexts& texts = kConnectTexts);

}  // namespace tarnwick
