// The url() and @import references of CSS text, found in one pass with the CSS tokenizer's
// rules for identifiers, strings, comments and url tokens.
#include "component/mirror/CssReferences.h"

#include <cstdint>

#include "component/mirror/TextBits.h"

namespace tarnwick::mirror {
namespace {

using bits::IsHexDigit;
using bits::IsWhite;

bool IsNewline(char c) {
  return c == '\n' || c == '\r' || c == '\f';
}

bool IsNameStart(char c) {
  return bits::IsAsciiAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) {
  return IsNameStart(c) || bits::IsAsciiDigit(c) || c == '-';
}

// The bytes that end an unquoted url() as broken.
bool BreaksUrl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return c == '"' || c == '\'' || c == '(' || u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) ||
         u == 0x7F;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t offset, std::vector<Reference>& out, char htmlQuote)
      : s_(text), n_(text.size()), offset_(offset), out_(out), htmlQuote_(htmlQuote) {}

  void Run() {
    std::size_t i = 0;
    while (i < n_) {
      const char c = s_[i];
      if (c == '/' && At(i + 1) == '*') {
        i = SkipComment(i);
      } else if (c == '"' || c == '\'') {
        i = SkipString(i).next;
      } else if (c == '@' && StartsIdent(i + 1)) {
        Ident name = ConsumeIdent(i + 1);
        i = name.next;
        if (name.Is("import")) i = Import(i);
      } else if (c == '#' && i + 1 < n_ && (IsNameChar(s_[i + 1]) || ValidEscape(i + 1))) {
        i = ConsumeIdent(i + 1).next;
      } else if (bits::IsAsciiDigit(c) || (c == '.' && bits::IsAsciiDigit(At(i + 1)))) {
        i = SkipNumber(i);
      } else if (StartsIdent(i)) {
        Ident name = ConsumeIdent(i);
        i = name.next;
        if (At(i) == '(' && i < n_ && name.Is("url")) i = Url(i + 1, ReferenceKind::Resource);
      } else {
        ++i;
      }
    }
  }

 private:
  // An identifier's name, lower-cased as far as it needs to be compared (8 bytes at most).
  struct Ident {
    char lower[8] = {};
    std::size_t length = 0;  // of the decoded name, counted past 8
    std::size_t next = 0;    // the position after the identifier
    bool Is(std::string_view word) const {
      return length == word.size() && std::string_view(lower, length) == word;
    }
  };

  struct Str {
    std::size_t next = 0;  // after the closing quote, or where the string stopped
    std::size_t contentEnd = 0;
    bool complete = false;  // closed by its quote or by the end of the text
  };

  char At(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

  // "\" starts an escape unless a line end follows.
  bool ValidEscape(std::size_t i) const { return i < n_ && s_[i] == '\\' && !IsNewline(At(i + 1)); }

  bool StartsIdent(std::size_t i) const {
    if (i >= n_) return false;
    const char c = s_[i];
    if (c == '-') {
      return i + 1 < n_ && (IsNameStart(s_[i + 1]) || s_[i + 1] == '-' || ValidEscape(i + 1));
    }
    return IsNameStart(c) || ValidEscape(i);
  }

  // Consumes an escape at i ("\" included); returns the position after it and the code point.
  std::size_t ConsumeEscape(std::size_t i, std::uint32_t& cp) const {
    std::size_t p = i + 1;
    if (p >= n_) {
      cp = 0xFFFD;
      return p;
    }
    if (!IsHexDigit(s_[p])) {
      cp = static_cast<unsigned char>(s_[p]);
      return p + 1;
    }
    cp = 0;
    for (int k = 0; k < 6 && p < n_ && IsHexDigit(s_[p]); ++k, ++p) {
      cp = cp * 16 + static_cast<std::uint32_t>(bits::HexValue(s_[p]));
    }
    if (p < n_ && IsWhite(s_[p])) {
      p += (s_[p] == '\r' && At(p + 1) == '\n') ? 2 : 1;
    }
    return p;
  }

  Ident ConsumeIdent(std::size_t i) const {
    Ident id;
    while (i < n_) {
      std::uint32_t cp = 0;
      if (IsNameChar(s_[i])) {
        cp = static_cast<unsigned char>(s_[i]);
        ++i;
      } else if (ValidEscape(i)) {
        i = ConsumeEscape(i, cp);
      } else {
        break;
      }
      if (id.length < sizeof id.lower) {
        id.lower[id.length] = cp < 0x80 ? bits::LowerAsciiChar(static_cast<char>(cp)) : '\x80';
      }
      ++id.length;
    }
    id.next = i;
    return id;
  }

  std::size_t SkipComment(std::size_t i) const {
    std::size_t end = s_.find("*/", i + 2);
    return end == std::string_view::npos ? n_ : end + 2;
  }

  std::size_t SkipWhiteAndComments(std::size_t i) const {
    while (i < n_) {
      if (IsWhite(s_[i])) {
        ++i;
      } else if (s_[i] == '/' && At(i + 1) == '*') {
        i = SkipComment(i);
      } else {
        break;
      }
    }
    return i;
  }

  std::size_t SkipNumber(std::size_t i) const {
    while (i < n_ && (bits::IsAsciiDigit(s_[i]) || s_[i] == '.')) ++i;
    if (StartsIdent(i)) i = ConsumeIdent(i).next;  // the unit: "10url(" is no url()
    return i;
  }

  // The string whose quote is at i. A line end that is not escaped breaks it (the browser
  // drops a broken string); the text's end closes it.
  Str SkipString(std::size_t i) const {
    const char quote = s_[i];
    std::size_t p = i + 1;
    while (p < n_) {
      const char c = s_[p];
      if (c == quote) return {p + 1, p, true};
      if (IsNewline(c)) return {p, p, false};
      if (c == '\\') {
        if (p + 1 >= n_) {
          ++p;
        } else if (s_[p + 1] == '\r' && At(p + 2) == '\n') {
          p += 3;
        } else {
          p += 2;
        }
      } else {
        ++p;
      }
    }
    return {n_, n_, true};
  }

  void Report(ReferenceKind kind, std::size_t begin, std::size_t end, char cssQuote) {
    if (begin >= end) return;
    Reference ref;
    ref.kind = kind;
    ref.begin = offset_ + begin;
    ref.end = offset_ + end;
    ref.value = DecodeCssEscapes(s_.substr(begin, end - begin));
    ref.htmlQuote = htmlQuote_;
    ref.cssQuote = cssQuote;
    if (!ref.value.empty()) out_.push_back(std::move(ref));
  }

  // After "@import": a string or a url() names the sheet to import.
  std::size_t Import(std::size_t i) {
    i = SkipWhiteAndComments(i);
    if (i >= n_) return i;
    if (s_[i] == '"' || s_[i] == '\'') {
      Str str = SkipString(i);
      if (str.complete) Report(ReferenceKind::Import, i + 1, str.contentEnd, s_[i]);
      return str.next;
    }
    if (StartsIdent(i)) {
      Ident name = ConsumeIdent(i);
      if (At(name.next) == '(' && name.next < n_ && name.Is("url")) {
        return Url(name.next + 1, ReferenceKind::Import);
      }
      return name.next;
    }
    return i;
  }

  // After "url(": a quoted string, or an unquoted value up to ")".
  std::size_t Url(std::size_t i, ReferenceKind kind) {
    while (i < n_ && IsWhite(s_[i])) ++i;
    if (i < n_ && (s_[i] == '"' || s_[i] == '\'')) {
      Str str = SkipString(i);
      if (str.complete) Report(kind, i + 1, str.contentEnd, s_[i]);
      return str.next;  // the rest of the function is ordinary text
    }
    const std::size_t begin = i;
    while (i < n_) {
      const char c = s_[i];
      if (c == ')') {
        Report(kind, begin, i, ' ');
        return i + 1;
      }
      if (IsWhite(c)) {
        const std::size_t end = i;
        while (i < n_ && IsWhite(s_[i])) ++i;
        if (i >= n_ || s_[i] == ')') {
          Report(kind, begin, end, ' ');
          return i < n_ ? i + 1 : i;
        }
        return SkipBrokenUrl(i);
      }
      if (BreaksUrl(c)) return SkipBrokenUrl(i);
      if (c == '\\') {
        if (!ValidEscape(i)) return SkipBrokenUrl(i);
        std::uint32_t cp = 0;
        i = ConsumeEscape(i, cp);
      } else {
        ++i;
      }
    }
    Report(kind, begin, n_, ' ');  // the text's end closes a url()
    return n_;
  }

  // The remnants of a broken url(): up to and including ")", escapes passed over.
  std::size_t SkipBrokenUrl(std::size_t i) const {
    while (i < n_) {
      if (s_[i] == ')') return i + 1;
      if (ValidEscape(i)) {
        std::uint32_t cp = 0;
        i = ConsumeEscape(i, cp);
      } else {
        ++i;
      }
    }
    return n_;
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t offset_;
  std::vector<Reference>& out_;
  char htmlQuote_;
};

}  // namespace

void ScanCss(std::string_view sheet, std::size_t offset, std::vector<Reference>& out,
             char htmlQuote) {
  Scanner(sheet, offset, out, htmlQuote).Run();
}

std::string DecodeCssEscapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= raw.size()) break;
    if (IsNewline(raw[i])) {
      i += (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
    } else if (IsHexDigit(raw[i])) {
      std::uint32_t cp = 0;
      for (int k = 0; k < 6 && i < raw.size() && IsHexDigit(raw[i]); ++k, ++i) {
        cp = cp * 16 + static_cast<std::uint32_t>(bits::HexValue(raw[i]));
      }
      if (i < raw.size() && IsWhite(raw[i])) {
        i += (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      }
      bits::AppendUtf8(out, cp);
    } else {
      out += raw[i];
      ++i;
    }
  }
  return out;
}

}  // namespace tarnwick::mirror
