// IHttpComp2 on HttpComp: one object behind IHttpComp, IHttpComp2 and IDispatch; the new
// properties' defaults and round trips early-bound, late-bound by name and by id; the
// read-only ones refuse a put and read back what a call left; the type information describes
// IHttpComp2 with IHttpComp's members first and the class's default interface. Run against an
// object made in-process and one made by ProgID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/ScriptedServer.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;
using automation::Variant;

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

// One new property: its id, default, a value to store, and its early-bound accessors (a
// number property uses the LONG pair, a text one the BSTR pair; no put for a read-only one).
struct PropertyRow {
  const char* Name;
  DISPID Id;
  bool IsText;
  const char* Default;  // as text (a number in decimal)
  const char* Stored;   // what a put stores; null for a read-only property
  HRESULT (IHttpComp2::*GetLong)(LONG*) noexcept;
  HRESULT (IHttpComp2::*PutLong)(LONG) noexcept;
  HRESULT (IHttpComp2::*GetText)(BSTR*) noexcept;
  HRESULT (IHttpComp2::*PutText)(BSTR) noexcept;
};

const PropertyRow kProperties[] = {
    {"HttpStatus", 100, false, "0", nullptr, &IHttpComp2::get_HttpStatus, nullptr, nullptr,
     nullptr},
    {"FinalUrl", 101, true, "", nullptr, nullptr, nullptr, &IHttpComp2::get_FinalUrl, nullptr},
    {"CertificateAuthorityFile", 102, true, "", "/etc/ssl/r\xC3\xA9seau.pem", nullptr, nullptr,
     &IHttpComp2::get_CertificateAuthorityFile, &IHttpComp2::put_CertificateAuthorityFile},
    {"IgnoreCertificateErrors", 103, false, "0", "1", &IHttpComp2::get_IgnoreCertificateErrors,
     &IHttpComp2::put_IgnoreCertificateErrors, nullptr, nullptr},
    {"ConnectTimeout", 104, false, "60000", "2500", &IHttpComp2::get_ConnectTimeout,
     &IHttpComp2::put_ConnectTimeout, nullptr, nullptr},
    {"ReceiveTimeout", 105, false, "60000", "0", &IHttpComp2::get_ReceiveTimeout,
     &IHttpComp2::put_ReceiveTimeout, nullptr, nullptr},
    {"MaxRedirects", 106, false, "10", "-3", &IHttpComp2::get_MaxRedirects,
     &IHttpComp2::put_MaxRedirects, nullptr, nullptr},
    {"ErrorDetail", 108, true, "", nullptr, nullptr, nullptr, &IHttpComp2::get_ErrorDetail,
     nullptr},
    {"MirrorCompletePages", 109, false, "1", "0", &IHttpComp2::get_MirrorCompletePages,
     &IHttpComp2::put_MirrorCompletePages, nullptr, nullptr},
    // Stored as written: the mirror clamps it to 1 ... 16 when it uses it.
    {"MirrorConnections", 110, false, "6", "40", &IHttpComp2::get_MirrorConnections,
     &IHttpComp2::put_MirrorConnections, nullptr, nullptr},
};

// The property's value read through the vtable, as text.
std::string ReadEarly(IHttpComp2* comp, const PropertyRow& row) {
  if (row.IsText) {
    Bstr value;
    EXPECT_EQ((comp->*row.GetText)(value.Out()), S_OK) << row.Name;
    return value.Utf8();
  }
  LONG value = -12345;
  EXPECT_EQ((comp->*row.GetLong)(&value), S_OK) << row.Name;
  return std::to_string(value);
}

void WriteEarly(IHttpComp2* comp, const PropertyRow& row, const std::string& text) {
  if (row.IsText) {
    Bstr value(text);
    EXPECT_EQ((comp->*row.PutText)(value.Get()), S_OK) << row.Name;
  } else {
    EXPECT_EQ((comp->*row.PutLong)(std::stoi(text)), S_OK) << row.Name;
  }
}

// The property's value read late-bound by id, as text; the variant type must be the declared
// one.
std::string ReadLate(IDispatch* dispatch, const PropertyRow& row) {
  Variant result;
  HRESULT hr = automation::InvokeByDispid(dispatch, row.Id, kGet, automation::CallArguments({}),
                                          result.Get());
  EXPECT_EQ(hr, S_OK) << row.Name;
  if (row.IsText) {
    EXPECT_EQ(result->vt, VT_BSTR) << row.Name;
    return result->vt == VT_BSTR ? Text(result->bstrVal) : "?";
  }
  EXPECT_EQ(result->vt, VT_I4) << row.Name;
  return result->vt == VT_I4 ? std::to_string(result->lVal) : "?";
}

HRESULT WriteLate(IDispatch* dispatch, DISPID id, const std::string& text) {
  Variant result;
  return automation::InvokeByDispid(dispatch, id, kPut,
                                    automation::CallArguments(std::vector<std::string>{text}),
                                    result.Get());
}

using IHttpComp2Object = ComponentTest;

TEST_P(IHttpComp2Object, IHttpCompIHttpComp2AndIDispatchAreOneObjectWithOneCount) {
  auto* comp2 = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp2, nullptr);
  void* viaComp = nullptr;
  void* viaDispatch = nullptr;
  void* back = nullptr;
  ASSERT_EQ(comp2->QueryInterface(kIidIHttpComp, &viaComp), S_OK);
  ASSERT_EQ(comp2->QueryInterface(IID_IDispatch, &viaDispatch), S_OK);
  auto* comp = static_cast<IHttpComp*>(viaComp);
  ASSERT_EQ(comp->QueryInterface(kIidIHttpComp2, &back), S_OK);
  // An IHttpComp2 is an IHttpComp: the very same pointer serves all three.
  EXPECT_EQ(viaComp, static_cast<IHttpComp*>(comp2));
  EXPECT_EQ(viaDispatch, static_cast<IDispatch*>(comp2));
  EXPECT_EQ(back, comp2);
  void* unknownA = nullptr;
  void* unknownB = nullptr;
  ASSERT_EQ(comp->QueryInterface(IID_IUnknown, &unknownA), S_OK);
  ASSERT_EQ(comp2->QueryInterface(IID_IUnknown, &unknownB), S_OK);
  EXPECT_EQ(unknownA, unknownB) << "one identity";
  static_cast<IUnknown*>(unknownA)->Release();
  static_cast<IUnknown*>(unknownB)->Release();
  // Creation and three queries: four references on one count.
  EXPECT_EQ(comp->AddRef(), 5u);
  EXPECT_EQ(comp2->Release(), 4u);
  static_cast<IUnknown*>(back)->Release();
  static_cast<IUnknown*>(viaDispatch)->Release();
  comp->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(comp2->Release(), 0u);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(IHttpComp2Object, NewPropertiesStartAtTheirDefaultsAndRoundTripEarlyBound) {
  for (const PropertyRow& row : kProperties) {
    SCOPED_TRACE(row.Name);
    auto* comp = Create<IHttpComp2>(kIidIHttpComp2);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(ReadEarly(comp, row), row.Default);
    if (row.Stored) {
      WriteEarly(comp, row, row.Stored);
      EXPECT_EQ(ReadEarly(comp, row), row.Stored);
      WriteEarly(comp, row, row.Default);
      EXPECT_EQ(ReadEarly(comp, row), row.Default) << "and back";
    }
    if (row.IsText) {
      EXPECT_EQ((comp->*row.GetText)(nullptr), E_POINTER);
    } else {
      EXPECT_EQ((comp->*row.GetLong)(nullptr), E_POINTER);
    }
    comp->Release();
  }
}

TEST_P(IHttpComp2Object, NewPropertiesAnswerLateBoundByNameAndById) {
  for (const PropertyRow& row : kProperties) {
    SCOPED_TRACE(row.Name);
    // A host holding IHttpComp reaches them too: its IDispatch is the object's.
    IHttpComp* comp = CreateComp();
    ASSERT_NE(comp, nullptr);
    DISPID id = -5;
    ASSERT_EQ(automation::DispidOfName(comp, row.Name, &id), S_OK);
    EXPECT_EQ(id, row.Id);
    EXPECT_EQ(ReadLate(comp, row), row.Default);
    if (row.Stored) {
      // By name: the runtime's client looks the name up and passes the value as a string.
      Variant ignored;
      ASSERT_EQ(automation::InvokeByName(comp, row.Name, kPut,
                                         automation::CallArguments(
                                             std::vector<std::string>{row.Stored}),
                                         ignored.Get()),
                S_OK);
      EXPECT_EQ(ReadLate(comp, row), row.Stored);
      void* comp2 = nullptr;
      ASSERT_EQ(comp->QueryInterface(kIidIHttpComp2, &comp2), S_OK);
      EXPECT_EQ(ReadEarly(static_cast<IHttpComp2*>(comp2), row), row.Stored)
          << "the late-bound put reached the field the vtable reads";
      static_cast<IUnknown*>(comp2)->Release();
      ASSERT_EQ(WriteLate(comp, row.Id, row.Default), S_OK);
      EXPECT_EQ(ReadLate(comp, row), row.Default);
    } else {
      EXPECT_EQ(WriteLate(comp, row.Id, row.IsText ? "x" : "1"), DISP_E_MEMBERNOTFOUND)
          << "a read-only property has no put";
      EXPECT_EQ(ReadLate(comp, row), row.Default) << "unchanged by the refused put";
    }
    comp->Release();
  }
}

TEST_P(IHttpComp2Object, NumberPropertiesRefuseTextThatIsNoNumber) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(WriteLate(comp, 104, "soon"), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(WriteLate(comp, 106, "4294967296"), DISP_E_OVERFLOW);
  EXPECT_EQ(ReadLate(comp, kProperties[4]), "60000");
  EXPECT_EQ(ReadLate(comp, kProperties[6]), "10");
  comp->Release();
}

TEST_P(IHttpComp2Object, TypeInformationIsIHttpComp2WithIHttpCompsMembersFirst) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(comp->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR attr{};
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr.guid == kIidIHttpComp2);
  EXPECT_EQ(attr.cFuncs, 63);
  EXPECT_EQ(attr.wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);

  // Its base is IHttpComp, whose 45 members are its first 45, row for row.
  HREFTYPE ref = 0;
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* base = nullptr;
  ASSERT_EQ(info->GetRefTypeInfo(ref, &base), S_OK);
  TYPEATTR baseAttr{};
  ASSERT_EQ(base->GetTypeAttr(&baseAttr), S_OK);
  EXPECT_TRUE(baseAttr.guid == kIidIHttpComp);
  ASSERT_EQ(baseAttr.cFuncs, 45);
  HREFTYPE none = 0;
  EXPECT_EQ(base->GetRefTypeOfImplType(0, &none), TYPE_E_ELEMENTNOTFOUND);
  for (UINT n = 0; n < attr.cFuncs; ++n) {
    const TarnwickMemberDescription* member = nullptr;
    ASSERT_EQ(info->GetMemberDescription(n, &member), S_OK) << n;
    EXPECT_EQ(member->VtableSlot, 7 + n) << member->Name;
    if (n < baseAttr.cFuncs) {
      const TarnwickMemberDescription* inherited = nullptr;
      ASSERT_EQ(base->GetMemberDescription(n, &inherited), S_OK) << n;
      EXPECT_STREQ(member->Name, inherited->Name) << n;
      EXPECT_EQ(member->Id, inherited->Id) << member->Name;
      EXPECT_EQ(member->Kind, inherited->Kind) << member->Name;
      EXPECT_EQ(member->VtableSlot, inherited->VtableSlot) << member->Name;
      EXPECT_LT(member->Id, 100) << member->Name;
    } else {
      EXPECT_GE(member->Id, 100) << member->Name << ": a new member's id";
    }
  }
  Bstr name, help;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "IHttpComp2");
  EXPECT_EQ(help.Utf8(), "IHttpComp2 Interface");
  ASSERT_EQ(info->GetDocumentation(104, name.Out(), help.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "ConnectTimeout");
  EXPECT_EQ(help.Utf8(), "property ConnectTimeout");

  // The class's default interface is IHttpComp2.
  ITypeLib* lib = nullptr;
  ASSERT_EQ(info->GetContainingTypeLib(&lib, nullptr), S_OK);
  ITypeInfo* classInfo = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidHttpComp, &classInfo), S_OK);
  ASSERT_EQ(classInfo->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* defaultInfo = nullptr;
  ASSERT_EQ(classInfo->GetRefTypeInfo(ref, &defaultInfo), S_OK);
  ASSERT_EQ(defaultInfo->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr.guid == kIidIHttpComp2);
  ITypeInfo* byIid = nullptr;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kIidIHttpComp, &byIid), S_OK) << "both interfaces are described";
  if (byIid) byIid->Release();
  defaultInfo->Release();
  classInfo->Release();
  lib->Release();
  base->Release();
  info->Release();
  comp->Release();
}

// What a call leaves in HttpStatus and FinalUrl reads back through the vtable and through
// IDispatch alike; the next call starts them afresh.
TEST_P(IHttpComp2Object, HttpStatusAndFinalUrlReadBackWhatTheLastCallLeft) {
  const PropertyRow& status = kProperties[0];
  const PropertyRow& finalUrl = kProperties[1];
  ASSERT_STREQ(status.Name, "HttpStatus");
  ASSERT_STREQ(finalUrl.Name, "FinalUrl");
  struct Row {
    const char* name;
    std::string reply;
    const char* status;
  };
  const Row rows[] = {
      {"a 200 page", HttpReply(200, {}, "fine"), "200"},
      {"a 404 page", HttpReply(404, {}, "<p>gone</p>"), "404"},
  };
  auto* comp = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server(Script().Send(row.reply));
    ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
    // The call itself goes late-bound, as a script host makes it.
    Variant text;
    ASSERT_EQ(automation::InvokeByName(comp, "GetHttpFileIntoString", DISPATCH_METHOD,
                                       automation::CallArguments(std::vector<std::string>{
                                           "127.0.0.1", "/a b.txt", "", ""}),
                                       text.Get()),
              S_OK);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a%20b.txt";
    EXPECT_EQ(ReadEarly(comp, status), row.status);
    EXPECT_EQ(ReadLate(comp, status), row.status);
    EXPECT_EQ(ReadEarly(comp, finalUrl), url);
    EXPECT_EQ(ReadLate(comp, finalUrl), url);
  }
  // A connection refused: no request made, no response.
  ASSERT_EQ(comp->put_Port(RefusingPort()), S_OK);
  Bstr host("127.0.0.1"), path("/x"), none;
  BSTR out = nullptr;
  ASSERT_EQ(comp->GetHttpFileIntoString(host.Get(), path.Get(), none.Get(), none.Get(), &out),
            S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ReadEarly(comp, status), "0");
  EXPECT_EQ(ReadLate(comp, status), "0");
  EXPECT_EQ(ReadEarly(comp, finalUrl), "");
  EXPECT_EQ(ReadLate(comp, finalUrl), "");
  comp->Release();
}

// ErrorDetail reads back the last call's failure through the vtable and through IDispatch
// alike, beside the unchanged ShowErrorMessage, and is empty again after a success.
TEST_P(IHttpComp2Object, ErrorDetailReadsBackTheLastFailureAndIsEmptyAfterASuccess) {
  const PropertyRow& detail = kProperties[7];
  ASSERT_STREQ(detail.Name, "ErrorDetail");
  auto* comp = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp, nullptr);
  struct Row {
    const char* name;
    std::string reply;
    bool failed;
  };
  const Row rows[] = {
      {"a 404 page", HttpReply(404, {}, "<p>gone</p>"), true},
      {"a 200 page", HttpReply(200, {}, "fine"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server(Script().Send(row.reply));
    ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
    Variant result;
    ASSERT_EQ(automation::InvokeByName(comp, "DeleteFile", DISPATCH_METHOD,
                                       automation::CallArguments(std::vector<std::string>{
                                           "127.0.0.1", "/p", "", ""}),
                                       result.Get()),
              S_OK);
    const std::string expected =
        row.failed ? "the status 404 from http://127.0.0.1:" + std::to_string(server.Port()) + "/p"
                   : "";
    EXPECT_EQ(ReadEarly(comp, detail), expected);
    EXPECT_EQ(ReadLate(comp, detail), expected);
    Bstr text;
    ASSERT_EQ(comp->get_ShowErrorMessage(text.Out()), S_OK);
    if (row.failed) {
      EXPECT_EQ(text.Utf8(), "The web server answered with status 404.");
    }
  }
  // A refused connect: the address and the system's words.
  ASSERT_EQ(comp->put_Port(RefusingPort()), S_OK);
  Bstr host("127.0.0.1"), path("/x"), none;
  BSTR out = nullptr;
  ASSERT_EQ(comp->GetHttpFileIntoString(host.Get(), path.Get(), none.Get(), none.Get(), &out),
            S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ReadLate(comp, detail),
            "connecting to 127.0.0.1:" + std::to_string(RefusingPort()) + ": Connection refused");
  comp->Release();
}

INSTANTIATE_TEST_SUITE_P(BothCreations, IHttpComp2Object,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace
