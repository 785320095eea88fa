// The references the complete-page mirror finds in a page or a stylesheet: what each one names
// and exactly where its value lies, so that a rewriter can replace the value alone and keep every
// other byte of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::mirror {

enum class ReferenceKind {
  Frame,       // <frame src>, <iframe src>: a page, mirrored completely in turn
  Resource,    // src, background, poster, every srcset candidate, a url() in CSS
  Stylesheet,  // <link href> whose rel holds "stylesheet"
  Icon,        // <link href> whose rel holds "icon" (and not "stylesheet")
  Base,        // the first <base href>: the page's references resolve against it
  Import,      // @import in CSS: a stylesheet to fetch and scan in turn
};

const char* ReferenceKindName(ReferenceKind kind);

struct Reference {
  ReferenceKind kind = ReferenceKind::Resource;
  // [begin, end) in the scanned text: the raw value alone, without its quotes or the white
  // space around it. Replacing these bytes replaces the reference and nothing else.
  std::size_t begin = 0;
  std::size_t end = 0;
  // The value as a browser reads it: entity references (in HTML attributes) and CSS escapes
  // decoded. Never empty.
  std::string value;
  // How the value is written, for a rewriter to escape its replacement (EncodeReplacement):
  // the HTML attribute's quote ('"' or '\''), ' ' for an unquoted attribute value, 0 outside
  // an attribute (a <style> element's text, a stylesheet)...
  char htmlQuote = 0;
  // ... and the CSS quote ('"' or '\''), ' ' for an unquoted url(), 0 for no CSS.
  char cssQuote = 0;
  // A candidate of a srcset value, where white space and a comma at the end would split it.
  bool inSrcset = false;
};

// The bytes that, put in place of [ref.begin, ref.end), make a browser read newValue as the
// reference: CSS escapes for the reference's CSS quoting first (or, for a srcset candidate,
// %20 and %2C for white space and commas), then HTML character references for its attribute
// quoting. A value that needs none comes back unchanged.
std::string EncodeReplacement(const Reference& ref, std::string_view newValue);

}  // namespace tarnwick::mirror
