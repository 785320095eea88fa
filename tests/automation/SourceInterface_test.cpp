// A type library whose class implements more than its default interface, among them outgoing
// dispatch interfaces: the class's implemented types and their flags, how a host finds the
// default outgoing interface, a sink that answers Invoke through the outgoing interface's type
// information when a connection point fires, and the rows a description may not have.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/automation/ConnectionPoints.h"
#include "platform/automation/TypeInfoDispatch.h"

namespace {

using tarnwick::automation::Bstr;
using tarnwick::automation::ConnectionPointContainer;
using tarnwick::automation::TypeInfoDispatch;
using tarnwick::automation::VtableSlotOf;

// The ids differ in their second field alone, so a mix-up shows there, such as 0x3333 (IAdmin)
// where 0x2222 (IClock) was expected.
constexpr GUID kLibid = {
    0x5E7A0C11, 0x1111, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr IID kIidClock = {
    0x5E7A0C11, 0x2222, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr IID kIidAdmin = {
    0x5E7A0C11, 0x3333, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr IID kIidClockEvents = {
    0x5E7A0C11, 0x4444, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr IID kIidAlarmEvents = {
    0x5E7A0C11, 0x5555, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr IID kIidPlain = {
    0x5E7A0C11, 0x6666, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr CLSID kClsidClock = {
    0x5E7A0C11, 0x7777, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};
constexpr CLSID kClsidPanel = {
    0x5E7A0C11, 0x8888, 0x4B6D, {0x9A, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86}};

// The outgoing interface as a C++ sink declares it: Tick is id 1, slot 7; Stopped id 2, slot 8.
struct IClockEvents : IDispatch {
  // Declaration order fixes the slots: IUnknown takes 0 to 2 and IDispatch 3 to 6, so the first
  // method here is 7. Moving or inserting a method breaks the match with eventMembers, which
  // states the slots as numbers.
  virtual HRESULT Tick(DOUBLE elapsed, DOUBLE total) noexcept = 0;
  virtual HRESULT Stopped(BSTR why) noexcept = 0;
};

constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// Both bits together mark the outgoing interface a host connects to by default; on a class's
// default incoming interface IMPLTYPEFLAG_FDEFAULT stands alone.
constexpr INT kDefaultSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
const TarnwickParamDescription kLongGet[] = {{"pVal", VT_I4, kRetval}};
const TarnwickParamDescription kTickParams[] = {{"Elapsed", VT_R8, PARAMFLAG_FIN},
                                                {"Total", VT_R8, PARAMFLAG_FIN}};
const TarnwickParamDescription kStoppedParams[] = {{"Why", VT_BSTR, PARAMFLAG_FIN}};

// Clock (default IClock, also IAdmin; fires IClockEvents by default and IAlarmEvents) and Panel
// (IAdmin alone); IPlain is no dispatch interface. Each faulty row below spoils one part.
struct Library {
  // IClock and IAdmin both describe themselves with this one getter, whose only parameter is its
  // result, marked as the return value.
  TarnwickMemberDescription clockMembers[1] = {{1, kGet, "Time", "property Time", 1, kLongGet, 7}};
  TarnwickMemberDescription eventMembers[2] = {
      {1, kMethod, "Tick", "event Tick", 2, kTickParams, 7},
      {2, kMethod, "Stopped", "event Stopped", 1, kStoppedParams, 8}};
  TarnwickInterfaceDescription clock = {"IClock", kIidClock, kDual, "", 1, clockMembers, nullptr};
  TarnwickInterfaceDescription admin = {"IAdmin", kIidAdmin, kDual, "", 1, clockMembers, nullptr};
  TarnwickInterfaceDescription events = {
      "_IClockEvents", kIidClockEvents, TYPEFLAG_FDISPATCHABLE, "Clock events", 2,
      eventMembers,    nullptr};
  // Has a count of 1 over the same member array, so it describes Tick but not Stopped.
  TarnwickInterfaceDescription alarms = {
      "_IAlarmEvents", kIidAlarmEvents, TYPEFLAG_FDISPATCHABLE, "", 1, eventMembers, nullptr};
  TarnwickInterfaceDescription plain = {"IPlain", kIidPlain, 0, "", 0, nullptr, nullptr};
  // Left out of interfaces below although it carries IPlain's IID. A row that names it must be
  // refused, so sharing an IID with a listed interface is not enough to belong to the library.
  TarnwickInterfaceDescription stranger = {"IStranger", kIidPlain, TYPEFLAG_FDISPATCHABLE, "", 0,
                                           nullptr,     nullptr};
  const TarnwickInterfaceDescription* interfaces[5] = {&clock, &admin, &events, &alarms, &plain};
  TarnwickClassDescription classes[2] = {
      {"Clock", kClsidClock, TYPEFLAG_FCANCREATE, "Clock Class", &clock},
      {"Panel", kClsidPanel, TYPEFLAG_FCANCREATE, "Panel Class", &admin}};
  // Likewise for classes: it has Panel's CLSID but no place in classes.
  TarnwickClassDescription strangerClass = {"Stranger", kClsidPanel, 0, "", &clock};
  // Rows for Clock beyond its default interface, which comes from the class description and is not
  // repeated here. Panel has no row, so it implements IAdmin alone.
  TarnwickImplementedInterface implemented[3] = {{&classes[0], &admin, 0},
                                                 {&classes[0], &events, kDefaultSource},
                                                 {&classes[0], &alarms, IMPLTYPEFLAG_FSOURCE}};
  // Refers to the arrays above by address, with their lengths as counts (5, 2 and 3). A copied
  // Library would still point into the one it was copied from, so make a fresh object instead of
  // copying.
  TarnwickTypeLibDescription lib = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                    "CLOCKLib",
                                    kLibid,
                                    1,
                                    0,
                                    0,
                                    "Clock 1.0 Type Library",
                                    5,
                                    interfaces,
                                    2,
                                    classes,
                                    3,
                                    implemented};
};

// The IID of a type information.
IID GuidOf(ITypeInfo* info) {
  TYPEATTR attr{};
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  return attr.guid;
}

// The interface a class implements at index, as a host reaches it.
IID ImplementedAt(ITypeInfo* cls, UINT index) {
  // Two steps: the index gives a reference, and the reference a type information that must be
  // released. On failure the IID_NULL returned makes the caller's comparison fail instead of
  // following a null pointer.
  HREFTYPE ref = 0;
  EXPECT_EQ(cls->GetRefTypeOfImplType(index, &ref), S_OK) << index;
  ITypeInfo* info = nullptr;
  EXPECT_EQ(cls->GetRefTypeInfo(ref, &info), S_OK) << index;
  if (!info) return IID_NULL;
  IID iid = GuidOf(info);
  info->Release();
  return iid;
}

// How a host finds a class's default outgoing interface from its type information alone.
bool DefaultSourceOf(ITypeInfo* cls, IID* iid) {
  // Walks the implemented types until one has both flags. For Clock, index 0 has only the default
  // bit, 1 has none and 2 has both, so the answer is kIidClockEvents. When none fits, *iid is left
  // as it was.
  TYPEATTR attr{};
  if (FAILED(cls->GetTypeAttr(&attr)) || attr.typekind != TKIND_COCLASS) return false;
  for (UINT index = 0; index < attr.cImplTypes; ++index) {
    INT flags = 0;
    if (SUCCEEDED(cls->GetImplTypeFlags(index, &flags)) &&
        (flags & kDefaultSource) == kDefaultSource) {
      *iid = ImplementedAt(cls, index);
      return true;
    }
  }
  return false;
}

// Makes a new type library from a fresh Library for each test. The description is a member, so it
// is still there when TearDown releases the library made from it.
class SourceInterface : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TarnwickCreateTypeLib(&library_.lib, &lib_), S_OK); }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and lib_ may then still be null.
    if (lib_) lib_->Release();
  }
  // Gives the caller a reference, which the tests release themselves.
  ITypeInfo* Info(REFGUID guid) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, &info), S_OK);
    return info;
  }

  Library library_;
  ITypeLib* lib_ = nullptr;
};

TEST_F(SourceInterface, AClassListsEveryTypeItImplementsWithItsFlags) {
  ITypeInfo* cls = Info(kClsidClock);
  ASSERT_NE(cls, nullptr);
  TYPEATTR attr{};
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.typekind, TKIND_COCLASS);
  // Expected order: the class's DefaultInterface at index 0, then its rows as they stand in
  // implemented, which makes four.
  const struct {
    const char* name;
    const IID* iid;
    INT flags;
  } rows[] = {{"the default interface", &kIidClock, IMPLTYPEFLAG_FDEFAULT},
              {"another incoming interface", &kIidAdmin, 0},
              {"the default outgoing interface", &kIidClockEvents, kDefaultSource},
              {"another outgoing interface", &kIidAlarmEvents, IMPLTYPEFLAG_FSOURCE}};
  ASSERT_EQ(attr.cImplTypes, std::size(rows));
  for (UINT index = 0; index < std::size(rows); ++index) {
    // Starts at -1 so that the 0 expected for IAdmin has to be written by the call.
    INT flags = -1;
    ASSERT_EQ(cls->GetImplTypeFlags(index, &flags), S_OK) << rows[index].name;
    EXPECT_EQ(flags, rows[index].flags) << rows[index].name;
    EXPECT_TRUE(ImplementedAt(cls, index) == *rows[index].iid) << rows[index].name;
  }
  INT flags = -1;
  HREFTYPE ref = 0;
  // Index 4 is one past the end. The call sets flags from -1 to 0 even though it fails, so a
  // caller that ignores the result does not act on stale bits.
  EXPECT_EQ(cls->GetImplTypeFlags(attr.cImplTypes, &flags), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(cls->GetRefTypeOfImplType(attr.cImplTypes, &ref), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(cls->GetImplTypeFlags(0, nullptr), E_POINTER);
  cls->Release();

  ITypeInfo* panel = Info(kClsidPanel);
  ASSERT_EQ(panel->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.cImplTypes, 1) << "Implemented rows belong to their own class only";
  ASSERT_EQ(panel->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  EXPECT_EQ(panel->GetImplTypeFlags(1, &flags), TYPE_E_ELEMENTNOTFOUND);
  panel->Release();
}

TEST_F(SourceInterface, AnOutgoingInterfaceIsADispatchInterfaceWithoutImplementedTypes) {
  ITypeInfo* events = Info(kIidClockEvents);
  ASSERT_NE(events, nullptr);
  TYPEATTR attr{};
  ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  EXPECT_FALSE(attr.wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_EQ(attr.cFuncs, 2);
  EXPECT_EQ(attr.cImplTypes, 0);
  INT flags = 0;
  EXPECT_EQ(events->GetImplTypeFlags(0, &flags), TYPE_E_ELEMENTNOTFOUND);
  Bstr name, doc;
  ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "_IClockEvents");
  EXPECT_EQ(doc.Utf8(), "Clock events");
  // The described slots are those of the C++ declaration a sink may implement.
  const TarnwickMemberDescription* member = nullptr;
  ASSERT_EQ(events->GetMemberDescription(0, &member), S_OK);
  // Compares the number in the description with the slot the method really has. If they parted,
  // Invoke would call the wrong function on a sink that implements the C++ interface.
  EXPECT_EQ(static_cast<int>(member->VtableSlot), VtableSlotOf(&IClockEvents::Tick));
  ASSERT_EQ(events->GetMemberDescription(1, &member), S_OK);
  EXPECT_EQ(static_cast<int>(member->VtableSlot), VtableSlotOf(&IClockEvents::Stopped));
  events->Release();
}

TEST_F(SourceInterface, AHostFindsTheDefaultOutgoingInterfaceFromTheClassAlone) {
  ITypeInfo* clock = Info(kClsidClock);
  IID iid = IID_NULL;
  ASSERT_TRUE(DefaultSourceOf(clock, &iid));
  EXPECT_TRUE(iid == kIidClockEvents);
  clock->Release();
  ITypeInfo* panel = Info(kClsidPanel);
  EXPECT_FALSE(DefaultSourceOf(panel, &iid)) << "a class that fires nothing";
  panel->Release();
}

// A sink declared as the C++ interface: it answers Invoke through the outgoing interface's type
// information, which calls its slots.
class ClockSink final : public TypeInfoDispatch<ClockSink, IClockEvents> {
 public:
  // Keeps the pointer without a reference of its own, so the caller must hold the type information
  // until the sink is done.
  explicit ClockSink(ITypeInfo* info) : info_(info) {}
  HRESULT BorrowTypeInfo(ITypeInfo** info) noexcept {
    *info = info_;
    return S_OK;
  }
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == kIidClockEvents)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClockEvents*>(this);
    AddRef();
    return S_OK;
  }
  // Counts without deleting, as the sink lives on the stack. The count starts at 1 for the test
  // itself, so it shows what a connection adds and gives back.
  ULONG AddRef() noexcept override { return ++references; }
  ULONG Release() noexcept override { return --references; }
  HRESULT Tick(DOUBLE elapsed, DOUBLE total) noexcept override {
    heard.push_back("Tick " + std::to_string(elapsed) + " of " + std::to_string(total));
    return S_OK;
  }
  HRESULT Stopped(BSTR why) noexcept override {
    heard.push_back("Stopped: " + tarnwick::automation::Utf8FromBstr(why));
    return S_OK;
  }

  ULONG references = 1;
  std::vector<std::string> heard;

 private:
  ITypeInfo* info_;
};

// An object with nothing but a container of one point, for the sink above.
class Clock final : public IUnknown {
 public:
  // events points to an entry of points, so it must not be used once the Clock is gone.
  Clock() : points(this) { events = &points.Add(kIidClockEvents); }
  HRESULT QueryInterface(REFIID, void** object) noexcept override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers, because the object lives on the stack and no count decides when it ends.
  ULONG AddRef() noexcept override { return 2; }
  ULONG Release() noexcept override { return 1; }
  ConnectionPointContainer points;
  tarnwick::automation::DispatchConnectionPoint* events;
};

TEST_F(SourceInterface, APointFiresToASinkThatDispatchesThroughTheTypeInformation) {
  ITypeInfo* info = Info(kIidClockEvents);
  ClockSink sink(info);
  {
    Clock clock;
    DWORD cookie = 0;
    // The connection takes a reference to the sink, seen below as a count of 2 until Unadvise
    // gives it back.
    ASSERT_EQ(clock.events->Advise(&sink, &cookie), S_OK);
    // Arguments go to Fire in declaration order, so tick[0] is Elapsed and tick[1] is Total. This
    // is the reverse of DISPPARAMS, where the last argument comes first.
    VARIANT tick[2];
    VariantInit(&tick[0]);
    VariantInit(&tick[1]);
    tick[0].vt = VT_R8;
    tick[0].dblVal = 1.5;
    tick[1].vt = VT_I4;  // coerced to the declared VT_R8
    tick[1].lVal = -1;
    EXPECT_EQ(clock.events->Fire(1, tick, 2), S_OK);
    VARIANT why;
    VariantInit(&why);
    why.vt = VT_BSTR;
    why.bstrVal = tarnwick::automation::BstrFromUtf8("battery");
    EXPECT_EQ(clock.events->Fire(2, &why, 1), S_OK);
    // Fire leaves the argument with its caller, who frees the string here.
    VariantClear(&why);
    // The sink's failures do not come back: Fire gives S_OK for this call and the next, and only
    // the list of what was heard, still two entries long, shows that neither reached a method.
    EXPECT_EQ(clock.events->Fire(3, nullptr, 0), S_OK) << "an id the sink does not know";
    EXPECT_EQ(clock.events->Fire(1, tick, 1), S_OK) << "too few arguments for the sink";
    EXPECT_EQ(sink.references, 2u);
    EXPECT_EQ(clock.events->Unadvise(cookie), S_OK);
  }
  EXPECT_EQ(sink.heard,
            (std::vector<std::string>{"Tick 1.500000 of -1.000000", "Stopped: battery"}));
  EXPECT_EQ(sink.references, 1u);
  // The sink's names come from the same information.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"tick"), const_cast<LPOLESTR>(u"TOTAL")};
  // The first name is the member, the second one of its parameters. Tick gives its id 1, and Total
  // its zero-based position, also 1; letter case is ignored.
  DISPID ids[2] = {};
  EXPECT_EQ(sink.GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1) << "Total is the second argument";
  // Released after the sink's last use, because the sink holds only the bare pointer.
  info->Release();
}

// The description check's text for a library, or "" when it is accepted.
std::string Fault(const TarnwickTypeLibDescription& lib) {
  // An accepted library is released at once, since only the verdict matters. On refusal the reason
  // comes from the thread's error object; if there is none, a text of its own is returned, so a
  // refusal cannot pass for "".
  ITypeLib* made = nullptr;
  HRESULT hr = TarnwickCreateTypeLib(&lib, &made);
  if (SUCCEEDED(hr)) {
    made->Release();
    return "";
  }
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return "refused without error information";
  Bstr text;
  info->GetDescription(text.Out());
  info->Release();
  return text.Utf8();
}

TEST(SourceInterfaceDescription, ImplementedRowsThatDoNotFitAreRefused) {
  const struct {
    const char* name;
    void (*spoil)(Library&);
    const char* fault;
  } rows[] = {
      {"no table", [](Library& l) { l.lib.Implemented = nullptr; },
       "no implemented-interface table"},
      {"a class outside the library", [](Library& l) { l.implemented[1].Class = &l.strangerClass; },
       "implemented interface 1: its class is not in the library"},
      {"an interface outside the library",
       [](Library& l) { l.implemented[2].Interface = &l.stranger; },
       "implemented interface 2 of Clock: its interface is not in the library"},
      {"unknown flags", [](Library& l) { l.implemented[2].Flags |= 0x10; }, "unknown flags"},
      {"a second default incoming interface",
       [](Library& l) { l.implemented[0].Flags = IMPLTYPEFLAG_FDEFAULT; },
       "(IAdmin): the default incoming interface is the class's DefaultInterface"},
      {"an outgoing interface that is no dispatch interface",
       [](Library& l) { l.implemented[2].Interface = &l.plain; },
       "(IPlain): an outgoing interface must be a dispatch interface"},
      {"the default interface again", [](Library& l) { l.implemented[0].Interface = &l.clock; },
       "listed twice (it is the class's DefaultInterface)"},
      {"an incoming interface twice",
       [](Library& l) {
         // Row 0 already lists IAdmin as incoming. The source flag of row 2 has to go too, since
         // one interface may be listed once in each direction.
         l.implemented[2].Interface = &l.admin;
         l.implemented[2].Flags = 0;
       },
       "implemented interface 2 of Clock (IAdmin): listed twice"},
      {"an outgoing interface twice", [](Library& l) { l.implemented[2].Interface = &l.events; },
       "(_IClockEvents): listed twice"},
      {"two default outgoing interfaces",
       [](Library& l) { l.implemented[2].Flags = kDefaultSource; },
       "(_IAlarmEvents): the class has a default outgoing interface already"},
  };
  // Shows first that the unspoilt description is accepted, so that a fault found later comes from
  // the row's change.
  Library good;
  ASSERT_EQ(Fault(good.lib), "");
  for (const auto& row : rows) {
    // A new one per row; changes would otherwise pile up, and an earlier fault could hide the one
    // expected.
    Library spoilt;
    row.spoil(spoilt);
    const std::string fault = Fault(spoilt.lib);
    EXPECT_NE(fault.find(row.fault), std::string::npos) << row.name << ": " << fault;
  }
  // What the rules allow: one interface incoming and outgoing, a restricted one, another
  // class's rows, a class without a default interface.
  Library allowed;
  // Repeats are judged per direction: _IClockEvents is incoming in row 0 and still the default
  // source in row 1. Row 2 moves to Panel, whose default source does not clash with Clock's
  // because the limit is one per class.
  allowed.implemented[0] = {&allowed.classes[0], &allowed.events, IMPLTYPEFLAG_FRESTRICTED};
  allowed.implemented[2] = {&allowed.classes[1], &allowed.alarms, kDefaultSource};
  allowed.classes[1].DefaultInterface = nullptr;
  EXPECT_EQ(Fault(allowed.lib), "");
  ITypeLib* lib = nullptr;
  ASSERT_EQ(TarnwickCreateTypeLib(&allowed.lib, &lib), S_OK);
  ITypeInfo* panel = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidPanel, &panel), S_OK);
  TYPEATTR attr{};
  ASSERT_EQ(panel->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.cImplTypes, 1) << "no default interface: its rows start at 0";
  INT flags = 0;
  ASSERT_EQ(panel->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, kDefaultSource);
  EXPECT_TRUE(ImplementedAt(panel, 0) == kIidAlarmEvents);
  panel->Release();
  lib->Release();
  // Leaves no error object behind for a later test on this thread.
  SetErrorInfo(0, nullptr);
}

TEST(SourceInterfaceDescription, AnEarlierDescriptionImplementsItsDefaultInterfaceAlone) {
  // A server built before classes listed more: its Implemented fields are not read at all, so
  // whatever lies there is ignored.
  for (UINT version : {1u, 2u}) {
    Library old;
    old.lib.DescriptionVersion = version;
    // A row that the current version refuses, as the check after the loop shows. Success here
    // therefore means that versions 1 and 2 did not look at it.
    old.implemented[0].Class = &old.strangerClass;
    ITypeLib* lib = nullptr;
    ASSERT_EQ(TarnwickCreateTypeLib(&old.lib, &lib), S_OK) << version;
    ITypeInfo* clock = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidClock, &clock), S_OK);
    TYPEATTR attr{};
    ASSERT_EQ(clock->GetTypeAttr(&attr), S_OK);
    // The one type is the default interface; the outgoing rows are absent, so no default source is
    // found either.
    EXPECT_EQ(attr.cImplTypes, 1) << version;
    IID iid = IID_NULL;
    EXPECT_FALSE(DefaultSourceOf(clock, &iid)) << version;
    clock->Release();
    lib->Release();
  }
  Library current;
  current.implemented[0].Class = &current.strangerClass;
  EXPECT_NE(Fault(current.lib).find("its class is not in the library"), std::string::npos)
      << "the current version reads them";
  SetErrorInfo(0, nullptr);
}

}  // namespace
