#include "component/AddressRules.h"

#include "component/RequestText.h"

namespace tarnwick {
namespace {

using enum AddressRule;

// Ties an operation to its rules. The span only views one of the constant arrays below, which live
// for the whole program, so it can be handed out freely.
struct Row {
  AddressOperation operation;
  std::span<const AddressRule> rules;
};

// HostBackslashes precedes the split because the split searches for '/' only; PathBackslashes
// follows it so that a path taken out of the host is converted too.
constexpr AddressRule kGetHttpFile[] = {SecureScheme,    DropScheme, HostBackslashes,
                                        SplitPathOffHost, PathBackslashes, StripHost,
                                        StripPath};
constexpr AddressRule kMirrorEntry[] = {StripHost, StripPath};
constexpr AddressRule kDownload[] = {JoinAndSplit, SplitPort};
constexpr AddressRule kIntoString[] = {SecureScheme, DropScheme, SplitPathOffHostBare, StripHost,
                                       StripPath};
constexpr AddressRule kIntoVar[] = {SecureScheme, DropScheme,   SplitPathOffHostBare, StripHost,
                                    StripPath,    JoinAndSplit, SplitPort};
// CutHostAtSlash has to come before SplitPort: in "h:80/a" the text after the colon would be
// "80/a", which is not all digits and would count as a malformed port.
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

// With no slash, find gives npos and substr returns the whole text.
std::string BeforeSlash(const std::string& text) { return text.substr(0, text.find('/')); }

// Compares characters directly, so the result doesn't depend on the locale and negative char
// values are harmless.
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

bool SplitHostPort(std::string_view text, std::string& name, std::optional<std::uint16_t>& port) {
  port.reset();
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    name.assign(text.substr(0, close + 1));
    rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
      // No port, or a bare IPv6 literal whose colons are its own.
      name.assign(text);
      return true;
    }
    name.assign(text.substr(0, colon));
    rest = text.substr(colon);
  }
  std::uint16_t value = 0;
  if (!ParseDecimalPort(rest.substr(1), value)) return false;
  port = value;
  return true;
}

// Takes the brackets off an IPv6 literal, "[::1]" to "::1", for the connection name; text in a URL
// or Host line keeps them.
std::string ResolverName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    return std::string(name.substr(1, name.size() - 2));
  }
  return std::string(name);
}

// Removes the 8 characters of the scheme only when they start the text; leading white space makes
// it return false with the text untouched.
bool TakeSecureScheme(std::string& text) {
  if (!StartsWithNoCase(text, "https://")) return false;
  text.erase(0, 8);
  return true;
}

ServerAddress ParseServerAddress(std::string_view text) {
  ServerAddress out;
  std::size_t schemeLength = 0;
  if (StartsWithNoCase(text, "https://")) {
    out.secure = true;
    schemeLength = 8;
  } else if (StartsWithNoCase(text, "http://")) {
    schemeLength = 7;
  } else {
    return out;
  }
  std::string_view rest = text.substr(schemeLength);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!SplitHostPort(authority, out.host, out.port) || out.host.empty() || out.host == "[]") {
    return out;
  }
  out.valid = true;
  return out;
}

// A port written in the address wins, even 80 on a secure one. Otherwise the low 16 bits of the
// object's port are used, so 65616 becomes 80, and a secure request turns 80 into 443.
std::uint16_t EffectivePort(bool secure, const std::optional<std::uint16_t>& own,
                            std::int32_t objectPort) {
  if (own) return *own;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(objectPort) & 0xFFFFu);
  return secure && port == 80 ? 443 : port;
}

// Leaves out the scheme's default port: secure 443 gives "h", secure 80 gives "h:80". An IPv6 host
// must arrive bracketed, or its colons would run into the port.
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

std::string RequestEndpoint::Target(std::string_view path) const {
  // A plain request through a proxy needs the absolute address so the proxy knows where to forward
  // it; the rest send just the path.
  if (viaProxy && !secure) {
    std::string target = "http://";
    target += HostWithPort(host, false, port);
    target += PercentEncodeTarget(path);
    return target;
  }
  return PercentEncodeTarget(path);
}

std::string RequestEndpoint::Url(std::string_view path) const {
  return AbsoluteAddress(secure, host, port, PercentEncodeTarget(path));
}

// A malformed port leaves address.port unset, so the object's port would silently stand in here;
// test malformedPort first.
RequestEndpoint EndpointOf(const NormalisedAddress& address, std::string_view proxyDetails,
                           std::int32_t objectPort) {
  RequestEndpoint endpoint;
  endpoint.secure = address.secure;
  endpoint.host = address.host;
  endpoint.port = EffectivePort(address.secure, address.port, objectPort);
  endpoint.viaProxy = !proxyDetails.empty();
  return endpoint;
}

std::span<const AddressRule> AddressRulesOf(AddressOperation operation) {
  for (const Row& row : kRows) {
    if (row.operation == operation) return row.rules;
  }
  // An operation without a row gets no rules, and NormaliseAddress then returns host and path
  // unchanged.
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
      // The enumerator and the function share a name, so both are qualified to avoid ambiguity.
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
        // A path supplied by the caller is never replaced. For host "h/a/b" the first rule yields
        // "/a/b" and the Bare one "a/b"; both leave "h".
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
        // The host may still hold a path at this point, so the name is cut here separately.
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
        // A name noted earlier may carry its own ":port", which is removed here; the port kept is
        // the one from host. Nothing is moved into host until both splits succeed.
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
  // Covers rows without SplitPort and a refused port, where no connection name was noted.
  if (!connectNoted) out.connectName = out.host;
  return out;
}

}  // namespace tarnwick
