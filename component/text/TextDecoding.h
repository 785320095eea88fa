// The text of a reply as UTF-8, decoded by the charset the reply declares.
//
// The encoding is chosen in this order, as browsers do:
//  1. a byte order mark at the start of the body (UTF-8 EF BB BF, UTF-16LE FF FE, UTF-16BE
//     FE FF) wins over every declaration, and is not part of the text;
//  2. the `charset` parameter of the Content-Type value (quoted or not, names compared
//     case-insensitively);
//  3. for HTML only, the first `<meta charset=...>` or `<meta http-equiv="Content-Type"
//     content="...; charset=...">` that starts within the first 1024 bytes (a declaration of
//     UTF-16 there means UTF-8, since the bytes read as ASCII to say it);
//  4. without a usable declaration: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
// A declared name that names no encoding known here counts as no declaration. The names of
// ISO-8859-1, Latin-1 and US-ASCII mean Windows-1252, which is what they mean on the web.
//
// Windows-1252 makes every byte a character: the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters U+0081, U+008D, U+008F,
// U+0090 and U+009D. UTF-8 and UTF-16 are decoded here; every other encoding through iconv.
// Bytes that are no character of the chosen encoding become U+FFFD, one per invalid
// sequence: decoding never fails and never stops early. NUL bytes stay in the text as NUL
// characters (a caller that hands out C strings cuts there).
//
// One pass over the body, linear in its size; the result owns its text (when the body already
// is the text, the string passed in is handed back without a copy).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::text {

// Where the encoding of a decoded text came from.
enum class EncodingSource {
  ByteOrderMark,
  ContentType,
  MetaDeclaration,
  Utf8ByDefault,         // no usable declaration; the bytes are valid UTF-8
  Windows1252ByDefault,  // no usable declaration; the bytes are not valid UTF-8
};

struct DecodedText {
  std::string text;      // UTF-8
  std::string encoding;  // the encoding used: "UTF-8", "UTF-16LE", "UTF-16BE",
                         // "windows-1252", or the declared name passed to iconv
  EncodingSource source = EncodingSource::Utf8ByDefault;
};

// body: the reply's body bytes (after transfer and content codings are undone);
// contentType: the value of its Content-Type line, empty when it had none; isHtml: whether the
// body is an HTML page (its declarations are looked for then).
DecodedText DecodeText(std::string body, std::string_view contentType, bool isHtml);

// The text GetHttpFileIntoString hands back: DecodeText of body, looking for <meta>
// declarations when contentType is an HTML media type or empty (a reply that does not say
// what it is may be a page), up to its first NUL character (a string ends there).
std::string ReplyText(std::string body, std::string_view contentType);

// The charset parameter of a Content-Type value, unquoted; empty when it has none.
std::string CharsetParameter(std::string_view contentType);

// The charset that the first <meta> declaration starting within the first 1024 bytes of an
// HTML page names, as written; empty when there is none.
std::string MetaCharset(std::string_view page);

// True when the media type of a Content-Type value is text/html or application/xhtml+xml
// (letters compared case-insensitively, parameters ignored): the replies whose <meta>
// declarations count.
bool IsHtmlMediaType(std::string_view contentType);

// True when bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace tarnwick::text
