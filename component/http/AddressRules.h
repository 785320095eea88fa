// The address rules of every operation in one table: which normalisations turn the host and
// path arguments an operation takes into the names and the path its request uses, and in
// which order. Each operation is one row; what differs between operations is its list of
// rules, not a normaliser of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// One normalisation step over the host text and the path text.
enum class AddressRule {
  SecureScheme,           // a host text that begins with "https://" (any letter case, after
                          // leading white space) loses it and selects TLS
  DropScheme,             // DropScheme on the host text (passed over once TLS is selected)
  HostBackslashes,        // every "\" of the host text becomes "/"
  PathBackslashes,        // every "\" of the path text becomes "/"
  SplitPathOffHost,       // with an empty path: the host's tail from its first "/" is the path
  SplitPathOffHostBare,   // the same, the "/" itself dropped from the path
  StripHost,              // leading white space of the host text removed
  StripPath,              // leading white space of the path text removed
  NoteConnectName,        // the name connected to is the host text up to its first "/", now
  CutHostAtSlash,         // the host text ends before its first "/"; its tail is dropped
  JoinAndSplit,           // SplitAddress: host + rooted path, split again at the first "/"
  RootPath,               // "/" goes before a path that does not begin with one
  SplitPort,              // SplitHostPort on the host text and on the connect name
};

// The places that take a host and a path: the operations, and the stages of the download
// that serve GetHttpFile, its mirror and GetHttpFileIntoString.
enum class AddressOperation {
  GetHttpFile,            // the page GetHttpFile asks for, as the page routine gets it
  MirrorEntry,            // a frame or resource the mirror downloads, as the page routine gets it
  Download,               // the download engine (Download.h): the server and request path
  GetHttpFileIntoString,  // what GetHttpFileIntoString hands the download engine
  GetHttpFileIntoVar,     // GetHttpFileIntoVar's server and request path
  PutHttpFile,
  DeleteFile,
  GetHeaders,
  PostHttpFile,
};

// What the rules of one row make of a host and a path: the name in the request (Host line,
// a proxy's absolute target, the name checked before connecting to a proxy), the path, and
// the name a direct connection goes to (the host name unless the row notes it earlier).
// After SplitPort the host is the name as requests write it (an IPv6 literal in brackets),
// the connect name the one handed to the resolver (brackets removed), and port the ":PORT"
// the host text named.
struct NormalisedAddress {
  std::string host;
  std::string path;
  std::string connectName;
  bool secure = false;                 // "https://": the connection speaks TLS
  std::optional<std::uint16_t> port;   // the host text's own port
  bool malformedPort = false;          // the host text ends in a port that is no port
};

// The text of a bad port: an operation that meets one fails with kResultInvalidInput before
// any network activity.
inline constexpr char kMalformedPortText[] = "Invalid input values.";

// A port as text: decimal digits only, 1 to 65535 (no sign, no blank, nothing after the
// digits). False for anything else; port is then left alone.
bool ParseDecimalPort(std::string_view text, std::uint16_t& port);

// True when the Port property names a port: 1 to 65535. The property stores any value; an
// operation refuses one outside that range (kResultInvalidInput) before any network activity.
constexpr bool IsPortNumber(std::int32_t port) { return port >= 1 && port <= 65535; }

// The one reading of a "host:port" text: "name", "name:port", "[literal]" and
// "[literal]:port", split at the closing bracket or else at the first ":". The callers apply
// their own rule to what this gives (a bare IPv6 literal, a missing port, an empty port);
// every port text is read by ParseDecimalPort.
struct HostPortText {
  std::string_view name;   // before the port; an IPv6 literal keeps its brackets
  bool bracketed = false;  // name is "[...]"
  bool hasPort = false;    // a ":" follows the name
  std::string_view port;   // the text after that ":"
  // "[" without "]" (name and port are then split at the first ":" as for a name), or a
  // bracket followed by something other than ":".
  bool malformed = false;
};
HostPortText SplitAuthority(std::string_view text);

// Splits a server name that may end in a port: "name", "name:PORT", "[v6 literal]" and
// "[v6 literal]:PORT", PORT decimal 1 to 65535 (digits only). name becomes the name without
// the port (an IPv6 literal keeps its brackets); port the port when the text named one.
// Returns false for a port that is no port ("", "0", "70000", "8o") or a bracket left open; a
// name with more than one ":" outside brackets is a bare IPv6 literal and has no port.
bool SplitHostPort(std::string_view text, std::string& name, std::optional<std::uint16_t>& port);

// The name handed to the resolver for a name as requests write it: without the brackets of
// an IPv6 literal.
std::string ResolverName(std::string_view name);

// Removes a leading "https://" (any letter case) from text; true when it did.
bool TakeSecureScheme(std::string& text);

// The port a connection goes to: the address's own, else with TLS 443 while Port is 80,
// else Port (cut to 16 bits; the connect step refuses a Port outside 1 to 65535 first).
std::uint16_t EffectivePort(bool secure, const std::optional<std::uint16_t>& own,
                            std::int32_t objectPort);

// The name and port a Host line (or CONNECT's authority) names: host, with ":port" when
// port is not the scheme's default (80 for plain HTTP, 443 for TLS).
std::string HostWithPort(std::string_view host, bool secure, std::uint16_t port);

// "http://" or "https://" + HostWithPort + path: the address FinalUrl reports.
std::string AbsoluteAddress(bool secure, std::string_view host, std::uint16_t port,
                            std::string_view path);

// Where the request of one operation goes and how it names its resource, made once per
// request from its address (NormaliseAddress, or a redirect's next address): the scheme, the
// name as requests write it, the name the resolver takes, the port (EffectivePort), the path
// as the rules left it, and whether it goes through the proxy (a plain request in absolute
// form, a TLS one through a CONNECT tunnel in origin form). Every Host line, request target,
// CONNECT authority and FinalUrl is rendered from it here.
struct Target {
  bool secure = false;
  std::string host;
  std::string connectName;
  std::uint16_t port = 80;
  std::string path;
  bool viaProxy = false;

  // What the Host line names: HostWithPort.
  std::string HostLine() const { return HostWithPort(host, secure, port); }
  // "host:port" with the port always written: a CONNECT's target and Host line.
  std::string Authority() const;
  // The request target: the absolute form to a proxy for a plain request, else the
  // percent-encoded path.
  std::string RequestTarget() const;
  // The address FinalUrl reports (the path percent-encoded as the request sends it).
  std::string Url() const;
};
Target TargetOf(const NormalisedAddress& address, std::string_view proxyDetails,
                std::int32_t objectPort);

// The rules of operation, in the order they apply.
std::span<const AddressRule> AddressRulesOf(AddressOperation operation);

// Applies the rules of operation to host and path. Never fails; any text is an address.
NormalisedAddress NormaliseAddress(AddressOperation operation, std::string host,
                                   std::string path);

}  // namespace tarnwick
