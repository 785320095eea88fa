#include "component/Connect.h"

#include "component/RequestText.h"
#include "component/ResultCode.h"

namespace tarnwick {

ConnectOutcome ScopedConnection::Connect(const ConnectTarget& target) {
  ConnectOutcome outcome;
  const ConnectFailure connectStep =
      target.viaProxy ? ConnectFailure::ConnectProxy : ConnectFailure::ConnectServer;
  if (connector_) {
    stream_ = connector_(target, outcome);
    if (stream_ == nullptr && outcome.ok()) {
      // A connector that gave neither a stream nor a reason: report it as the connect step.
      outcome.failure = connectStep;
      outcome.socketError = net::kWsaEnotconn;
    }
    return outcome;
  }
  // A failed step leaves the socket to the destructor, which closes it.
  if (int err = socket_.Create(); err != 0) {
    outcome.failure = ConnectFailure::CreateSocket;
    outcome.socketError = err;
    return outcome;
  }
  if (int err = socket_.Connect(target.host, target.port); err != 0) {
    outcome.failure = connectStep;
    outcome.socketError = err;
    return outcome;
  }
  stream_ = &socket_;
  return outcome;
}

ConnectOutcome ScopedConnection::Open(const std::string& proxyDetails, std::int32_t port,
                                      const std::string& serverName) {
  if (proxyDetails.empty()) {
    return Connect({serverName, static_cast<std::uint16_t>(port & 0xFFFF), false});
  }
  if (!net::IsAcceptableHostText(serverName)) {
    ConnectOutcome outcome;
    // The socket is made before the name is looked at, so a socket that cannot be made is
    // still the failure reported first.
    if (!connector_) {
      if (int err = socket_.Create(); err != 0) {
        outcome.failure = ConnectFailure::CreateSocket;
        outcome.socketError = err;
        return outcome;
      }
    }
    net::SetLastError(net::kWsaEinval);
    outcome.failure = ConnectFailure::ConnectServer;
    outcome.socketError = net::kWsaEinval;
    return outcome;
  }
  ProxyAddress proxy = ParseProxyDetails(proxyDetails);
  return Connect({proxy.host, static_cast<std::uint16_t>(proxy.port & 0xFFFF), true});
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
