// A model of the mirror's HTML tokenizer for the fuzz targets, written apart from the
// component's own code: a plain character loop through the HTML tokenizer's states (data, tag
// open, tag and attribute names, the three forms of attribute values, comments, bogus comments
// and declarations, raw text, RCDATA, script data with its escaped parts, plaintext), giving
// every start tag with its attributes, each value decoded and with the bytes it came from; and
// from those tags the references the complete-page mirror must find.
//
// Where the mirror's contract differs from a browser, the model follows the contract: a tag cut
// off by the page's end still gives its attributes completed before the end (an unquoted value
// ends there), a value keeps a carriage return and a NUL as written, only the character references
// the mirror decodes are decoded, and elements are not moved into foreign content (<svg>, <math>).
// CSS (style attributes, <style> text) is left to the CSS scanner: the model tells where that
// text lies and hands it to ScanCss.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/CssReferences.h"
#include "component/mirror/References.h"
#include "component/text/Utf8.h"

namespace tarnwick::fuzz {

// An attribute value as the tokenizer reads it: the decoded bytes and, for each, the range of
// page bytes it came from (a character reference gives several decoded bytes from one range).
struct ModelValue {
  std::string text;
  std::vector<std::size_t> from;  // page offset where the decoded byte's source begins
  std::vector<std::size_t> to;    // ... and ends
};

struct ModelAttribute {
  std::string name;  // lower case
  ModelValue value;
  char quote = ' ';      // '"', '\'' or ' ' for unquoted (and for no value)
  bool complete = true;  // false: a quoted value that the page's end cut off
};

struct ModelTag {
  std::string name;                        // lower case
  std::vector<ModelAttribute> attributes;  // the first of each name only
};

struct ModelPage {
  std::vector<ModelTag> startTags;
  // [begin, end) of each <style> element's text.
  std::vector<std::pair<std::size_t, std::size_t>> styleTexts;
};

// Tab, line feed, form feed, space, and carriage return (which the input stream turns into a
// line feed before tokenizing).
inline bool ModelSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r';
}
inline bool ModelAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool ModelDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool ModelHexDigit(char c) {
  return ModelDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ModelLowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The code point a numeric character reference stands for, after the tokenizer's checks.
inline std::uint32_t ModelNumericReference(std::uint64_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  // C1 controls read as the Windows-1252 characters at those bytes (where it has one).
  static constexpr std::uint32_t kC1[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (cp >= 0x80 && cp <= 0x9F) return kC1[cp - 0x80];
  return static_cast<std::uint32_t>(cp);
}

// The named references the mirror decodes. legacy: it also counts without ";".
struct ModelNamedReference {
  const char* name;
  std::uint32_t cp;
  bool legacy;
};
inline constexpr ModelNamedReference kModelNamed[] = {
    {"amp", '&', true},   {"lt", '<', true},     {"gt", '>', true},      {"quot", '"', true},
    {"nbsp", 0xA0, true}, {"copy", 0xA9, true},  {"reg", 0xAE, true},    {"AMP", '&', true},
    {"LT", '<', true},    {"GT", '>', true},     {"QUOT", '"', true},    {"COPY", 0xA9, true},
    {"REG", 0xAE, true},  {"apos", '\'', false}, {"sol", '/', false},    {"colon", ':', false},
    {"num", '#', false},  {"quest", '?', false}, {"equals", '=', false}, {"percnt", '%', false},
    {"lpar", '(', false}, {"rpar", ')', false},  {"comma", ',', false},  {"period", '.', false},
    {"excl", '!', false}, {"plus", '+', false},  {"commat", '@', false}, {"lowbar", '_', false},
    {"semi", ';', false}, {"bsol", '\\', false}, {"Tab", '\t', false},   {"NewLine", '\n', false}};

// Reads the character reference at page[at] == '&' inside an attribute value that ends at
// end: appends what it stands for to value and returns the offset after it, or returns at
// when the "&" stands for itself.
inline std::size_t ModelCharacterReference(std::string_view page, std::size_t at, std::size_t end,
                                           ModelValue& value) {
  std::size_t p = at + 1;
  const auto emit = [&](std::uint32_t cp, std::size_t after) {
    std::string bytes;
    text::AppendUtf8(bytes, cp);
    for (char b : bytes) {
      value.text += b;
      value.from.push_back(at);
      value.to.push_back(after);
    }
    return after;
  };
  if (p < end && page[p] == '#') {
    ++p;
    bool hex = false;
    if (p < end && (page[p] == 'x' || page[p] == 'X')) {
      hex = true;
      ++p;
    }
    const std::size_t digits = p;
    std::uint64_t cp = 0;
    while (p < end && (hex ? ModelHexDigit(page[p]) : ModelDigit(page[p]))) {
      const char c = page[p];
      const unsigned d = ModelDigit(c) ? unsigned(c - '0') : unsigned(ModelLowerChar(c) - 'a' + 10);
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) cp = 0x110000;  // stays past the range however many digits follow
      ++p;
    }
    if (p == digits) return at;  // no digits: "&#" or "&#x" as written
    if (p < end && page[p] == ';') ++p;
    return emit(ModelNumericReference(cp), p);
  }
  // The longest name of the table that the text holds.
  const ModelNamedReference* best = nullptr;
  bool bestSemicolon = false;
  std::size_t bestLength = 0;
  for (const ModelNamedReference& named : kModelNamed) {
    const std::string_view name(named.name);
    if (end - p < name.size() || page.substr(p, name.size()) != name) continue;
    const bool semicolon = p + name.size() < end && page[p + name.size()] == ';';
    if (!semicolon && !named.legacy) continue;
    const std::size_t length = name.size() + (semicolon ? 1 : 0);
    if (length > bestLength) {
      best = &named;
      bestSemicolon = semicolon;
      bestLength = length;
    }
  }
  if (best == nullptr) return at;
  const std::size_t after = p + bestLength;
  if (!bestSemicolon && after < end) {
    // In an attribute, a reference without ";" followed by "=" or an alphanumeric stays.
    const char next = page[after];
    if (next == '=' || ModelAlpha(next) || ModelDigit(next)) return at;
  }
  return emit(best->cp, after);
}

// The value in page[begin, end) with its character references decoded.
inline ModelValue ModelDecodeValue(std::string_view page, std::size_t begin, std::size_t end) {
  ModelValue value;
  std::size_t p = begin;
  while (p < end) {
    if (page[p] == '&') {
      const std::size_t after = ModelCharacterReference(page, p, end, value);
      if (after != p) {
        p = after;
        continue;
      }
    }
    value.text += page[p];
    value.from.push_back(p);
    value.to.push_back(p + 1);
    ++p;
  }
  return value;
}

// Lower case, with U+FFFD for a NUL: how the tokenizer builds tag and attribute names.
inline void ModelAppendName(std::string& name, char c) {
  if (c == '\0') {
    name += "\xEF\xBF\xBD";
  } else {
    name += ModelLowerChar(c);
  }
}

// Reads a tag whose name begins at page[at] (after "<" or "</") and returns the offset after
// its ">", or the page's size when the page ends inside it.
inline std::size_t ModelReadTag(std::string_view page, std::size_t at, ModelTag& tag) {
  const std::size_t n = page.size();
  std::size_t p = at;
  while (p < n && !ModelSpace(page[p]) && page[p] != '/' && page[p] != '>') {
    ModelAppendName(tag.name, page[p++]);
  }
  std::set<std::string> seen;
  ModelAttribute current;
  bool open = false;  // current holds an attribute not added yet
  const auto finish = [&] {
    if (open && seen.insert(current.name).second) tag.attributes.push_back(current);
    open = false;
    current = ModelAttribute{};
  };
  enum State { BeforeName, Name, AfterName, BeforeValue, AfterQuoted, SelfClosing };
  State state = BeforeName;
  while (true) {
    if (p >= n) {
      finish();
      return n;
    }
    const char c = page[p];
    switch (state) {
      case BeforeName:
        if (ModelSpace(c)) {
          ++p;
        } else if (c == '/' || c == '>') {
          state = AfterName;
        } else {
          finish();
          open = true;
          if (c == '=') {
            current.name = "=";
            ++p;
          }
          state = Name;
        }
        break;
      case Name:
        if (ModelSpace(c) || c == '/' || c == '>') {
          state = AfterName;
        } else if (c == '=') {
          ++p;
          state = BeforeValue;
        } else {
          ModelAppendName(current.name, c);
          ++p;
        }
        break;
      case AfterName:
        if (ModelSpace(c)) {
          ++p;
        } else if (c == '/') {
          ++p;
          state = SelfClosing;
        } else if (c == '=') {
          ++p;
          state = BeforeValue;
        } else if (c == '>') {
          finish();
          return p + 1;
        } else {
          finish();
          open = true;
          state = Name;
        }
        break;
      case BeforeValue:
        if (ModelSpace(c)) {
          ++p;
        } else if (c == '"' || c == '\'') {
          const std::size_t close = page.find(c, p + 1);
          if (close == std::string_view::npos) {
            current.complete = false;
            current.quote = c;
            finish();
            return n;
          }
          current.quote = c;
          current.value = ModelDecodeValue(page, p + 1, close);
          p = close + 1;
          state = AfterQuoted;
        } else if (c == '>') {
          finish();
          return p + 1;
        } else {
          std::size_t e = p;
          while (e < n && !ModelSpace(page[e]) && page[e] != '>') ++e;
          current.quote = ' ';
          current.value = ModelDecodeValue(page, p, e);
          p = e;
          finish();
          state = BeforeName;
        }
        break;
      case AfterQuoted:
        finish();
        if (ModelSpace(c)) {
          ++p;
          state = BeforeName;
        } else if (c == '/') {
          ++p;
          state = SelfClosing;
        } else if (c == '>') {
          return p + 1;
        } else {
          state = BeforeName;
        }
        break;
      case SelfClosing:
        if (c == '>') {
          finish();
          return p + 1;
        }
        state = BeforeName;
        break;
    }
  }
}

// Whether page[at...] is the end tag name of a raw text element: the letters of name (in any
// case) and no more, then white space, "/" or ">".
inline bool ModelEndTagName(std::string_view page, std::size_t at, std::string_view name) {
  std::size_t p = at;
  while (p < page.size() && ModelAlpha(page[p])) ++p;
  if (p >= page.size() || p - at != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ModelLowerChar(page[at + i]) != name[i]) return false;
  }
  return ModelSpace(page[p]) || page[p] == '/' || page[p] == '>';
}

// Where the raw text or RCDATA that begins at begin ends: the "<" of "</name", or the page's
// size.
inline std::size_t ModelRawTextEnd(std::string_view page, std::size_t begin,
                                   std::string_view name) {
  for (std::size_t p = begin; p + 1 < page.size(); ++p) {
    if (page[p] == '<' && page[p + 1] == '/' && ModelEndTagName(page, p + 2, name)) return p;
  }
  return page.size();
}

// Where the script data that begins at begin ends: the "<" of the "</script" that ends it
// (passing over the escaped "<!--" parts and the "<script" parts inside them), or the
// page's size.
inline std::size_t ModelScriptEnd(std::string_view page, std::size_t begin) {
  const std::size_t n = page.size();
  enum State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  State state = Data;
  std::size_t p = begin;
  // Whether the letters from from are "script" followed by white space, "/" or ">", and where
  // the letters end.
  const auto scriptWord = [&](std::size_t from) {
    std::string word;
    while (from < n && ModelAlpha(page[from])) word += ModelLowerChar(page[from++]);
    const bool script = from < n && word == "script" &&
                        (ModelSpace(page[from]) || page[from] == '/' || page[from] == '>');
    return std::make_pair(script, from);
  };
  while (p < n) {
    const char c = page[p];
    switch (state) {
      case Data:
        if (c == '<' && p + 1 < n && page[p + 1] == '/' && ModelEndTagName(page, p + 2, "script")) {
          return p;
        }
        if (c == '<' && p + 1 < n && page[p + 1] == '!') {
          if (p + 3 < n && page[p + 2] == '-' && page[p + 3] == '-') {
            state = EscapedDashDash;
            p += 4;
          } else {
            p += 2;
          }
        } else {
          ++p;
        }
        break;
      case Escaped:
      case EscapedDash:
      case EscapedDashDash:
      case Double:
      case DoubleDash:
      case DoubleDashDash: {
        const bool twice = state >= Double;
        const State plain = twice ? Double : Escaped;
        const State dash = twice ? DoubleDash : EscapedDash;
        const State dashDash = twice ? DoubleDashDash : EscapedDashDash;
        if (c == '-') {
          state = state == plain ? dash : dashDash;
          ++p;
        } else if (c == '>' && state == dashDash) {
          state = Data;
          ++p;
        } else if (c == '<') {
          state = plain;
          const bool slash = p + 1 < n && page[p + 1] == '/';
          if (!twice && slash) {
            if (ModelEndTagName(page, p + 2, "script")) return p;
            p += 2;
          } else if (!twice && p + 1 < n && ModelAlpha(page[p + 1])) {
            const auto [script, after] = scriptWord(p + 1);  // "<script" escapes twice
            if (script) state = Double;
            p = script ? after + 1 : after;
          } else if (twice && slash) {
            const auto [script, after] = scriptWord(p + 2);  // "</script" back to once
            if (script) state = Escaped;
            p = script ? after + 1 : after;
          } else {
            ++p;
          }
        } else {
          state = plain;
          ++p;
        }
        break;
      }
    }
  }
  return n;
}

// The offset after the comment whose text begins at begin (after "<!--").
inline std::size_t ModelCommentEnd(std::string_view page, std::size_t begin) {
  enum State { Start, StartDash, Text, EndDash, End, EndBang };
  State state = Start;
  std::size_t p = begin;
  while (p < page.size()) {
    const char c = page[p];
    switch (state) {
      case Start:
      case StartDash:
        if (c == '>') return p + 1;
        if (c == '-') {
          state = state == Start ? StartDash : End;
          ++p;
        } else {
          state = Text;
        }
        break;
      case Text:
        if (c == '-') state = EndDash;
        ++p;
        break;
      case EndDash:
        if (c == '-') {
          state = End;
          ++p;
        } else {
          state = Text;
        }
        break;
      case End:
        if (c == '>') return p + 1;
        if (c == '!') {
          state = EndBang;
          ++p;
        } else if (c == '-') {
          ++p;
        } else {
          state = Text;
        }
        break;
      case EndBang:
        if (c == '>') return p + 1;
        if (c == '-') {
          state = EndDash;
          ++p;
        } else {
          state = Text;
        }
        break;
    }
  }
  return page.size();
}

// The offset after the ">" that ends a bogus comment or a declaration, searched from begin.
inline std::size_t ModelBogusEnd(std::string_view page, std::size_t begin) {
  const std::size_t close = page.find('>', begin);
  return close == std::string_view::npos ? page.size() : close + 1;
}

inline ModelPage ModelTokenize(std::string_view page) {
  ModelPage out;
  const std::size_t n = page.size();
  std::size_t p = 0;
  while (p < n) {
    if (page[p] != '<' || p + 1 >= n) {
      ++p;
      continue;
    }
    const char next = page[p + 1];
    if (ModelAlpha(next)) {
      ModelTag tag;
      p = ModelReadTag(page, p + 1, tag);
      const std::string name = tag.name;
      out.startTags.push_back(std::move(tag));
      if (p >= n) break;
      if (name == "plaintext") break;
      if (name == "script") {
        p = ModelScriptEnd(page, p);
      } else if (name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
                 name == "iframe" || name == "noembed" || name == "noframes") {
        const std::size_t end = ModelRawTextEnd(page, p, name);
        if (name == "style") out.styleTexts.emplace_back(p, end);
        p = end;
      } else {
        continue;
      }
      if (p >= n) break;
      ModelTag endTag;
      p = ModelReadTag(page, p + 2, endTag);
    } else if (next == '/') {
      if (p + 2 >= n) break;
      if (ModelAlpha(page[p + 2])) {
        ModelTag endTag;
        p = ModelReadTag(page, p + 2, endTag);
      } else if (page[p + 2] == '>') {
        p += 3;
      } else {
        p = ModelBogusEnd(page, p + 2);
      }
    } else if (next == '!') {
      if (p + 3 < n && page[p + 2] == '-' && page[p + 3] == '-') {
        p = ModelCommentEnd(page, p + 4);
      } else {
        p = ModelBogusEnd(page, p + 2);
      }
    } else if (next == '?') {
      p = ModelBogusEnd(page, p + 1);
    } else {
      ++p;
    }
  }
  return out;
}

// ---- The references the mirror must find.

inline const ModelAttribute* ModelFind(const ModelTag& tag, std::string_view name) {
  for (const ModelAttribute& a : tag.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The reference of the decoded bytes [b, e) of value, as written in the page.
inline mirror::Reference ModelReference(mirror::ReferenceKind kind, const ModelAttribute& a,
                                        std::size_t b, std::size_t e) {
  mirror::Reference ref;
  ref.kind = kind;
  ref.begin = a.value.from[b];
  ref.end = a.value.to[e - 1];
  ref.value = a.value.text.substr(b, e - b);
  ref.htmlQuote = a.quote;
  return ref;
}

// The whole value without the white space around it; nothing when that leaves it empty.
inline void ModelWholeValue(mirror::ReferenceKind kind, const ModelAttribute* a,
                            std::vector<mirror::Reference>& out) {
  if (a == nullptr || !a->complete) return;
  const std::string& t = a->value.text;
  std::size_t b = 0;
  std::size_t e = t.size();
  while (b < e && ModelSpace(t[b])) ++b;
  while (e > b && ModelSpace(t[e - 1])) --e;
  if (b < e) out.push_back(ModelReference(kind, *a, b, e));
}

// The URL of every candidate of a srcset value: white space and commas between candidates, a
// URL up to white space (its trailing commas not part of it), then descriptors up to a comma
// outside parentheses.
inline void ModelSrcset(const ModelAttribute* a, std::vector<mirror::Reference>& out) {
  if (a == nullptr || !a->complete) return;
  const std::string& t = a->value.text;
  std::size_t p = 0;
  while (true) {
    while (p < t.size() && (ModelSpace(t[p]) || t[p] == ',')) ++p;
    if (p >= t.size()) return;
    const std::size_t b = p;
    while (p < t.size() && !ModelSpace(t[p])) ++p;
    std::size_t e = p;
    if (t[e - 1] == ',') {
      while (e > b && t[e - 1] == ',') --e;
    } else {
      int depth = 0;
      while (p < t.size() && !(t[p] == ',' && depth == 0)) {
        if (t[p] == '(') depth = 1;
        if (t[p] == ')') depth = 0;
        ++p;
      }
      if (p < t.size()) ++p;
    }
    if (b < e) {
      mirror::Reference ref = ModelReference(mirror::ReferenceKind::Resource, *a, b, e);
      ref.inSrcset = true;
      out.push_back(std::move(ref));
    }
  }
}

// Whether the space-separated value holds token (in any letter case).
inline bool ModelHasToken(const ModelAttribute* a, std::string_view token) {
  if (a == nullptr || !a->complete) return false;
  const std::string& t = a->value.text;
  std::size_t p = 0;
  while (p < t.size()) {
    while (p < t.size() && ModelSpace(t[p])) ++p;
    std::string word;
    while (p < t.size() && !ModelSpace(t[p])) word += ModelLowerChar(t[p++]);
    if (!word.empty() && word == token) return true;
  }
  return false;
}

// The CSS references of a style attribute: the CSS scanner over the decoded value, each range
// taken back to the page bytes it came from.
inline void ModelStyleAttribute(const ModelAttribute* a, std::vector<mirror::Reference>& out) {
  if (a == nullptr || !a->complete || a->value.text.empty()) return;
  std::vector<mirror::Reference> css;
  mirror::ScanCss(a->value.text, 0, css, a->quote);
  for (mirror::Reference& ref : css) {
    const std::size_t b = ref.begin;
    const std::size_t e = ref.end;
    ref.begin = a->value.from[b];
    ref.end = a->value.to[e - 1];
    out.push_back(std::move(ref));
  }
}

// Every reference of the page, in page order.
inline std::vector<mirror::Reference> ModelReferences(std::string_view page) {
  using mirror::ReferenceKind;
  const ModelPage tokens = ModelTokenize(page);
  std::vector<mirror::Reference> out;
  bool baseSeen = false;
  for (const ModelTag& tag : tokens.startTags) {
    const bool frame = tag.name == "frame" || tag.name == "iframe";
    for (const ModelAttribute& a : tag.attributes) {
      if (a.name == "src") {
        ModelWholeValue(frame ? ReferenceKind::Frame : ReferenceKind::Resource, &a, out);
      } else if (a.name == "background" || a.name == "poster") {
        ModelWholeValue(ReferenceKind::Resource, &a, out);
      } else if (a.name == "srcset" && (tag.name == "img" || tag.name == "source")) {
        ModelSrcset(&a, out);
      } else if (a.name == "style") {
        ModelStyleAttribute(&a, out);
      } else if (a.name == "href" && tag.name == "link") {
        const ModelAttribute* rel = ModelFind(tag, "rel");
        if (ModelHasToken(rel, "stylesheet")) {
          ModelWholeValue(ReferenceKind::Stylesheet, &a, out);
        } else if (ModelHasToken(rel, "icon")) {
          ModelWholeValue(ReferenceKind::Icon, &a, out);
        }
      } else if (a.name == "href" && tag.name == "base" && !baseSeen) {
        baseSeen = true;
        ModelWholeValue(ReferenceKind::Base, &a, out);
      }
    }
  }
  for (const auto& [begin, end] : tokens.styleTexts) {
    mirror::ScanCss(page.substr(begin, end - begin), begin, out);
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const mirror::Reference& x, const mirror::Reference& y) { return x.begin < y.begin; });
  return out;
}

}  // namespace tarnwick::fuzz
