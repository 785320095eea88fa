#include "component/http/RedirectHops.h"

#include <algorithm>

#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/http/Connect.h"
#include "component/http/TransferCodings.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

namespace {

// The target of a hop to address.
Target TargetOf(const WebAddress& address, bool viaProxy) {
  Target target;
  target.secure = address.secure;
  target.host = HostForText(address.host);
  target.connectName = address.host;
  target.port = address.port;
  target.path = address.path;
  target.viaProxy = viaProxy;
  return target;
}

}  // namespace

RedirectHops::RedirectHops(const HttpComp& comp, const Target& first, const WebAddress* origin)
    : comp_(comp),
      currentTarget_(first),
      first_{first.secure, ResolverName(first.host), first.port, first.path},
      origin_(origin != nullptr ? *origin : first_),
      current_(first_),
      following_(comp.AllowRedirect != 0),
      maxHops_(std::max(0, comp.MaxRedirects)) {}

ConnectOutcome RedirectHops::Open(ScopedConnection& connection) const {
  return connection.Open(currentTarget_);
}

RedirectStep RedirectHops::After(const ReplyReader& reader, std::string& errorText) {
  if (!following_ || !reader.HasStatusLine() || !IsRedirectStatus(reader.Status())) return {};
  const int status = reader.Status();
  if (hops_ >= maxHops_) {
    errorText = FormatText(kTooManyRedirects, maxHops_);
    return {false, kResultTooManyRedirects};
  }
  RedirectTarget target = ResolveRedirect(current_, LocationField(reader.HeadText()));
  if (!target.ok()) {
    errorText = RedirectFailureText(target.failure, status);
    return {false, status};
  }
  // An Abort ends the chain: no further hop is requested.
  if (comp_.Cancellation.IsCancelled()) {
    errorText = kOperationCancelled;
    return {false, kResultCancelled};
  }
  current_ = std::move(target.next);
  currentTarget_ = TargetOf(current_, currentTarget_.viaProxy);
  ++hops_;
  return {true, 0};
}

DownloadHead OpenDownload(HttpComp& comp, RedirectHops& hops, const DownloadTexts& texts,
                          const std::function<int()>& afterSend) {
  DownloadHead out;
  // Each hop ends the last one's connection (its body unread) before it opens its own.
  auto end = [&out](int code) {
    out.code = code;
    return std::move(out);
  };
  for (;;) {
    out.reader.reset();
    out.connection.reset();
    out.connection = std::make_unique<ScopedConnection>(comp);
    const ConnectOutcome connected = hops.Open(*out.connection);
    if (!connected.ok()) return end(ReportConnectFailure(connected, comp.ErrorText, texts.connect));

    // The origin form goes to a server (a small origin server answers the absolute form
    // with 404), the absolute form only to a proxy. The stored credentials go only to the
    // first request's origin.
    if (texts.defaultVersion && comp.HttpVersion.empty()) comp.HttpVersion = "HTTP/1.1";
    const std::string request = RequestHead(comp.DownloadRequest(
        hops.Current(), hops.ToOrigin(), RequestVersion(comp.HttpVersion)));
    comp.FinalUrl = hops.Current().Url();
    const HeadExchange exchange =
        out.connection->Exchange(hops.Current(), request, out.reader, false, false, afterSend);
    if (!exchange.connect.ok()) {
      return end(ReportConnectFailure(exchange.connect, comp.ErrorText, texts.connect));
    }
    if (exchange.stepCode != 0) return end(exchange.stepCode);
    if (exchange.sendError != 0) {
      const int code = SocketFailureCode(exchange.sendError);
      comp.ErrorText = FormatText(texts.sendFailed, code);
      return end(code);
    }
    out.headError = exchange.headError;
    if (out.headError != 0) return end(0);
    comp.HttpStatus = out.reader->HasStatusLine() ? out.reader->Status() : 0;
    const RedirectStep step = hops.After(*out.reader, comp.ErrorText);
    if (step.follow) continue;
    if (AsksForDecodedContent(comp.AcceptEncoding)) out.reader->DecodeContent();
    // A redirect that cannot be followed; its body is never the resource.
    out.redirectFailed = step.failure != kResultSuccess;
    if (step.failure == kResultTooManyRedirects) {
      comp.SetDetail("the status " + std::to_string(comp.HttpStatus) + " from " + comp.FinalUrl +
                     " asked for one redirect more than MaxRedirects (" +
                     std::to_string(std::max(0, comp.MaxRedirects)) + ") allows");
    }
    return end(step.failure);
  }
}

std::string HostTextForRules(const WebAddress& address, std::int32_t portField) {
  std::string text = HostForText(address.host);
  if (address.port != EffectivePort(address.secure, std::nullopt, portField)) {
    text += ':';
    text += std::to_string(address.port);
  }
  return text;
}

}  // namespace tarnwick
