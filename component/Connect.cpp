#include "component/Connect.h"

#include "component/RequestText.h"
#include "component/ResultCode.h"

namespace tarnwick {

ConnectOutcome ScopedConnection::Open(const std::string& proxyDetails, std::int32_t port,
                                      const std::string& serverName) {
  // A failed step leaves the socket to the destructor, which closes it.
  net::StreamSocket& socket = socket_;
  ConnectOutcome outcome;
  if (int err = socket.Create(); err != 0) {
    outcome.failure = ConnectFailure::CreateSocket;
    outcome.socketError = err;
    return outcome;
  }
  if (proxyDetails.empty()) {
    if (int err = socket.Connect(serverName, static_cast<std::uint16_t>(port & 0xFFFF)); err) {
      outcome.failure = ConnectFailure::ConnectServer;
      outcome.socketError = err;
    }
    return outcome;
  }
  if (!net::IsAcceptableHostText(serverName)) {
    net::SetLastError(net::kWsaEinval);
    outcome.failure = ConnectFailure::ConnectServer;
    outcome.socketError = net::kWsaEinval;
    return outcome;
  }
  ProxyAddress proxy = ParseProxyDetails(proxyDetails);
  if (int err = socket.Connect(proxy.host, static_cast<std::uint16_t>(proxy.port & 0xFFFF)); err) {
    outcome.failure = ConnectFailure::ConnectProxy;
    outcome.socketError = err;
  }
  return outcome;
}

int ReportConnectFailure(const ConnectOutcome& outcome, std::string& errorText,
                         const ConnectTexts& texts) {
  int code = SocketFailureCode(outcome.socketError);
  std::string_view text = outcome.failure == ConnectFailure::CreateSocket    ? texts.createSocket
                          : outcome.failure == ConnectFailure::ConnectServer ? texts.connectServer
                                                                             : texts.connectProxy;
  errorText = FormatText(text, code);
  return code;
}

}  // namespace tarnwick
