/*
 * Checks type libraries from registration through lookup to removal, and the descriptions they are
 * made from. Tests on the registered server compare registry keys, documentation and vtable slots
 * with what ITestObject declares, so a member added there needs matching changes in the counts and
 * the slot table here. The registration test starts without a registered server and expects
 * refused texts to leave no registry file at all. The last tests use no registry fixture: they
 * pass faulty descriptions to TarnwickCreateTypeLib and unloadable paths to LoadTypeLib. Interface
 * pointers are released by hand, since no smart pointer holds them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/automation/ObjectSupport.h"
#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::VtableSlotOf;
using tarnwick::test::ITestObject;
using tarnwick::test::kIidTestObject;
using tarnwick::test::kTestClsid;
using tarnwick::test::kTestLibid;

// Gives a GUID in the text form used as a key name. The buffer has one char beyond the GUID's
// length for the terminating NUL, which the conversion to std::string relies on.
std::string GuidText(const GUID& guid) {
  char text[TARNWICK_GUID_STRING_LENGTH + 1];
  TarnwickGuidToUtf8(&guid, text);
  return text;
}

// Resolves symbolic links and relative parts, so that a comparison with a registered path does not
// depend on how the build names the file. When realpath fails, the path comes back as given and
// the comparison that follows shows the difference.
std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) ? resolved : path;
}

// Adds key builders to the registered-server fixture. The text passed as below is appended
// unchanged, so it must bring its own leading backslash: LibKey("\\FLAGS") ends in \1.0\FLAGS, and
// the default empty text names the key itself.
class TypeLibTest : public tarnwick::test::RegisteredServerTest {
 protected:
  std::string LibKey(const char* below = "") const {
    return "TypeLib\\" + GuidText(kTestLibid) + "\\1.0" + below;
  }
  std::string InterfaceKey(const char* below = "") const {
    return "Interface\\" + GuidText(kIidTestObject) + below;
  }
};

// Registration is expected to store the resolved path, hence RealPath on the expected side.
TEST_F(TypeLibTest, RegistrationWritesTheLibraryAndInterfaceKeys) {
  const std::string path = RealPath(tarnwick::test::TestServerPath());
  EXPECT_EQ(Value(LibKey().c_str()), "Tarnwick Test 1.0 Type Library");
  // Below the version come the locale, 0 for neutral, and then the platform whose value is the
  // library's path.
  EXPECT_EQ(Value(LibKey("\\0\\linux64").c_str()), path);
  EXPECT_EQ(Value(LibKey("\\FLAGS").c_str()), "0");
  // The help directory is the library's path up to its last slash, without the slash: /x/y.so
  // gives /x.
  EXPECT_EQ(Value(LibKey("\\HELPDIR").c_str()), path.substr(0, path.rfind('/')));
  EXPECT_EQ(Value(InterfaceKey().c_str()), "ITestObject");
  EXPECT_EQ(Value(InterfaceKey("\\TypeLib").c_str()), GuidText(kTestLibid));
  EXPECT_EQ(Value(InterfaceKey("\\TypeLib").c_str(), "Version"), "1.0");
}

// Walks from the library to its class and its interface, checking at each level that the names and
// help strings of the description come back unchanged.
TEST_F(TypeLibTest, DocumentationOfLibraryClassInterfaceAndMembers) {
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(kTestLibid, 1, 0, 0, &lib), S_OK);
  Bstr name, doc;
  // Index -1 asks for the documentation of the library itself instead of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "TARNWICKTESTLib");
  EXPECT_EQ(doc.Utf8(), "Tarnwick Test 1.0 Type Library");

  UINT count = 0;
  lib->GetTypeInfoCount(&count);
  // One interface and one class.
  EXPECT_EQ(count, 2u);
  ITypeInfo* cls = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kTestClsid, &cls), S_OK);
  ASSERT_EQ(cls->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "TestObject");
  EXPECT_EQ(doc.Utf8(), "TestObject Class");
  TYPEATTR attr{};
  cls->GetTypeAttr(&attr);
  EXPECT_EQ(attr.typekind, TKIND_COCLASS);
  cls->Release();

  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kIidTestObject, &info), S_OK);
  // Everything below uses info after this release, so it also tests that lifetime rule: if info
  // held no reference to its library, these calls would read a destroyed object.
  lib->Release();  // the type information keeps its library alive
  info->GetTypeAttr(&attr);
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  // Accessors count one by one: 13 dispatch ids, of which Name, Count and SupportsErrorInfo have
  // both a get and a put, make 13 + 3 = 16.
  EXPECT_EQ(attr.cFuncs, 16);
  EXPECT_TRUE(attr.wTypeFlags & TYPEFLAG_FDUAL);
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "ITestObject");
  EXPECT_EQ(doc.Utf8(), "ITestObject Interface");

  // The ids cover a plain method, a property whose get and put share one id (3), and a property
  // with a put alone (5).
  const struct {
    DISPID id;
    const char* name;
    const char* help;
  } members[] = {{1, "Add", "method Add"},
                 {3, "Name", "property Name"},
                 {5, "WriteOnly", "property WriteOnly"},
                 {12, "Twice", "method Twice"}};
  for (const auto& member : members) {
    ASSERT_EQ(info->GetDocumentation(member.id, name.Out(), doc.Out(), nullptr, nullptr), S_OK)
        << member.name;
    EXPECT_EQ(name.Utf8(), member.name);
    EXPECT_EQ(doc.Utf8(), member.help);
  }
  EXPECT_EQ(info->GetDocumentation(99, name.Out(), nullptr, nullptr, nullptr),
            TYPE_E_ELEMENTNOTFOUND);
  info->Release();
}

// The version must match exactly here: with 1.0 registered, both 2.0 and 1.1 are refused. The
// third call passes the class id, which exists in the registry but not as a library. After the
// failures the out pointer must still be null, so a caller has nothing to release.
TEST_F(TypeLibTest, LoadFindsOnlyARegisteredVersion) {
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kTestLibid, 2, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kTestLibid, 1, 1, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kTestClsid, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(lib, nullptr);
}

TEST_F(TypeLibTest, UnregisterRemovesItsKeysOnly) {
  // A foreign interface that belongs to another library. It has to be written before the
  // unregistration, which must tell it from the server's own interfaces and leave it alone.
  ASSERT_EQ(TarnwickRegSetValue("Interface\\{00000000-1111-2222-3333-444444444444}\\TypeLib",
                                nullptr, "{00000000-1111-2222-3333-555555555555}"),
            S_OK);
  ASSERT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(("TypeLib\\" + GuidText(kTestLibid)).c_str()));
  EXPECT_FALSE(KeyExists(InterfaceKey().c_str()));
  EXPECT_TRUE(KeyExists("Interface\\{00000000-1111-2222-3333-444444444444}"));
  EXPECT_FALSE(KeyExists(("CLSID\\" + GuidText(kTestClsid)).c_str()));
  // Only the server's class goes; the CLSID parent key stays.
  EXPECT_TRUE(KeyExists("CLSID"));
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kTestLibid, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(server_.UnregisterServer(), S_OK) << "also when nothing is registered";
}

// Unlike the test before, no foreign interface is written, so removing the server's keys leaves
// both parents empty and they must go too.
TEST_F(TypeLibTest, UnregisterLeavesNoEmptyParentKeys) {
  ASSERT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists("Interface"));
  EXPECT_FALSE(KeyExists("TypeLib"));
  // Searches the stored text as well, since a leftover line there could escape a lookup by key.
  EXPECT_EQ(RegistryText().find("Interface"), std::string::npos) << RegistryText();
}

// A type library that hands out its description as it is, unchecked, as an implementation of
// ITypeLib other than the runtime's may.
class UncheckedTypeLib final
    : public tarnwick::automation::ComObject<UncheckedTypeLib,
                                             tarnwick::automation::PlainCount<1>,
                                             tarnwick::automation::Answer<ITypeLib, IID_IUnknown,
                                                                          IID_ITypeLib>> {
 public:
  // Keeps the bare pointer without copying, so the description must outlive this object.
  explicit UncheckedTypeLib(const TarnwickTypeLibDescription* description)
      : description_(description) {}
  // The methods other than GetDescription answer E_NOTIMPL. The test expects E_INVALIDARG, so an
  // error passed on from one of these could not be mistaken for the refusal it looks for.
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfoOfGuid(REFGUID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetLibAttr(TLIBATTR*) noexcept override { return E_NOTIMPL; }
  HRESULT GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT GetDescription(const TarnwickTypeLibDescription** description) noexcept override {
    *description = description_;
    return S_OK;
  }

 private:
  const TarnwickTypeLibDescription* description_;
};

// Starts from a temporary registry with no server registered, so that the existence of the
// registry file shows whether anything was written.
class RegisterTypeLibTexts : public tarnwick::test::TempRegistryTest {};

// Each row spoils one text or the path and keeps the rest valid, so the refusal can be traced to
// that one value. The good description at the end shows that the common parts are not what is
// refused.
TEST_F(RegisterTypeLibTexts, TextsTheRegistryCannotHoldAndRelativePathsAreRefused) {
  static const TarnwickParamDescription retval[] = {
      {"r", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
  // Slot 7 is the first one free for an interface's own methods: IUnknown takes 0 to 2 and
  // IDispatch 3 to 6.
  static const TarnwickMemberDescription member = {1, TARNWICK_MEMBER_PROPERTYGET, "Value", "", 1,
                                                   retval, 7};
  struct Row {
    const char* name;
    const char* libName;
    const char* libHelp;  // may be null: the name is written instead
    const char* ifaceName;
    const char16_t* path;
    bool checked;  // made through TarnwickCreateTypeLib (which checks UTF-8 itself)
  };
  const Row rows[] = {
      {"a line feed in an interface name", "Lib", "help", "IFoo\nBar", u"/lib/a.so", true},
      {"a CR in an interface name", "Lib", "help", "IFoo\r", u"/lib/a.so", true},
      {"a line feed in the help string", "Lib", "one\ntwo", "IFoo", u"/lib/a.so", true},
      {"a CR in the name written for a missing help string", "Li\rb", nullptr, "IFoo",
       u"/lib/a.so", true},
      {"a line feed in the path", "Lib", "help", "IFoo", u"/lib/a\n.so", true},
      {"a relative path (hosts would load it from their own folder)", "Lib", "help", "IFoo",
       u"./a.so", true},
      {"a bare file name (dlopen would search for it)", "Lib", "help", "IFoo", u"a.so", true},
      {"invalid UTF-8 in an interface name", "Lib", "help", "IFoo\xC3", u"/lib/a.so", false},
      {"invalid UTF-8 in the help string", "Lib", "\xFF", "IFoo", u"/lib/a.so", false},
  };
  for (const Row& row : rows) {
    TarnwickInterfaceDescription iface = {row.ifaceName, kIidTestObject, TYPEFLAG_FDUAL, "", 1,
                                          &member, nullptr};
    const TarnwickInterfaceDescription* interfaces[] = {&iface};
    TarnwickTypeLibDescription lib = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                      row.libName,
                                      kTestLibid,
                                      1,
                                      0,
                                      0,
                                      row.libHelp,
                                      1,
                                      interfaces,
                                      0,
                                      nullptr,
                                      0,
                                      nullptr};
    ITypeLib* made = nullptr;
    // Line breaks pass creation, which refuses only invalid UTF-8, so the refusal must come from
    // RegisterTypeLib. Rows with invalid UTF-8 would already fail here and therefore go through
    // UncheckedTypeLib.
    if (row.checked) {
      ASSERT_EQ(TarnwickCreateTypeLib(&lib, &made), S_OK) << row.name;
    } else {
      made = new UncheckedTypeLib(&lib);
    }
    // Clears what earlier calls left on this thread, so that the error information found below can
    // only come from RegisterTypeLib.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(RegisterTypeLib(made, row.path, nullptr), E_INVALIDARG) << row.name;
    // Released while lib and iface are still in scope, because an UncheckedTypeLib points straight
    // at them.
    made->Release();
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_OK) << row.name << ": no error information";
    if (info) info->Release();
    // All texts have to be checked before the first write: a refusal halfway would leave the file
    // behind with part of the keys.
    EXPECT_FALSE(tarnwick::test::FileExists(RegistryFile())) << row.name << ": written";
  }
  // The same description with texts the file can hold registers.
  TarnwickInterfaceDescription iface = {"IFoo", kIidTestObject, TYPEFLAG_FDUAL, "", 1, &member,
                                        nullptr};
  const TarnwickInterfaceDescription* interfaces[] = {&iface};
  TarnwickTypeLibDescription lib = {
      TARNWICK_TYPELIB_DESCRIPTION_VERSION, "Lib", kTestLibid, 1, 0, 0, "help", 1, interfaces, 0,
      nullptr, 0, nullptr};
  ITypeLib* made = nullptr;
  ASSERT_EQ(TarnwickCreateTypeLib(&lib, &made), S_OK);
  EXPECT_EQ(RegisterTypeLib(made, u"/lib/a.so", nullptr), S_OK);
  made->Release();
  EXPECT_EQ(Value(("Interface\\" + GuidText(kIidTestObject)).c_str()), "IFoo");
}

// The slot g++ gave each method, by the member's name and kind.
struct RealSlot {
  const char* name;
  // Needed beside the name, since the get and the put of a property share the name but have
  // different slots.
  USHORT kind;
  int slot;
};

// Late-bound calls go through the slot number in the description, so a wrong number would call
// another method. The table takes the numbers from the compiled interface: Add is 7, get_Name 9,
// put_Name 10, and Scale, the sixteenth method, 22.
TEST_F(TypeLibTest, EveryDescribedSlotIsTheMethodsRealSlot) {
  constexpr USHORT M = TARNWICK_MEMBER_METHOD, G = TARNWICK_MEMBER_PROPERTYGET,
                   P = TARNWICK_MEMBER_PROPERTYPUT;
  const RealSlot real[] = {
      {"Add", M, VtableSlotOf(&ITestObject::Add)},
      {"Concat", M, VtableSlotOf(&ITestObject::Concat)},
      {"Name", G, VtableSlotOf(&ITestObject::get_Name)},
      {"Name", P, VtableSlotOf(&ITestObject::put_Name)},
      {"Count", G, VtableSlotOf(&ITestObject::get_Count)},
      {"Count", P, VtableSlotOf(&ITestObject::put_Count)},
      {"WriteOnly", P, VtableSlotOf(&ITestObject::put_WriteOnly)},
      {"Split", M, VtableSlotOf(&ITestObject::Split)},
      {"Fail", M, VtableSlotOf(&ITestObject::Fail)},
      {"Echo", M, VtableSlotOf(&ITestObject::Echo)},
      {"MakeBytes", M, VtableSlotOf(&ITestObject::MakeBytes)},
      {"Positive", M, VtableSlotOf(&ITestObject::Positive)},
      {"SupportsErrorInfo", G, VtableSlotOf(&ITestObject::get_SupportsErrorInfo)},
      {"SupportsErrorInfo", P, VtableSlotOf(&ITestObject::put_SupportsErrorInfo)},
      {"Twice", M, VtableSlotOf(&ITestObject::Twice)},
      {"Scale", M, VtableSlotOf(&ITestObject::Scale)},
  };
  // Checks the helper itself against both ends of the IDispatch part, slots 0 and 6, before its
  // results are used as the expected values.
  EXPECT_EQ(VtableSlotOf(&IUnknown::QueryInterface), 0);
  EXPECT_EQ(VtableSlotOf(&IDispatch::Invoke), 6);

  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(kTestLibid, 1, 0, 0, &lib), S_OK);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kIidTestObject, &info), S_OK);
  lib->Release();
  TYPEATTR attr{};
  info->GetTypeAttr(&attr);
  // Catches a method listed in the table but not described; the found flag below catches the
  // reverse, a described member without a row.
  ASSERT_EQ(attr.cFuncs, sizeof real / sizeof real[0]) << "every method is described";
  for (UINT index = 0; index < attr.cFuncs; ++index) {
    const TarnwickMemberDescription* member = nullptr;
    ASSERT_EQ(info->GetMemberDescription(index, &member), S_OK);
    bool found = false;
    for (const RealSlot& row : real) {
      if (std::string(row.name) == member->Name && row.kind == member->Kind) {
        found = true;
        EXPECT_EQ(static_cast<int>(member->VtableSlot), row.slot) << member->Name;
      }
    }
    EXPECT_TRUE(found) << member->Name << " has no C++ method";
  }
  const TarnwickMemberDescription* past = nullptr;
  // Valid indexes run from 0 to cFuncs - 1, so cFuncs itself is the first one refused.
  EXPECT_EQ(info->GetMemberDescription(attr.cFuncs, &past), TYPE_E_ELEMENTNOTFOUND);
  info->Release();
}

// Each row holds one fault in an otherwise plain library with a single interface and member. All
// give the same E_INVALIDARG, so the row's name in the message tells which one was let through.
TEST(TypeLibDescription, FaultyDescriptionsAreRefused) {
  static const TarnwickParamDescription retvalFirst[] = {
      {"r", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}, {"a", VT_I4, PARAMFLAG_FIN}};
  static const TarnwickParamDescription twoInputs[] = {{"a", VT_I4, PARAMFLAG_FIN},
                                                       {"b", VT_I4, PARAMFLAG_FIN}};
  static const TarnwickParamDescription oneInput[] = {{"a", VT_I4, PARAMFLAG_FIN}};
  static const TarnwickParamDescription floatInput[] = {{"a", VT_R4, PARAMFLAG_FIN}};
  static const TarnwickParamDescription retval[] = {
      {"r", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
  struct Row {
    const char* name;
    TarnwickMemberDescription member;
    UINT version;
  };
  const Row rows[] = {
      {"retval before an input", {1, TARNWICK_MEMBER_METHOD, "M", "", 2, retvalFirst, 7}, 1},
      {"put with two inputs", {1, TARNWICK_MEMBER_PROPERTYPUT, "P", "", 2, twoInputs, 7}, 1},
      {"get without retval", {1, TARNWICK_MEMBER_PROPERTYGET, "G", "", 1, oneInput, 7}, 1},
      {"slot inside IDispatch", {1, TARNWICK_MEMBER_METHOD, "M", "", 1, retval, 6}, 1},
      {"unsupported type", {1, TARNWICK_MEMBER_METHOD, "M", "", 1, floatInput, 7}, 1},
      {"unknown kind", {1, 3, "M", "", 1, retval, 7}, 1},
      {"no name", {1, TARNWICK_MEMBER_METHOD, nullptr, "", 1, retval, 7}, 1},
      {"a name that is not UTF-8", {1, TARNWICK_MEMBER_METHOD, "M\xE2\x82", "", 1, retval, 7}, 1},
      {"a help string that is not UTF-8", {1, TARNWICK_MEMBER_METHOD, "M", "\xC0\xAF", 1, retval, 7},
       1},
      {"a later description version",
       {1, TARNWICK_MEMBER_METHOD, "M", "", 1, retval, 7},
       TARNWICK_TYPELIB_DESCRIPTION_VERSION + 1},
      {"description version 0", {1, TARNWICK_MEMBER_METHOD, "M", "", 1, retval, 7}, 0},
  };
  for (const Row& row : rows) {
    TarnwickInterfaceDescription iface = {"IFaulty", kIidTestObject, TYPEFLAG_FDUAL, "", 1,
                                          &row.member, nullptr};
    const TarnwickInterfaceDescription* interfaces[] = {&iface};
    TarnwickTypeLibDescription lib = {row.version, "FaultyLib", kTestLibid, 1, 0, 0, "",
                                      1, interfaces, 0, nullptr, 0, nullptr};
    ITypeLib* made = nullptr;
    EXPECT_EQ(TarnwickCreateTypeLib(&lib, &made), E_INVALIDARG) << row.name;
    EXPECT_EQ(made, nullptr) << row.name;
    // A refusal must also leave error information, and the reference GetErrorInfo hands out is
    // released here.
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_OK) << row.name << ": no error information";
    if (info) info->Release();
  }
}

// Covers two causes with one error code: a library that exists but exports no description, and a
// path with no file behind it.
TEST(TypeLibDescription, LibraryWithoutDescriptionDoesNotLoad) {
  char* runtimePath = nullptr;
  // The address of a runtime function leads to the runtime's own module, a file that surely exists
  // and loads.
  ASSERT_EQ(TarnwickGetModulePath(reinterpret_cast<const void*>(&SysAllocString), &runtimePath),
            S_OK);
  std::u16string wide;
  // Widens byte by byte, which is a correct conversion to UTF-16 for an ASCII path.
  for (const char* c = runtimePath; *c; ++c) wide.push_back(static_cast<char16_t>(*c));
  // Only after the loop, which still reads the text; the runtime allocated it, so the runtime's
  // own function frees it.
  TarnwickFreeText(runtimePath);
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadTypeLib(wide.c_str(), &lib), TYPE_E_CANTLOADLIBRARY) << "no description symbol";
  EXPECT_EQ(LoadTypeLib(u"/no/such/library.so", &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  // Drops any error information the failed loads left on this thread, so that later tests do not
  // find it.
  SetErrorInfo(0, nullptr);
}

}  // namespace
