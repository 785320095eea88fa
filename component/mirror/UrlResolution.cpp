// RFC 3986 reference resolution, and the mirror's reading of a found reference as an address.
#include "component/mirror/UrlResolution.h"

#include "component/mirror/TextBits.h"

namespace tarnwick::mirror {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSchemeText(std::string_view text) {
  if (text.empty() || !bits::IsAsciiAlpha(text[0])) return false;
  for (char c : text) {
    if (!bits::IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// RFC 3986 5.2.3.
std::string Merge(const UrlParts& base, const std::string& referencePath) {
  if (base.hasAuthority && base.path.empty()) return "/" + referencePath;
  const std::size_t slash = base.path.rfind('/');
  if (slash == kNone) return referencePath;
  return base.path.substr(0, slash + 1) + referencePath;
}

bool NeedsPercent(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' ||
         c == '{' || c == '|' || c == '}';
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (NeedsPercent(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!bits::IsHexDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!bits::IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

UrlParts SplitUrl(std::string_view text) {
  UrlParts parts;
  std::size_t p = 0;
  const std::size_t colon = text.find_first_of(":/?#");
  if (colon != kNone && text[colon] == ':' && IsSchemeText(text.substr(0, colon))) {
    parts.scheme = text.substr(0, colon);
    p = colon + 1;
  }
  if (text.substr(p, 2) == "//") {
    const std::size_t end = text.find_first_of("/?#", p + 2);
    const std::size_t stop = end == kNone ? text.size() : end;
    parts.hasAuthority = true;
    parts.authority = text.substr(p + 2, stop - p - 2);
    p = stop;
  }
  std::size_t end = text.find_first_of("?#", p);
  const std::size_t pathEnd = end == kNone ? text.size() : end;
  parts.path = text.substr(p, pathEnd - p);
  p = pathEnd;
  if (p < text.size() && text[p] == '?') {
    end = text.find('#', p + 1);
    const std::size_t queryEnd = end == kNone ? text.size() : end;
    parts.hasQuery = true;
    parts.query = text.substr(p + 1, queryEnd - p - 1);
    p = queryEnd;
  }
  if (p < text.size() && text[p] == '#') {
    parts.hasFragment = true;
    parts.fragment = text.substr(p + 1);
  }
  return parts;
}

std::string ComposeUrl(const UrlParts& parts) {
  std::string out;
  if (!parts.scheme.empty()) out += parts.scheme + ":";
  if (parts.hasAuthority) out += "//" + parts.authority;
  out += parts.path;
  if (parts.hasQuery) out += "?" + parts.query;
  if (parts.hasFragment) out += "#" + parts.fragment;
  return out;
}

std::string RemoveDotSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::string_view in = path;
  auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      out += '/';
      break;
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      dropLastSegment();
      out += '/';
      break;
    } else if (in == "." || in == "..") {
      break;
    } else {
      const std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      const std::size_t length = next == kNone ? in.size() : next;
      out += in.substr(0, length);
      in.remove_prefix(length);
    }
  }
  return out;
}

UrlParts ResolveParts(const UrlParts& base, const UrlParts& r) {
  UrlParts t;
  if (!r.scheme.empty()) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = base.path;
        t.hasQuery = r.hasQuery || base.hasQuery;
        t.query = r.hasQuery ? r.query : base.query;
      } else {
        t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : Merge(base, r.path));
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
      t.hasAuthority = base.hasAuthority;
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  return t;
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  return ComposeUrl(ResolveParts(SplitUrl(base), SplitUrl(reference)));
}

std::string FetchAddress::Url() const {
  std::string out = scheme + "://" + host;
  if (port != (scheme == "https" ? 443 : 80)) out += ":" + std::to_string(port);
  return out + target;
}

std::optional<FetchAddress> ParseFetchAddress(std::string_view url) {
  UrlParts parts = SplitUrl(url);
  FetchAddress address;
  address.scheme = bits::LowerCopy(parts.scheme);
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  if (!parts.hasAuthority || parts.authority.find('@') != std::string::npos) return std::nullopt;
  std::string_view authority = parts.authority;
  address.port = address.scheme == "https" ? 443 : 80;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != kNone && (bracket == kNone || colon > bracket)) {
    const std::string_view port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (!port.empty()) {
      if (port.size() > 5) return std::nullopt;
      int value = 0;
      for (char c : port) {
        if (!bits::IsAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value < 1 || value > 65535) return std::nullopt;
      address.port = value;
    }
  }
  if (!ValidHost(authority)) return std::nullopt;
  address.host = bits::LowerCopy(authority);
  address.target = parts.path.empty() ? "/" : PercentEncode(parts.path);
  if (address.target[0] != '/') return std::nullopt;
  if (parts.hasQuery) address.target += "?" + PercentEncode(parts.query);
  return address;
}

std::optional<FetchAddress> ResolveForFetch(std::string_view baseUrl, std::string_view reference) {
  auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!reference.empty() && isEdge(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && isEdge(reference.back())) reference.remove_suffix(1);
  std::string text;
  text.reserve(reference.size());
  bool beforeQuery = true;
  for (char c : reference) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') beforeQuery = false;
    text += (beforeQuery && c == '\\') ? '/' : c;
  }
  if (text.empty() || text[0] == '#') return std::nullopt;
  const UrlParts base = SplitUrl(baseUrl);
  UrlParts ref = SplitUrl(text);
  if (!ref.scheme.empty() && !ref.hasAuthority &&
      bits::LowerCopy(ref.scheme) == bits::LowerCopy(base.scheme)) {
    ref.scheme.clear();
  }
  if (!ref.scheme.empty()) {
    const std::string scheme = bits::LowerCopy(ref.scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
  }
  UrlParts resolved = ResolveParts(base, ref);
  resolved.hasFragment = false;
  resolved.fragment.clear();
  return ParseFetchAddress(ComposeUrl(resolved));
}

std::string DocumentBase(std::string_view pageUrl, std::string_view baseHref) {
  if (baseHref.empty()) return std::string(pageUrl);
  std::optional<FetchAddress> base = ResolveForFetch(pageUrl, baseHref);
  return base ? base->Url() : std::string(pageUrl);
}

}  // namespace tarnwick::mirror
