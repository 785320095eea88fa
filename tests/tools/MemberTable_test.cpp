// The members tarnwick reads from a type information: an interface and its base described by a
// small library of the test's own (methods with and without a result, unnamed and out
// parameters, arrays, properties read/write, read-only and write-only), their --help lines and
// listing, and what a call that does not fit a member is told.
#include "tools/tarnwick/MemberTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/Automation.h"

namespace {

using tarnwick::tools::Member;
using tarnwick::tools::MemberLine;
using tarnwick::tools::MemberListing;
using tarnwick::tools::MemberTable;
using tarnwick::tools::NearestName;
using tarnwick::tools::ReadMemberTable;
using tarnwick::tools::WhatMemberTakes;

constexpr USHORT kIn = PARAMFLAG_FIN;
// A parameter with both flags is the member's result: Fetch's Data is printed as "-> VARIANT" and
// not counted as an argument. PARAMFLAG_FOUT alone, as on Run's Count, leaves the parameter in the
// list, marked "out".
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// The second row has no name on purpose: the reader has to make one up from the position counted
// from one, so it shows as arg2. Count is an out parameter without the retval flag, so Run takes 4
// arguments and has no result.
const TarnwickParamDescription kRunParams[] = {{"Text", VT_BSTR, kIn},
                                               {nullptr, VT_I4, kIn},
                                               {"Bytes", VT_ARRAY | VT_UI1, kIn},
                                               {"Count", VT_INT, PARAMFLAG_FOUT}};
const TarnwickParamDescription kFetchParams[] = {{"Path", VT_BSTR, kIn},
                                                 {"Data", VT_VARIANT, kRetval}};
const TarnwickParamDescription kGetBstr[] = {{"pVal", VT_BSTR, kRetval}};
const TarnwickParamDescription kPutBstr[] = {{nullptr, VT_BSTR, kIn}};
// Level has no getter, so its type I4 can come only from this value parameter; for a readable
// property the retval parameter of the getter gives it too.
const TarnwickParamDescription kPutI4[] = {{nullptr, VT_I4, kIn}};
const TarnwickParamDescription kGetI4[] = {{"pVal", VT_I4, kRetval}};

constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;

// The rows are a macro because the derived interface's array repeats the base's members before its
// own. The first number is the dispatch id; Name's get and put share id 2, which makes them one
// member of the table. The last number runs on without a gap, 7 to 11 here and 12 and 13 in the
// derived rows. A row added here changes both member counts below, now 5 and 7.
#define BASE_ROWS                                            \
  {1, kMethod, "Run", "method Run", 4, kRunParams, 7},       \
      {2, kGet, "Name", "property Name", 1, kGetBstr, 8},    \
      {2, kPut, "Name", "property Name", 1, kPutBstr, 9},    \
      {3, kPut, "Level", "property Level", 1, kPutI4, 10}, { \
    4, kMethod, "Fetch", "method Fetch", 2, kFetchParams, 11 \
  }

const TarnwickMemberDescription kBaseMembers[] = {BASE_ROWS};
const TarnwickMemberDescription kDerivedMembers[] = {
    BASE_ROWS,
    {100, kGet, "Status", "property Status", 1, kGetI4, 12},
    {101, kMethod, "Reset", "method Reset", 0, nullptr, 13}};

constexpr USHORT kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
const TarnwickInterfaceDescription kBase = {
    "IToolBase", {0x6b0e55a1, 0x2c1d, 0x4f3e, {0x9a, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}},
    kDual,       "IToolBase Interface",
    5,           kBaseMembers,
    nullptr};
// The 7 counts the five repeated base rows and the two of its own. The link to kBase at the end is
// what makes this a chain of two interfaces.
const TarnwickInterfaceDescription kDerived = {
    "IToolDerived",
    {0x6b0e55a1, 0x2c1d, 0x4f3e, {0x9a, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}},
    kDual,
    "",
    7,
    kDerivedMembers,
    &kBase};
// The position in this array is the index that ReadInterface passes to GetTypeInfo: 0 is the base,
// 1 the derived interface.
const TarnwickInterfaceDescription* const kInterfaces[] = {&kBase, &kDerived};
const TarnwickTypeLibDescription kLibrary = {
    TARNWICK_TYPELIB_DESCRIPTION_VERSION,
    "TOOLTESTLib",
    {0x6b0e55a1, 0x2c1d, 0x4f3e, {0x9a, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00}},
    1,
    0,
    0,
    "Tool Test 1.0 Type Library",
    2,
    kInterfaces,
    0,
    nullptr,
    0,
    nullptr};

// The table read from interface index of the test library.
MemberTable ReadInterface(UINT index) {
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failure the null checks return an empty table, and the caller's own assertions
  // then fail too.
  ITypeLib* lib = nullptr;
  EXPECT_EQ(TarnwickCreateTypeLib(&kLibrary, &lib), S_OK);
  MemberTable table;
  if (!lib) return table;
  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib->GetTypeInfo(index, &info), S_OK);
  // Released before info is looked at, so that the library is given back also when GetTypeInfo
  // failed. From here on info has to keep alive whatever it needs of the library.
  lib->Release();
  if (!info) return table;
  EXPECT_EQ(ReadMemberTable(info, &table), S_OK);
  info->Release();
  return table;
}

// The result points into table, so the table must outlive it and stay unchanged meanwhile. Null
// when no interface has the name; callers assert on that before they dereference.
const Member* Named(const MemberTable& table, const std::string& name) {
  for (const auto& interface : table.Interfaces) {
    for (const Member& member : interface.Members) {
      if (member.Name == name) return &member;
    }
  }
  return nullptr;
}

TEST(MemberTable, ReadsEachInterfaceOfTheChainWithItsOwnMembers) {
  const MemberTable table = ReadInterface(1);
  // Fatal, because the lines below index both interfaces. The base comes first although the
  // derived interface was asked for.
  ASSERT_EQ(table.Interfaces.size(), 2u);
  EXPECT_EQ(table.Interfaces[0].Name, "IToolBase");
  EXPECT_EQ(table.Interfaces[0].HelpString, "IToolBase Interface");
  EXPECT_EQ(table.Interfaces[1].Name, "IToolDerived");
  std::vector<std::string> names[2];
  for (int n = 0; n < 2; ++n) {
    for (const Member& member : table.Interfaces[n].Members) names[n].push_back(member.Name);
  }
  EXPECT_EQ(names[0], (std::vector<std::string>{"Run", "Name", "Level", "Fetch"}))
      << "a property's get and put are one member";
  // The derived description has seven rows, but the five that repeat the base are left out here,
  // so no member is listed twice.
  EXPECT_EQ(names[1], (std::vector<std::string>{"Status", "Reset"}));

  const MemberTable base = ReadInterface(0);
  ASSERT_EQ(base.Interfaces.size(), 1u) << "an interface without a base is alone";
  EXPECT_EQ(base.Interfaces[0].Members.size(), 4u);
  MemberTable none;
  EXPECT_EQ(ReadMemberTable(nullptr, &none), E_POINTER);
}

TEST(MemberTable, LinesGiveKindParametersTypesAndResult) {
  const MemberTable table = ReadInterface(1);
  const struct {
    const char* Name;
    const char* Line;
  } rows[] = {
      {"Run", "method    Run(BSTR Text, I4 arg2, ARRAY|UI1 Bytes, out INT Count)"},
      {"Name", "property  Name: BSTR (read/write)"},
      {"Level", "property  Level: I4 (write-only)"},
      {"Fetch", "method    Fetch(BSTR Path) -> VARIANT"},
      {"Status", "property  Status: I4 (read-only)"},
      {"Reset", "method    Reset()"},
  };
  for (const auto& row : rows) {
    const Member* member = Named(table, row.Name);
    ASSERT_NE(member, nullptr) << row.Name;
    EXPECT_EQ(MemberLine(*member), row.Line) << row.Name;
  }
  // The listing is made of the same lines as above, indented by two spaces, under a heading for
  // each interface and with an empty line between the two.
  EXPECT_EQ(MemberListing(table),
            "IToolBase (IToolBase Interface):\n"
            "  method    Run(BSTR Text, I4 arg2, ARRAY|UI1 Bytes, out INT Count)\n"
            "  property  Name: BSTR (read/write)\n"
            "  property  Level: I4 (write-only)\n"
            "  method    Fetch(BSTR Path) -> VARIANT\n"
            "\n"
            "IToolDerived, which adds to IToolBase:\n"
            "  property  Status: I4 (read-only)\n"
            "  method    Reset()\n");
}

TEST(MemberTable, FindsByDispatchIdAcrossTheChain) {
  const MemberTable table = ReadInterface(1);
  ASSERT_TRUE(table.Find(2).has_value());
  EXPECT_EQ(table.Find(2)->Name, "Name");
  // The kinds of the two rows with id 2 are joined as bits, so one lookup tells that Name can be
  // both read and written.
  EXPECT_EQ(table.Find(2)->Kinds, kGet | kPut);
  ASSERT_TRUE(table.Find(101).has_value());
  EXPECT_TRUE(table.Find(101)->IsMethod());
  EXPECT_FALSE(table.Find(101)->Returns.has_value());
  // 7 is the last number of Run's row, not a dispatch id; the ids here are 1 to 4, 100 and 101.
  EXPECT_FALSE(table.Find(7).has_value());
}

TEST(MemberTable, SaysWhatAMemberTakesWhenACallDoesNotFit) {
  const MemberTable table = ReadInterface(1);
  constexpr WORD kCall = DISPATCH_METHOD;
  // A member named alone may be a method or a property, so both flags are set: Reset and Name fit
  // with 0 arguments, while Run is told about its four.
  constexpr WORD kAlone = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  // Given counts the value of a property put, so writing Name with 1 fits. The sentence on
  // arguments given is added to a property's text only where the row calls it as a method with
  // arguments: Level with kAlone and 0 goes without it, Level with kCall and 1 has it.
  const struct {
    const char* Name;
    WORD Flags;
    std::size_t Given;
    const char* Says;  // empty: the call fits
  } rows[] = {
      {"Fetch", kCall, 1, ""},
      {"Fetch", kCall, 3, "Fetch takes 1 argument (Path); 3 given"},
      {"Run", kAlone, 0, "Run takes 4 arguments (Text, arg2, Bytes, Count); 0 given"},
      {"Reset", kCall, 2, "Reset takes no arguments; 2 given"},
      {"Reset", kAlone, 0, ""},
      {"Fetch", DISPATCH_PROPERTYGET, 0,
       "Fetch is a method: give it as MEMBER; it takes 1 argument (Path)"},
      {"Fetch", DISPATCH_PROPERTYPUT, 1,
       "Fetch is a method: give it as MEMBER; it takes 1 argument (Path)"},
      {"Name", kAlone, 0, ""},
      {"Name", DISPATCH_PROPERTYPUT, 1, ""},
      {"Name", kCall, 1,
       "Name is a property: name it alone (or --get Name) to read it, --set Name=VALUE writes "
       "it; it takes no arguments, 1 argument given"},
      {"Status", kCall, 2,
       "Status is a read-only property: name it alone (or --get Status) to read it; it takes no "
       "arguments, 2 arguments given"},
      {"Status", DISPATCH_PROPERTYPUT, 1, "Status is a read-only property"},
      {"Level", kAlone, 0, "Level is a write-only property: --set Level=VALUE writes it"},
      {"Level", DISPATCH_PROPERTYGET, 0,
       "Level is a write-only property: --set Level=VALUE writes it"},
      {"Level", kCall, 1,
       "Level is a write-only property: --set Level=VALUE writes it; it takes no arguments, 1 "
       "argument given"},
  };
  for (const auto& row : rows) {
    const Member* member = Named(table, row.Name);
    ASSERT_NE(member, nullptr) << row.Name;
    EXPECT_EQ(WhatMemberTakes(*member, row.Flags, row.Given), row.Says)
        << row.Name << " flags " << row.Flags << " given " << row.Given;
  }
}

// "did you mean ...?": the fewest letter edits, a swap of neighbours counting one, letter case
// not at all, within 1 + a quarter of the name's length; the first on a tie; none when too far.
TEST(NearestName, SuggestsTheNameFewestEditsAway) {
  // The order matters for ties: PutHttpFile stands before PostHttpFile, and each is one edit from
  // PotHttpFile.
  const std::vector<std::string> names{"GetHttpFile", "GetHttpFileIntoVar",
                                       "GetHttpFileIntoString", "GetHeaders", "Port",
                                       "HttpStatus", "PutHttpFile", "PostHttpFile"};
  // The limit comes from the length of the name typed, with whole-number division. GetHttpFileInto
  // has 15 letters and may be 4 edits off; GetHttpFile, earlier in the list, is just 4 away, but
  // GetHttpFileIntoVar wins with 3. Pot has 3 letters and is allowed 1 + 0 = 1 edit, enough for
  // the missing r.
  const struct {
    const char* Name;
    const char* Nearest;
  } rows[] = {
      {"GetHttpFiel", "GetHttpFile"},             // two neighbours swapped
      {"gethttpfile", "GetHttpFile"},             // case alone
      {"GetHttpFileIntoStrin", "GetHttpFileIntoString"},  // one left out
      {"GetHttpFileIntoVars", "GetHttpFileIntoVar"},      // one too many
      {"Prot", "Port"},
      {"Pot", "Port"},
      {"HtpStatus", "HttpStatus"},
      {"PotHttpFile", "PutHttpFile"},             // one edit from PostHttpFile too: the first
      {"GetHttpFileInto", "GetHttpFileIntoVar"},  // three short, 1 + 15 / 4 = 4 allowed
      {"Zzzzzz", ""},                             // nothing near
      {"Prt9", "Port"},                           // two edits, 1 + 4 / 4 = 2 allowed
      {"Prt99", ""},                              // three edits, 2 allowed
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(NearestName(row.Name, names), row.Nearest) << row.Name;
  // With no names to choose from there is no suggestion, even for a name that would match exactly
  // above.
  EXPECT_EQ(NearestName("Port", {}), "");
}

}  // namespace
