/*
 * Walks a chain of redirects from a first target. Each reply passed to After moves the current
 * address on, ends the chain with a code, or changes nothing. Address and target move together, so
 * Current is right for the next request once After says to follow.
 */
#include "component/http/RedirectHops.h"

#include <algorithm>

#include "component/http/Connect.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

namespace {

// The target of a hop to address.
Target TargetOf(const WebAddress& address, bool viaProxy) {
  Target target;
  target.secure = address.secure;
  // For ::1 the host text is "[::1]", while connectName stays without brackets.
  target.host = HostForText(address.host);
  target.connectName = address.host;
  target.port = address.port;
  target.path = address.path;
  target.viaProxy = viaProxy;
  return target;
}

}  // namespace

// origin_ and current_ copy first_, which must therefore stay declared before them.
RedirectHops::RedirectHops(const RedirectPolicy& policy, const net::CancelSignal& cancel,
                           const Target& first, const WebAddress* origin)
    : follows_(policy.follows),
      cancel_(cancel),
      currentTarget_(first),
      first_{first.secure, ResolverName(first.host), first.port, first.path},
      origin_(origin != nullptr ? *origin : first_),
      current_(first_),
      following_(policy.allowed),
      maxHops_(std::max(0, policy.maxRedirects)) {}

RedirectStep RedirectHops::After(const ReplyReader& reader, std::string& errorText) {
  if (!following_ || !reader.HasStatusLine() || !follows_(reader.Status())) return {};
  const int status = reader.Status();
  // With maxHops_ 2 the third redirect fails here, before its Location is even looked at.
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
  if (cancel_.IsCancelled()) {
    errorText = kOperationCancelled;
    return {false, kResultCancelled};
  }
  current_ = std::move(target.next);
  // Built from current_, so it must follow that assignment; viaProxy passes unchanged from hop to
  // hop.
  currentTarget_ = TargetOf(current_, currentTarget_.viaProxy);
  ++hops_;
  return {true, 0};
}

std::string HostTextForRules(const WebAddress& address, std::int32_t portField) {
  std::string text = HostForText(address.host);
  // The port is written only when EffectivePort would give another: if that gives 80, 8080 is
  // appended and 80 is left out.
  if (address.port != EffectivePort(address.secure, std::nullopt, portField)) {
    text += ':';
    text += std::to_string(address.port);
  }
  return text;
}

}  // namespace tarnwick
