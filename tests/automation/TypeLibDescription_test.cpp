// The check of a type-library description on its own: every text must be UTF-8, and the texts
// written to the registry must also be ones the registry file can hold.
#include "platform/automation/TypeLibDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwick::automation::internal::CheckDescription;
using tarnwick::automation::internal::CheckRegistryText;

constexpr GUID kSomeGuid = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};

// A small valid library: one dual interface with one method and one get, one class. Each row of
// the tests below spoils one text of it.
struct Library {
  // The method takes both entries, the get only the second through params + 1, so the retval entry
  // is shared. A row that changes params[0] therefore spoils the method and leaves the get valid.
  TarnwickParamDescription params[2] = {{"a", VT_BSTR, PARAMFLAG_FIN},
                                        {"r", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
  // The last number is the vtable slot. IDispatch ends at slot 6, so 7 and 8 are the first two an
  // interface of its own can use.
  TarnwickMemberDescription members[2] = {
      {1, TARNWICK_MEMBER_METHOD, "Count", "method Count", 2, params, 7},
      {2, TARNWICK_MEMBER_PROPERTYGET, "Size", "property Size", 1, params + 1, 8}};
  TarnwickInterfaceDescription iface = {"IThing", kSomeGuid, TYPEFLAG_FDUAL, "IThing Interface", 2,
                                        members, nullptr};
  const TarnwickInterfaceDescription* interfaces[1] = {&iface};
  TarnwickClassDescription cls = {"Thing", kSomeGuid, TYPEFLAG_FCANCREATE, "Thing Class", &iface};
  // The pointers in here lead to other fields of the same Library. A copied Library would still
  // point into the one it was copied from, so the tests build a new one for each change.
  TarnwickTypeLibDescription lib = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                    "THINGLib",
                                    kSomeGuid,
                                    1,
                                    0,
                                    0,
                                    "Thing 1.0 Type Library",
                                    1,
                                    interfaces,
                                    1,
                                    &cls,
                                    0,
                                    nullptr};
};

TEST(TypeLibDescriptionCheck, EveryTextMustBeUtf8) {
  // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; "(" is 0x28, so
  // the sequence is broken off.
  const char* invalid = "bad\xC3(";
  const struct {
    const char* name;
    void (*spoil)(Library&, const char*);
  } rows[] = {
      {"library name", [](Library& l, const char* t) { l.lib.Name = t; }},
      {"library help string", [](Library& l, const char* t) { l.lib.HelpString = t; }},
      {"interface name", [](Library& l, const char* t) { l.iface.Name = t; }},
      {"interface help string", [](Library& l, const char* t) { l.iface.HelpString = t; }},
      {"member name", [](Library& l, const char* t) { l.members[1].Name = t; }},
      {"member help string", [](Library& l, const char* t) { l.members[0].HelpString = t; }},
      {"parameter name", [](Library& l, const char* t) { l.params[0].Name = t; }},
      {"class name", [](Library& l, const char* t) { l.cls.Name = t; }},
      {"class help string", [](Library& l, const char* t) { l.cls.HelpString = t; }},
  };
  // The unspoilt library must pass first, or a refusal below could come from something other than
  // the row's text.
  Library good;
  ASSERT_EQ(CheckDescription(&good.lib), "");
  for (const auto& row : rows) {
    Library spoilt;
    row.spoil(spoilt, invalid);
    const std::string fault = CheckDescription(&spoilt.lib);
    EXPECT_NE(fault.find("not valid UTF-8"), std::string::npos) << row.name << ": " << fault;
    Library lineBreak;
    row.spoil(lineBreak, "two\nlines");
    EXPECT_EQ(CheckDescription(&lineBreak.lib), "")
        << row.name << ": a line break is only refused where the registry needs it";
  }
}

// Invoke calls the first member of a dispatch id and kind: a second member with both the same
// could never be reached, so the description is refused and the fault names both. A get and a
// put share their id, and members of different ids may share a name.
TEST(TypeLibDescriptionCheck, TwoMembersOfOneIdAndKindAreRefused) {
  const struct {
    const char* name;
    void (*change)(Library&);
    const char* fault;  // empty: accepted
  } rows[] = {
      {"two methods of one id",
       [](Library& l) {
         l.members[1] = {1, TARNWICK_MEMBER_METHOD, "Other", "", 2, l.params, 9};
       },
       "IThing member 1 (Other): the dispatch id and kind of member 0 (Count)"},
      {"two gets of one id",
       [](Library& l) {
         l.members[0] = {2, TARNWICK_MEMBER_PROPERTYGET, "Size", "", 1, l.params + 1, 7};
       },
       "IThing member 1 (Size): the dispatch id and kind of member 0 (Size)"},
      {"a get and a put of one id",
       [](Library& l) {
         l.members[0] = {2, TARNWICK_MEMBER_PROPERTYPUT, "Size", "", 1, l.params, 7};
       },
       ""},
      {"a method and a get of one id",
       [](Library& l) { l.members[1].Id = 1; },
       ""},
      {"one name under two ids",
       [](Library& l) { l.members[1].Name = "Count"; },
       ""},
  };
  for (const auto& row : rows) {
    Library changed;
    row.change(changed);
    EXPECT_EQ(CheckDescription(&changed.lib), row.fault) << row.name;
    ITypeLib* made = nullptr;
    EXPECT_EQ(TarnwickCreateTypeLib(&changed.lib, &made), *row.fault ? E_INVALIDARG : S_OK)
        << row.name;
    if (made) made->Release();
  }
}

TEST(TypeLibDescriptionCheck, RegistryTexts) {
  const struct {
    const char* name;
    // A std::string carries its length, so the row with a NUL inside reaches the check as three
    // bytes instead of ending after the "I".
    std::string text;
    HRESULT expected;
  } rows[] = {
      {"plain", "IHttpComp", S_OK},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", S_OK},
      {"a real U+FFFD", "\xEF\xBF\xBD", S_OK},
      {"empty", "", S_OK},
      {"a line feed", "I\nX", E_INVALIDARG},
      {"a CR", "I\rX", E_INVALIDARG},
      {"a NUL", std::string("I\0X", 3), E_INVALIDARG},
      {"a truncated sequence", "I\xE2\x82", E_INVALIDARG},
      {"an overlong form", "\xC0\xAF", E_INVALIDARG},
      {"an encoded surrogate", "\xED\xA0\x80", E_INVALIDARG},
      {"past U+10FFFF", "\xF4\x90\x80\x80", E_INVALIDARG},
      {"a stray continuation byte", "\x80", E_INVALIDARG},
  };
  // The malformed rows fail for different reasons: C0 AF would decode to 0x2F, which fits in one
  // byte; ED A0 80 would be U+D800, a surrogate; F4 90 80 80 would be U+110000, one past the last
  // code point; E2 82 lacks its third byte.
  for (const auto& row : rows) EXPECT_EQ(CheckRegistryText(row.text), row.expected) << row.name;
}

}  // namespace
