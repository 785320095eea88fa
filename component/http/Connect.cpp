#include "component/http/Connect.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"
#include "platform/net/TlsStream.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// A time limit of the object: a negative value counts as 0, no limit.
int Limit(std::int32_t ms) { return std::max<std::int32_t>(0, ms); }

// Hands the bytes of a stream out one at a time, so that the reader of a reply head takes
// nothing after the head's end: what follows a proxy's answer to CONNECT belongs to the TLS
// layer that takes the socket over.
class OneByteAtATime final : public net::ByteStream {
 public:
  explicit OneByteAtATime(net::ByteStream& inner) : inner_(inner) {}
  int SendAll(std::string_view data) override { return inner_.SendAll(data); }
  long Receive(char* buffer, std::size_t maxBytes) override {
    return inner_.Receive(buffer, std::min<std::size_t>(maxBytes, 1));
  }
  void Close() override { inner_.Close(); }
  int LastError() const override { return inner_.LastError(); }

 private:
  net::ByteStream& inner_;
};

ConnectOutcome Failed(ConnectFailure failure, int socketError) {
  ConnectOutcome outcome;
  outcome.failure = failure;
  outcome.socketError = socketError;
  return outcome;
}

}  // namespace

ScopedConnection::ScopedConnection(HttpComp& comp)
    : ScopedConnection(ConnectionContext{comp.ConnectionSettingsNow(), comp.Pool, comp.Cancellation,
                                         comp.Socket, comp.HttpStatus, comp.ErrorDetail}) {}

ScopedConnection::ScopedConnection(const ConnectionContext& context)
    : settings_(context.settings),
      pool_(context.pool),
      cancel_(context.cancel),
      socket_(context.socket),
      httpStatus_(context.httpStatus),
      errorDetail_(context.errorDetail),
      connector_(settings_.connectWith) {}

ScopedConnection::~ScopedConnection() {
  // A failure of the connection's last call says what it attempted and why it failed.
  NoteDetail(Stream().LastErrorDetail());
  std::unique_ptr<Connection> connection = std::move(reused_);
  // The session of a TLS connection that did its work serves the next new one of its key.
  net::TlsStream* tls = connection ? connection->Tls() : tls_.get();
  if (tls != nullptr && tls->LastError() == 0 && !cancel_.IsCancelled()) {
    pool_.KeepSession(key_, *tls);
  }
  if (keep_ && stream_ != nullptr && !connector_ && !cancel_.IsCancelled()) {
    if (!connection && tls_) connection = std::make_unique<Connection>(std::move(tls_));
    if (!connection && stream_ == &socket_) {
      connection = std::make_unique<Connection>(std::move(socket_));
    }
    // A connection the server has closed already is not worth keeping.
    if (connection && !connection->Stale()) {
      pool_.PutIdle(std::move(key_), std::move(connection));
      stream_ = nullptr;
    }
  }
  if (connection) stream_ = nullptr;  // closed with the connection
  if (stream_ != nullptr) stream_->Close();
  socket_.Close();
}

HeadExchange ScopedConnection::Exchange(const Target& target, std::string_view request,
                                        std::unique_ptr<ReplyReader>& reader, bool headRequest,
                                        bool readAfterFailedSend,
                                        const std::function<int()>& afterSend) {
  bool stepDone = !afterSend;
  for (;;) {
    HeadExchange out;
    reader.reset();
    out.sendError = Stream().SendAll(request);
    // A send that the TLS layer failed (the server's alert came first) is left to the read,
    // which reports the alert as the reply's fault for every operation.
    const bool failedInTls = out.sendError != 0 && Stream().FailedInTls();
    if (out.sendError == 0 || failedInTls || !MayRetryAfter(out.sendError)) {
      if (out.sendError != 0 && !readAfterFailedSend && !failedInTls) return out;
      if (!stepDone) {
        stepDone = true;
        if ((out.stepCode = afterSend()) != 0) return out;
      }
      reader = std::make_unique<ReplyReader>(Stream(), headRequest);
      out.headError = reader->ReadHead();
      out.headRead = true;
      if (failedInTls && out.headError == ReplyReader::kTlsFailure) out.sendError = 0;
      if (out.headError == 0 || reader->Receives() != 0 || !MayRetryAfter(out.headError)) {
        return out;
      }
    }
    // The server closed the idle connection as the request went out: once more, anew.
    reader.reset();
    out.connect = Reopen(target);
    if (!out.connect.ok()) return out;
  }
}

bool ScopedConnection::MayRetryAfter(int error) const noexcept {
  // Only a connection the server closed (or reset) is tried again: a time limit that passed
  // or an Abort ends the call as on a new connection.
  const bool closedByServer = error == net::kWsaEconnaborted || error == net::kWsaEconnreset ||
                              error == net::kWsaEshutdown || error == net::kWsaEnotconn;
  return closedByServer && Reused() && !cancel_.IsCancelled();
}

ConnectOutcome ScopedConnection::Reopen(const Target& target) {
  keep_ = false;
  reused_.reset();
  stream_ = nullptr;
  return OpenConnection(target, false);
}

ConnectOutcome ScopedConnection::Connect(const ConnectTarget& target) {
  ConnectOutcome outcome;
  const ConnectFailure connectStep =
      target.viaProxy ? ConnectFailure::ConnectProxy : ConnectFailure::ConnectServer;
  // An operation already cancelled (between the hops of a redirect, the entries of a mirror)
  // makes no new connection: the name is not even looked up.
  if (cancel_.IsCancelled()) return Failed(connectStep, net::kWsaEcancelled);
  if (connector_) {
    stream_ = connector_(target, outcome);
    if (stream_ == nullptr && outcome.ok()) {
      // A connector that gave neither a stream nor a reason: report it as the connect step.
      outcome.failure = connectStep;
      outcome.socketError = net::kWsaEnotconn;
    }
    return outcome;
  }
  // The limits and the operation's cancel signal stay with the socket across Create (and with
  // the TLS stream that takes it over); a failed step leaves the socket to the destructor,
  // which closes it.
  socket_.SetTimeouts(Limit(settings_.connectTimeout), Limit(settings_.receiveTimeout));
  socket_.SetCancelSignal(&cancel_);
  if (int err = socket_.Create(); err != 0) return Failed(ConnectFailure::CreateSocket, err);
  if (int err = socket_.Connect(target.host, target.port); err != 0) {
    return Failed(connectStep, err);
  }
  stream_ = &socket_;
  return outcome;
}

ConnectOutcome ScopedConnection::Open(const Target& origin) {
  return OpenConnection(origin, true);
}

ConnectOutcome ScopedConnection::OpenConnection(const Target& origin, bool mayReuse) {
  const std::string& proxyDetails = settings_.proxyDetails;
  // The ports first: a value that is no port tries nothing at all.
  if (!IsPortNumber(settings_.port)) {
    SetDetail("the port " + std::to_string(settings_.port) + kNotAPortDetail);
    return Failed(ConnectFailure::InvalidPort, 0);
  }
  ProxyAddress proxy;
  if (!proxyDetails.empty()) {
    proxy = ParseProxyDetails(proxyDetails);
    if (!proxy.portValid) {
      SetDetail("the port of the proxy \"" + proxyDetails + "\"" + kNotAPortDetail);
      return Failed(ConnectFailure::InvalidPort, 0);
    }
  }
  key_ = {origin.secure,
          origin.connectName,
          origin.port,
          proxyDetails,
          settings_.proxyAuthorization,
          settings_.certificateAuthorityFile,
          settings_.ignoreCertificateErrors};
  // An idle connection of the same key serves before a new one is opened; a cancelled
  // operation takes none (the connect step below fails it), a connector's streams are never
  // pooled, and a name no request may carry to a proxy gets no connection at all.
  if (mayReuse && !connector_ && !cancel_.IsCancelled() &&
      (proxyDetails.empty() || net::IsAcceptableHostText(origin.host))) {
    if (std::unique_ptr<Connection> idle = pool_.TakeIdle(key_)) {
      idle->Arm(Limit(settings_.connectTimeout), Limit(settings_.receiveTimeout), &cancel_);
      reused_ = std::move(idle);
      stream_ = &reused_->Stream();
      return {};
    }
  }
  ConnectTarget target;
  target.secure = origin.secure;
  if (origin.secure) target.serverName = origin.host;

  if (proxyDetails.empty()) {
    target.host = origin.connectName;
    target.port = origin.port;
    const Clock::time_point start = Clock::now();
    ConnectOutcome outcome = Connect(target);
    if (!outcome.ok() || !origin.secure || connector_) return outcome;
    // The handshake has what the TCP connect left of the connect limit (at least 1 ms).
    int handshakeMs = Limit(settings_.connectTimeout);
    if (handshakeMs > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      handshakeMs = static_cast<int>(std::max<long long>(1, handshakeMs - spent));
    }
    return Secure(origin.host, handshakeMs);
  }

  if (!net::IsAcceptableHostText(origin.host)) {
    // The socket is made before the name is looked at, so a socket that cannot be made is
    // still the failure reported first.
    if (!connector_) {
      if (int err = socket_.Create(); err != 0) return Failed(ConnectFailure::CreateSocket, err);
    }
    net::SetLastError(net::kWsaEinval);
    SetDetail("asking the proxy for \"" + origin.host +
              "\": the name holds characters a host name cannot hold");
    return Failed(ConnectFailure::ConnectServer, net::kWsaEinval);
  }
  target.host = proxy.host;
  target.port = static_cast<std::uint16_t>(proxy.port);
  target.viaProxy = true;
  ConnectOutcome outcome = Connect(target);
  if (!outcome.ok() || !origin.secure) return outcome;
  outcome = OpenTunnel(origin);
  if (!outcome.ok() || connector_) return outcome;
  // Inside the tunnel the handshake is the connect to the origin, with a limit of its own.
  return Secure(origin.host, Limit(settings_.connectTimeout));
}

RequestStart ScopedConnection::Start(AddressOperation operation, const std::string& host,
                                     const std::string& path, std::string& errorText,
                                     const ConnectTexts& texts) {
  RequestStart start;
  const NormalisedAddress address = NormaliseAddress(operation, host, path);
  if (address.malformedPort) {
    SetDetail("the port in \"" + host + "\"" + kNotAPortDetail);
    errorText = kMalformedPortText;
    start.code = kResultInvalidInput;
    return start;
  }
  start.target = TargetOf(address, settings_.proxyDetails, settings_.port);
  const ConnectOutcome connected = Open(start.target);
  if (!connected.ok()) start.code = ReportConnectFailure(connected, errorText, texts);
  return start;
}

ConnectOutcome ScopedConnection::OpenTunnel(const Target& origin) {
  Request connect;
  connect.method = "CONNECT";
  connect.target = origin;
  connect.form = Request::Form::Authority;
  connect.proxyCredentials = settings_.proxyAuthorization;
  if (int err = stream_->SendAll(RequestHead(connect)); err != 0) {
    return Failed(ConnectFailure::ConnectProxy, err);
  }
  // The head only (interim answers skipped), never a byte past it; a 2xx answer to CONNECT
  // has no body, and the body of a refusal is not wanted.
  OneByteAtATime headOnly(*stream_);
  ReplyReader reader(headOnly, true);
  const ProxyAddress proxyAddress = ParseProxyDetails(settings_.proxyDetails);
  const std::string proxy =
      "the proxy " +
      (proxyAddress.host.find(':') != std::string::npos ? "[" + proxyAddress.host + "]"
                                                        : proxyAddress.host) +
      ":" + std::to_string(proxyAddress.port);
  if (int err = reader.ReadHead(); err != 0) {
    NoteDetail(stream_->LastErrorDetail());
    NoteDetail(proxy + " sent no HTTP answer to CONNECT " + origin.Authority());
    // An answer without a valid status line opens no tunnel, as a close does.
    return Failed(ConnectFailure::ConnectProxy,
                  ReplyReader::IsFault(err) ? net::kWsaEconnaborted : err);
  }
  const int status = reader.HasStatusLine() ? reader.Status() : 0;
  if (status >= 200 && status <= 299) return {};
  if (status == 0) {
    NoteDetail(proxy + " sent no HTTP answer to CONNECT " + origin.Authority());
    // No status line, or none that can be read: no tunnel, and nothing a status can say.
    return Failed(ConnectFailure::ConnectProxy, net::kWsaEconnaborted);
  }
  httpStatus_ = status;
  SetDetail(proxy + " answered CONNECT with status " + std::to_string(status));
  ConnectOutcome outcome;
  outcome.failure = ConnectFailure::TunnelRefused;
  outcome.status = status;
  outcome.text = FormatText(kTunnelRefused, origin.Authority(), status);
  return outcome;
}

ConnectOutcome ScopedConnection::Secure(const std::string& serverName, int handshakeMs) {
  // The TLS stream takes the connected socket over; the object's socket is left closed.
  tls_ = std::make_unique<net::TlsStream>(std::move(socket_));
  stream_ = tls_.get();
  net::TlsOptions options;
  options.certificateAuthorityFile = settings_.certificateAuthorityFile;
  options.ignoreCertificateErrors = settings_.ignoreCertificateErrors;
  options.ioTimeoutMs = Limit(settings_.receiveTimeout);
  // The session offered is the connection's own reference while the handshake takes it.
  const Transport::SessionReference resume = pool_.SessionFor(key_);
  options.resume = resume.get();
  const net::TlsResult result = tls_->Handshake(serverName, options, handshakeMs);
  ConnectOutcome outcome;
  switch (result.outcome) {
    case net::TlsOutcome::Ok:
      return outcome;
    case net::TlsOutcome::SocketError:
      // A limit that passed (10060) is a connect that failed.
      return Failed(ConnectFailure::ConnectServer,
                    result.socketError != 0 ? result.socketError : net::kWsaEconnaborted);
    case net::TlsOutcome::CertificateRejected:
      outcome.failure = ConnectFailure::CertificateRejected;
      break;
    case net::TlsOutcome::HandshakeFailed:
    case net::TlsOutcome::CertificateAuthorityFileUnusable:
      outcome.failure = ConnectFailure::SecureConnection;
      break;
  }
  outcome.text = net::TlsFailureText(serverName, result);
  return outcome;
}

int ReportConnectFailure(const ConnectOutcome& outcome, std::string& errorText,
                         const ConnectTexts& texts) {
  switch (outcome.failure) {
    case ConnectFailure::SecureConnection:
      errorText = outcome.text;
      return kResultSecureConnectionFailed;
    case ConnectFailure::CertificateRejected:
      errorText = outcome.text;
      return kResultCertificateRejected;
    case ConnectFailure::InvalidPort:
      errorText = kMalformedPortText;
      return kResultInvalidInput;
    case ConnectFailure::TunnelRefused: {
      errorText = outcome.text;
      // Open reports only final statuses of 300 or more as refusals; a connector's odd one
      // still fails.
      const int code = ReplyStatusCode(outcome.status);
      return code != 0 ? code : SocketFailureCode(net::kWsaEconnaborted);
    }
    case ConnectFailure::None:
    case ConnectFailure::CreateSocket:
    case ConnectFailure::ConnectServer:
    case ConnectFailure::ConnectProxy:
      break;
  }
  int code = SocketFailureCode(outcome.socketError);
  std::string_view text = outcome.failure == ConnectFailure::CreateSocket    ? texts.createSocket
                          : outcome.failure == ConnectFailure::ConnectServer ? texts.connectServer
                                                                             : texts.connectProxy;
  errorText = FormatText(text, code);
  return code;
}

}  // namespace tarnwick
