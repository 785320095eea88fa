// A type library whose interface derives from another: the derived description lists its base's
// members first, dispatch and names reach both parts, the implemented-type links name the base
// and the class's default interface, and a description whose base does not fit is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/automation/ObjectSupport.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::Variant;
using tarnwick::automation::VtableSlotOf;

// The four GUIDs differ only in their second field, which is enough to keep them distinct.
constexpr GUID kLibid = {
    0x0C1D2E3F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr IID kIidBase = {
    0x0C1D2E3F, 0x2222, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr IID kIidDerived = {
    0x0C1D2E3F, 0x3333, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kClsid = {
    0x0C1D2E3F, 0x4444, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Slots count from the start of the vtable: IUnknown fills 0 to 2 and IDispatch 3 to 6, so the
// first method here is 7. The order of declaration has to match the slot numbers in
// Library::members, because a dispatched call finds its method by slot alone.
struct IBase : IDispatch {
  virtual HRESULT get_Level(LONG* value) noexcept = 0;  // id 1, slot 7
  virtual HRESULT put_Level(LONG value) noexcept = 0;   // slot 8
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) noexcept = 0;  // id 2, slot 9
};
// Single inheritance appends to the vtable, so IBase's methods keep 7 to 9 and these start at 10.
// A method added to IBase would move all of these and their slot numbers.
struct IDerived : IBase {
  virtual HRESULT get_Label(BSTR* value) noexcept = 0;  // id 100, slot 10
  virtual HRESULT put_Label(BSTR value) noexcept = 0;   // slot 11
  virtual HRESULT get_Fixed(LONG* value) noexcept = 0;  // id 101, slot 12, read-only
};

// The instance the dispatch calls go to; its own IDispatch is never used.
class Thing final : public IDerived {
 public:
  HRESULT QueryInterface(REFIID, void** object) noexcept override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The fixture holds the object as a plain member, so references are not counted and Release must
  // not delete it.
  ULONG AddRef() noexcept override { return 1; }
  ULONG Release() noexcept override { return 1; }
  // These four have to exist for the class to be instantiable; a call that strayed into one would
  // show up as E_NOTIMPL.
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT get_Level(LONG* value) noexcept override {
    *value = level;
    return S_OK;
  }
  HRESULT put_Level(LONG value) noexcept override {
    level = value;
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
    *sum = a + b;
    return S_OK;
  }
  // An out BSTR belongs to the caller by convention, so each call makes one from label instead of
  // handing out shared storage.
  HRESULT get_Label(BSTR* value) noexcept override {
    *value = tarnwick::automation::BstrFromUtf8(label);
    return S_OK;
  }
  // The incoming BSTR stays the caller's; only its text is copied.
  HRESULT put_Label(BSTR value) noexcept override {
    label = tarnwick::automation::Utf8FromBstr(value);
    return S_OK;
  }
  HRESULT get_Fixed(LONG* value) noexcept override {
    *value = 42;
    return S_OK;
  }
  // Both start values differ from what the tests put (8 and "new"), so a put that never arrives is
  // noticed.
  LONG level = 3;
  std::string label = "start";
};

constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;
constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
// A parameter with these flags is not passed by a dispatch caller; its value comes back in the
// result VARIANT. That is why Add has three parameters here but is called with two arguments.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
const TarnwickParamDescription kLongGet[] = {{"pVal", VT_I4, kRetval}};
// A put's value has no parameter name; the caller marks it with DISPID_PROPERTYPUT instead.
const TarnwickParamDescription kLongPut[] = {{nullptr, VT_I4, PARAMFLAG_FIN}};
const TarnwickParamDescription kTextGet[] = {{"pVal", VT_BSTR, kRetval}};
const TarnwickParamDescription kTextPut[] = {{nullptr, VT_BSTR, PARAMFLAG_FIN}};
const TarnwickParamDescription kAddParams[] = {
    {"a", VT_I4, PARAMFLAG_FIN}, {"b", VT_I4, PARAMFLAG_FIN}, {"sum", VT_I4, kRetval}};

// A library with IBase, IDerived (derived from IBase) and a class whose default is IDerived;
// each faulty row below spoils one part of a copy.
struct Library {
  // One row per vtable method, so a property with a get and a put takes two rows with the same id.
  // The base's three rows come first and in the base's order, since a derived table has to repeat
  // them. baseMembers is copied from this array during construction, so this array has to stay
  // declared before it.
  TarnwickMemberDescription members[6] = {
      {1, kGet, "Level", "property Level", 1, kLongGet, 7},
      {1, kPut, "Level", "property Level", 1, kLongPut, 8},
      {2, kMethod, "Add", "method Add", 3, kAddParams, 9},
      {100, kGet, "Label", "property Label", 1, kTextGet, 10},
      {100, kPut, "Label", "property Label", 1, kTextPut, 11},
      {101, kGet, "Fixed", "property Fixed", 1, kLongGet, 12}};
  // The base's own copy of its rows (not shared with the derived table, so a row can differ).
  TarnwickMemberDescription baseMembers[3] = {members[0], members[1], members[2]};
  // The descriptions point at other members of the same Library. A copied Library would still
  // point into the one it came from, so each test constructs a new one and changes that.
  TarnwickInterfaceDescription base = {"IBase", kIidBase, kDual, "IBase Interface", 3,
                                       baseMembers, nullptr};
  TarnwickInterfaceDescription derived = {"IDerived", kIidDerived, kDual, "IDerived Interface",
                                          6, members, &base};
  // It has the base's IID and rows but is not listed in interfaces, so a matching IID alone does
  // not make it an acceptable base.
  TarnwickInterfaceDescription stranger = {"IStranger", kIidBase, kDual, "", 3,
                                           baseMembers, nullptr};
  const TarnwickInterfaceDescription* interfaces[2] = {&base, &derived};
  TarnwickClassDescription cls = {"Thing", kClsid, TYPEFLAG_FCANCREATE, "Thing Class", &derived};
  // The 2 and the 1 count the entries behind interfaces and cls; a further interface needs both a
  // place in the array and a higher count.
  TarnwickTypeLibDescription lib = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                    "DERIVEDLib",
                                    kLibid,
                                    1,
                                    0,
                                    0,
                                    "Derived 1.0 Type Library",
                                    2,
                                    interfaces,
                                    1,
                                    &cls,
                                    0,
                                    nullptr};
};

// Builds a type library from library_ for each test and keeps the type information of both
// interfaces. The described data and the called object are members, so they outlive the COM
// pointers, which TearDown releases before any member is destroyed.
class DerivedInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TarnwickCreateTypeLib(&library_.lib, &lib_), S_OK);
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIidDerived, &derived_), S_OK);
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIidBase, &base_), S_OK);
  }
  // TearDown runs even when an ASSERT in SetUp failed, and then the later pointers are still null.
  void TearDown() override {
    if (derived_) derived_->Release();
    if (base_) base_->Release();
    if (lib_) lib_->Release();
  }
  // Takes args in declared order and reverses them for DISPPARAMS. When flags is exactly
  // DISPATCH_PROPERTYPUT, the value is also named DISPID_PROPERTYPUT; otherwise there are no named
  // arguments. The VARIANTs are copied bitwise and not cleared here, so a string in args remains
  // the caller's to free.
  HRESULT Call(ITypeInfo* info, DISPID id, WORD flags, std::vector<VARIANT> args,
               VARIANT* result) {
    // DISPPARAMS holds its arguments last first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                         static_cast<UINT>(reversed.size()),
                         flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0;
    // DispInvoke takes the instance as an untyped pointer, so it has to be given the interface
    // whose vtable the slots describe.
    return DispInvoke(static_cast<IDerived*>(&thing_), info, id, flags, &params, result, &excep,
                      &argErr);
  }
  static VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
  }
  // A failed lookup becomes DISPID_UNKNOWN, so a test can compare one value whether or not the
  // name exists. The cast is needed because GetIDsOfNames takes non-const strings.
  DISPID IdOf(ITypeInfo* info, const char16_t* name) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    return SUCCEEDED(info->GetIDsOfNames(names, 1, &id)) ? id : DISPID_UNKNOWN;
  }

  Library library_;
  Thing thing_;
  ITypeLib* lib_ = nullptr;
  ITypeInfo* derived_ = nullptr;
  ITypeInfo* base_ = nullptr;
};

TEST_F(DerivedInterface, TheTestInterfacesHaveTheDescribedSlots) {
  // Ties the C++ declarations to the slot numbers typed into Library::members. If the two drifted
  // apart, the dispatch tests would call the wrong method with the wrong arguments.
  EXPECT_EQ(VtableSlotOf(&IBase::get_Level), 7);
  EXPECT_EQ(VtableSlotOf(&IBase::Add), 9);
  EXPECT_EQ(VtableSlotOf(&IDerived::get_Label), 10);
  EXPECT_EQ(VtableSlotOf(&IDerived::get_Fixed), 12);
}

TEST_F(DerivedInterface, DispatchReachesTheBaseMembersAndTheOwnOnes) {
  Variant result;
  ASSERT_EQ(Call(derived_, 2, DISPATCH_METHOD, {Long(4), Long(5)}, result.Get()), S_OK);
  EXPECT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 9) << "a base method through the derived information";
  // The 8 stays in thing_ and is read back at the end of the test through base_, which shows that
  // both descriptions act on the same instance.
  ASSERT_EQ(Call(derived_, 1, DISPATCH_PROPERTYPUT, {Long(8)}, nullptr), S_OK);
  EXPECT_EQ(thing_.level, 8);
  Variant text;
  text->vt = VT_BSTR;
  text->bstrVal = tarnwick::automation::BstrFromUtf8("new");
  // This copies the VARIANT but not its string: text still owns the BSTR, and put_Label takes a
  // copy of the characters.
  ASSERT_EQ(Call(derived_, 100, DISPATCH_PROPERTYPUT, {*text.Get()}, nullptr), S_OK);
  EXPECT_EQ(thing_.label, "new");
  Variant label;
  ASSERT_EQ(Call(derived_, 100, DISPATCH_PROPERTYGET, {}, label.Get()), S_OK);
  ASSERT_EQ(label->vt, VT_BSTR);
  EXPECT_EQ(tarnwick::automation::Utf8FromBstr(label->bstrVal), "new");
  Variant fixed;
  ASSERT_EQ(Call(derived_, 101, DISPATCH_PROPERTYGET, {}, fixed.Get()), S_OK);
  EXPECT_EQ(fixed->lVal, 42);
  EXPECT_EQ(Call(derived_, 101, DISPATCH_PROPERTYPUT, {Long(1)}, nullptr), DISP_E_MEMBERNOTFOUND)
      << "a read-only property has no put";
  // The base's own information knows nothing of the derived members.
  Variant none;
  EXPECT_EQ(Call(base_, 100, DISPATCH_PROPERTYGET, {}, none.Get()), DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(Call(base_, 1, DISPATCH_PROPERTYGET, {}, none.Get()), S_OK);
  EXPECT_EQ(none->lVal, 8);
}

TEST_F(DerivedInterface, NamesAndDocumentationCoverTheWholeTable) {
  // Names match in any case. Ids 1 and 2 come from the base's rows, 100 and 101 from the
  // interface's own.
  EXPECT_EQ(IdOf(derived_, u"level"), 1);
  EXPECT_EQ(IdOf(derived_, u"ADD"), 2);
  EXPECT_EQ(IdOf(derived_, u"Label"), 100);
  EXPECT_EQ(IdOf(derived_, u"Fixed"), 101);
  EXPECT_EQ(IdOf(base_, u"Label"), DISPID_UNKNOWN);
  TYPEATTR attr{};
  ASSERT_EQ(derived_->GetTypeAttr(&attr), S_OK);
  // cFuncs counts rows, not names: Level and Label have a get and a put each, so four names make
  // six functions.
  EXPECT_EQ(attr.cFuncs, 6);
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  ASSERT_EQ(base_->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.cFuncs, 3);
  Bstr name;
  ASSERT_EQ(derived_->GetDocumentation(2, name.Out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "Add");
  // MEMBERID_NIL asks about the interface itself instead of one of its members.
  ASSERT_EQ(derived_->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "IDerived");
}

TEST_F(DerivedInterface, ImplementedTypesNameTheBaseAndTheDefaultInterface) {
  // A link is followed in two steps: an index gives an HREFTYPE, and the same type information
  // turns that handle into an ITypeInfo, which the caller has to release.
  HREFTYPE ref = 99;
  ASSERT_EQ(derived_->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* got = nullptr;
  ASSERT_EQ(derived_->GetRefTypeInfo(ref, &got), S_OK);
  TYPEATTR attr{};
  ASSERT_EQ(got->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr.guid == kIidBase) << "the derived interface's base";
  got->Release();
  EXPECT_EQ(derived_->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(base_->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND)
      << "an interface derived from IDispatch alone";
  // The -1 shows that the 0 below was really written by the call.
  INT flags = -1;
  ASSERT_EQ(derived_->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, 0) << "a base has no flags";
  EXPECT_EQ(base_->GetImplTypeFlags(0, &flags), TYPE_E_ELEMENTNOTFOUND);
  ASSERT_EQ(derived_->GetTypeAttr(&attr), S_OK);
  // The count has to agree with the links: for derived_ index 0 works and index 1 fails, for base_
  // even index 0 fails.
  EXPECT_EQ(attr.cImplTypes, 1);
  ASSERT_EQ(base_->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.cImplTypes, 0);
  // Index 0 does not exist for base_ either, so E_POINTER shows that the pointer is checked before
  // the index.
  EXPECT_EQ(base_->GetRefTypeOfImplType(0, nullptr), E_POINTER);

  ITypeInfo* cls = nullptr;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kClsid, &cls), S_OK);
  ASSERT_EQ(cls->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(cls->GetRefTypeInfo(ref, &got), S_OK);
  ASSERT_EQ(got->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr.guid == kIidDerived) << "the class's default interface";
  got->Release();
  cls->Release();
  // The interface got pointed to has been released. The junk value shows that a handle never given
  // out makes the call store null.
  got = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(derived_->GetRefTypeInfo(77, &got), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(got, nullptr);
}

// The description check's text for a library, or "" when it is accepted.
std::string Fault(const TarnwickTypeLibDescription& lib) {
  ITypeLib* made = nullptr;
  HRESULT hr = TarnwickCreateTypeLib(&lib, &made);
  if (SUCCEEDED(hr)) {
    made->Release();
    return "";
  }
  // A refusal leaves its reason as the thread's error information. GetErrorInfo removes it while
  // handing it over, so one library's text cannot be taken for the next one's.
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return "refused without error information";
  Bstr text;
  info->GetDescription(text.Out());
  info->Release();
  return text.Utf8();
}

TEST(DerivedInterfaceDescription, BasesThatDoNotFitAreRefused) {
  // Each row changes one thing in a new Library and names a part of the text it must be refused
  // with. The mismatch rows touch only one side: either members, which the derived interface uses,
  // or baseMembers, which the base uses. The last two rows give Fixed the slot 9 and then the id
  // 2, both of which belong to the base's Add.
  const struct {
    const char* name;
    void (*spoil)(Library&);
    const char* fault;
  } rows[] = {
      {"a base outside the library", [](Library& l) { l.derived.Base = &l.stranger; },
       "its base is not in the library"},
      {"its own base", [](Library& l) { l.derived.Base = &l.derived; }, "derives from itself"},
      {"two interfaces deriving from each other",
       [](Library& l) {
         // With its own three rows the base would also have fewer members than its new base.
         // Giving it the full table of six leaves the circle as the only thing wrong.
         l.base.Base = &l.derived;
         l.base.MemberCount = 6;
         l.base.Members = l.members;
       },
       "derives from itself"},
      {"fewer members than the base", [](Library& l) { l.derived.MemberCount = 2; },
       "fewer members than its base"},
      {"a base member with another id", [](Library& l) { l.members[2].Id = 3; },
       "not the same as its base's member"},
      {"a base member with another name", [](Library& l) { l.members[0].Name = "Height"; },
       "not the same as its base's member"},
      {"a base member with another slot", [](Library& l) { l.baseMembers[2].VtableSlot = 13; },
       "not the same as its base's member"},
      {"a base member with another parameter type",
       [](Library& l) { l.members[1].Params = kTextPut; }, "not the same as its base's member"},
      {"an own member inside the base's slots", [](Library& l) { l.members[5].VtableSlot = 9; },
       "its slot is inside its base's"},
      {"an own member with a base's dispatch id", [](Library& l) { l.members[5].Id = 2; },
       "its dispatch id is its base's"},
  };
  // The unchanged library has to be accepted first; otherwise the rows below could be refused for
  // a reason that has nothing to do with their change.
  Library good;
  ASSERT_EQ(Fault(good.lib), "");
  for (const auto& row : rows) {
    Library spoilt;
    row.spoil(spoilt);
    const std::string fault = Fault(spoilt.lib);
    // An accepted library gives "", in which no row's text can be found, so a missing refusal
    // fails here as well.
    EXPECT_NE(fault.find(row.fault), std::string::npos) << row.name << ": " << fault;
  }
  SetErrorInfo(0, nullptr);
}

TEST(DerivedInterfaceDescription, AVersionOneDescriptionHasNoBases) {
  // A server built before interfaces could derive: its Base field is not read at all, so
  // whatever lies there (here an interface outside the library) is ignored.
  Library old;
  old.lib.DescriptionVersion = 1;
  old.derived.Base = &old.stranger;
  ITypeLib* lib = nullptr;
  ASSERT_EQ(TarnwickCreateTypeLib(&old.lib, &lib), S_OK);
  ITypeInfo* derived = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kIidDerived, &derived), S_OK);
  // With the base ignored there is no link to follow, so index 0 fails as it does for an interface
  // derived from IDispatch alone.
  HREFTYPE ref = 0;
  EXPECT_EQ(derived->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
  derived->Release();
  lib->Release();
  // The same link in a description with the current version number is refused, so the number alone
  // decides whether Base is read.
  Library current;
  current.derived.Base = &current.stranger;
  EXPECT_NE(Fault(current.lib).find("its base is not in the library"), std::string::npos)
      << "the current version reads it";
  SetErrorInfo(0, nullptr);
}

}  // namespace
