// _IHttpCompEvents on HttpComp: the class's type information names it as the default source
// interface, a host reaches its connection point from there and advises sinks on it (made
// in-process and by ProgID); when the component core reports progress (its OnProgress hook, as
// the operations call it) every advised sink gets Progress(Received, Total) as two doubles,
// whatever the sinks do (in-process, where the test reaches the core).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "component/automation/HttpCompObject.h"
#include "component/operations/HttpComp.h"
#include "platform/automation/ObjectSupport.h"
#include "platform/automation/TypeInfoDispatch.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/component_automation/ComponentFixture.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;

// Counts the sinks of both classes that are alive: their constructors add one, their destructors
// take one away. The tests read it to see whether references were really let go, and TearDown
// wants it back at zero, so a test must release its sinks and the object holding them before it
// ends.
std::atomic<int> liveSinks{0};

// %g keeps six significant digits, so 1048576 reads as "1.04858e+06" in the expected logs. An
// argument of another type becomes "vt" and its number, so a wrong variant type shows up as a text
// mismatch instead of being read as a double.
std::string Describe(const VARIANT& v) {
  char text[64];
  switch (v.vt) {
    case VT_R8:
      std::snprintf(text, sizeof text, "%g", v.dblVal);
      break;
    default:
      std::snprintf(text, sizeof text, "vt %d", v.vt);
      break;
  }
  return text;
}

// A host's sink written against IDispatch alone: logs "id(arguments)" for each call, then does
// what the test asks.
class RecordingSink final
    : public automation::ComObject<RecordingSink, automation::AtomicCount<1>,
                                   automation::Answer<IDispatch, IID_IUnknown>> {
 public:
  // With answersEvents false the sink answers for IUnknown alone, which is how a test gets a sink
  // that Advise must turn down.
  explicit RecordingSink(bool answersEvents = true) : answersEvents_(answersEvents) { ++liveSinks; }
  ~RecordingSink() { --liveSinks; }

  std::vector<std::string> Calls;
  // Runs inside Invoke, and its result becomes Invoke's result; left empty, the call returns S_OK.
  std::function<HRESULT()> OnCall;

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown ||
          (answersEvents_ && (iid == IID_IDispatch || iid == kIidIHttpCompEvents)))) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    std::string call = std::to_string(id) + "(";
    // DISPPARAMS holds the arguments last first, so the index runs backwards to log them in
    // declared order: for Progress(0, 100), rgvarg[1] is 0 and rgvarg[0] is 100, giving "1(0,
    // 100)".
    for (UINT n = 0; n < params->cArgs; ++n) {
      call += (n ? ", " : "") + Describe(params->rgvarg[params->cArgs - 1 - n]);
    }
    call += ")";
    // Flags are logged only when they differ from a plain method call, so the expected strings
    // without a suffix also check how the sink was invoked.
    if (flags != DISPATCH_METHOD) call += " flags " + std::to_string(flags);
    // Logged before OnCall runs, so a call that the sink then fails is on record too.
    Calls.push_back(call);
    return OnCall ? OnCall() : S_OK;
  }

 private:
  bool answersEvents_;
};

// A C++ host's sink declared as IHttpCompEvents: Invoke goes through the registered type
// information of _IHttpCompEvents to its Progress.
class TypedSink final : public automation::TypeInfoDispatch<TypedSink, IHttpCompEvents> {
 public:
  // Loads the description of _IHttpCompEvents from the registered type library. A failed lookup is
  // reported but does not stop the constructor; info_ then stays null and BorrowTypeInfo answers
  // E_UNEXPECTED.
  TypedSink() {
    ++liveSinks;
    ITypeLib* lib = nullptr;
    EXPECT_EQ(
        LoadRegTypeLib(kLibidTarnwickHttp, kTypeLibMajorVersion, kTypeLibMinorVersion, 0, &lib),
        S_OK);
    if (lib) {
      EXPECT_EQ(lib->GetTypeInfoOfGuid(kIidIHttpCompEvents, &info_), S_OK);
      // Only the library's reference is given back here; the one on info_ is kept until the
      // destructor.
      lib->Release();
    }
  }

  std::vector<std::string> Heard;

  // Lends info_ without adding a reference: the sink stays its owner, so the borrower must not
  // release it or keep it beyond the sink's life.
  HRESULT BorrowTypeInfo(ITypeInfo** info) noexcept {
    *info = info_;
    return info_ ? S_OK : E_UNEXPECTED;
  }
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == kIidIHttpCompEvents)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IHttpCompEvents*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    // The new count is kept in a local because the member is gone after delete this.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Progress(DOUBLE received, DOUBLE total) noexcept override {
    char text[64];
    std::snprintf(text, sizeof text, "%g of %g", received, total);
    Heard.push_back(text);
    return S_OK;
  }

 private:
  // Private, so that a sink can end only through its own Release, never by a plain delete or as a
  // local variable.
  ~TypedSink() {
    if (info_) info_->Release();
    --liveSinks;
  }

  ITypeInfo* info_ = nullptr;
  // Starts at one, the reference of whoever made the sink with new; that reference needs its own
  // Release besides the Unadvise.
  std::atomic<ULONG> references_{1};
};


class HttpCompEvents : public ComponentTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(liveSinks.load(), 0) << "a sink was not released";
    ComponentTest::TearDown();
  }
};

TEST_P(HttpCompEvents, TheClassNamesItsDefaultSourceInterfaceInItsTypeInformation) {
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(kLibidTarnwickHttp, kTypeLibMajorVersion, kTypeLibMinorVersion, 0, &lib),
            S_OK);
  ITypeInfo* cls = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidHttpComp, &cls), S_OK);
  // The library can go at once, since cls carries a reference of its own.
  lib->Release();
  TYPEATTR attr{};
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  // Listed in the order of the class's implemented types: the loop uses one index for both.
  const struct {
    const char* name;
    INT flags;
  } rows[] = {{"IHttpComp2", IMPLTYPEFLAG_FDEFAULT},
              {"IHttpComp", 0},
              {"_IHttpCompEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  // Must stop the test on a mismatch, because the loop bound comes from the type information and
  // also indexes rows.
  ASSERT_EQ(attr.cImplTypes, std::size(rows));
  IID source = IID_NULL;
  for (UINT index = 0; index < attr.cImplTypes; ++index) {
    INT flags = -1;
    ASSERT_EQ(cls->GetImplTypeFlags(index, &flags), S_OK) << rows[index].name;
    EXPECT_EQ(flags, rows[index].flags) << rows[index].name;
    HREFTYPE ref = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(index, &ref), S_OK) << rows[index].name;
    ITypeInfo* implemented = nullptr;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, &implemented), S_OK) << rows[index].name;
    Bstr name;
    ASSERT_EQ(implemented->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(name.Utf8(), rows[index].name);
    TYPEATTR implementedAttr{};
    ASSERT_EQ(implemented->GetTypeAttr(&implementedAttr), S_OK);
    // Only the row flagged as a source sets source; if none were, it would stay IID_NULL and fail
    // the comparison after the loop.
    if (flags & IMPLTYPEFLAG_FSOURCE) {
      source = implementedAttr.guid;
      EXPECT_EQ(implementedAttr.typekind, TKIND_DISPATCH) << "an outgoing dispatch interface";
      EXPECT_FALSE(implementedAttr.wTypeFlags & TYPEFLAG_FDUAL);
      // A member name followed by its parameter names: the first id is the member's, the others
      // are parameter positions, 0 for Received and 1 for Total. The lower-case "progress" checks
      // that the lookup ignores case.
      LPOLESTR names[] = {const_cast<LPOLESTR>(u"progress"), const_cast<LPOLESTR>(u"Received"),
                          const_cast<LPOLESTR>(u"Total")};
      DISPID ids[3] = {};
      EXPECT_EQ(implemented->GetIDsOfNames(names, 3, ids), S_OK);
      EXPECT_EQ(ids[0], kDispidProgress);
      EXPECT_EQ(ids[1], 0);
      EXPECT_EQ(ids[2], 1);
    }
    implemented->Release();
  }
  cls->Release();
  EXPECT_TRUE(source == kIidIHttpCompEvents);

  // The host's way on: the object's point for that interface.
  IUnknown* object = Create<IUnknown>(IID_IUnknown);
  ASSERT_NE(object, nullptr);
  IConnectionPoint* point = EventsPoint(object);
  ASSERT_NE(point, nullptr);
  IID iid = IID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(iid == source);
  point->Release();
  object->Release();
}

TEST_P(HttpCompEvents, SinksAreAdvisedAndUnadvisedByCookie) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  IConnectionPoint* point = EventsPoint(comp);
  ASSERT_NE(point, nullptr);
  auto* first = new RecordingSink();
  auto* second = new TypedSink();
  DWORD firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(point->Advise(first, &firstCookie), S_OK);
  ASSERT_EQ(point->Advise(second, &secondCookie), S_OK);
  EXPECT_NE(firstCookie, 0u);
  EXPECT_NE(firstCookie, secondCookie);

  auto* deaf = new RecordingSink(false);
  // Starts nonzero so that the zero checked below must have been written by the refused Advise.
  DWORD cookie = 0xDEAD;
  EXPECT_EQ(point->Advise(deaf, &cookie), CONNECT_E_CANNOTCONNECT) << "answers neither interface";
  EXPECT_EQ(cookie, 0u);
  deaf->Release();

  IEnumConnections* connections = nullptr;
  ASSERT_EQ(point->EnumConnections(&connections), S_OK);
  CONNECTDATA got[3] = {};
  ULONG fetched = 0;
  // Asks for three where two are connected: a short count gives S_FALSE, with fetched telling how
  // many entries are filled.
  EXPECT_EQ(connections->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].dwCookie, firstCookie);
  EXPECT_EQ(got[1].dwCookie, secondCookie);
  // Each entry returned by Next carries a reference that the caller owns; keeping one would hold
  // its sink alive past the end of the test.
  for (ULONG n = 0; n < fetched; ++n) got[n].pUnk->Release();
  connections->Release();

  EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
  EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION) << "already unadvised";
  EXPECT_EQ(point->Unadvise(secondCookie + 100), CONNECT_E_NOCONNECTION);
  DWORD again = 0;
  ASSERT_EQ(point->Advise(first, &again), S_OK);
  EXPECT_NE(again, firstCookie) << "cookies are not reused";
  EXPECT_NE(again, secondCookie);
  EXPECT_EQ(point->Unadvise(again), S_OK);
  first->Release();
  // The object goes with a sink still advised: it lets go of it.
  second->Release();
  // first has been unadvised and released, so the one left is second, held only by its connection.
  EXPECT_EQ(liveSinks.load(), 1) << "the point holds the released sink";
  point->Release();
  comp->Release();
  EXPECT_EQ(liveSinks.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothCreations, HttpCompEvents,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

// Progress as the operations tell it: through the core's hook. In-process only, where the
// adapter's test seam reaches the core.
using HttpCompProgress = HttpCompEvents;

TEST_P(HttpCompProgress, EveryAdvisedSinkHearsTheCoresProgressAsTwoDoubles) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  HttpComp& core = adapter::TestSeamCoreOf(comp);
  // Stops the test if the hook is empty, as the lines below call it directly.
  ASSERT_TRUE(test::Peer(core).OnProgress) << "the adapter sets the hook";
  test::Peer(core).OnProgress(0, 100);  // nobody listens yet
  IConnectionPoint* point = EventsPoint(comp);
  ASSERT_NE(point, nullptr);
  auto* recorder = new RecordingSink();
  auto* typed = new TypedSink();
  DWORD recorderCookie = 0, typedCookie = 0;
  ASSERT_EQ(point->Advise(recorder, &recorderCookie), S_OK);
  ASSERT_EQ(point->Advise(typed, &typedCookie), S_OK);

  test::Peer(core).OnProgress(0, 1048576);
  test::Peer(core).OnProgress(65536, 1048576);
  // A total of -1 must reach the sinks unchanged.
  test::Peer(core).OnProgress(4096, -1);
  EXPECT_EQ(recorder->Calls, (std::vector<std::string>{"1(0, 1.04858e+06)", "1(65536, 1.04858e+06)",
                                                       "1(4096, -1)"}));
  EXPECT_EQ(typed->Heard,
            (std::vector<std::string>{"0 of 1.04858e+06", "65536 of 1.04858e+06", "4096 of -1"}));

  EXPECT_EQ(point->Unadvise(typedCookie), S_OK);
  // Only the recorder is still advised, so its log grows from three to four while the typed sink's
  // stays at three.
  test::Peer(core).OnProgress(1, 2);
  EXPECT_EQ(recorder->Calls.size(), 4u);
  EXPECT_EQ(typed->Heard.size(), 3u) << "an unadvised sink hears nothing more";
  EXPECT_EQ(point->Unadvise(recorderCookie), S_OK);
  test::Peer(core).OnProgress(3, 4);
  EXPECT_EQ(recorder->Calls.size(), 4u);
  recorder->Release();
  typed->Release();
  point->Release();
  comp->Release();
}

TEST_P(HttpCompProgress, WhatASinkDoesNeverReachesTheOperation) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  HttpComp& core = adapter::TestSeamCoreOf(comp);
  IConnectionPoint* point = EventsPoint(comp);
  ASSERT_NE(point, nullptr);
  // The first sink fails with error information, the second unadvises itself in its first
  // call after its host let go of it, the third listens.
  auto* failing = new RecordingSink();
  failing->OnCall = [] {
    return TarnwickReportError(&kIidIHttpCompEvents, "sink", "the sink broke", E_FAIL);
  };
  auto* leaving = new RecordingSink();
  auto* listening = new RecordingSink();
  DWORD failingCookie = 0, leavingCookie = 0, listeningCookie = 0;
  ASSERT_EQ(point->Advise(failing, &failingCookie), S_OK);
  ASSERT_EQ(point->Advise(leaving, &leavingCookie), S_OK);
  ASSERT_EQ(point->Advise(listening, &listeningCookie), S_OK);
  // Captures the test's locals by reference, cookie included. A second call to this sink would
  // fail the check, since its cookie is no longer connected by then.
  leaving->OnCall = [&] {
    EXPECT_EQ(point->Unadvise(leavingCookie), S_OK);
    return S_OK;
  };
  // From here only the connection keeps this sink alive, so it is gone after the first report and
  // the pointer must not be used again; that is why its log is not compared.
  leaving->Release();

  test::Peer(core).ErrorText = "the operation's own text";
  // Clears the thread's error information first, so that what GetErrorInfo finds below can only
  // come from the two reports.
  SetErrorInfo(0, nullptr);
  test::Peer(core).OnProgress(10, 20);
  test::Peer(core).OnProgress(20, 20);
  EXPECT_EQ(failing->Calls, (std::vector<std::string>{"1(10, 20)", "1(20, 20)"}));
  EXPECT_EQ(listening->Calls, (std::vector<std::string>{"1(10, 20)", "1(20, 20)"}));
  // Three sinks were made and one has left.
  EXPECT_EQ(liveSinks.load(), 2) << "the sink that left is gone";
  EXPECT_EQ(core.GetShowErrorMessage(), "the operation's own text");
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "the sink's error information does not stay";
  if (info) info->Release();
  // The object still answers as before.
  Bstr text;
  EXPECT_EQ(comp->get_ShowErrorMessage(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "the operation's own text");

  EXPECT_EQ(point->Unadvise(failingCookie), S_OK);
  EXPECT_EQ(point->Unadvise(listeningCookie), S_OK);
  failing->Release();
  listening->Release();
  point->Release();
  comp->Release();
}

// The alias gives the same fixture a second suite name, so these tests get their own parameter
// list while sharing the TearDown check.
INSTANTIATE_TEST_SUITE_P(InProcess, HttpCompProgress, ::testing::Values(Creation::InProcess),
                         CreationName);

}  // namespace
