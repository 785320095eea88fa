// The connect procedure every operation uses: the object's socket to the server, or to the
// proxy that ProxyDetails names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/StreamSocket.h"

namespace tarnwick {

enum class ConnectFailure { None, CreateSocket, ConnectServer, ConnectProxy };

struct ConnectOutcome {
  ConnectFailure failure = ConnectFailure::None;
  int socketError = 0;  // the Windows Sockets number of the failing call
  bool ok() const { return failure == ConnectFailure::None; }
};

// Creates socket and connects it: directly to serverName at port's low 16 bits when
// proxyDetails is empty, otherwise to the proxy's host and port. Through a proxy the server
// name goes into the request itself, so a name that no host can have (a blank, CR, LF, "/",
// "@" ...) fails as a server connect with 10022 before anything is sent. After a failed
// connect the socket is closed. Each failure names the step and the error number; the
// caller stores its own failure text.
ConnectOutcome OpenConnection(net::StreamSocket& socket, const std::string& proxyDetails,
                              std::int32_t port, const std::string& serverName);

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
