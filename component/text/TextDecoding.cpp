#include "component/text/TextDecoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "component/text/Utf8.h"

namespace tarnwick::text {
namespace {

// How far into an HTML page its <meta> declarations are looked for.
constexpr std::size_t kMetaWindow = 1024;
// A name longer than this names no encoding.
constexpr std::size_t kLongestLabel = 40;

enum class Kind { Utf8, Utf16LE, Utf16BE, Windows1252, Iconv };

struct Encoding {
  Kind kind;
  std::string name;  // as DecodedText reports it; for Kind::Iconv the name given to iconv
};

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether text at pos starts with lowerWord, letters compared case-insensitively.
bool StartsWithAt(std::string_view text, std::size_t pos, std::string_view lowerWord) {
  if (text.size() - pos < lowerWord.size()) return false;
  for (std::size_t i = 0; i < lowerWord.size(); ++i) {
    if (Lower(text[pos + i]) != lowerWord[i]) return false;
  }
  return true;
}

bool OneOf(const std::string& label, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), label) != names.end();
}

// The encoding a label names, by the web's names for UTF-8, UTF-16 and Windows-1252 (which the
// names of ISO-8859-1 and US-ASCII mean as well), else by iconv's; none for a name iconv does
// not know, or one that holds anything but letters, digits and "-_.:+" (iconv reads suffixes
// such as "//TRANSLIT" as options).
std::optional<Encoding> Resolve(std::string_view rawLabel) {
  const std::string label = LowerAscii(TrimSpace(rawLabel));
  if (label.empty() || label.size() > kLongestLabel) return std::nullopt;
  for (char c : label) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                         c == '.' || c == ':' || c == '+';
    if (!allowed) return std::nullopt;
  }
  if (OneOf(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                    "x-unicode20utf8"})) {
    return Encoding{Kind::Utf8, "UTF-8"};
  }
  if (OneOf(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                    "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                    "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"})) {
    return Encoding{Kind::Windows1252, "windows-1252"};
  }
  if (OneOf(label, {"utf-16", "utf-16le", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2",
                    "unicodefeff"})) {
    return Encoding{Kind::Utf16LE, "UTF-16LE"};
  }
  if (OneOf(label, {"utf-16be", "unicodefffe"})) return Encoding{Kind::Utf16BE, "UTF-16BE"};
  iconv_t probe = ::iconv_open("UTF-8", label.c_str());
  if (probe == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  ::iconv_close(probe);
  return Encoding{Kind::Iconv, label};
}

// ---- UTF-8 output -------------------------------------------------------------------------


constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// ---- UTF-8 input --------------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at bytes[pos], or 0 when none starts there;
// *valid then says how many of its bytes form the longest start of one (at least 1), the
// maximal subpart that one U+FFFD replaces.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t pos, std::size_t* valid) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
  const unsigned char lead = b(0);
  *valid = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return 0;
    const unsigned char c = b(i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    *valid = i + 1;
  }
  return length;
}

std::string DecodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t valid = 0;
    const std::size_t length = Utf8SequenceAt(bytes, pos, &valid);
    if (length > 0) {
      out.append(bytes.data() + pos, length);
      pos += length;
    } else {
      out += kReplacement;
      pos += valid;
    }
  }
  return out;
}

// ---- UTF-16 input -------------------------------------------------------------------------

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const auto unitAt = [&](std::size_t i) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (first << 8U) | second : (second << 8U) | first;
  };
  std::size_t pos = 0;
  while (pos + 1 < bytes.size()) {
    const std::uint32_t unit = unitAt(pos);
    pos += 2;
    if (unit < 0xD800 || unit > 0xDFFF) {
      AppendUtf8(out, unit);
    } else if (unit <= 0xDBFF && pos + 1 < bytes.size() && unitAt(pos) >= 0xDC00 &&
               unitAt(pos) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(pos) - 0xDC00));
      pos += 2;
    } else {
      out += kReplacement;  // a lone surrogate
    }
  }
  if (pos < bytes.size()) out += kReplacement;  // half a unit at the end
  return out;
}

// ---- Windows-1252 -------------------------------------------------------------------------

// The characters of bytes 0x80 to 0x9F; the five the code page leaves undefined stand for the
// control characters of the same number, as on the web.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string DecodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if (byte < 0xA0) {
      AppendUtf8(out, kWindows1252High[byte - 0x80]);
    } else {
      AppendUtf8(out, byte);
    }
  }
  return out;
}

// ---- Other encodings, through iconv -------------------------------------------------------

// How many bytes to step over after an invalid sequence: one code unit.
std::size_t UnitWidth(const std::string& label) {
  if (label.find("32") != std::string::npos &&
      (label.find("utf") != std::string::npos || label.find("ucs") != std::string::npos)) {
    return 4;
  }
  if (label.find("ucs-4") != std::string::npos || label.find("ucs4") != std::string::npos) {
    return 4;
  }
  if (label.find("16") != std::string::npos &&
      (label.find("utf") != std::string::npos || label.find("ucs") != std::string::npos)) {
    return 2;
  }
  if (label.find("ucs-2") != std::string::npos || label.find("ucs2") != std::string::npos) {
    return 2;
  }
  return 1;
}

// Converts with iconv into out, one call after another: each invalid sequence becomes U+FFFD
// and decoding goes on one code unit later; an incomplete sequence at the end becomes U+FFFD.
// The output buffer doubles when full, so the work stays linear in the size of the body.
std::string DecodeWithIconv(std::string_view bytes, const std::string& label) {
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return DecodeWindows1252(bytes);  // checked before
  const std::size_t skip = UnitWidth(label);
  std::string out(std::max<std::size_t>(64, bytes.size() + bytes.size() / 2), '\0');
  std::size_t used = 0;
  const auto room = [&](std::size_t more) {
    if (out.size() - used < more) out.resize(std::max(out.size() * 2, used + more));
  };
  const auto replace = [&] {
    room(3);
    out.replace(used, 3, kReplacement, 3);
    used += 3;
  };
  char* in = const_cast<char*>(bytes.data());  // iconv does not write its input
  std::size_t inLeft = bytes.size();
  bool flushing = false;
  for (;;) {
    char* o = out.data() + used;
    std::size_t oLeft = out.size() - used;
    const std::size_t done = flushing ? ::iconv(cd, nullptr, nullptr, &o, &oLeft)
                                      : ::iconv(cd, &in, &inLeft, &o, &oLeft);
    used = static_cast<std::size_t>(o - out.data());
    if (done != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // all input read: end the shift state
      continue;
    }
    if (errno == E2BIG) {
      room(out.size());
    } else if (flushing) {
      break;
    } else if (errno == EINVAL) {  // an incomplete sequence at the end
      replace();
      inLeft = 0;
    } else {  // EILSEQ, or anything else iconv reports: one unit is no character
      replace();
      const std::size_t step = std::min(skip, inLeft);
      in += step;
      inLeft -= step;
    }
  }
  ::iconv_close(cd);
  out.resize(used);
  return out;
}

// ---- Declarations -------------------------------------------------------------------------

// The value after "charset" in the content attribute of an http-equiv declaration; none when
// it names none.
std::optional<std::string> CharsetInMetaContent(std::string_view content) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = std::string::npos;
    for (std::size_t i = pos; i + 7 <= content.size(); ++i) {
      if (StartsWithAt(content, i, "charset")) {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) return std::nullopt;
    pos = at + 7;
    while (pos < content.size() && IsAsciiSpace(content[pos])) ++pos;
    if (pos >= content.size() || content[pos] != '=') continue;
    ++pos;
    while (pos < content.size() && IsAsciiSpace(content[pos])) ++pos;
    if (pos >= content.size()) return std::nullopt;
    const char quote = content[pos];
    if (quote == '"' || quote == '\'') {
      const std::size_t end = content.find(quote, pos + 1);
      if (end == std::string::npos) return std::nullopt;
      return std::string(content.substr(pos + 1, end - pos - 1));
    }
    std::size_t end = pos;
    while (end < content.size() && !IsAsciiSpace(content[end]) && content[end] != ';') ++end;
    return std::string(content.substr(pos, end - pos));
  }
}

// Reads the attributes of the tag whose name ends before pos in page, until its '>'; for each,
// calls onAttribute(lowercase name, value). Returns the position after the '>', or npos when
// the page ends first (a tag that does not end within the window declares nothing).
template <typename OnAttribute>
std::size_t ReadAttributes(std::string_view page, std::size_t pos, OnAttribute&& onAttribute) {
  const std::size_t n = page.size();
  for (;;) {
    while (pos < n && (IsAsciiSpace(page[pos]) || page[pos] == '/')) ++pos;
    if (pos >= n) return std::string::npos;
    if (page[pos] == '>') return pos + 1;
    std::string name;
    do {
      name += Lower(page[pos++]);
    } while (pos < n && page[pos] != '=' && page[pos] != '>' && page[pos] != '/' &&
             !IsAsciiSpace(page[pos]));
    while (pos < n && IsAsciiSpace(page[pos])) ++pos;
    std::string value;
    if (pos < n && page[pos] == '=') {
      ++pos;
      while (pos < n && IsAsciiSpace(page[pos])) ++pos;
      if (pos < n && (page[pos] == '"' || page[pos] == '\'')) {
        const char quote = page[pos++];
        const std::size_t end = page.find(quote, pos);
        if (end == std::string::npos) return std::string::npos;
        value = page.substr(pos, end - pos);
        pos = end + 1;
      } else {
        const std::size_t start = pos;
        while (pos < n && !IsAsciiSpace(page[pos]) && page[pos] != '>') ++pos;
        value = page.substr(start, pos - start);
      }
    }
    onAttribute(name, value);
  }
}

// The first <meta> declaration within the window whose charset is known here: utf-16 ones
// mean UTF-8, as the page's bytes read as ASCII to declare them. As written in *label.
std::optional<Encoding> MetaEncoding(std::string_view page, std::string* label) {
  page = page.substr(0, std::min(page.size(), kMetaWindow));
  const std::size_t n = page.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (page[pos] != '<') {
      ++pos;
      continue;
    }
    if (page.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = page.find("-->", pos + 2);
      pos = end == std::string::npos ? n : end + 3;
    } else if (StartsWithAt(page, pos, "<meta") && pos + 5 < n &&
               (IsAsciiSpace(page[pos + 5]) || page[pos + 5] == '/')) {
      std::optional<std::string> charset, httpEquiv, content;
      pos = ReadAttributes(page, pos + 5, [&](const std::string& name, const std::string& value) {
        // The first of each name counts.
        if (name == "charset" && !charset) charset = value;
        if (name == "http-equiv" && !httpEquiv) httpEquiv = value;
        if (name == "content" && !content) content = value;
      });
      std::optional<std::string> declared = charset;
      if (!declared && httpEquiv && LowerAscii(TrimSpace(*httpEquiv)) == "content-type" &&
          content) {
        declared = CharsetInMetaContent(*content);
      }
      if (pos == std::string::npos) break;
      if (!declared) continue;
      std::optional<Encoding> encoding = Resolve(*declared);
      if (!encoding) continue;
      if (encoding->kind == Kind::Utf16LE || encoding->kind == Kind::Utf16BE) {
        encoding = Encoding{Kind::Utf8, "UTF-8"};
      }
      if (label) *label = *declared;
      return encoding;
    } else if (pos + 1 < n &&
               ((page[pos + 1] >= 'a' && page[pos + 1] <= 'z') ||
                (page[pos + 1] >= 'A' && page[pos + 1] <= 'Z') || page[pos + 1] == '/')) {
      // Another tag: its attributes are stepped over, so that a '>' or "<meta" inside a quoted
      // value is not taken for markup.
      pos += 2;
      while (pos < n && !IsAsciiSpace(page[pos]) && page[pos] != '>') ++pos;
      pos = ReadAttributes(page, pos, [](const std::string&, const std::string&) {});
      if (pos == std::string::npos) break;
    } else if (pos + 1 < n && (page[pos + 1] == '!' || page[pos + 1] == '?')) {
      const std::size_t end = page.find('>', pos + 2);
      pos = end == std::string::npos ? n : end + 1;
    } else {
      ++pos;
    }
  }
  return std::nullopt;
}

std::string Decode(std::string body, const Encoding& encoding) {
  switch (encoding.kind) {
    case Kind::Utf8:
      if (IsValidUtf8(body)) return body;
      return DecodeUtf8(body);
    case Kind::Utf16LE:
      return DecodeUtf16(body, false);
    case Kind::Utf16BE:
      return DecodeUtf16(body, true);
    case Kind::Windows1252:
      if (IsAscii(body)) return body;
      return DecodeWindows1252(body);
    case Kind::Iconv:
      return DecodeWithIconv(body, encoding.name);
  }
  return body;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs, the common case, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
      }
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    std::size_t valid = 0;
    const std::size_t length = Utf8SequenceAt(bytes, pos, &valid);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string CharsetParameter(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string::npos && pos < contentType.size()) {
    ++pos;  // past the ';'
    while (pos < contentType.size() && IsAsciiSpace(contentType[pos])) ++pos;
    const std::size_t nameStart = pos;
    while (pos < contentType.size() && contentType[pos] != '=' && contentType[pos] != ';') ++pos;
    const std::string name = LowerAscii(TrimSpace(contentType.substr(nameStart, pos - nameStart)));
    if (pos >= contentType.size() || contentType[pos] == ';') continue;
    ++pos;  // past the '='
    while (pos < contentType.size() && IsAsciiSpace(contentType[pos])) ++pos;
    std::string value;
    if (pos < contentType.size() && contentType[pos] == '"') {
      // A quoted string: backslash escapes the next character; the value ends at the quote.
      for (++pos; pos < contentType.size() && contentType[pos] != '"'; ++pos) {
        if (contentType[pos] == '\\' && pos + 1 < contentType.size()) ++pos;
        value += contentType[pos];
      }
      pos = contentType.find(';', pos);
    } else {
      const std::size_t end = std::min(contentType.find(';', pos), contentType.size());
      value = TrimSpace(contentType.substr(pos, end - pos));
      pos = end < contentType.size() ? end : std::string::npos;
    }
    if (name == "charset") return value;
  }
  return {};
}

bool IsHtmlMediaType(std::string_view contentType) {
  const std::string type = LowerAscii(TrimSpace(contentType.substr(0, contentType.find(';'))));
  return type == "text/html" || type == "application/xhtml+xml";
}

std::string MetaCharset(std::string_view page) {
  std::string label;
  return MetaEncoding(page, &label) ? label : std::string();
}

DecodedText DecodeText(std::string body, std::string_view contentType, bool isHtml) {
  DecodedText result;
  std::optional<Encoding> encoding;
  const auto startsWith = [&](std::string_view mark) {
    return std::string_view(body).substr(0, mark.size()) == mark;
  };
  if (startsWith("\xEF\xBB\xBF")) {
    body.erase(0, 3);
    encoding = Encoding{Kind::Utf8, "UTF-8"};
  } else if (startsWith("\xFF\xFE")) {
    body.erase(0, 2);
    encoding = Encoding{Kind::Utf16LE, "UTF-16LE"};
  } else if (startsWith("\xFE\xFF")) {
    body.erase(0, 2);
    encoding = Encoding{Kind::Utf16BE, "UTF-16BE"};
  }
  if (encoding) {
    result.source = EncodingSource::ByteOrderMark;
  } else if (const std::string declared = CharsetParameter(contentType);
             !declared.empty() && (encoding = Resolve(declared))) {
    result.source = EncodingSource::ContentType;
  } else if (isHtml && (encoding = MetaEncoding(body, nullptr))) {
    result.source = EncodingSource::MetaDeclaration;
  } else if (IsValidUtf8(body)) {
    result.source = EncodingSource::Utf8ByDefault;
    encoding = Encoding{Kind::Utf8, "UTF-8"};
  } else {
    result.source = EncodingSource::Windows1252ByDefault;
    encoding = Encoding{Kind::Windows1252, "windows-1252"};
  }
  result.encoding = encoding->name;
  // Bytes found valid UTF-8 just now are the text as they are.
  result.text = result.source == EncodingSource::Utf8ByDefault ? std::move(body)
                                                               : Decode(std::move(body), *encoding);
  return result;
}

std::string ReplyText(std::string body, std::string_view contentType) {
  const bool mayBeHtml = contentType.empty() || IsHtmlMediaType(contentType);
  std::string text = DecodeText(std::move(body), contentType, mayBeHtml).text;
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace tarnwick::text
