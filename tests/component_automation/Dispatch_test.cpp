// Late-bound and early-bound calls on HttpComp: every member by dispatch id and by name, argument
// checks, the type library's documentation, strings through UTF-16 and the byte-array result.
// Run against an object made in-process and one made by ProgID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "component/automation/HttpCompTypeLib.h"
#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/ScriptedServer.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;
using automation::Variant;

// These flags are bits, so a call can combine them, as kMethod | kGet does.
constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

// The returned VARIANT owns a newly made BSTR, so whoever calls this must pass it to VariantClear.
VARIANT Str(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = automation::BstrFromUtf8(text);
  return v;
}

// The value as one text, so that a table row can say what it expects.
std::string Describe(const VARIANT& v) {
  // The type is part of the text, so a value of the right number but the wrong type fails a
  // comparison: "I4 0" is not "INT 0". A null BSTR is likewise kept apart from an empty one.
  switch (v.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_INT:
      return "INT " + std::to_string(v.intVal);
    case VT_UI1:
      return "UI1 " + std::to_string(v.bVal);
    case VT_BSTR:
      return v.bstrVal ? "BSTR '" + Text(v.bstrVal) + "'" : "BSTR null";
    case VT_ARRAY | VT_UI1:
      // Built from pointer and element count, because the bytes may contain zeros and have no
      // terminator.
      return "ARRAY " + std::string(static_cast<const char*>(v.parray->pvData),
                                    v.parray->rgsabound[0].cElements);
    default:
      return "vt " + std::to_string(v.vt);
  }
}

// A late-bound call through the runtime's client helper: arguments given in their order as
// strings; a put passes its one value named DISPID_PROPERTYPUT.
HRESULT Call(IDispatch* dispatch, DISPID id, WORD flags, const std::vector<std::string>& arguments,
             VARIANT* result, EXCEPINFO* exception = nullptr, UINT* argErr = nullptr) {
  return automation::InvokeByDispid(dispatch, id, flags, automation::CallArguments(arguments),
                                    result, exception, argErr);
}

HRESULT IdOf(IDispatch* dispatch, const std::string& name, DISPID* id) {
  return automation::DispidOfName(dispatch, name, id);
}

// One accessor or method of IHttpComp as a late-bound host sees it. Methods are called with
// empty strings, which every operation refuses before it touches the network; gets report the
// value of a new object; puts store "7" and read back through the getter of the same name.
struct MemberRow {
  const char* Name;
  DISPID Id;
  WORD Kind;
  // Number of strings to pass; for a put, the new value counts as one.
  int Inputs;
  const char* Expected;  // Describe() of the result or of the value read back
};

// A property that can be read and written has two rows with the same id, one for each accessor.
// The read-back of a put shows what the component made of "7": ImageToFile turns it into 1, and
// Authorization encodes the byte 0x37 in Base64 as "Nw==". A null Expected marks the put that
// cannot be read back.
const MemberRow kMembers[] = {
    {"GetHttpFile", 1, kMethod, 5, "INT 39"},
    {"MakeOffLine", 2, kPut, 1, nullptr},  // no getter to read it back
    {"PutHttpFile", 3, kMethod, 5, "INT 39"},
    {"ShowErrorMessage", 4, kGet, 0, "BSTR ''"},
    {"Allow", 5, kGet, 0, "BSTR ''"},
    {"GetHeaders", 6, kMethod, 4, "INT 39"},
    {"ContentType", 8, kGet, 0, "BSTR ''"},
    {"Expires", 9, kGet, 0, "BSTR ''"},
    {"Date", 10, kGet, 0, "BSTR ''"},
    {"TransferEncoding", 11, kGet, 0, "BSTR ''"},
    {"KeepAlive", 12, kGet, 0, "BSTR ''"},
    {"Connection", 13, kGet, 0, "BSTR ''"},
    {"Connection", 13, kPut, 1, "BSTR ''"},  // writes the Accept-Language line instead
    {"ContentLength", 15, kGet, 0, "I4 0"},
    {"ContentHeader", 16, kGet, 0, "BSTR ''"},
    {"PostHttpFile", 17, kMethod, 6, "INT 39"},
    {"ServerType", 18, kGet, 0, "BSTR ''"},
    {"Pragma", 19, kGet, 0, "BSTR ''"},
    {"DeleteFile", 20, kMethod, 4, "INT 39"},
    {"Title", 21, kGet, 0, "BSTR ''"},
    {"ContentLanguage", 22, kGet, 0, "BSTR ''"},
    {"CacheControl", 23, kGet, 0, "BSTR ''"},
    {"MIMEVersion", 24, kGet, 0, "BSTR ''"},
    {"LastModified", 25, kGet, 0, "BSTR ''"},
    {"ReplyTo", 26, kGet, 0, "BSTR ''"},
    {"GetHttpFileIntoVar", 27, kMethod, 4, "UI1 0"},
    {"AllowRedirect", 28, kGet, 0, "I4 1"},
    {"AllowRedirect", 28, kPut, 1, "I4 7"},
    {"ProxyDetails", 29, kGet, 0, "BSTR ''"},
    {"ProxyDetails", 29, kPut, 1, "BSTR '7'"},
    {"Port", 30, kGet, 0, "I4 80"},
    {"Port", 30, kPut, 1, "I4 7"},
    {"AcceptEncoding", 32, kGet, 0, "BSTR ''"},
    {"AcceptEncoding", 32, kPut, 1, "BSTR 'Accept-Encoding: 7\r\n'"},
    {"AcceptLanguage", 33, kGet, 0, "BSTR ''"},
    {"AcceptLanguage", 33, kPut, 1, "BSTR 'Accept-Language: 7\r\n'"},
    {"UserAgent", 35, kGet, 0, "BSTR ''"},
    {"UserAgent", 35, kPut, 1, "BSTR 'User-Agent: 7\r\n'"},
    {"HttpVersion", 36, kGet, 0, "BSTR ''"},
    {"HttpVersion", 36, kPut, 1, "BSTR '7\r\n'"},
    {"Authorization", 37, kGet, 0, "BSTR ''"},
    {"Authorization", 37, kPut, 1, "BSTR 'Authorization: Basic Nw==\r\n'"},
    {"GetHttpFileIntoString", 38, kMethod, 4, "BSTR null"},
    {"ImageToFile", 39, kGet, 0, "I4 0"},
    {"ImageToFile", 39, kPut, 1, "I4 1"},
};
// Getters and putters count separately, which gives the same 45 that the type information test
// expects as cFuncs of IHttpComp. Adding or dropping a row stops the build until this number is
// changed too.
static_assert(sizeof kMembers / sizeof kMembers[0] == 45);

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, and char may be signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

using Dispatch = ComponentTest;

// Each row gets a new object, since the expected values are those of an untouched one and a put
// from an earlier row would change them. The name is checked by looking up its id in two
// spellings; the calls themselves then go by id.
TEST_P(Dispatch, EveryMemberAnswersByIdAndByName) {
  for (const MemberRow& row : kMembers) {
    SCOPED_TRACE(std::string(row.Name) + (row.Kind == kPut   ? " put"
                                          : row.Kind == kGet ? " get"
                                                             : ""));
    IHttpComp* comp = CreateComp();
    ASSERT_NE(comp, nullptr);
    // A start value that no row uses, so a lookup that leaves id unwritten is noticed.
    DISPID id = -5;
    EXPECT_EQ(IdOf(comp, row.Name, &id), S_OK);
    EXPECT_EQ(id, row.Id);
    EXPECT_EQ(IdOf(comp, Lower(row.Name), &id), S_OK) << "names compare without case";
    EXPECT_EQ(id, row.Id);

    Variant result;
    // GetHttpFile, for example, gets five empty strings, a getter gets none and the put of Port
    // gets one "7".
    std::vector<std::string> inputs(static_cast<std::size_t>(row.Inputs),
                                    row.Kind == kPut ? "7" : "");
    ASSERT_EQ(Call(comp, row.Id, row.Kind, inputs, result.Get()), S_OK);
    if (row.Kind == kPut) {
      EXPECT_EQ(result->vt, VT_EMPTY);
      Variant readBack;
      // Reads through the same id with the get flag. For Connection this gives an empty string
      // even after the put, because the value went to another header line.
      HRESULT hr = Call(comp, row.Id, kGet, {}, readBack.Get());
      if (row.Expected) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Describe(*readBack.Get()), row.Expected);
      } else {
        EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND) << "a write-only property has no getter";
      }
    } else {
      EXPECT_EQ(Describe(*result.Get()), row.Expected);
      // A method or getter is also reached with both flags, as scripting hosts call them.
      Variant again;
      EXPECT_EQ(Call(comp, row.Id, kMethod | kGet, inputs, again.Get()), S_OK);
      // Methods run a second time here. The result stays the same because the empty inputs are
      // refused again.
      EXPECT_EQ(Describe(*again.Get()), row.Expected);
    }
    comp->Release();
  }
}

// One wrong Invoke call and the code it must return. Arguments are listed in the order the member
// declares them; the test reverses them for the call.
struct BadCall {
  const char* What;
  DISPID Id;
  WORD Flags;
  std::vector<std::string> Arguments;
  bool Named;  // pass DISPID_PROPERTYPUT as the name of the first argument
  HRESULT Expected;
};

// Calls Invoke directly instead of through Call, so that the flags, the argument count and the
// naming of the put value can be set independently, even in combinations that do not fit together.
// One object serves all rows, which lets the port check at the end cover every refused put.
TEST_P(Dispatch, WrongCallsGetTheStandardCodes) {
  // The last rows separate two conversion failures: "eighty" is not a number at all, while
  // 4294967296 is 2 to the power of 32 and so a number that does not fit in 32 bits.
  const BadCall calls[] = {
      {"MakeOffLine read", 2, kGet, {}, false, DISP_E_MEMBERNOTFOUND},
      {"MakeOffLine read as method", 2, kMethod | kGet, {}, false, DISP_E_MEMBERNOTFOUND},
      {"an unassigned id", 7, kMethod | kGet, {}, false, DISP_E_MEMBERNOTFOUND},
      {"a method put", 1, kPut, {"x"}, true, DISP_E_MEMBERNOTFOUND},
      {"ShowErrorMessage written", 4, kPut, {"x"}, true, DISP_E_MEMBERNOTFOUND},
      {"GetHttpFile with 4 arguments", 1, kMethod, {"", "", "", ""}, false, DISP_E_BADPARAMCOUNT},
      {"GetHttpFile with 6 arguments",
       1,
       kMethod,
       {"", "", "", "", "", ""},
       false,
       DISP_E_BADPARAMCOUNT},
      {"Port read with an argument", 30, kGet, {"1"}, false, DISP_E_BADPARAMCOUNT},
      {"Port put with two values", 30, kPut, {"1", "2"}, true, DISP_E_BADPARAMCOUNT},
      {"Port put unnamed", 30, kPut, {"1"}, false, DISP_E_PARAMNOTOPTIONAL},
      {"Port put with letters", 30, kPut, {"eighty"}, true, DISP_E_TYPEMISMATCH},
      {"Port put past 32 bits", 30, kPut, {"4294967296"}, true, DISP_E_OVERFLOW},
      {"a method with a named argument", 6, kMethod, {"", "", "", ""}, true, DISP_E_NONAMEDARGS},
  };
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  for (const BadCall& call : calls) {
    std::vector<VARIANT> args;
    // DISPPARAMS holds the arguments last first, so {"1", "2"} is stored as "2", "1". Named
    // arguments come at the front of the array, which is why putId belongs to args[0].
    for (auto it = call.Arguments.rbegin(); it != call.Arguments.rend(); ++it)
      args.push_back(Str(*it));
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), call.Named ? &putId : nullptr, static_cast<UINT>(args.size()),
                      call.Named ? 1u : 0u};
    Variant result;
    EXCEPINFO exception{};
    // Starts at 99 so that the index 0 expected below must have been written by Invoke.
    UINT argErr = 99;
    EXPECT_EQ(
        comp->Invoke(call.Id, IID_NULL, 0, call.Flags, &params, result.Get(), &exception, &argErr),
        call.Expected)
        << call.What;
    EXPECT_EQ(result->vt, VT_EMPTY) << call.What;
    // In these rows one argument was found but could not be converted, so Invoke must also say
    // which one: index 0, the value of the put.
    if (call.Expected == DISP_E_TYPEMISMATCH || call.Expected == DISP_E_OVERFLOW) {
      EXPECT_EQ(argErr, 0u) << call.What;
    }
    // Invoke does not take over its arguments, so the strings made by Str are freed here.
    for (VARIANT& arg : args) VariantClear(&arg);
  }
  // The port was never changed by a refused put.
  Variant port;
  ASSERT_EQ(Call(comp, 30, kGet, {}, port.Get()), S_OK);
  EXPECT_EQ(Describe(*port.Get()), "I4 80");

  DISPID id = 0;
  EXPECT_EQ(IdOf(comp, "NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  // A failed lookup must overwrite the 0 in id with DISPID_UNKNOWN, so a caller that ignores the
  // error does not go on with an old id.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  Bstr name("Port");
  LPOLESTR names[] = {name.Get()};
  // The interface argument of GetIDsOfNames is reserved and must be IID_NULL. With any other value
  // the call is refused, even though "Port" is a known name.
  constexpr IID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(comp->GetIDsOfNames(kOther, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  comp->Release();
}

// Removes the type library's registration while the class keeps its own. The object can then still
// be created and called through the vtable, but everything that needs type information fails: name
// lookup, Invoke and GetTypeInfo.
TEST_P(Dispatch, FailsWhileTheTypeLibraryIsNotRegistered) {
  ASSERT_EQ(UnRegisterTypeLib(kLibidTarnwickHttp, 1, 0, 0), S_OK);
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr) << "the class stays registered";
  DISPID id = 0;
  EXPECT_EQ(IdOf(comp, "Port", &id), TYPE_E_LIBNOTREGISTERED);
  Variant result;
  EXPECT_EQ(Call(comp, 30, kGet, {}, result.Get()), TYPE_E_LIBNOTREGISTERED);
  // An address that is not null and is not dereferenced. It shows that the failed call sets the
  // pointer to null instead of leaving it alone.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(comp->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);
  UINT count = 0;
  EXPECT_EQ(comp->GetTypeInfoCount(&count), S_OK);
  // The count says that the object offers type information, not that it can be loaded now, so it
  // stays 1.
  EXPECT_EQ(count, 1u);
  // Early binding needs no type library.
  LONG port = 0;
  EXPECT_EQ(comp->get_Port(&port), S_OK);
  EXPECT_EQ(port, 80);

  // A failure is not cached: once the library is registered, the same object answers.
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(IdOf(comp, "Port", &id), S_OK);
  EXPECT_EQ(id, 30);
  comp->Release();
}

TEST_P(Dispatch, TypeInformationCarriesTheHelpStrings) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(comp->GetTypeInfo(0, 0, &info), S_OK);
  EXPECT_EQ(comp->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  ASSERT_EQ(comp->GetTypeInfo(0, 0, &info), S_OK);
  info->Release();  // the second reference

  // The object's information is its default interface's, IHttpComp2: IHttpComp's 45 members
  // and its own 18, every IHttpComp member documented as before.
  TYPEATTR attr{};
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr.guid == kIidIHttpComp2);
  EXPECT_EQ(attr.cFuncs, 63);
  EXPECT_EQ(attr.wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
  for (const MemberRow& row : kMembers) {
    Bstr name, help;
    ASSERT_EQ(info->GetDocumentation(row.Id, name.Out(), help.Out(), nullptr, nullptr), S_OK)
        << row.Name;
    EXPECT_EQ(name.Utf8(), row.Name);
    EXPECT_EQ(help.Utf8(), std::string(row.Kind == kMethod ? "method " : "property ") + row.Name);
  }
  Bstr name, help;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "IHttpComp2");
  EXPECT_EQ(help.Utf8(), "IHttpComp2 Interface");

  ITypeLib* lib = nullptr;
  UINT index = 9;
  ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
  EXPECT_EQ(index, 1u) << "IHttpComp2 follows IHttpComp in the library";
  // IHttpComp keeps its own information, with its 45 members and its texts.
  ITypeInfo* ihttpComp = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kIidIHttpComp, &ihttpComp), S_OK);
  ASSERT_EQ(ihttpComp->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.cFuncs, 45);
  EXPECT_EQ(attr.wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
  ASSERT_EQ(ihttpComp->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(name.Utf8(), "IHttpComp");
  EXPECT_EQ(help.Utf8(), "IHttpComp Interface");
  for (const MemberRow& row : kMembers) {
    ASSERT_EQ(ihttpComp->GetDocumentation(row.Id, name.Out(), nullptr, nullptr, nullptr), S_OK)
        << row.Name;
    EXPECT_EQ(name.Utf8(), row.Name);
  }
  ihttpComp->Release();
  ASSERT_EQ(lib->GetDocumentation(-1, name.Out(), help.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "TARNWICKHTTPLib");
  EXPECT_EQ(help.Utf8(), "TarnwickHTTP 2.0 Type Library");
  TLIBATTR libAttr{};
  ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
  EXPECT_TRUE(libAttr.guid == kLibidTarnwickHttp);
  EXPECT_EQ(libAttr.wMajorVerNum, 1);
  EXPECT_EQ(libAttr.wMinorVerNum, 0);
  ITypeInfo* classInfo = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidHttpComp, &classInfo), S_OK);
  ASSERT_EQ(classInfo->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(name.Utf8(), "HttpComp");
  EXPECT_EQ(help.Utf8(), "HttpComp Class");
  ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.typekind, TKIND_COCLASS);
  EXPECT_EQ(attr.wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
  classInfo->Release();
  lib->Release();
  info->Release();
  comp->Release();
}

// Text with characters from every UTF-8 length: Latin-1, CJK and one outside the BMP.
const char16_t kWide[] = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600 end";
// The literal is split before "e" because a hex escape takes in every hex digit that follows:
// "\x9Fe" would be read as one escape that is too large for a char. The other escapes are followed
// by a backslash or a space, which end them.
const char kWideUtf8[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 end";

// Follows text from UTF-16 into the component and back, first through the vtable and then by
// dispatch id, and then tries the edge cases: null strings, a broken surrogate and null out
// pointers.
TEST_P(Dispatch, StringsRoundTripThroughUtf16) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  Bstr wide(SysAllocString(kWide));
  ASSERT_EQ(comp->put_ProxyDetails(wide.Get()), S_OK);
  Bstr back;
  ASSERT_EQ(comp->get_ProxyDetails(back.Out()), S_OK);
  ASSERT_NE(back.Get(), wide.Get()) << "a returned string is a new one, the caller's";
  // Compared over the length stored in the BSTR, so a string that is cut short or has something
  // appended fails.
  EXPECT_EQ(std::u16string(back.Get(), SysStringLen(back.Get())), std::u16string(kWide));
  EXPECT_EQ(back.Utf8(), kWideUtf8);

  // Late bound, the header line is built from the UTF-8 text.
  ASSERT_EQ(Call(comp, 35, kPut, {kWideUtf8}, nullptr), S_OK);
  Variant agent;
  ASSERT_EQ(Call(comp, 35, kGet, {}, agent.Get()), S_OK);
  EXPECT_EQ(Describe(*agent.Get()), std::string("BSTR 'User-Agent: ") + kWideUtf8 + "\r\n'");

  // A null BSTR is the empty string: the stored value is empty, and a getter returns an empty
  // string, never null.
  ASSERT_EQ(comp->put_ProxyDetails(nullptr), S_OK);
  ASSERT_EQ(comp->get_ProxyDetails(back.Out()), S_OK);
  ASSERT_NE(back.Get(), nullptr);
  EXPECT_EQ(SysStringLen(back.Get()), 0u);
  ASSERT_EQ(comp->put_AcceptEncoding(nullptr), S_OK);
  ASSERT_EQ(comp->get_AcceptEncoding(back.Out()), S_OK);
  // A put of null still builds the header line, with nothing after the colon. That differs from a
  // new object, where the getter gives an empty string, while ProxyDetails above is returned as
  // plain text without a line around it.
  EXPECT_EQ(back.Utf8(), "Accept-Encoding: \r\n");

  // A lone surrogate cannot be UTF-8: it becomes U+FFFD.
  const char16_t broken[] = {u'a', 0xD800, u'b', 0};
  Bstr lone(SysAllocString(broken));
  ASSERT_EQ(comp->put_ProxyDetails(lone.Get()), S_OK);
  ASSERT_EQ(comp->get_ProxyDetails(back.Out()), S_OK);
  EXPECT_EQ(std::u16string(back.Get(), SysStringLen(back.Get())), u"a\uFFFDb");

  // Null out pointers are refused instead of written through.
  EXPECT_EQ(comp->get_ProxyDetails(nullptr), E_POINTER);
  EXPECT_EQ(comp->get_Port(nullptr), E_POINTER);
  EXPECT_EQ(comp->GetHttpFile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(comp->GetHttpFileIntoVar(nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
  comp->Release();
}

// Covers values that do not come back as they went in, and one that does although it looks out of
// range.
TEST_P(Dispatch, PropertySemanticsThroughTheVtable) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  Bstr value("fr");
  // The put of Connection ends up in the Accept-Language line, and Connection itself still reads
  // as empty afterwards.
  ASSERT_EQ(comp->put_Connection(value.Get()), S_OK);
  Bstr back;
  ASSERT_EQ(comp->get_AcceptLanguage(back.Out()), S_OK);
  EXPECT_EQ(back.Utf8(), "Accept-Language: fr\r\n");
  ASSERT_EQ(comp->get_Connection(back.Out()), S_OK);
  EXPECT_EQ(back.Utf8(), "");
  // Any value other than zero is stored as 1. That includes -1, which is how Automation hosts
  // write true. The start value of 5 shows that the getter wrote its result.
  for (LONG put : {1, 0, -1}) {
    LONG image = 5;
    ASSERT_EQ(comp->put_ImageToFile(put), S_OK);
    ASSERT_EQ(comp->get_ImageToFile(&image), S_OK);
    EXPECT_EQ(image, put == 0 ? 0 : 1) << "put " << put;
  }
  // The setter checks no range and cuts nothing off: 65536 + 80 must come back as 65616, not as
  // the 80 that its low 16 bits would give.
  for (LONG port : {0, -8080, 65536 + 80}) {
    LONG stored = 1;
    ASSERT_EQ(comp->put_Port(port), S_OK);
    ASSERT_EQ(comp->get_Port(&stored), S_OK);
    EXPECT_EQ(stored, port) << "stored unchanged";
  }
  Bstr user("user:pass");
  ASSERT_EQ(comp->put_Authorization(user.Get()), S_OK);
  ASSERT_EQ(comp->get_Authorization(back.Out()), S_OK);
  // "user:pass" has nine bytes, which Base64 turns into twelve characters without padding, unlike
  // the single byte in the member table that needs "==".
  EXPECT_EQ(back.Utf8(), "Authorization: Basic dXNlcjpwYXNz\r\n");
  comp->Release();
}

TEST_P(Dispatch, GetHttpFileIntoVarReturnsTheBodyBytes) {
  // The length is given because the literal contains a zero byte, at which the plain constructor
  // would stop after "bin". It counts the eleven characters written here and the literal's own
  // closing zero, so the body also ends in a zero byte.
  const std::string body("bin\0ary\r\n\x01\xFF", 12);
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(comp->put_Port(server.Port()), S_OK);

  Variant result;
  ASSERT_EQ(Call(comp, 27, kMethod, {"127.0.0.1", "/data.bin", "", ""}, result.Get()), S_OK);
  ASSERT_EQ(result->vt, VT_ARRAY | VT_UI1);
  LONG lower = -1, upper = -1;
  ASSERT_EQ(SafeArrayGetLBound(result->parray, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(result->parray, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // SafeArray bounds are inclusive, so the twelve bytes of the body run from 0 to 11.
  EXPECT_EQ(upper, static_cast<LONG>(body.size()) - 1);
  EXPECT_EQ(Describe(*result.Get()), "ARRAY " + body);

  // Early bound, the variant is written over without being cleared: what it held stays the
  // caller's (a released string would be a use after free below).
  VARIANT held;
  VariantInit(&held);
  held.vt = VT_BSTR;
  BSTR callersString = automation::BstrFromUtf8("still mine");
  held.bstrVal = callersString;
  Bstr empty("");
  // The empty host is refused, yet the call returns S_OK: the failure shows in the variant, a
  // VT_UI1 of 0, and in ShowErrorMessage below.
  ASSERT_EQ(comp->GetHttpFileIntoVar(empty.Get(), empty.Get(), empty.Get(), empty.Get(), &held),
            S_OK);
  EXPECT_EQ(held.vt, VT_UI1);
  EXPECT_EQ(held.bVal, 0);
  EXPECT_EQ(Text(callersString), "still mine");
  // The variant no longer points to this string, so the test has to free it through the pointer it
  // kept.
  SysFreeString(callersString);
  Bstr message;
  ASSERT_EQ(comp->get_ShowErrorMessage(message.Out()), S_OK);
  EXPECT_EQ(message.Utf8(), "Host Address Cannot not be empty.");
  comp->Release();
}

// An empty body is an empty array, an error status the failure variant with its text.
TEST_P(Dispatch, GetHttpFileIntoVarGivesAnEmptyArrayOrTheFailureVariant) {
  struct Row {
    const char* name;
    std::string reply;
    VARTYPE type;
    std::string text;  // ShowErrorMessage after the call
  };
  // Both replies come from a server that answered, so what separates them is the status: a 200
  // without a body still gives an array, while the page sent with the 404 is not handed out.
  const Row rows[] = {
      {"a header with an empty body", HttpReply(200, {}, ""), VT_ARRAY | VT_UI1, ""},
      {"a 404 page", HttpReply(404, {}, "<p>gone</p>"), VT_UI1,
       "The web server answered with status 404."},
  };
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  for (const Row& row : rows) {
    // Each row has a server of its own on a new port, while the object is shared, so the port must
    // be set again before each call.
    ScriptedServer server(Script().Send(row.reply));
    ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
    Variant result;
    ASSERT_EQ(Call(comp, 27, kMethod, {"127.0.0.1", "/e", "", ""}, result.Get()), S_OK) << row.name;
    // A fatal check, because the branches below read the member of the union that belongs to this
    // type.
    ASSERT_EQ(result->vt, row.type) << row.name;
    if (row.type == (VT_ARRAY | VT_UI1)) {
      LONG upper = 0;
      ASSERT_EQ(SafeArrayGetUBound(result->parray, 1, &upper), S_OK) << row.name;
      // With a lower bound of 0 and no elements, the upper bound is 0 + 0 - 1 = -1. A host that
      // loops from lower to upper then makes no pass.
      EXPECT_EQ(upper, -1) << row.name;
      // Even an empty array must have a data pointer that is not null.
      EXPECT_NE(result->parray->pvData, nullptr) << row.name;
    } else {
      EXPECT_EQ(result->bVal, 0) << row.name;
    }
    Bstr message;
    ASSERT_EQ(comp->get_ShowErrorMessage(message.Out()), S_OK);
    EXPECT_EQ(message.Utf8(), row.text) << row.name;
  }
  comp->Release();
}

// Uses one object for a page that arrives and then for a connection that is refused. The UTF-8
// body must reach the caller as the same UTF-16 text.
TEST_P(Dispatch, GetHttpFileIntoStringReturnsTextOrNull) {
  ScriptedServer server(Script().Send(HttpReply(200, {"Content-Type: text/plain"}, kWideUtf8)));
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
  Variant text;
  ASSERT_EQ(Call(comp, 38, kMethod, {"127.0.0.1", "/page.txt", "", ""}, text.Get()), S_OK);
  ASSERT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(text->bstrVal, SysStringLen(text->bstrVal)), std::u16string(kWide));

  // A refused connection is the null string, with the failure in ShowErrorMessage.
  ASSERT_EQ(comp->put_Port(RefusingPort()), S_OK);
  Bstr host("127.0.0.1"), path("/x"), none;
  // A start value other than null, so that the check for null below proves the method wrote to
  // out.
  BSTR out = reinterpret_cast<BSTR>(0x1);
  // S_OK means only that the call was carried out. The failed transfer shows in the null string,
  // which keeps it apart from a page that is empty.
  ASSERT_EQ(comp->GetHttpFileIntoString(host.Get(), path.Get(), none.Get(), none.Get(), &out),
            S_OK);
  EXPECT_EQ(out, nullptr);
  Bstr message;
  ASSERT_EQ(comp->get_ShowErrorMessage(message.Out()), S_OK);
  EXPECT_FALSE(message.Utf8().empty());
  comp->Release();
}

// The string a host gets holds every character of the body's text, whatever its charset:
// the UTF-8 text of the component becomes UTF-16 with nothing replaced or lost.
TEST_P(Dispatch, GetHttpFileIntoStringKeepsEveryCharacterOfTheText) {
  struct Row {
    const char* name;
    std::string contentType;
    std::string body;
    std::u16string text;
  };
  const Row rows[] = {
      {"Latin-1", "text/plain; charset=iso-8859-1", "caf\xE9 \xFF", u"caf\u00E9 \u00FF"},
      {"Windows-1252 by default", "text/plain", "\x80\x81\x9D", u"\u20AC\u0081\u009D"},
      {"a character past U+FFFF as a surrogate pair", "text/plain; charset=utf-8",
       "\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"Shift_JIS through iconv", "text/plain; charset=Shift_JIS", "\x93\xFA\x96\x7B",
       u"\u65E5\u672C"},
  };
  for (const Row& row : rows) {
    ScriptedServer server(
        Script().Send(HttpReply(200, {"Content-Type: " + row.contentType}, row.body)));
    IHttpComp* comp = CreateComp();
    ASSERT_NE(comp, nullptr);
    ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
    Bstr host("127.0.0.1"), path("/t"), none;
    BSTR out = nullptr;
    ASSERT_EQ(comp->GetHttpFileIntoString(host.Get(), path.Get(), none.Get(), none.Get(), &out),
              S_OK)
        << row.name;
    ASSERT_NE(out, nullptr) << row.name;
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), row.text) << row.name;
    SysFreeString(out);
    comp->Release();
  }
}

// Runs every test above twice, once for each way of creating the object. CreationName supplies the
// last part of the test name, as in BothCreations/Dispatch.StringsRoundTripThroughUtf16/ByProgId.
INSTANTIATE_TEST_SUITE_P(BothCreations, Dispatch,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace
