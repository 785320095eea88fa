// The complete-page mirror's scanners over arbitrary pages and sheets: the HTML tokenizer, the
// CSS scanner, and the resolution of what they find.
//
// Input: up to four pieces separated by \x01, then the rest (which may hold \x01 itself).
// Checked:
// - on the whole input read as a page, and again as a sheet: every range lies inside the text,
//   ranges are in order and do not overlap, no value is empty, each value is the decoded bytes
//   of its range (entity references for an attribute, CSS escapes for CSS, both for CSS in a
//   style attribute), at most one base is reported, and resolving each value against a base
//   either gives nothing or an http(s) address whose request target begins with "/" and holds
//   no fragment, blank or control byte;
// - a page built from the pieces with known parts: text without "<", a comment, more text, one
//   image, a script, then the rest. Nothing may come from the text, the comment or the script,
//   and the image must be found exactly where it is;
// - a sheet built likewise: plain declarations, a comment, one url(), the rest. Nothing may
//   come from the comment, and the url() must be found exactly where it is;
// - the page's references are exactly those of an independent model of the tokenizer
//   (HtmlTokenizerModel.h): the same kinds, ranges, values and quoting, in the same order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/CssReferences.h"
#include "component/mirror/HtmlReferences.h"
#include "component/mirror/UrlResolution.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/HtmlTokenizerModel.h"

namespace tarnwick::mirror {
namespace {

using fuzz::Printable;

std::string Describe(std::string_view text, const Reference& ref) {
  return std::string(ReferenceKindName(ref.kind)) + " [" + std::to_string(ref.begin) + ", " +
         std::to_string(ref.end) + ") value \"" + Printable(ref.value) + "\" in \"" +
         Printable(text) + "\"";
}

void CheckAddress(const Reference& ref, std::string_view text) {
  const std::optional<FetchAddress> address =
      ResolveForFetch("http://h.example/d/p.html", ref.value);
  if (!address) return;
  FUZZ_CHECK(address->scheme == "http" || address->scheme == "https",
             "a fetch address with scheme " + address->scheme + ": " + Describe(text, ref));
  FUZZ_CHECK(!address->host.empty(), "a fetch address with no host: " + Describe(text, ref));
  FUZZ_CHECK(!address->target.empty() && address->target[0] == '/',
             "a request target not beginning with /: " + Describe(text, ref));
  for (char c : address->target) {
    const unsigned char u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u > 0x20 && u < 0x7F && c != '#',
               "a request target \"" + Printable(address->target) +
                   "\" with a byte it cannot hold: " + Describe(text, ref));
  }
}

void CheckReferences(std::string_view text, const std::vector<Reference>& refs, bool html) {
  std::size_t at = 0;
  int bases = 0;
  for (const Reference& ref : refs) {
    FUZZ_CHECK(ref.begin >= at,
               "a range before the end of the previous one: " + Describe(text, ref));
    FUZZ_CHECK(ref.begin < ref.end && ref.end <= text.size(),
               "an empty range or one past the text: " + Describe(text, ref));
    FUZZ_CHECK(!ref.value.empty(), "an empty value: " + Describe(text, ref));
    const std::string_view raw = text.substr(ref.begin, ref.end - ref.begin);
    std::string decoded;
    if (!html) {
      FUZZ_CHECK(ref.kind == ReferenceKind::Resource || ref.kind == ReferenceKind::Import,
                 "a sheet gave a kind only pages have: " + Describe(text, ref));
      decoded = DecodeCssEscapes(raw);
    } else if (ref.cssQuote == 0) {
      decoded = DecodeHtmlAttribute(raw);
      if (raw.find('&') == std::string_view::npos) {
        FUZZ_CHECK(decoded == raw,
                   "decoding changed a value without entities: " + Describe(text, ref));
      }
    } else {
      decoded = DecodeCssEscapes(ref.htmlQuote == 0 ? std::string(raw) : DecodeHtmlAttribute(raw));
    }
    FUZZ_CHECK(decoded == ref.value, "the value is not the decoded range (\"" + Printable(decoded) +
                                         "\"): " + Describe(text, ref));
    if (ref.kind == ReferenceKind::Base) ++bases;
    CheckAddress(ref, text);
    at = ref.end;
  }
  FUZZ_CHECK(bases <= 1, "more than one base in \"" + Printable(text) + "\"");
}

std::vector<std::string_view> Pieces(std::string_view input, int count, std::string_view& rest) {
  std::vector<std::string_view> pieces;
  for (int i = 0; i < count; ++i) {
    const std::size_t mark = input.find('\x01');
    if (mark == std::string_view::npos) {
      pieces.push_back(input);
      input = {};
    } else {
      pieces.push_back(input.substr(0, mark));
      input.remove_prefix(mark + 1);
    }
  }
  rest = input;
  return pieces;
}

std::string Replaced(std::string_view text, std::string_view bytes, char with) {
  std::string out(text);
  for (char& c : out) {
    if (bytes.find(c) != std::string_view::npos) c = with;
  }
  return out;
}

void CheckBuiltPage(std::string_view input) {
  std::string_view rest;
  const std::vector<std::string_view> p = Pieces(input, 4, rest);
  std::string script(p[3]);
  // No "</script" in the script's text, and no "<!" (which could begin an escaped part that
  // lets a "</script" pass).
  for (std::size_t i = 0; i + 1 < script.size(); ++i) {
    if (script[i] != '<') continue;
    if (script[i + 1] == '!') script[i + 1] = '_';
    if (script[i + 1] == '/' && script.size() - i >= 8) {
      std::string name = script.substr(i + 2, 6);
      for (char& c : name) c = static_cast<char>(c | 0x20);
      if (name == "script") script[i + 1] = '_';
    }
  }
  std::string page = Replaced(p[0], "<", '_');
  page += "<!-- " + Replaced(p[1], ">", '_') + "-->";
  page += Replaced(p[2], "<", '_');
  const std::size_t image = page.size() + 10;
  page += "<img src=\"m.png\">";
  page += "<script>" + script + "</script>";
  const std::size_t known = page.size();
  page += rest;

  const std::vector<Reference> refs = ScanHtml(page);
  CheckReferences(page, refs, true);
  FUZZ_CHECK(!refs.empty() && refs[0].begin == image && refs[0].end == image + 5 &&
                 refs[0].value == "m.png" && refs[0].kind == ReferenceKind::Resource,
             "the image after the text and the comment was not found as written in \"" +
                 Printable(page) + "\"");
  FUZZ_CHECK(refs.size() == 1 || refs[1].begin >= known,
             "a reference from the text, the comment or the script: " + Describe(page, refs[1]));
}

void CheckBuiltSheet(std::string_view input) {
  std::string_view rest;
  const std::vector<std::string_view> p = Pieces(input, 2, rest);
  std::string sheet;
  for (char c : p[0]) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '{' ||
                       c == '}' || c == ':' || c == ';';
    sheet += plain ? c : 'a';
  }
  sheet += "/*" + Replaced(p[1], "/", '_') + "*/ ";
  const std::size_t url = sheet.size() + 4;
  sheet += "url(k.png)";
  const std::size_t known = sheet.size();
  sheet += rest;

  std::vector<Reference> refs;
  ScanCss(sheet, 0, refs);
  CheckReferences(sheet, refs, false);
  FUZZ_CHECK(
      !refs.empty() && refs[0].begin == url && refs[0].value == "k.png",
      "the url() after the comment was not found as written in \"" + Printable(sheet) + "\"");
  FUZZ_CHECK(refs.size() == 1 || refs[1].begin >= known,
             "a reference from the comment: " + Describe(sheet, refs[1]));
}

std::string DescribeAll(const std::vector<Reference>& refs) {
  std::string out;
  for (const Reference& ref : refs) {
    out += "\n==fuzz==   " + std::string(ReferenceKindName(ref.kind)) + " [" +
           std::to_string(ref.begin) + ", " + std::to_string(ref.end) + ") \"" +
           Printable(ref.value) + "\" html " +
           (ref.htmlQuote ? std::string(1, ref.htmlQuote) : "0") + " css " +
           (ref.cssQuote ? std::string(1, ref.cssQuote) : "0") + (ref.inSrcset ? " srcset" : "");
  }
  return out.empty() ? "\n==fuzz==   (none)" : out;
}

bool Same(const Reference& x, const Reference& y) {
  return x.kind == y.kind && x.begin == y.begin && x.end == y.end && x.value == y.value &&
         x.htmlQuote == y.htmlQuote && x.cssQuote == y.cssQuote && x.inSrcset == y.inSrcset;
}

void CheckAgainstModel(std::string_view page, const std::vector<Reference>& found) {
  const std::vector<Reference> expected = fuzz::ModelReferences(page);
  bool same = found.size() == expected.size();
  for (std::size_t i = 0; same && i < found.size(); ++i) same = Same(found[i], expected[i]);
  FUZZ_CHECK(same, "ScanHtml and the tokenizer model differ on \"" + Printable(page) +
                       "\"\n==fuzz== ScanHtml:" + DescribeAll(found) +
                       "\n==fuzz== model:" + DescribeAll(expected));
}

}  // namespace
}  // namespace tarnwick::mirror

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::mirror;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<Reference> page = ScanHtml(input);
  CheckReferences(input, page, true);
  CheckAgainstModel(input, page);
  std::vector<Reference> sheet;
  ScanCss(input, 0, sheet);
  CheckReferences(input, sheet, false);
  CheckBuiltPage(input);
  CheckBuiltSheet(input);
  return 0;
}
