#include "component/http/AddressRules.h"

#include "component/http/RequestText.h"

namespace tarnwick {
namespace {

using enum AddressRule;

struct Row {
  AddressOperation operation;
  std::span<const AddressRule> rules;
};

constexpr AddressRule kGetHttpFile[] = {SecureScheme,    DropScheme, HostBackslashes,
                                        SplitPathOffHost, PathBackslashes, StripHost,
                                        StripPath};
constexpr AddressRule kMirrorEntry[] = {StripHost, StripPath};
constexpr AddressRule kDownload[] = {JoinAndSplit, SplitPort};
constexpr AddressRule kIntoString[] = {SecureScheme, DropScheme, SplitPathOffHostBare, StripHost,
                                       StripPath};
constexpr AddressRule kIntoVar[] = {SecureScheme, DropScheme,   SplitPathOffHostBare, StripHost,
                                    StripPath,    JoinAndSplit, SplitPort};
constexpr AddressRule kPut[] = {SecureScheme,   StripHost, StripPath, DropScheme,
                                CutHostAtSlash, RootPath,  SplitPort};
// The connection goes to the name as it stands before white space is stripped; the Host
// line and a proxy's target name the stripped one.
constexpr AddressRule kDelete[] = {SecureScheme,   DropScheme, NoteConnectName, StripHost,
                                   StripPath,      CutHostAtSlash, RootPath,    SplitPort};
constexpr AddressRule kHead[] = {SecureScheme,    StripHost,      StripPath, DropScheme,
                                 HostBackslashes, CutHostAtSlash, RootPath,  SplitPort};
constexpr AddressRule kPost[] = {SecureScheme,   DropScheme, StripHost, StripPath,
                                 CutHostAtSlash, RootPath,   SplitPort};

constexpr Row kRows[] = {
    {AddressOperation::GetHttpFile, kGetHttpFile},
    {AddressOperation::MirrorEntry, kMirrorEntry},
    {AddressOperation::Download, kDownload},
    {AddressOperation::GetHttpFileIntoString, kIntoString},
    {AddressOperation::GetHttpFileIntoVar, kIntoVar},
    {AddressOperation::PutHttpFile, kPut},
    {AddressOperation::DeleteFile, kDelete},
    {AddressOperation::GetHeaders, kHead},
    {AddressOperation::PostHttpFile, kPost},
};

std::string BeforeSlash(const std::string& text) { return text.substr(0, text.find('/')); }

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text begins with prefix (lower case), letter case ignored.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseDecimalPort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

HostPortText SplitAuthority(std::string_view text) {
  HostPortText out;
  if (!text.empty() && text.front() == '[') {
    if (const std::size_t close = text.find(']'); close != std::string_view::npos) {
      out.name = text.substr(0, close + 1);
      out.bracketed = true;
      const std::string_view rest = text.substr(close + 1);
      if (rest.empty()) return out;
      if (rest.front() != ':') {
        out.malformed = true;
        return out;
      }
      out.hasPort = true;
      out.port = rest.substr(1);
      return out;
    }
    out.malformed = true;
  }
  const std::size_t colon = text.find(':');
  out.name = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    out.hasPort = true;
    out.port = text.substr(colon + 1);
  }
  return out;
}

bool SplitHostPort(std::string_view text, std::string& name, std::optional<std::uint16_t>& port) {
  port.reset();
  const HostPortText split = SplitAuthority(text);
  if (split.malformed) return false;
  if (!split.bracketed && split.port.find(':') != std::string_view::npos) {
    // A bare IPv6 literal whose colons are its own: no port.
    name.assign(text);
    return true;
  }
  name.assign(split.name);
  if (!split.hasPort) return true;
  std::uint16_t value = 0;
  if (!ParseDecimalPort(split.port, value)) return false;
  port = value;
  return true;
}

std::string ResolverName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    return std::string(name.substr(1, name.size() - 2));
  }
  return std::string(name);
}

bool TakeSecureScheme(std::string& text) {
  if (!StartsWithNoCase(text, "https://")) return false;
  text.erase(0, 8);
  return true;
}

std::uint16_t EffectivePort(bool secure, const std::optional<std::uint16_t>& own,
                            std::int32_t objectPort) {
  if (own) return *own;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(objectPort) & 0xFFFFu);
  return secure && port == 80 ? 443 : port;
}

std::string HostWithPort(std::string_view host, bool secure, std::uint16_t port) {
  std::string out(host);
  if (port != (secure ? 443 : 80)) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string AbsoluteAddress(bool secure, std::string_view host, std::uint16_t port,
                            std::string_view path) {
  std::string out = secure ? "https://" : "http://";
  out += HostWithPort(host, secure, port);
  out += path;
  return out;
}

std::string Target::Authority() const {
  std::string authority = host;
  authority += ':';
  authority += std::to_string(port);
  return authority;
}

std::string Target::RequestTarget() const {
  if (viaProxy && !secure) return AbsoluteAddress(false, host, port, PercentEncodeTarget(path));
  return PercentEncodeTarget(path);
}

std::string Target::Url() const {
  return AbsoluteAddress(secure, host, port, PercentEncodeTarget(path));
}

Target TargetOf(const NormalisedAddress& address, std::string_view proxyDetails,
                std::int32_t objectPort) {
  Target target;
  target.secure = address.secure;
  target.host = address.host;
  target.connectName = address.connectName;
  target.port = EffectivePort(address.secure, address.port, objectPort);
  target.path = address.path;
  target.viaProxy = !proxyDetails.empty();
  return target;
}

std::span<const AddressRule> AddressRulesOf(AddressOperation operation) {
  for (const Row& row : kRows) {
    if (row.operation == operation) return row.rules;
  }
  return {};
}

NormalisedAddress NormaliseAddress(AddressOperation operation, std::string host,
                                   std::string path) {
  NormalisedAddress out;
  bool connectNoted = false;
  for (AddressRule rule : AddressRulesOf(operation)) {
    switch (rule) {
      case SecureScheme: {
        std::size_t white = 0;
        while (white < host.size() && IsWhiteSpace(host[white])) ++white;
        if (StartsWithNoCase(std::string_view(host).substr(white), "https://")) {
          host.erase(0, white + 8);
          out.secure = true;
        }
        break;
      }
      case AddressRule::DropScheme:
        if (!out.secure) tarnwick::DropScheme(host);
        break;
      case HostBackslashes:
        BackslashesToSlashes(host);
        break;
      case PathBackslashes:
        BackslashesToSlashes(path);
        break;
      case SplitPathOffHost:
      case SplitPathOffHostBare:
        if (path.empty()) {
          if (std::size_t slash = host.find('/'); slash != std::string::npos) {
            path = host.substr(rule == SplitPathOffHost ? slash : slash + 1);
            host.erase(slash);
          }
        }
        break;
      case StripHost:
        StripLeadingWhite(host);
        break;
      case StripPath:
        StripLeadingWhite(path);
        break;
      case NoteConnectName:
        out.connectName = BeforeSlash(host);
        connectNoted = true;
        break;
      case CutHostAtSlash:
        host = BeforeSlash(host);
        break;
      case JoinAndSplit: {
        std::string serverName;
        std::string requestPath;
        SplitAddress(host, path, serverName, requestPath);
        host = std::move(serverName);
        path = std::move(requestPath);
        break;
      }
      case RootPath:
        path = RootedPath(path);
        break;
      case SplitPort: {
        // A bad port leaves both names as they were; the operation refuses the address.
        std::string name;
        std::optional<std::uint16_t> port;
        if (!SplitHostPort(host, name, port)) {
          out.malformedPort = true;
          break;
        }
        std::string connectName = connectNoted ? out.connectName : name;
        if (connectNoted) {
          std::optional<std::uint16_t> connectPort;
          if (!SplitHostPort(out.connectName, connectName, connectPort)) {
            out.malformedPort = true;
            break;
          }
        }
        host = std::move(name);
        out.port = port;
        out.connectName = ResolverName(connectName);
        connectNoted = true;
        break;
      }
    }
  }
  out.host = std::move(host);
  out.path = std::move(path);
  if (!connectNoted) out.connectName = out.host;
  return out;
}

}  // namespace tarnwick
