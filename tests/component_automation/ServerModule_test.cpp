// The server library as a whole: what registration writes and removes, binding through CurVer,
// concurrent and damaged registries, the exported symbols, the description's vtable slots and
// out-of-memory handling.
#include "component/automation/ServerModule.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "component/automation/HttpCompTypeLib.h"
#include "component/automation/ServerEntryPoints.h"
#include "tests/component_automation/ComponentFixture.h"
#include "tests/component_automation/FailingAllocation.h"
#include "tests/fixtures/ScriptedServer.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;
using automation::Variant;

// The class, library and interface identifiers are written out here as text instead of being
// formatted from constants such as kClsidHttpComp, so an identifier changed on one side alone
// shows up as a difference in the registry dump. Subkeys are formed by appending to these paths.
const std::string kClass = "CLSID\\{228B518D-F489-4945-9B67-FCBA63BC3926}";
const std::string kLib = "TypeLib\\{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}";
const std::string kInterface = "Interface\\{6A75CE9F-18B1-43D9-9332-F5D98AB6AE31}";
const std::string kInterface2 = "Interface\\{4F559F97-3227-4C44-98EB-478FC105DBE1}";
const std::string kEventsInterface = "Interface\\{F1642E64-5F07-4A06-AE94-AAA82804F15A}";

// Cuts at the last slash, so "/opt/lib/x.so" gives "/opt/lib". A path without a slash comes back
// whole, because rfind then gives npos and substr takes everything.
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The complete registry contents after registration. The tests compare it for equality, so a
// surplus key or value fails just as a missing one does. "@" is a key's default value, the one
// TarnwickRegSetValue writes for a null value name, and {} is a key that exists without values and
// must still be listed.
RegistryDump ExpectedRegistration() {
  const std::string library = ServerLibraryPath();
  return {
      {"CLSID", {}},
      {kClass, {{"@", "HttpComp Class"}}},
      {kClass + "\\InprocServer32", {{"@", library}, {"ThreadingModel", "Apartment"}}},
      {kClass + "\\ProgID", {{"@", "Tarnwick.HTTP.1"}}},
      {kClass + "\\Programmable", {}},
      {kClass + "\\VersionIndependentProgID", {{"@", "Tarnwick.HTTP"}}},
      {"Tarnwick.HTTP", {{"@", "HttpComp Class"}}},
      {"Tarnwick.HTTP\\CurVer", {{"@", "Tarnwick.HTTP.1"}}},
      {"Tarnwick.HTTP.1", {{"@", "HttpComp Class"}}},
      {"Tarnwick.HTTP.1\\CLSID", {{"@", "{228B518D-F489-4945-9B67-FCBA63BC3926}"}}},
      {"Interface", {}},
      {kInterface, {{"@", "IHttpComp"}}},
      {kInterface + "\\TypeLib",
       {{"@", "{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}"}, {"Version", "1.0"}}},
      {kInterface2, {{"@", "IHttpComp2"}}},
      {kInterface2 + "\\TypeLib",
       {{"@", "{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}"}, {"Version", "1.0"}}},
      {kEventsInterface, {{"@", "_IHttpCompEvents"}}},
      {kEventsInterface + "\\TypeLib",
       {{"@", "{F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}"}, {"Version", "1.0"}}},
      {"TypeLib", {}},
      {kLib, {}},
      {kLib + "\\1.0", {{"@", "TarnwickHTTP 2.0 Type Library"}}},
      {kLib + "\\1.0\\0", {}},
      {kLib + "\\1.0\\0\\linux64", {{"@", library}}},
      {kLib + "\\1.0\\FLAGS", {{"@", "0"}}},
      {kLib + "\\1.0\\HELPDIR", {{"@", FolderOf(library)}}},
  };
}

// What stays after unregistration: the CLSID key (NoRemove). The type library's removal takes
// the Interface and TypeLib keys along once nothing is left in them.
const RegistryDump kAfterUnregistration = {{"CLSID", {}}};

using Registration = TempRegistryTest;

TEST_F(Registration, WritesExactlyTheClassProgIdAndTypeLibraryKeys) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(DumpRegistry(), ExpectedRegistration());
  // The comparison above already rules this key out. Asking for it by name also pins S_FALSE as
  // the answer for an absent key.
  EXPECT_EQ(TarnwickRegKeyExists((kClass + "\\TypeLib").c_str()), S_FALSE);
  // Registering again changes nothing.
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(DumpRegistry(), ExpectedRegistration());
}

TEST_F(Registration, UnregistrationRemovesEverythingButTheClsidKey) {
  // Both foreign keys are planted before registration, so registering and unregistering each have
  // to pass over them without harm.
  ASSERT_EQ(TarnwickRegSetValue("CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr,
                                "Someone else's class"),
            S_OK);
  // Another library's interface: the Interface key stays for it (NoRemove), with it alone.
  const std::string otherInterface = "Interface\\{00000000-0000-0000-0000-000000000002}";
  ASSERT_EQ(TarnwickRegSetValue(otherInterface.c_str(), nullptr, "IOther"), S_OK);
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  ASSERT_EQ(server_.UnregisterServer(), S_OK);
  // Starts from a copy that already holds the empty CLSID key. Interface has to be added because
  // the foreign subkey keeps it alive, while TypeLib stays out of the list since nothing foreign
  // was planted below it.
  RegistryDump expected = kAfterUnregistration;
  expected["CLSID\\{00000000-0000-0000-0000-000000000001}"] = {{"@", "Someone else's class"}};
  expected["Interface"] = {};
  expected[otherInterface] = {{"@", "IOther"}};
  EXPECT_EQ(DumpRegistry(), expected);
  // Creation fails cleanly afterwards.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* object = nullptr;
  // CO_E_CLASSSTRING means that the ProgID no longer leads to a class identifier; the failure
  // comes before any library would be loaded.
  EXPECT_EQ(TarnwickCreateObject("Tarnwick.HTTP.1", IID_IDispatch, &object), CO_E_CLASSSTRING);
  CoUninitialize();
}

TEST_F(Registration, UnregistrationSucceedsWhenNothingIsRegistered) {
  // Unregistration is tried on a registry that was never written, through the fixture's server_
  // and by a direct call, and later twice in a row after a registration. A missing key therefore
  // has to count as already removed, not as an error.
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(server_.UnregisterServer(), S_OK) << "twice";
  EXPECT_EQ(DumpRegistry(), kAfterUnregistration);
}

TEST_F(Registration, VersionIndependentProgIdBindsThroughCurVer) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  CLSID clsid{};
  Bstr progId("Tarnwick.HTTP");
  // The lookup goes from Tarnwick.HTTP to its CurVer value, Tarnwick.HTTP.1, and from that key's
  // CLSID subkey to the class. The creation by the same name below depends on the same two steps.
  ASSERT_EQ(CLSIDFromProgID(progId.Get(), &clsid), S_OK);
  EXPECT_TRUE(clsid == kClsidHttpComp);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  IHttpComp* comp = nullptr;
  ASSERT_EQ(TarnwickCreateObject("Tarnwick.HTTP", kIidIHttpComp, reinterpret_cast<void**>(&comp)),
            S_OK);
  LONG port = 0;
  // Reading the default port, 80, shows that the pointer is a working IHttpComp and not merely
  // that creation reported success.
  EXPECT_EQ(comp->get_Port(&port), S_OK);
  EXPECT_EQ(port, 80);
  comp->Release();
  // Tarnwick.HTTP has no CLSID of its own: without CurVer it does not bind.
  ASSERT_EQ(TarnwickRegDeleteKey("Tarnwick.HTTP\\CurVer"), S_OK);
  EXPECT_EQ(CLSIDFromProgID(progId.Get(), &clsid), CO_E_CLASSSTRING);
  CoUninitialize();
  // Gives S_OK only because comp was released above; an object still alive would keep the library
  // in use.
  EXPECT_EQ(server_.CanUnloadNow(), S_OK);
}

TEST_F(Registration, ForceRemoveReplacesStaleClassAndProgIdKeys) {
  // The leftovers differ in kind: a wrong default value, an extra named value, an extra subkey, a
  // subkey nested below a key that registration also writes, and a value on the class key itself.
  // Merely writing over the known values would correct the first and leave the others.
  ASSERT_EQ(TarnwickRegSetValue((kClass + "\\InprocServer32").c_str(), nullptr, "/old/lib.so"),
            S_OK);
  ASSERT_EQ(TarnwickRegSetValue((kClass + "\\InprocServer32").c_str(), "Stale", "x"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue((kClass + "\\LocalServer32").c_str(), nullptr, "/old/exe"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue((kClass + "\\Programmable\\Leftover").c_str(), nullptr, "y"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue(kClass.c_str(), "Extra", "z"), S_OK);
  // A stale interface key of an older build: the script's ForceRemove replaces it whole.
  ASSERT_EQ(TarnwickRegSetValue(kInterface2.c_str(), nullptr, "IOldName"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue((kInterface2 + "\\ProxyStubClsid32").c_str(), nullptr, "{x}"),
            S_OK);
  // An old version number in a place where registration writes "1.0"; the key has to end up with
  // the new value and with the library identifier as its default.
  ASSERT_EQ(TarnwickRegSetValue((kInterface2 + "\\TypeLib").c_str(), "Version", "0.9"), S_OK);
  // Keys planted below the ProgIDs: a CurVer under the version-dependent ProgID would send
  // CLSIDFromProgID("Tarnwick.HTTP.1") to another class; ForceRemove takes them along.
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP.1\\CurVer", nullptr, "Planted.Class.1"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP.1", "Extra", "z"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP\\Planted", nullptr, "y"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP\\CurVer", "Extra", "z"), S_OK);
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  // The exact comparison is what proves the replacement: one surviving Extra, Stale, Leftover or
  // Planted entry makes the dumps differ.
  EXPECT_EQ(DumpRegistry(), ExpectedRegistration());
}

// Two child processes change the same registry file at the same time. If one read the file, the
// other saved, and the first then saved its older copy, the other's key would be lost. Each round
// is another chance for that overlap, and the final dump shows whether a key went missing.
TEST_F(Registration, TwoProcessesRegisteringAtOnceLeaveACompleteFile) {
  constexpr int kRounds = 25;
  pid_t writers[2];
  for (int n = 0; n < 2; ++n) {
    writers[n] = ::fork();
    ASSERT_GE(writers[n], 0);
    if (writers[n] == 0) {
      // The child counts its failures and reports them in its exit status, because a test
      // expectation that failed in a forked process would not reach the parent's results. FAILED
      // gives 0 or 1, so it can be added up. Leaving by _exit keeps the child from running the
      // rest of the test, the fixture's teardown and the inherited exit handlers.
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        if (n == 0) {
          failures += FAILED(server_.RegisterServer());
        } else {
          // Another server's registration, one key per round: none may be lost.
          std::string key = "Other.Server." + std::to_string(round);
          failures += FAILED(TarnwickRegSetValue(key.c_str(), nullptr, "other"));
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  // Both children must have ended before the registry is dumped, or the comparison could see a
  // half-finished series of writes. WIFEXITED is tested first because the exit code means
  // something only for a normal exit; a child killed by a signal fails here too.
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The full registration plus 25 keys, Other.Server.0 to Other.Server.24, each with the default
  // value "other".
  RegistryDump expected = ExpectedRegistration();
  for (int round = 0; round < kRounds; ++round) {
    expected["Other.Server." + std::to_string(round)] = {{"@", "other"}};
  }
  EXPECT_EQ(DumpRegistry(), expected);
}

TEST_F(Registration, DamagedRegistryGivesAnErrorAndStaysUntouched) {
  // The header line is intact, but the key line lacks its closing bracket and the value its
  // closing quote, so the file is recognisable and still cannot be parsed.
  const std::string damaged = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Broken\n@=\"unterminated\n";
  WriteFile(RegistryFile(), damaged);
  EXPECT_EQ(server_.RegisterServer(), TARNWICK_E_REGISTRYDAMAGED);
  // Registration reports the damage while unregistration answers S_OK. Neither may rewrite the
  // file, which the byte-for-byte comparison on the next line confirms.
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(ReadFile(RegistryFile()), damaged);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // Starts as a non-null marker, so the null found afterwards proves that the failing call cleared
  // the out pointer itself.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(TarnwickCreateObject("Tarnwick.HTTP.1", IID_IDispatch, &object),
            TARNWICK_E_REGISTRYDAMAGED);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
}

TEST(ServerLibraryFile, ExportsOnlyTheEntryPointsAndTheTypeLibrary) {
  // Lists the dynamic symbols that the library defines, leaving out the ones it imports. The posix
  // format puts the name first on each line, so the text up to the first space is the symbol. The
  // quotes keep a path with spaces in one piece.
  const std::string command =
      std::string("nm -D --defined-only --format=posix '") + ServerLibraryPath() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    names.insert(text.substr(0, text.find(' ')));
  }
  // pclose returns the exit status of the command. Checking it first separates a missing or
  // failing nm from a library with the wrong exports.
  ASSERT_EQ(::pclose(pipe), 0) << command;
  // Set equality works in both directions: an entry point that is no longer exported fails, and so
  // does an internal symbol that has become visible.
  EXPECT_EQ(names,
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                   "DllUnregisterServer", "TarnwickGetTypeLibDescription"}));
}

TEST(ServerLibraryFile, DescriptionIsTheOneTheLibraryExports) {
  ServerLibrary server = LoadServerLibrary();
  ASSERT_NE(server.TypeLibDescription, nullptr);
  const TarnwickTypeLibDescription* lib = server.TypeLibDescription();
  ASSERT_NE(lib, nullptr);
  EXPECT_STREQ(lib->Name, "TARNWICKHTTPLib");
  EXPECT_TRUE(lib->Libid == kLibidTarnwickHttp);
  EXPECT_EQ(lib->DescriptionVersion, static_cast<UINT>(TARNWICK_TYPELIB_DESCRIPTION_VERSION));
  // IHttpComp, then IHttpComp2 derived from it, then the outgoing _IHttpCompEvents; the class's
  // default interface is IHttpComp2.
  ASSERT_EQ(lib->InterfaceCount, 3u);
  EXPECT_TRUE(lib->Interfaces[0]->Iid == kIidIHttpComp);
  EXPECT_EQ(lib->Interfaces[0]->MemberCount, 45u);
  EXPECT_EQ(lib->Interfaces[0]->Base, nullptr);
  EXPECT_TRUE(lib->Interfaces[1]->Iid == kIidIHttpComp2);
  // A derived interface counts its inherited members as well: 45 from IHttpComp and 18 of its own
  // make 63.
  EXPECT_EQ(lib->Interfaces[1]->MemberCount, 63u);
  // Base, DefaultInterface and the Implemented rows are compared by address, so they have to point
  // at the entries of this same description and not at equal copies.
  EXPECT_EQ(lib->Interfaces[1]->Base, lib->Interfaces[0]);
  ASSERT_EQ(lib->ClassCount, 1u);
  EXPECT_TRUE(lib->Classes[0].Clsid == kClsidHttpComp);
  EXPECT_STREQ(lib->Classes[0].HelpString, "HttpComp Class");
  EXPECT_EQ(lib->Classes[0].DefaultInterface, lib->Interfaces[1]);
  EXPECT_TRUE(lib->Interfaces[2]->Iid == kIidIHttpCompEvents);
  EXPECT_STREQ(lib->Interfaces[2]->Name, "_IHttpCompEvents");
  EXPECT_EQ(lib->Interfaces[2]->Flags, TYPEFLAG_FDISPATCHABLE) << "a dispatch interface, not dual";
  // The class also implements IHttpComp and fires _IHttpCompEvents by default.
  ASSERT_EQ(lib->ImplementedCount, 2u);
  EXPECT_EQ(lib->Implemented[0].Class, &lib->Classes[0]);
  EXPECT_EQ(lib->Implemented[0].Interface, lib->Interfaces[0]);
  // No default flag here, because the class's default incoming interface is IHttpComp2. The
  // default flag in the next row goes together with the source flag and so concerns outgoing
  // interfaces only.
  EXPECT_EQ(lib->Implemented[0].Flags, 0);
  EXPECT_EQ(lib->Implemented[1].Class, &lib->Classes[0]);
  EXPECT_EQ(lib->Implemented[1].Interface, lib->Interfaces[2]);
  EXPECT_EQ(lib->Implemented[1].Flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  ITypeLib* checked = nullptr;
  ASSERT_EQ(TarnwickCreateTypeLib(lib, &checked), S_OK) << "the runtime accepts the description";
  checked->Release();
}

// Every member's slot in the description is the slot g++ gave its C++ method: IHttpComp's rows
// as IHttpComp lays them out (and IHttpComp2 inherits them unchanged), then IHttpComp2's own.
TEST(IHttpCompDescription, SlotsMatchTheCompiledVtable) {
  using automation::VtableSlotOf;
  // One expected row per member. The slot is taken from the compiled method and the other fields
  // from the .def row. IHttpComp's rows are included first, so a row's index equals the member's
  // position in the derived description.
  struct SlotRow {
    const char* Name;
    USHORT Kind;
    int Slot;
    DISPID Id;
  };
  // The slot of every row's C++ method, as the compiler laid the interfaces out: the rows of
  // IHttpCompMembers.def in IHttpComp, then those of IHttpComp2Members.def in IHttpComp2.
  const SlotRow rows[] = {
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...) \
  {#Name, DISPATCH_METHOD, VtableSlotOf(&IHttpComp::Name), Id},
#define HTTPCOMP_GET(Id, Name, HelpString, Type) \
  {#Name, DISPATCH_PROPERTYGET, VtableSlotOf(&IHttpComp::get_##Name), Id},
#define HTTPCOMP_PUT(Id, Name, HelpString, Type) \
  {#Name, DISPATCH_PROPERTYPUT, VtableSlotOf(&IHttpComp::put_##Name), Id},
#include "component/automation/IHttpCompMembers.def"
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...) \
  {#Name, DISPATCH_METHOD, VtableSlotOf(&IHttpComp2::Name), Id},
#define HTTPCOMP_METHOD_NOARGS(Id, Name, HelpString) \
  {#Name, DISPATCH_METHOD, VtableSlotOf(&IHttpComp2::Name), Id},
#define HTTPCOMP_GET(Id, Name, HelpString, Type) \
  {#Name, DISPATCH_PROPERTYGET, VtableSlotOf(&IHttpComp2::get_##Name), Id},
#define HTTPCOMP_PUT(Id, Name, HelpString, Type) \
  {#Name, DISPATCH_PROPERTYPUT, VtableSlotOf(&IHttpComp2::put_##Name), Id},
#include "component/automation/IHttpComp2Members.def"
  };
  constexpr std::size_t kBaseCount = 45;
  const TarnwickInterfaceDescription& base = adapter::IHttpCompDescription();
  const TarnwickInterfaceDescription& derived = adapter::IHttpComp2Description();
  ASSERT_EQ(base.MemberCount, kBaseCount);
  // Besides checking the count, this keeps rows[n] within bounds in the loop below, which runs to
  // derived.MemberCount.
  ASSERT_EQ(derived.MemberCount, sizeof rows / sizeof rows[0]);
  EXPECT_EQ(derived.Base, &base);
  // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the first member of IHttpComp lands in
  // slot 7. The arithmetic in the loop starts from there.
  EXPECT_EQ(VtableSlotOf(&IDispatch::Invoke), 6) << "IDispatch ends at slot 6";
  for (UINT n = 0; n < derived.MemberCount; ++n) {
    const TarnwickMemberDescription& member = derived.Members[n];
    EXPECT_STREQ(member.Name, rows[n].Name) << "row " << n;
    EXPECT_EQ(member.Kind, rows[n].Kind) << rows[n].Name;
    EXPECT_EQ(member.Id, rows[n].Id) << rows[n].Name;
    EXPECT_EQ(static_cast<int>(member.VtableSlot), rows[n].Slot) << rows[n].Name;
    // Ties the order of the rows to the order of declaration: row 0 is slot 7, row 44 is slot 51,
    // and row 45, the first one IHttpComp2 adds, is slot 52. Members swapped in a .def file
    // without the same change in the interface would be caught here.
    EXPECT_EQ(rows[n].Slot, static_cast<int>(n) + 7) << rows[n].Name << " out of order";
    if (n < base.MemberCount) {
      // IHttpComp's own description has the very same row.
      EXPECT_STREQ(base.Members[n].Name, member.Name) << "row " << n;
      EXPECT_EQ(base.Members[n].Kind, member.Kind) << member.Name;
      EXPECT_EQ(base.Members[n].Id, member.Id) << member.Name;
      EXPECT_EQ(base.Members[n].VtableSlot, member.VtableSlot) << member.Name;
      EXPECT_LT(member.Id, 100) << member.Name;
    } else {
      // Ids below 100 belong to IHttpComp and those from 100 up to IHttpComp2, so a member added
      // later cannot take an id that late-bound callers of the older interface already use.
      EXPECT_GE(member.Id, 100) << member.Name << ": a new member's dispatch id";
      EXPECT_GE(member.VtableSlot, 52u) << member.Name << ": after IHttpComp's last slot";
    }
  }
}

// _IHttpCompEvents as a C++ sink declares it: Progress(Received, Total), two doubles, id 1.
TEST(IHttpCompDescription, EventsMatchTheCompiledSinkInterface) {
  const TarnwickInterfaceDescription& events = adapter::IHttpCompEventsDescription();
  ASSERT_EQ(events.MemberCount, 1u);
  const TarnwickMemberDescription& progress = events.Members[0];
  EXPECT_STREQ(progress.Name, "Progress");
  EXPECT_EQ(progress.Kind, DISPATCH_METHOD);
  EXPECT_EQ(progress.Id, kDispidProgress);
  EXPECT_EQ(static_cast<int>(progress.VtableSlot),
            automation::VtableSlotOf(&IHttpCompEvents::Progress));
  ASSERT_EQ(progress.ParamCount, 2u);
  const char* names[] = {"Received", "Total"};
  // The order matters as well as the types: both parameters are doubles, so a swap of Received and
  // Total would go unnoticed by a check of the types alone.
  for (UINT p = 0; p < 2; ++p) {
    EXPECT_STREQ(progress.Params[p].Name, names[p]);
    EXPECT_EQ(progress.Params[p].Type, VT_R8) << names[p];
    EXPECT_EQ(progress.Params[p].Flags, PARAMFLAG_FIN) << names[p];
  }
}

// Out of memory never crashes the host: E_OUTOFMEMORY with error information, which late-bound
// callers receive as DISP_E_EXCEPTION; GetHttpFileIntoVar gives its failure variant instead.
class OutOfMemory : public TempRegistryTest {
 protected:
  // The base SetUp runs first because server_ and the temporary registry come from it. The
  // simulated shortage is still off here, so registration and creation succeed and each test
  // switches it on when its object exists.
  void SetUp() override {
    TempRegistryTest::SetUp();
    ASSERT_EQ(server_.RegisterServer(), S_OK);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kClsidHttpComp, IID_IClassFactory, &object), S_OK);
    // The factory pointer is saved before CreateInstance stores the new object in the same
    // variable; otherwise the factory could no longer be released.
    auto* factory = static_cast<IClassFactory*>(object);
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidIHttpComp, &object), S_OK);
    factory->Release();
    comp_ = static_cast<IHttpComp*>(object);
  }
  // Runs even when a test stopped at a failed ASSERT, so the flag is cleared here and does not
  // carry over into the next test. comp_ is still null if SetUp stopped early. The unload check
  // comes after the release and also exposes a reference that a test forgot to give back.
  void TearDown() override {
    adapter::SimulatedOutOfMemory() = false;
    if (comp_) comp_->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    CoUninitialize();
  }
  IHttpComp* comp_ = nullptr;
};

TEST_F(OutOfMemory, LateBoundCallGetsAnExceptionWithItsDescription) {
  adapter::SimulatedOutOfMemory() = true;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  EXCEPINFO exception{};
  UINT argErr = 0;
  ASSERT_EQ(
      comp_->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.Get(), &exception, &argErr),
      DISP_E_EXCEPTION);
  // Invoke itself returns only DISP_E_EXCEPTION; the real error code travels in scode.
  EXPECT_EQ(exception.scode, E_OUTOFMEMORY);
  EXPECT_EQ(Text(exception.bstrDescription), "Out of memory.");
  EXPECT_EQ(Text(exception.bstrSource), "Tarnwick.HTTP");
  // The caller owns the strings in EXCEPINFO. SysFreeString accepts null, so the help file needs
  // no test first.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  EXPECT_EQ(result->vt, VT_EMPTY);
  IErrorInfo* left = nullptr;
  // S_FALSE means that no error object is left on the thread. One left behind could be taken for
  // the error of a later, unrelated call.
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "Invoke consumed the error information";
}

TEST_F(OutOfMemory, EarlyBoundCallsReturnOutOfMemory) {
  adapter::SimulatedOutOfMemory() = true;
  Bstr host("127.0.0.1"), empty;
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(comp_->get_UserAgent(&text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  INT code = -1;
  EXPECT_EQ(
      comp_->GetHttpFile(host.Get(), empty.Get(), empty.Get(), empty.Get(), empty.Get(), &code),
      E_OUTOFMEMORY);
  EXPECT_EQ(comp_->put_UserAgent(host.Get()), E_OUTOFMEMORY);
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so the caller has to release
  // it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr description;
  ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8(), "Out of memory.");
  info->Release();

  VARIANT data;
  VariantInit(&data);
  // A type the call never produces, so that VT_UI1 afterwards can only have been written by the
  // call. The failure variant is a single zero byte, whereas a successful download gives an array
  // of bytes.
  data.vt = VT_I4;
  EXPECT_EQ(comp_->GetHttpFileIntoVar(host.Get(), empty.Get(), empty.Get(), empty.Get(), &data),
            S_OK);
  EXPECT_EQ(data.vt, VT_UI1);
  EXPECT_EQ(data.bVal, 0);
  // The shortage has to end before the results are read back, because the text getters need memory
  // themselves, as get_UserAgent showed above.
  adapter::SimulatedOutOfMemory() = false;
  ASSERT_EQ(comp_->get_ShowErrorMessage(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8(), "Failed to receive response from remote webserver.");
  ASSERT_EQ(comp_->get_UserAgent(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8(), "") << "the refused put stored nothing";
}

// IHttpComp2's text properties run out of memory as IHttpComp's do, early-bound and late-bound.
TEST_F(OutOfMemory, IHttpComp2TextPropertiesReturnOutOfMemory) {
  void* object = nullptr;
  // QueryInterface adds a reference of its own, so comp2 is released at the end of the test in
  // addition to comp_ in TearDown.
  ASSERT_EQ(comp_->QueryInterface(kIidIHttpComp2, &object), S_OK);
  auto* comp2 = static_cast<IHttpComp2*>(object);
  adapter::SimulatedOutOfMemory() = true;
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(comp2->get_FinalUrl(&text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  Bstr file("/etc/ssl/ca.pem");
  EXPECT_EQ(comp2->put_CertificateAuthorityFile(file.Get()), E_OUTOFMEMORY);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  EXCEPINFO exception{};
  UINT argErr = 0;
  ASSERT_EQ(comp2->Invoke(102, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.Get(), &exception,
                          &argErr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_OUTOFMEMORY);
  EXPECT_EQ(Text(exception.bstrDescription), "Out of memory.");
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  adapter::SimulatedOutOfMemory() = false;
  Bstr stored;
  ASSERT_EQ(comp2->get_CertificateAuthorityFile(stored.Out()), S_OK);
  EXPECT_EQ(stored.Utf8(), "") << "the refused put stored nothing";
  comp2->Release();
}

// Out of memory in the middle of a reply: the operation ends with E_OUTOFMEMORY and its
// connection closed, which the server sees long before its own 30 s, and the object keeps
// working. Each reply grows what the operation holds as it arrives: a header block of 600
// KiB for the operations that read only a header, a body without a length (its text kept)
// for the downloads.
TEST_F(OutOfMemory, AnOperationThatRunsOutMidReplyClosesItsConnection) {
  TempDir local;
  test::WriteFile(local.File("up.txt"), "upload");
  Bstr host("127.0.0.1"), path("/endless.htm"), empty;
  Bstr destination(local.File("page.htm")), upload(local.File("up.txt"));
  std::string longHead = "HTTP/1.1 200 OK\r\n";
  // Each line is a little over 1000 bytes: "X-Fill-0: " is 10, the filler 1000 and the line end 2,
  // which makes 1012. No empty line follows the last one, so the header block never ends and the
  // client goes on collecting it.
  for (int i = 0; i < 600; ++i) {
    longHead += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  }
  // The body is 4 << 20, or 4194304, bytes, far above the allocation limit set below. Without a
  // Content-Length the client cannot know the size in advance and has to grow its buffer while
  // reading.
  const std::string endlessBody =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + std::string(4 << 20, 'a');
  // reply refers to one of the two strings above instead of copying megabytes into each row, so
  // those strings must outlive the table.
  struct Row {
    const char* name;
    const std::string& reply;
    std::function<HRESULT(IHttpComp*)> call;
  };
  const Row rows[] = {
      {"PutHttpFile", longHead,
       [&](IHttpComp* comp) {
         INT code = -1;
         Bstr remote("dav/up.txt");
         return comp->PutHttpFile(host.Get(), upload.Get(), remote.Get(), empty.Get(),
                                  empty.Get(), &code);
       }},
      {"DeleteFile", longHead,
       [&](IHttpComp* comp) {
         INT code = -1;
         return comp->DeleteFile(host.Get(), path.Get(), empty.Get(), empty.Get(), &code);
       }},
      {"GetHttpFileIntoString", endlessBody,
       [&](IHttpComp* comp) {
         BSTR text = nullptr;
         HRESULT hr = comp->GetHttpFileIntoString(host.Get(), path.Get(), empty.Get(),
                                                  empty.Get(), &text);
         SysFreeString(text);
         return hr;
       }},
      {"GetHttpFile of a page kept for its mirror", endlessBody,
       [&](IHttpComp* comp) {
         INT code = -1;
         // The setting stays on the object, which the rows share. This is the last row, so the
         // operations before it run without it.
         EXPECT_EQ(comp->put_MakeOffLine(1), S_OK);
         return comp->GetHttpFile(host.Get(), path.Get(), destination.Get(), empty.Get(),
                                  empty.Get(), &code);
       }},
  };
  for (const Row& row : rows) {
    // Each row gets its own server and port, so Request(0) below belongs to this row's connection.
    ScriptedServer server(Script().Send(row.reply).ThenKeepOpen(std::chrono::seconds(30)));
    ASSERT_EQ(comp_->put_Port(server.Port()), S_OK);
    HRESULT hr = S_OK;
    std::size_t refused = 0;
    {
      // Large allocations fail only inside this block, with the limit at 256 << 10, or 262144,
      // bytes. The count is copied out before the object goes, and the checks with their messages
      // run after the block, when memory is available again.
      FailingLargeAllocations failing(256 << 10);
      hr = row.call(comp_);
      refused = failing.Refused();
    }
    // Without a refused allocation the result below would say nothing about running out, for
    // instance if a buffer came to grow in small pieces.
    ASSERT_GT(refused, 0u) << row.name << ": memory never ran out";
    EXPECT_EQ(hr, E_OUTOFMEMORY) << row.name;
    // The server's connection ends only when the client closes it (or after 30 s).
    EXPECT_NE(server.Request(0), "") << row.name << ": the connection was left open";
  }
  // The same object that failed four times now completes an ordinary download, which shows that
  // the aborted operations left no state behind that blocks the next one.
  ScriptedServer fine(Script().Send(HttpReply(200, {}, "fine")));
  ASSERT_EQ(comp_->put_Port(fine.Port()), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(comp_->GetHttpFileIntoString(host.Get(), path.Get(), empty.Get(), empty.Get(), &text),
            S_OK);
  EXPECT_EQ(Text(text), "fine");
  SysFreeString(text);
}

// A body announced larger than any string can hold is refused before it is read: the call
// gives E_OUTOFMEMORY whose description says why, not a bare "Out of memory.".
TEST_F(OutOfMemory, ABodyTooLargeForAStringSaysSo) {
  Bstr host("127.0.0.1"), path("/huge.txt"), empty;
  // The announced length is 1099511627776, or 2 to the power of 40, bytes, yet only "abc" is sent.
  // The refusal must therefore come from the header alone; waiting for the body would last until
  // the server's 30 seconds are over. No shortage is simulated in this test.
  ScriptedServer server(Script()
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc")
                            .ThenKeepOpen(std::chrono::seconds(30)));
  ASSERT_EQ(comp_->put_Port(server.Port()), S_OK);
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(comp_->GetHttpFileIntoString(host.Get(), path.Get(), empty.Get(), empty.Get(), &text),
            E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr description;
  ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8(), "The reply body was too large to hold in memory.");
  info->Release();
  // The same sentence has to be available both ways: as error information for callers that ask the
  // runtime, and as ShowErrorMessage for those that read the object's property.
  ASSERT_EQ(comp_->get_ShowErrorMessage(description.Out()), S_OK);
  EXPECT_EQ(description.Utf8(), "The reply body was too large to hold in memory.");
  EXPECT_NE(server.Request(0), "") << "the connection was left open";
}

}  // namespace
