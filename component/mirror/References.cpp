// Names of reference kinds, and replacement values escaped for where a reference is written.
#include "component/mirror/References.h"

#include <cstdio>

#include "component/mirror/TextBits.h"

namespace tarnwick::mirror {
namespace {

void AppendCssEscape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\%x ", c);
  out += buffer;
}

void AppendNumericReference(std::string& out, unsigned char c) {
  out += "&#" + std::to_string(c) + ';';
}

}  // namespace

const char* ReferenceKindName(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::Frame:
      return "frame";
    case ReferenceKind::Resource:
      return "resource";
    case ReferenceKind::Stylesheet:
      return "stylesheet";
    case ReferenceKind::Icon:
      return "icon";
    case ReferenceKind::Base:
      return "base";
    case ReferenceKind::Import:
      return "import";
  }
  return "?";
}

std::string EncodeReplacement(const Reference& ref, std::string_view newValue) {
  std::string css;
  if (ref.inSrcset) {
    for (char ch : newValue) {
      if (bits::IsWhite(ch)) {
        css += "%20";
      } else if (ch == ',') {
        css += "%2C";
      } else {
        css += ch;
      }
    }
  } else if (ref.cssQuote == 0) {
    css = newValue;
  } else {
    // "<" too, so that a replacement never ends a <style> element.
    for (char ch : newValue) {
      const unsigned char c = static_cast<unsigned char>(ch);
      const bool escape =
          c < 0x20 || c == 0x7F || c == '\\' || c == '<' ||
          (ref.cssQuote == ' ' ? (c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')')
                               : ch == ref.cssQuote);
      if (escape) {
        AppendCssEscape(css, c);
      } else {
        css += ch;
      }
    }
  }
  if (ref.htmlQuote == 0) return css;
  if (ref.htmlQuote == ' ' && css.empty()) return "\"\"";
  std::string html;
  for (char ch : css) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool escape =
        ch == '&' || (ref.htmlQuote == ' ' ? (bits::IsWhite(ch) || ch == '"' || ch == '\'' ||
                                              ch == '=' || ch == '<' || ch == '>' || ch == '`')
                                           : ch == ref.htmlQuote);
    if (escape) {
      AppendNumericReference(html, c);
    } else {
      html += ch;
    }
  }
  return html;
}

}  // namespace tarnwick::mirror
