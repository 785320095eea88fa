// The HTML tokenizer of the complete-page mirror: tags, attributes, comments and raw text
// elements in one pass, and the references of the attributes the offline copy needs.
#include "component/mirror/HtmlReferences.h"

#include <cstdint>
#include <utility>

#include "component/mirror/CssReferences.h"
#include "component/mirror/TextBits.h"

namespace tarnwick::mirror {
namespace {

using bits::EqualsLower;
using bits::IsWhite;

constexpr std::size_t kNone = std::string_view::npos;

struct NamedReference {
  std::string_view name;
  const char* text;  // UTF-8
  bool withoutSemicolon;
};

constexpr NamedReference kNamed[] = {
    {"amp", "&", true},        {"lt", "<", true},          {"gt", ">", true},
    {"quot", "\"", true},      {"nbsp", "\xC2\xA0", true}, {"copy", "\xC2\xA9", true},
    {"reg", "\xC2\xAE", true}, {"AMP", "&", true},         {"LT", "<", true},
    {"GT", ">", true},         {"QUOT", "\"", true},       {"COPY", "\xC2\xA9", true},
    {"REG", "\xC2\xAE", true}, {"apos", "'", false},       {"sol", "/", false},
    {"bsol", "\\", false},     {"colon", ":", false},      {"semi", ";", false},
    {"num", "#", false},       {"quest", "?", false},      {"equals", "=", false},
    {"percnt", "%", false},    {"lpar", "(", false},       {"rpar", ")", false},
    {"comma", ",", false},     {"period", ".", false},     {"excl", "!", false},
    {"plus", "+", false},      {"commat", "@", false},     {"lowbar", "_", false},
    {"Tab", "\t", false},      {"NewLine", "\n", false},
};

// The characters that the numeric references of the C1 controls (U+0080 to U+009F) stand for:
// those of Windows-1252 at those bytes, and the control itself where Windows-1252 has none.
constexpr std::uint32_t kC1Controls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the unit of raw that begins at i: a character reference, or the byte itself.
// Appends its decoded bytes to out and returns the position after it.
std::size_t DecodeUnit(std::string_view raw, std::size_t i, std::string& out) {
  if (raw[i] != '&') {
    out += raw[i];
    return i + 1;
  }
  const std::size_t n = raw.size();
  std::size_t p = i + 1;
  if (p < n && raw[p] == '#') {
    ++p;
    const bool hex = p < n && (raw[p] == 'x' || raw[p] == 'X');
    if (hex) ++p;
    const std::size_t digits = p;
    std::uint32_t cp = 0;
    while (p < n && (hex ? bits::IsHexDigit(raw[p]) : bits::IsAsciiDigit(raw[p]))) {
      if (cp <= 0x10FFFF)
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(bits::HexValue(raw[p]));
      ++p;
    }
    if (p == digits) {
      out += '&';
      return i + 1;
    }
    if (p < n && raw[p] == ';') ++p;
    if (cp >= 0x80 && cp <= 0x9F) cp = kC1Controls[cp - 0x80];
    bits::AppendUtf8(out, cp);
    return p;
  }
  std::size_t run = p;
  while (run < n && run - p < 32 && bits::IsAsciiAlnum(raw[run])) ++run;
  const std::string_view name = raw.substr(p, run - p);
  if (run < n && raw[run] == ';') {
    for (const NamedReference& ref : kNamed) {
      if (ref.name == name) {
        out += ref.text;
        return run + 1;
      }
    }
  }
  // Without ";": the longest of the legacy names the run begins with, unless a letter, a
  // digit or "=" follows it.
  const NamedReference* best = nullptr;
  for (const NamedReference& ref : kNamed) {
    if (ref.withoutSemicolon && name.substr(0, ref.name.size()) == ref.name &&
        (best == nullptr || ref.name.size() > best->name.size())) {
      best = &ref;
    }
  }
  if (best != nullptr) {
    const std::size_t after = p + best->name.size();
    const char next = after < n ? raw[after] : '\0';
    if (!bits::IsAsciiAlnum(next) && next != '=') {
      out += best->text;
      return after;
    }
  }
  out += '&';
  return i + 1;
}

enum Slot { kSrc, kBackground, kPoster, kHref, kRel, kSrcset, kStyle, kSlots };
constexpr std::string_view kSlotNames[kSlots] = {"src", "background", "poster", "href",
                                                 "rel", "srcset",     "style"};

struct Value {
  bool present = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  char quote = 0;  // '"', '\'', or ' ' for an unquoted (or missing) value
};

struct Tag {
  char name[12] = {};  // lower case; empty when longer
  std::size_t next = 0;
  bool truncated = false;
  Value values[kSlots];
  bool Is(std::string_view word) const { return std::string_view(name) == word; }
};

constexpr std::string_view kRawTextElements[] = {"script", "style",  "textarea", "title",
                                                 "xmp",    "iframe", "noembed",  "noframes"};

class HtmlScanner {
 public:
  explicit HtmlScanner(std::string_view page) : s_(page), n_(page.size()) {}

  std::vector<Reference> Run() {
    std::size_t i = 0;
    while (i < n_) {
      const std::size_t lt = s_.find('<', i);
      if (lt == kNone) break;
      i = AfterMarkup(lt);
    }
    return std::move(out_);
  }

 private:
  char At(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

  std::size_t SkipPast(char c, std::size_t from) const {
    const std::size_t at = s_.find(c, from);
    return at == kNone ? n_ : at + 1;
  }

  std::size_t AfterMarkup(std::size_t lt) {
    if (lt + 1 >= n_) return n_;
    const char c = s_[lt + 1];
    if (c == '!') {
      if (At(lt + 2) == '-' && At(lt + 3) == '-') return SkipComment(lt + 4);
      return SkipPast('>', lt + 2);  // a doctype, CDATA or another declaration
    }
    if (c == '?') return SkipPast('>', lt + 2);
    if (c == '/') {
      if (bits::IsAsciiAlpha(At(lt + 2))) return ReadTag(lt + 2).next;  // an end tag
      return SkipPast('>', lt + 2);
    }
    if (!bits::IsAsciiAlpha(c)) return lt + 1;  // a "<" of plain text
    Tag tag = ReadTag(lt + 1);
    Emit(tag);
    if (tag.truncated) return n_;
    if (tag.Is("plaintext")) return n_;
    for (std::string_view raw : kRawTextElements) {
      if (tag.Is(raw)) return AfterRawText(tag, raw);
    }
    return tag.next;
  }

  // After "<!--": the comment ends at "-->" or "--!>" (or at once with "<!-->" and "<!--->").
  std::size_t SkipComment(std::size_t p) const {
    if (At(p) == '>') return p + 1;
    if (At(p) == '-' && At(p + 1) == '>') return p + 2;
    while (true) {
      const std::size_t dashes = s_.find("--", p);
      if (dashes == kNone) return n_;
      if (At(dashes + 2) == '>') return dashes + 3;
      if (At(dashes + 2) == '!' && At(dashes + 3) == '>') return dashes + 4;
      p = dashes + 1;
    }
  }

  // The text of a raw text element runs to its end tag ("</name" and white space, "/" or
  // ">"), which the main loop then reads; a <style> element's text is scanned as CSS.
  std::size_t AfterRawText(const Tag& tag, std::string_view name) {
    std::size_t p = tag.next;
    std::size_t end = n_;
    if (name == "script") return ScriptEnd(p);
    while (p < n_) {
      const std::size_t close = s_.find("</", p);
      if (close == kNone) break;
      if (TagNameAt(close + 2, name)) {
        end = close;
        break;
      }
      p = close + 2;
    }
    if (name == "style") ScanCss(s_.substr(tag.next, end - tag.next), tag.next, out_);
    return end;
  }

  // Whether name (lower case) stands at p in any letter case, followed by white space, "/"
  // or ">".
  bool TagNameAt(std::size_t p, std::string_view name) const {
    const std::size_t after = p + name.size();
    return after < n_ && EqualsLower(s_.substr(p, name.size()), name) &&
           (IsWhite(s_[after]) || s_[after] == '/' || s_[after] == '>');
  }

  // Where a script's text ends, with the tokenizer's escapes: after "<!--" the text is
  // escaped until "-->", and inside it a "<script" begins a part that a "</script" only ends
  // (as in <!-- document.write("<script src=x.js></script>") -->), rather than the script.
  std::size_t ScriptEnd(std::size_t p) const {
    enum { kData, kEscaped, kDoubleEscaped } state = kData;
    int dashes = 0;
    while (p < n_) {
      if (state == kData) {
        p = s_.find('<', p);
        if (p == kNone) return n_;
        if (At(p + 1) == '/' && TagNameAt(p + 2, "script")) return p;
        if (s_.substr(p, 4) == "<!--") {
          state = kEscaped;
          dashes = 2;
          p += 4;
        } else {
          ++p;
        }
        continue;
      }
      const char c = s_[p];
      if (c == '-') {
        ++dashes;
        ++p;
        continue;
      }
      if (c == '>' && dashes >= 2) {
        state = kData;
      } else if (c == '<' && At(p + 1) == '/' && TagNameAt(p + 2, "script")) {
        if (state == kEscaped) return p;
        state = kEscaped;
      } else if (c == '<' && state == kEscaped && TagNameAt(p + 1, "script")) {
        state = kDoubleEscaped;
      }
      dashes = 0;
      ++p;
    }
    return n_;
  }

  Tag ReadTag(std::size_t p) {
    Tag tag;
    const std::size_t nameStart = p;
    while (p < n_ && !IsWhite(s_[p]) && s_[p] != '/' && s_[p] != '>') ++p;
    // A NUL in a name reads as U+FFFD: such a tag is none of the elements looked for.
    if (p - nameStart < sizeof tag.name &&
        s_.substr(nameStart, p - nameStart).find('\0') == kNone) {
      for (std::size_t k = nameStart; k < p; ++k) {
        tag.name[k - nameStart] = bits::LowerAsciiChar(s_[k]);
      }
    }
    while (true) {
      while (p < n_ && (IsWhite(s_[p]) || s_[p] == '/')) ++p;
      if (p >= n_) {
        tag.truncated = true;
        break;
      }
      if (s_[p] == '>') {
        ++p;
        break;
      }
      const std::size_t attrStart = p++;  // a name may begin with "="
      while (p < n_ && !IsWhite(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=') ++p;
      const std::string_view attr = s_.substr(attrStart, p - attrStart);
      while (p < n_ && IsWhite(s_[p])) ++p;
      Value value{true, p, p, ' '};
      if (p < n_ && s_[p] == '=') {
        ++p;
        while (p < n_ && IsWhite(s_[p])) ++p;
        if (p < n_ && (s_[p] == '"' || s_[p] == '\'')) {
          const std::size_t close = s_.find(s_[p], p + 1);
          if (close == kNone) {  // a quote that never closes: the tag ends with the page
            p = n_;
            tag.truncated = true;
            break;
          }
          value = {true, p + 1, close, s_[p]};
          p = close + 1;
        } else {
          const std::size_t start = p;
          while (p < n_ && !IsWhite(s_[p]) && s_[p] != '>') ++p;
          value = {true, start, p, ' '};
        }
      }
      for (int slot = 0; slot < kSlots; ++slot) {
        if (!tag.values[slot].present && EqualsLower(attr, kSlotNames[slot])) {
          tag.values[slot] = value;
        }
      }
    }
    tag.next = p;
    return tag;
  }

  void Emit(const Tag& tag) {
    // The attributes' references in the order of their values in the page.
    int order[kSlots];
    int count = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
      if (!tag.values[slot].present) continue;
      int k = count++;
      while (k > 0 && tag.values[order[k - 1]].begin > tag.values[slot].begin) {
        order[k] = order[k - 1];
        --k;
      }
      order[k] = slot;
    }
    for (int k = 0; k < count; ++k) {
      const Value& v = tag.values[order[k]];
      switch (order[k]) {
        case kSrc:
          EmitUrl(v, tag.Is("frame") || tag.Is("iframe") ? ReferenceKind::Frame
                                                         : ReferenceKind::Resource);
          break;
        case kBackground:
        case kPoster:
          EmitUrl(v, ReferenceKind::Resource);
          break;
        case kHref:
          if (tag.Is("link")) {
            EmitLink(tag, v);
          } else if (tag.Is("base") && !baseSeen_) {
            baseSeen_ = true;
            EmitUrl(v, ReferenceKind::Base);
          }
          break;
        case kSrcset:
          if (tag.Is("img") || tag.Is("source")) EmitSrcset(v);
          break;
        case kStyle:
          EmitStyle(v);
          break;
        default:
          break;
      }
    }
  }

  // False when the value is empty and nothing was added.
  bool Push(ReferenceKind kind, std::size_t begin, std::size_t end, std::string value, char quote) {
    if (value.empty()) return false;
    Reference ref;
    ref.kind = kind;
    ref.begin = begin;
    ref.end = end;
    ref.value = std::move(value);
    ref.htmlQuote = quote;
    out_.push_back(std::move(ref));
    return true;
  }

  // The value without the white space around it, also white space written as a character
  // reference ("&#32;", "&Tab;"): the tokenizer decodes the value before the URL is read, so
  // " &NewLine;" is as empty as " ".
  void EmitUrl(const Value& v, ReferenceKind kind) {
    const std::string_view raw = s_.substr(v.begin, v.end - v.begin);
    std::string value;
    std::string unit;
    std::size_t begin = kNone;  // where the first unit that is not white space begins in raw
    std::size_t end = 0;        // ... and where the last one ends
    std::size_t kept = 0;       // the decoded length up to that last one
    std::size_t p = 0;
    while (p < raw.size()) {
      unit.clear();
      const std::size_t after = DecodeUnit(raw, p, unit);
      const bool white = unit.size() == 1 && IsWhite(unit[0]);
      if (!white) {
        if (begin == kNone) begin = p;
        end = after;
      }
      if (begin != kNone) value += unit;
      if (!white) kept = value.size();
      p = after;
    }
    if (begin == kNone) return;
    value.resize(kept);
    Push(kind, v.begin + begin, v.begin + end, std::move(value), v.quote);
  }

  void EmitLink(const Tag& tag, const Value& href) {
    const Value& rel = tag.values[kRel];
    if (!rel.present) return;
    const std::string tokens = DecodeHtmlAttribute(s_.substr(rel.begin, rel.end - rel.begin));
    bool stylesheet = false;
    bool icon = false;
    std::size_t p = 0;
    while (p < tokens.size()) {
      while (p < tokens.size() && IsWhite(tokens[p])) ++p;
      const std::size_t start = p;
      while (p < tokens.size() && !IsWhite(tokens[p])) ++p;
      const std::string_view token = std::string_view(tokens).substr(start, p - start);
      stylesheet = stylesheet || EqualsLower(token, "stylesheet");
      icon = icon || EqualsLower(token, "icon");
    }
    if (stylesheet) {
      EmitUrl(href, ReferenceKind::Stylesheet);
    } else if (icon) {
      EmitUrl(href, ReferenceKind::Icon);
    }
  }

  // The candidates of a srcset value as the HTML rules split it, read unit by unit (a byte
  // or a character reference) so that each URL's range covers its raw bytes: white space and
  // commas between candidates, the URL up to white space (trailing commas not part of it),
  // then descriptors up to a comma outside parentheses.
  void EmitSrcset(const Value& v) {
    const std::string_view raw = s_.substr(v.begin, v.end - v.begin);
    std::string unit;
    std::size_t p = 0;
    auto next = [&](std::size_t at) {
      unit.clear();
      return DecodeUnit(raw, at, unit);
    };
    while (p < raw.size()) {
      std::size_t after = next(p);
      if (unit.size() == 1 && (IsWhite(unit[0]) || unit[0] == ',')) {
        p = after;
        continue;
      }
      const std::size_t urlStart = p;
      std::string url;
      std::size_t urlEnd = p;
      std::size_t keptLength = 0;
      bool trailingComma = false;
      while (p < raw.size()) {
        after = next(p);
        if (unit.size() == 1 && IsWhite(unit[0])) break;
        url += unit;
        trailingComma = unit.size() == 1 && unit[0] == ',';
        if (!trailingComma) {
          urlEnd = after;
          keptLength = url.size();
        }
        p = after;
      }
      url.resize(keptLength);
      if (Push(ReferenceKind::Resource, v.begin + urlStart, v.begin + urlEnd, std::move(url),
               v.quote)) {
        out_.back().inSrcset = true;
      }
      if (trailingComma) continue;
      bool inParens = false;
      while (p < raw.size()) {
        after = next(p);
        p = after;
        if (unit.size() != 1) continue;
        if (unit[0] == '(') {
          inParens = true;
        } else if (unit[0] == ')') {
          inParens = false;
        } else if (unit[0] == ',' && !inParens) {
          break;
        }
      }
    }
  }

  // A style attribute's CSS. With character references in it, the CSS is scanned decoded
  // and each range taken back to the raw units it came from.
  void EmitStyle(const Value& v) {
    const std::string_view raw = s_.substr(v.begin, v.end - v.begin);
    if (raw.find('&') == kNone) {
      ScanCss(raw, v.begin, out_, v.quote);
      return;
    }
    std::string decoded;
    std::vector<std::size_t> unitStart;  // for each decoded byte, where its unit begins in raw
    std::size_t p = 0;
    while (p < raw.size()) {
      const std::size_t after = DecodeUnit(raw, p, decoded);
      unitStart.resize(decoded.size(), p);
      p = after;
    }
    std::vector<Reference> found;
    ScanCss(decoded, 0, found, v.quote);
    auto rawAt = [&](std::size_t d) { return d < unitStart.size() ? unitStart[d] : raw.size(); };
    for (Reference& ref : found) {
      ref.begin = v.begin + rawAt(ref.begin);
      ref.end = v.begin + rawAt(ref.end);
      out_.push_back(std::move(ref));
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::vector<Reference> out_;
  bool baseSeen_ = false;
};

}  // namespace

std::vector<Reference> ScanHtml(std::string_view page) {
  return HtmlScanner(page).Run();
}

std::string DecodeHtmlAttribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) i = DecodeUnit(raw, i, out);
  return out;
}

}  // namespace tarnwick::mirror
