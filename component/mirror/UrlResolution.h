// Resolving the references of a page or a stylesheet to the addresses the mirror fetches:
// reference resolution as RFC 3986 section 5.2 gives it (remove_dot_segments included),
// against the final address of the page or sheet, or the page's <base href>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::mirror {

// The five components of a URI reference (RFC 3986 appendix B), each one noted as present or
// not (an empty query "?" differs from none).
struct UrlParts {
  std::string scheme;  // as written; present when not empty
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

// Splits a URI reference into its components. A scheme counts only in its own syntax (a
// letter, then letters, digits, "+", "-", "."); "a b:c" is a relative path.
UrlParts SplitUrl(std::string_view text);

// The components put together again (RFC 3986 section 5.3).
std::string ComposeUrl(const UrlParts& parts);

// RFC 3986 section 5.2.4: "." and ".." segments removed from a path. Linear in its length.
std::string RemoveDotSegments(std::string_view path);

// RFC 3986 section 5.2.2, strict: reference resolved against base (an absolute URI).
UrlParts ResolveParts(const UrlParts& base, const UrlParts& reference);

// ResolveParts on text: ResolveUrl("http://a/b/c/d;p?q", "../g") is "http://a/b/g".
std::string ResolveUrl(std::string_view base, std::string_view reference);

// An address the mirror fetches: an http or https URL with a host, without a fragment.
struct FetchAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  int port = 80;       // the scheme's port when the URL names none
  std::string target;  // the request target: the path (at least "/") and "?" and the query
  // scheme "://" host [":" port when not the scheme's own] target: the same text for the
  // same address, so it serves to tell addresses fetched once already.
  std::string Url() const;
};

// An absolute http or https URL as a FetchAddress (the fragment dropped); nothing for other
// schemes, a missing or malformed host, a port past 65535, or a user name in the authority
// (a page does not pass credentials to the mirror).
std::optional<FetchAddress> ParseFetchAddress(std::string_view url);

// The address a reference found in a page or a sheet names, resolved against baseUrl (the
// page's base, DocumentBase, or the sheet's final address) as a browser reads it: white space
// and control bytes around it dropped, tabs and line ends in it dropped, "\" read as "/" before
// the query, and a scheme equal to the base's without "//" read as relative (RFC 3986 5.2.2,
// non-strict). Bytes that cannot stand in a request (controls, blanks, non-ASCII, and
// " < > ^ ` { | }) are percent-encoded. Nothing for a reference that is not fetched: empty,
// "#fragment" alone, another scheme (data:, javascript:, mailto: ...), or an address that
// ParseFetchAddress refuses.
std::optional<FetchAddress> ResolveForFetch(std::string_view baseUrl, std::string_view reference);

// The base a page's references resolve against: the page's final address, or its first
// <base href> value resolved against that address when it gives an http or https URL.
// baseHref empty: no <base href>.
std::string DocumentBase(std::string_view pageUrl, std::string_view baseHref);

}  // namespace tarnwick::mirror
