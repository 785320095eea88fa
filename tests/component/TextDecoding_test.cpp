// The text of a reply as UTF-8: the declared charset (Content-Type, then an HTML page's <meta>
// declarations), a byte order mark over both, and without a declaration UTF-8 when valid,
// else Windows-1252 with every byte a character.
#include "component/text/TextDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::text {
namespace {

using namespace std::string_literals;

// Runs DecodeText over literal byte strings and compares text, encoding name and source, so that a
// right text reached by the wrong route still fails. Two further tests feed it all 256 byte values
// and bodies of megabytes, checked against generated strings or by size. The last test calls the
// readers of declarations directly: CharsetParameter, IsHtmlMediaType and MetaCharset. NameOf
// turns a source into words, so that a mismatch in the table prints a name instead of a number.
// The tests share no state and can run in any order.
const char* NameOf(EncodingSource source) {
  switch (source) {
    case EncodingSource::ByteOrderMark:
      return "ByteOrderMark";
    case EncodingSource::ContentType:
      return "ContentType";
    case EncodingSource::MetaDeclaration:
      return "MetaDeclaration";
    case EncodingSource::Utf8ByDefault:
      return "Utf8ByDefault";
    case EncodingSource::Windows1252ByDefault:
      return "Windows1252ByDefault";
  }
  // The switch has no default label, so a compiler's switch warning can point at an enumerator
  // without a case. A value outside the cases comes out as "?".
  return "?";
}

TEST(TextDecoding, DecodesByTheDeclaredCharsetElseByTheBytes) {
  // Invalid as UTF-8, since 0xE9 leads a three-byte sequence but a blank follows. The same body
  // therefore serves the rows with a declaration and those that must fall back to Windows-1252.
  // Its three high bytes mean the same characters in ISO-8859-1 and Windows-1252.
  const std::string latin1 = "caf\xE9 na\xEFve \xBB end\n";
  const std::string latin1Text = "caf\u00E9 na\u00EFve \u00BB end\n";
  struct Row {
    const char* name;
    // A std::string and not a char pointer, because some bodies hold NUL bytes. Those literals
    // need the s suffix: without it the string would end at the first NUL, and "h\0i\0" would
    // arrive as the single byte "h".
    std::string body;
    // Quotes count when the parameters are split: name="a;charset=utf-8" declares no charset. An
    // unknown name counts as no declaration, so the bytes decide, as they do for an empty header.
    const char* contentType;
    // Decides whether <meta> declarations are looked at. In the row with 1020 blanks the tag
    // starts inside the first 1024 bytes but only "<met" fits, so it declares nothing.
    bool html;
    std::string text;
    // The name reported, which need not be the one declared: latin1, us-ascii and iso-8859-1 give
    // "windows-1252", UTF8 gives "UTF-8", utf-16 gives "UTF-16LE", and Shift_JIS comes back in
    // lower case.
    const char* encoding;
    EncodingSource source;
  };
  // A hex escape takes every hex digit that follows, so literals are split where the next letter
  // is one of a to f: "\xFF" "b". In the row of invalid UTF-8, a cut-off sequence gives one U+FFFD
  // (E2 82, F0 9F 98), while bytes that can't begin or continue a sequence give one each: ED A0 80
  // three, C0 AF two. In the UTF-16BE row D83D is followed by "b" and not by a low surrogate, so
  // it gives one U+FFFD, and the single last byte gives another.
  const Row rows[] = {
      {"iso-8859-1 declared", latin1, "text/plain; charset=iso-8859-1", false, latin1Text,
       "windows-1252", EncodingSource::ContentType},
      {"quoted, upper case, more parameters", latin1,
       "Text/Plain; format=flowed; CHARSET=\"ISO-8859-1\"; delsp=yes", false, latin1Text,
       "windows-1252", EncodingSource::ContentType},
      {"latin1 means windows-1252 (0x80 is the euro sign)", "\x80 \x93q\x94",
       "text/plain;charset=latin1", false, "\u20AC \u201Cq\u201D", "windows-1252",
       EncodingSource::ContentType},
      {"us-ascii means windows-1252", "\xE9", "text/plain; charset=us-ascii", false, "\u00E9",
       "windows-1252", EncodingSource::ContentType},
      {"windows-1252 declared", "\x80\x85\x8A\x9F", "text/html; charset=windows-1252", true,
       "\u20AC\u2026\u0160\u0178", "windows-1252", EncodingSource::ContentType},
      {"windows-1252: the five undefined bytes are their control characters",
       "\x81\x8D\x8F\x90\x9D", "text/plain; charset=windows-1252", false,
       "\u0081\u008D\u008F\u0090\u009D", "windows-1252", EncodingSource::ContentType},
      {"utf-8 declared", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "text/plain; charset=utf-8",
       false, "caf\u00E9 \u20AC \U0001F600", "UTF-8", EncodingSource::ContentType},
      {"utf-8 declared, invalid sequences each one U+FFFD and nothing cut",
       "a\xFF"
       "b\xE2\x82"
       "c\xED\xA0\x80"
       "d\xC0\xAF"
       "e\xF0\x9F\x98",
       "text/plain; charset=UTF8", false, "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFDe\uFFFD",
       "UTF-8", EncodingSource::ContentType},
      {"iconv: iso-8859-15 (0xA4 is the euro sign there)", "\xA4 \xBD",
       "text/plain; charset=iso-8859-15", false, "\u20AC \u0153", "iso-8859-15",
       EncodingSource::ContentType},
      {"iconv: shift_jis", "\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", false,
       "\u65E5\u672C", "shift_jis", EncodingSource::ContentType},
      {"iconv: an unassigned pair becomes U+FFFD and its ASCII byte stays",
       "\x93\xFA\x85\x40\x96\x7B", "text/plain; charset=shift_jis", false, "\u65E5\uFFFD@\u672C",
       "shift_jis", EncodingSource::ContentType},
      {"iconv: an incomplete sequence at the end", "\x93\xFA\x96", "text/plain; charset=shift_jis",
       false, "\u65E5\uFFFD", "shift_jis", EncodingSource::ContentType},
      {"<meta charset>", "<html><head><meta charset=\"iso-8859-1\"><title>caf\xE9</title>",
       "text/html", true, "<html><head><meta charset=\"iso-8859-1\"><title>caf\u00E9</title>",
       "windows-1252", EncodingSource::MetaDeclaration},
      {"<meta charset> unquoted after a comment that holds another",
       "<!-- <meta charset=utf-16be> --><META CHARSET=koi8-r>\xC1", "text/html", true,
       "<!-- <meta charset=utf-16be> --><META CHARSET=koi8-r>\u0430", "koi8-r",
       EncodingSource::MetaDeclaration},
      {"<meta http-equiv> with content",
       "<meta name=x content='a>b'><meta http-equiv=\"Content-Type\" content=\"text/html; "
       "charset=windows-1252\">\x93",
       "text/html", true,
       "<meta name=x content='a>b'><meta http-equiv=\"Content-Type\" content=\"text/html; "
       "charset=windows-1252\">\u201C",
       "windows-1252", EncodingSource::MetaDeclaration},
      {"<meta> declaring utf-16 means utf-8", "<meta charset=utf-16>\xC3\xA9", "text/html", true,
       "<meta charset=utf-16>\u00E9", "UTF-8", EncodingSource::MetaDeclaration},
      {"<meta> of an unknown name is passed over for the next",
       "<meta charset=no-such-thing><meta charset=latin1>\xE9", "text/html", true,
       "<meta charset=no-such-thing><meta charset=latin1>\u00E9", "windows-1252",
       EncodingSource::MetaDeclaration},
      {"Content-Type wins over <meta>", "<meta charset=utf-8>\xE9", "text/html; charset=iso-8859-1",
       true, "<meta charset=utf-8>\u00E9", "windows-1252", EncodingSource::ContentType},
      {"<meta> in a page that is not HTML is text", "<meta charset=latin1>\xC3\xA9", "text/plain",
       false, "<meta charset=latin1>\u00E9", "UTF-8", EncodingSource::Utf8ByDefault},
      {"<meta> past the first 1024 bytes is not looked for",
       std::string(1020, ' ') + "<meta charset=latin1>\xC3\xA9", "text/html", true,
       std::string(1020, ' ') + "<meta charset=latin1>\u00E9", "UTF-8",
       EncodingSource::Utf8ByDefault},
      {"none, valid UTF-8", "caf\xC3\xA9", "", false, "caf\u00E9", "UTF-8",
       EncodingSource::Utf8ByDefault},
      {"none, invalid UTF-8: windows-1252", "caf\xE9 \x80 \xC3", "text/plain", false,
       "caf\u00E9 \u20AC \u00C3", "windows-1252", EncodingSource::Windows1252ByDefault},
      {"an unknown charset name is no declaration (valid UTF-8)", "caf\xC3\xA9",
       "text/plain; charset=x-no-such-charset", false, "caf\u00E9", "UTF-8",
       EncodingSource::Utf8ByDefault},
      {"an unknown charset name is no declaration (invalid UTF-8)", latin1,
       "text/plain; charset=\"x-no-such-charset\"", false, latin1Text, "windows-1252",
       EncodingSource::Windows1252ByDefault},
      {"a name holding iconv's options is no name", latin1, "text/plain; charset=utf-8//TRANSLIT",
       false, latin1Text, "windows-1252", EncodingSource::Windows1252ByDefault},
      {"a charset of the other parameter's value is not the charset", latin1,
       "text/plain; name=\"a;charset=utf-8\"", false, latin1Text, "windows-1252",
       EncodingSource::Windows1252ByDefault},
      {"UTF-8 BOM wins over the declaration and is dropped",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "text/plain; charset=iso-8859-1", false, "caf\u00E9", "UTF-8",
       EncodingSource::ByteOrderMark},
      {"UTF-16LE BOM, a surrogate pair",
       "\xFF\xFE"
       "a\0\xE9\0\x3D\xD8\x00\xDE"s,
       "text/html; charset=utf-8", true, "a\u00E9\U0001F600", "UTF-16LE",
       EncodingSource::ByteOrderMark},
      {"UTF-16BE BOM, a lone surrogate and half a unit",
       "\xFE\xFF"
       "\0a\xD8\x3D\0b\0"s,
       "", false, "a\uFFFDb\uFFFD", "UTF-16BE", EncodingSource::ByteOrderMark},
      {"utf-16 declared without a BOM is little-endian", "h\0i\0"s, "text/plain; charset=utf-16",
       false, "hi", "UTF-16LE", EncodingSource::ContentType},
      {"a NUL inside the text is kept", "a\0b\xE9"s, "text/plain; charset=latin1", false,
       "a\0b\u00E9"s, "windows-1252", EncodingSource::ContentType},
      {"a NUL inside valid UTF-8 without a declaration", "a\0\xC3\xA9"s, "", false, "a\0\u00E9"s,
       "UTF-8", EncodingSource::Utf8ByDefault},
      {"an empty body", "", "text/html; charset=shift_jis", true, "", "shift_jis",
       EncodingSource::ContentType},
  };
  // EXPECT and not ASSERT inside the loop, so one failing row doesn't hide the rows after it;
  // row.name tells which one failed.
  for (const Row& row : rows) {
    const DecodedText decoded = DecodeText(row.body, row.contentType, row.html);
    EXPECT_EQ(decoded.text, row.text) << row.name;
    EXPECT_EQ(decoded.encoding, row.encoding) << row.name;
    EXPECT_STREQ(NameOf(decoded.source), NameOf(row.source)) << row.name;
  }
}

TEST(TextDecoding, WindowsCodePageMakesEveryByteACharacter) {
  std::string every;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const DecodedText decoded = DecodeText(every, "", false);
  // 0x80 straight after 0x7F is no valid UTF-8, which forces the fallback. The checks below hold
  // only on that route, hence ASSERT.
  ASSERT_EQ(decoded.source, EncodingSource::Windows1252ByDefault);
  // 128 ASCII bytes, 32 characters of two or three bytes for 0x80-0x9F, 96 of two bytes.
  EXPECT_TRUE(IsValidUtf8(decoded.text));
  // Covers the five bytes Windows-1252 leaves undefined as well: they must become control
  // characters, not replacements.
  EXPECT_EQ(decoded.text.find("\uFFFD"), std::string::npos);
  // The ASCII half passes through byte for byte, including the NUL at index 0.
  EXPECT_EQ(decoded.text.substr(0, 128), every.substr(0, 128));
  // 0xFE and 0xFF become two UTF-8 bytes each, so the last four bytes show that the end of the
  // body wasn't cut.
  EXPECT_EQ(decoded.text.substr(decoded.text.size() - 4), "\u00FE\u00FF");
}

// A body of some megabytes in each path: every byte accounted for (a quadratic pass would show
// as a test that runs for minutes, not as a failed check).
TEST(TextDecoding, LargeBodiesDecodeWhole) {
  // 1048576 rounds, giving bodies of 2 MiB (latin1, sjis) and 3 MiB (utf8).
  constexpr std::size_t kRepeats = 1 << 20;
  std::string latin1, utf8, sjis;
  for (std::size_t i = 0; i < kRepeats; ++i) {
    // The z after 0xE9 makes the body invalid as UTF-8, so the call without a declaration below
    // takes the Windows-1252 route and must give the same text as the declared one. It also ends
    // the hex escape, as z is no hex digit.
    latin1 += "\xE9z";
    utf8 += "\xC3\xA9z";
    sjis += "\x93\xFA";
  }
  EXPECT_EQ(DecodeText(latin1, "text/plain; charset=latin1", false).text, utf8);
  EXPECT_EQ(DecodeText(latin1, "", false).text, utf8);
  // Valid UTF-8 has to come back unchanged.
  EXPECT_EQ(DecodeText(utf8, "", false).text, utf8);
  const std::string sjisText = DecodeText(sjis, "text/plain; charset=shift_jis", false).text;
  // Each two-byte pair 93 FA is U+65E5, three bytes in UTF-8: 2 MiB in, 3 MiB out.
  EXPECT_EQ(sjisText.size(), 3 * kRepeats);
  EXPECT_EQ(sjisText.substr(0, 6), "\u65E5\u65E5");
  // One invalid byte after every character: as many U+FFFD as bad bytes.
  std::string broken;
  for (std::size_t i = 0; i < kRepeats; ++i) broken += "\xC3\xA9\xFF";
  const std::string repaired = DecodeText(broken, "text/plain; charset=utf-8", false).text;
  // Each round keeps the two bytes of U+00E9 and turns 0xFF into the three of U+FFFD: 2 + 3 = 5.
  EXPECT_EQ(repaired.size(), 5 * kRepeats);
}

TEST(TextDecoding, DeclarationsAreReadAsWritten) {
  struct Row {
    const char* contentType;
    const char* charset;
  };
  // The value keeps its case and loses its quotes and backslash escapes, while the parameter's
  // name matches in any case. Blanks around "=" and before ";" are dropped, and a semicolon inside
  // quotes ends nothing. Unknown names are not sorted out at this step; a missing parameter or one
  // without "=" gives the empty string.
  const Row rows[] = {
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=\"ISO-8859-1\"", "ISO-8859-1"},
      {"text/html; charset = koi8-r ; q=1", "koi8-r"},
      {"text/html; Charset=\"a\\\"b\"", "a\"b"},
      {"text/html; x=\";charset=no\"; charset=yes", "yes"},
      {"text/html", ""},
      {"text/html; charset", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CharsetParameter(row.contentType), row.charset) << row.contentType;
  }
  EXPECT_TRUE(IsHtmlMediaType("text/html"));
  // The type is compared without the blanks around it, in any case, and only up to the semicolon.
  EXPECT_TRUE(IsHtmlMediaType(" Text/HTML ; charset=utf-8"));
  EXPECT_TRUE(IsHtmlMediaType("application/xhtml+xml"));
  // A parameter's value must not count as the type, nor, in the next check, a longer name that
  // merely starts with it.
  EXPECT_FALSE(IsHtmlMediaType("text/plain; x=text/html"));
  EXPECT_FALSE(IsHtmlMediaType("text/htmlx"));
  EXPECT_FALSE(IsHtmlMediaType(""));
  // The single quotes belong to the charset value inside the double-quoted content attribute and
  // are removed too.
  EXPECT_EQ(
      MetaCharset("<head><meta http-equiv=content-type content=\"text/html;charset='koi8-r'\">"),
      "koi8-r");
  EXPECT_EQ(MetaCharset("<head><meta content=\"text/html; charset=koi8-r\">"), "")
      << "content without http-equiv declares nothing";
  // The scan has to read the quoted title as part of the <p> tag; a plain search for "<meta" would
  // find a declaration here.
  EXPECT_EQ(MetaCharset("<p title=\"<meta charset=koi8-r>\">"), "") << "inside an attribute";
  EXPECT_EQ(MetaCharset("<meta charset=\"koi8-r"), "") << "an unclosed quote at the end";
}

}  // namespace
}  // namespace tarnwick::text
