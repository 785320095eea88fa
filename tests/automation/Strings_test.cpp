/*
 * Checks conversion between UTF-8 and UTF-16 BSTRs in both directions, and the memory layout and
 * allocation functions of BSTR itself. The table tests pass explicit lengths in and compare whole
 * strings out, so that embedded NULs and replaced bytes show in the result. BSTRs received as raw
 * pointers are released with SysFreeString by the test that got them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::Utf8FromBstr;

struct Utf8Row {
  const char* name;
  // Held as std::string so that size() counts bytes after a NUL. Literals are split where a hex
  // digit follows an escape, since \x80b would be read as one escape.
  std::string utf8;        // input bytes
  std::u16string utf16;    // expected UTF-16
};

// UTF-8 in, UTF-16 out: every invalid part becomes one U+FFFD and conversion stops at NUL.
const Utf8Row kUtf8Rows[] = {
    {"ascii", "GetHttpFile", u"GetHttpFile"},
    {"empty", "", u""},
    {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
    {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
    {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"stray continuation byte", "a\x80" "b", u"a\uFFFDb"},
    {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD"},
    {"truncated sequence before ascii", "\xE2\x82" "A", u"\uFFFDA"},
    {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"byte FF", "x\xFFy", u"x\uFFFDy"},
    {"stops at the first NUL", std::string("ab\0cd", 5), u"ab"},
};

TEST(StringConversion, Utf8ToBstrTable) {
  for (const Utf8Row& row : kUtf8Rows) {
    BSTR converted = nullptr;
    ASSERT_EQ(TarnwickBstrFromUtf8(row.utf8.data(), row.utf8.size(), &converted), S_OK) << row.name;
    ASSERT_NE(converted, nullptr) << row.name;
    // The length comes from SysStringLen, so a wrong length fails here even if the characters
    // before the first NUL agree.
    EXPECT_EQ(std::u16string(converted, SysStringLen(converted)), row.utf16) << row.name;
    EXPECT_EQ(converted[SysStringLen(converted)], 0) << row.name << ": not NUL-terminated";
    SysFreeString(converted);
  }
}

struct Utf16Row {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

const Utf16Row kUtf16Rows[] = {
    {"ascii", u"ShowErrorMessage", "ShowErrorMessage"},
    {"latin-1 and euro", u"\u00E9t\u00E9 \u20AC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
    {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"lone high surrogate", std::u16string(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b"},
    {"lone low surrogate", std::u16string(u"\xDC00"), "\xEF\xBF\xBD"},
    {"high surrogate at the end", std::u16string(u"z\xD83D"), "z\xEF\xBF\xBD"},
    {"stops at an embedded NUL", std::u16string(u"ab\0cd", 5), "ab"},
};

TEST(StringConversion, BstrToUtf8Table) {
  for (const Utf16Row& row : kUtf16Rows) {
    // The explicit count puts the NUL and the letters after it into the BSTR: five units go in for
    // the last row, and Utf8FromBstr still returns "ab".
    Bstr text(SysAllocStringLen(row.utf16.data(), static_cast<UINT>(row.utf16.size())));
    EXPECT_EQ(Utf8FromBstr(text.Get()), row.utf8) << row.name;
  }
}

TEST(StringConversion, NullCountsAsEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
  BSTR converted = nullptr;
  // The count of 5 must not lead to a read through the null pointer.
  ASSERT_EQ(TarnwickBstrFromUtf8(nullptr, 5, &converted), S_OK);
  ASSERT_NE(converted, nullptr) << "null text gives the empty string, not a null BSTR";
  EXPECT_EQ(SysStringLen(converted), 0u);
  SysFreeString(converted);
  EXPECT_EQ(TarnwickBstrFromUtf8("x", 1, nullptr), E_POINTER);
}

TEST(StringConversion, Utf8ToBstrReadsOnlyUpToTheNul) {
  struct Row {
    const char* name;
    const char* text;
    size_t byteCount;
    std::u16string expected;
  };
  // A buffer size or end pointer calculated from SIZE_MAX would overflow, so the real end of the
  // text has to be found first. The last row shows that a smaller count ends the text before its
  // NUL.
  const Row rows[] = {
      {"a count far past the text", "abc", SIZE_MAX, u"abc"},
      {"a count past an embedded NUL", "ab\0cd", SIZE_MAX / 2, u"ab"},
      {"a count shorter than the text", "abcdef", 2, u"ab"},
  };
  for (const Row& row : rows) {
    BSTR converted = nullptr;
    ASSERT_EQ(TarnwickBstrFromUtf8(row.text, row.byteCount, &converted), S_OK) << row.name;
    EXPECT_EQ(std::u16string(converted, SysStringLen(converted)), row.expected) << row.name;
    SysFreeString(converted);
  }
}

TEST(StringConversion, SmallBufferReportsTheFullLength) {
  const std::u16string text = u"\u00FC\u00FC\u00FC";  // 6 bytes of UTF-8
  char buffer[4] = {'#', '#', '#', '#'};
  // Two of the three characters fill the 4 bytes and no NUL is added, while the return value stays
  // at the 6 bytes needed. A caller can therefore ask for the size first with a null buffer, as
  // below.
  EXPECT_EQ(TarnwickUtf8FromUtf16(text.data(), text.size(), buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::memcmp(buffer, "\xC3\xBC\xC3\xBC", 4), 0) << "writes no more than the buffer";
  EXPECT_EQ(TarnwickUtf8FromUtf16(text.data(), text.size(), nullptr, 0), 6u);
}

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  uint32_t prefix = 0;
  // The prefix sits in the four bytes before the first character; three UTF-16 units of two bytes
  // make 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 6u) << "the prefix holds the length in bytes";
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[3], 0);
  SysFreeString(text);

  BSTR withNul = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(withNul), 3u) << "embedded NULs are kept by SysAllocStringLen";
  EXPECT_EQ(withNul[2], u'b');
  SysFreeString(withNul);

  BSTR blank = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(blank[0], 0);
  EXPECT_EQ(blank[1], 0);
  // The call may replace the block, so it takes the address of blank, and the pointer freed below
  // is the one it left there.
  EXPECT_TRUE(SysReAllocStringLen(&blank, u"xyz", 3));
  EXPECT_EQ(std::u16string(blank, SysStringLen(blank)), u"xyz");
  SysFreeString(blank);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

}  // namespace
