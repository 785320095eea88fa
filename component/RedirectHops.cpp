#include "component/RedirectHops.h"

#include <algorithm>

#include "component/FailureTexts.h"
#include "component/HttpComp.h"
#include "component/ReplyReader.h"
#include "component/RequestText.h"

namespace tarnwick {

RedirectHops::RedirectHops(const HttpComp& comp, const NormalisedAddress& first,
                           std::string firstHostLine, const WebAddress* origin)
    : comp_(comp),
      firstAddress_(first),
      firstHostLine_(std::move(firstHostLine)),
      first_{false, first.host, static_cast<std::uint16_t>(comp.Port & 0xFFFF), first.path},
      origin_(origin != nullptr ? *origin : first_),
      current_(first_),
      following_(comp.AllowRedirect != 0),
      maxHops_(std::max(0, comp.MaxRedirects)) {}

ConnectOutcome RedirectHops::Open(ScopedConnection& connection) const {
  if (hops_ == 0) return connection.Open(comp_.ProxyDetails, comp_.Port, firstAddress_);
  return connection.Open(comp_.ProxyDetails, current_.port, current_.host);
}

std::string RedirectHops::Target() const {
  if (hops_ == 0) {
    return RequestTarget(comp_.ProxyDetails, firstAddress_.host, comp_.Port, firstAddress_.path);
  }
  return RequestTarget(comp_.ProxyDetails, HostForText(current_.host), current_.port,
                       current_.path);
}

std::string RedirectHops::HostLine() const {
  return hops_ == 0 ? firstHostLine_ : AuthorityText(current_);
}

RedirectStep RedirectHops::After(const ReplyReader& reader, std::string& errorText) {
  if (!following_ || !reader.HasStatusLine() || !IsRedirectStatus(reader.Status())) return {};
  const int status = reader.Status();
  if (hops_ >= maxHops_) {
    errorText = FormatText(kTooManyRedirects, maxHops_);
    return {false, kResultTooManyRedirects};
  }
  RedirectTarget target = ResolveRedirect(current_, LocationField(reader.HeadText()));
  if (target.ok() && target.next.secure) {
    // No secure connection can be made yet: an https address is a scheme not followed.
    target.failure = RedirectFailure::UnsupportedScheme;
  }
  if (!target.ok()) {
    errorText = RedirectFailureText(target.failure, status);
    return {false, status};
  }
  current_ = std::move(target.next);
  ++hops_;
  return {true, 0};
}

std::string HostTextForRules(const WebAddress& address, std::int32_t portField) {
  std::string text = HostForText(address.host);
  if (address.port != static_cast<std::uint16_t>(portField & 0xFFFF)) {
    text += ':';
    text += std::to_string(address.port);
  }
  return text;
}

}  // namespace tarnwick
