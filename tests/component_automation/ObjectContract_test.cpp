// The IUnknown / IDispatch / module contract of HttpComp, run against an object made in-process
// and one made by ProgID through the registry and dlopen.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "component/automation/ServerEntryPoints.h"
#include "tests/component_automation/ComponentFixture.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;

// Rows of the two tables below. Iid is a pointer into the IID constants, so the aggregation test
// can pick out a row by comparing addresses, and Name labels the row in a failure message.
struct NamedIid {
  const char* Name;
  const IID* Iid;
};

// The order matters: the first test stores its pointers in the same order, so held[n] answers
// kServed[n], and it uses held[1], the IHttpComp pointer, for the refusals.
const NamedIid kServed[] = {
    {"IUnknown", &IID_IUnknown},
    {"IHttpComp", &kIidIHttpComp},
    {"IDispatch", &IID_IDispatch},
    {"ISupportErrorInfo", &IID_ISupportErrorInfo},
    {"IConnectionPointContainer", &IID_IConnectionPointContainer},
    {"IMarshal", &IID_IMarshal},
};

// Also stands in for an unknown class id and an unknown events interface in later tests.
constexpr IID kUnrelatedIid = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const NamedIid kNotServed[] = {
    {"IClassFactory", &IID_IClassFactory},
    {"IConnectionPoint", &IID_IConnectionPoint},
    {"IEnumConnectionPoints", &IID_IEnumConnectionPoints},
    {"_IHttpCompEvents (the object calls it, it does not implement it)", &kIidIHttpCompEvents},
    {"ITypeInfo", &IID_ITypeInfo},
    {"IErrorInfo", &IID_IErrorInfo},
    {"IStream", &IID_IStream},
    {"IID_NULL", &IID_NULL},
    {"an unrelated IID", &kUnrelatedIid},
};

// The caller owns the reference that comes back, or gets null after a recorded failure. The cast
// from void* holds because a COM interface starts with the three IUnknown slots; a caller that
// wants the real interface casts the result down to the one it asked for.
IUnknown* Query(IUnknown* from, REFIID iid) {
  void* out = nullptr;
  HRESULT hr = from->QueryInterface(iid, &out);
  EXPECT_EQ(hr, S_OK);
  return static_cast<IUnknown*>(out);
}

// Returns a borrowed pointer: the reference is given back before the return, so the result is good
// for comparing addresses while the caller still holds `from`.
IUnknown* Identity(IUnknown* from) {
  IUnknown* identity = Query(from, IID_IUnknown);
  if (identity) identity->Release();
  return identity;
}

using ObjectContract = ComponentTest;

TEST_P(ObjectContract, AnswersExactlyTheSixInterfacesWithOneIdentity) {
  IUnknown* object = Create<IUnknown>(IID_IUnknown);
  ASSERT_NE(object, nullptr);
  std::vector<IUnknown*> held;
  for (const NamedIid& served : kServed) {
    IUnknown* pointer = Query(object, *served.Iid);
    ASSERT_NE(pointer, nullptr) << served.Name;
    // COM compares objects by their IUnknown pointer. `object` was itself created as IID_IUnknown,
    // so it is the address that the other interfaces must lead back to.
    EXPECT_EQ(Identity(pointer), object) << served.Name << " must lead back to the one identity";
    held.push_back(pointer);
  }
  // Symmetry and transitivity: from every interface every other one is reachable, and asking
  // twice gives the same pointer.
  for (std::size_t from = 0; from < held.size(); ++from) {
    // Six by six gives 36 queries, including the one from an interface to itself.
    for (std::size_t to = 0; to < held.size(); ++to) {
      IUnknown* reached = Query(held[from], *kServed[to].Iid);
      EXPECT_EQ(reached, held[to]) << kServed[from].Name << " -> " << kServed[to].Name;
      if (reached) reached->Release();
    }
  }
  for (const NamedIid& other : kNotServed) {
    // The out pointer starts as a non-null marker, so the null check below fails if the refusal
    // leaves it unwritten. The same trick recurs in the tests that follow.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(held[1]->QueryInterface(*other.Iid, &out), E_NOINTERFACE) << other.Name;
    EXPECT_EQ(out, nullptr) << other.Name;
  }
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  for (IUnknown* pointer : held) pointer->Release();
  object->Release();
}

// The values returned by AddRef and Release are compared through different interface pointers,
// which works only if they share one counter. The count goes 3, 4, 5 and then 4, 3, 2, 1, 0, with
// marshal released twice: once for its query and once for its extra AddRef.
TEST_P(ObjectContract, EveryInterfaceSharesOneReferenceCount) {
  IHttpComp* comp = CreateComp();
  ASSERT_NE(comp, nullptr);
  IUnknown* marshal = Query(comp, IID_IMarshal);
  IUnknown* container = Query(comp, IID_IConnectionPointContainer);
  ASSERT_TRUE(marshal && container);
  // One reference from creation and two from the queries.
  EXPECT_EQ(comp->AddRef(), 4u);
  EXPECT_EQ(marshal->AddRef(), 5u);
  EXPECT_EQ(container->Release(), 4u);
  EXPECT_EQ(marshal->Release(), 3u);
  EXPECT_EQ(marshal->Release(), 2u);
  EXPECT_EQ(comp->Release(), 1u);
  // One reference is still out, so the module has to report itself in use; after the last Release
  // it must not.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(comp->Release(), 0u);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// An outer object that aggregates HttpComp: it answers IUnknown itself and hands every other
// request to the inner object.
class Outer final : public IUnknown {
 public:
  // The outer object is the identity, so a request for IUnknown is answered here and counted here.
  // Before `inner` is set, during creation, anything else is refused.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!inner) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // `inner` is the inner object's own unknown, which looks the interface up itself. The pointer
    // it hands back sends its IUnknown calls to this object, so asking through such a pointer
    // instead would come straight back here.
    return inner->QueryInterface(iid, object);
  }
  // The object lives on the test's stack, so Release counts down and destroys nothing.
  ULONG AddRef() noexcept override { return ++references; }
  ULONG Release() noexcept override { return --references; }

  // Starts at 1 for the test itself, which is why a balanced sequence ends at 1 and not at 0.
  std::atomic<ULONG> references{1};
  // Owned by the test, which releases it explicitly at the end; this class does not.
  IUnknown* inner = nullptr;
};

TEST_P(ObjectContract, AggregationDelegatesToTheOuterObject) {
  Outer outer;
  void* out = reinterpret_cast<void*>(0x1);
  // An aggregating caller has to ask for IUnknown, because that is the one moment it can get the
  // inner object's own unknown. Any other interface would be a delegating pointer, with no way
  // left to control the inner lifetime.
  EXPECT_EQ(CreateRaw(&outer, kIidIHttpComp, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateRaw(&outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CanUnloadNow(), S_OK) << "a refused aggregation must leave nothing alive";

  ASSERT_EQ(CreateRaw(&outer, IID_IUnknown, &out), S_OK);
  outer.inner = static_cast<IUnknown*>(out);
  EXPECT_EQ(outer.references, 1u) << "the inner unknown's reference is not the outer's";

  for (const NamedIid& served : kServed) {
    // Asked for IUnknown, the inner unknown answers with itself and counts on itself, so the
    // checks on the outer count below do not apply to that row.
    if (served.Iid == &IID_IUnknown) continue;
    IUnknown* pointer = Query(outer.inner, *served.Iid);
    ASSERT_NE(pointer, nullptr) << served.Name;
    EXPECT_EQ(outer.references, 2u) << served.Name << " must count on the outer object";
    // The query inside Identity goes to the outer object and is released again, so the outer count
    // is still 2 after this line.
    EXPECT_EQ(Identity(pointer), static_cast<IUnknown*>(&outer)) << served.Name;
    pointer->Release();
    EXPECT_EQ(outer.references, 1u) << served.Name;
  }
  // The events point counts on the outer object as well.
  auto* container =
      static_cast<IConnectionPointContainer*>(Query(outer.inner, IID_IConnectionPointContainer));
  ASSERT_NE(container, nullptr);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(kIidIHttpCompEvents, &point), S_OK);
  // One for the test, one for the container and one for the point.
  EXPECT_EQ(outer.references, 3u);
  container->Release();
  point->Release();
  EXPECT_EQ(outer.references, 1u);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The inner unknown keeps a count of its own, and this was its last reference, so the inner
  // object goes away while `outer` is still there.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ObjectContract, FactoryChecksItsArguments) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, kIidIHttpComp, nullptr), E_POINTER);
  void* out = reinterpret_cast<void*>(0x1);
  // The class object is a factory, but the objects it makes are not, so this request gets past the
  // argument checks and fails on the interface.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK) << "a failed creation must destroy the object";
}

TEST_P(ObjectContract, ErrorInfoIsSupportedForIHttpCompOnly) {
  auto* support = Create<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kIidIHttpComp), S_OK);
  // S_FALSE is a success code, so a SUCCEEDED test could not tell these answers from S_OK; the
  // exact value is compared.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  support->Release();
}

TEST_P(ObjectContract, ConnectionPointContainerHasTheOnePointOfTheEvents) {
  auto* container = Create<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ASSERT_NE(container, nullptr);
  // The object implements some of these interfaces, yet none is an outgoing one, so no connection
  // point exists for them.
  for (const IID* iid : {&IID_IDispatch, &kIidIHttpComp, &kIidIHttpComp2, &kUnrelatedIid}) {
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(container->FindConnectionPoint(*iid, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
  }
  IConnectionPoint* events = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(kIidIHttpCompEvents, &events), S_OK);
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(events->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, container);
  back->Release();
  // `back` was released on the line above but is still usable: it is the same pointer as
  // `container`, which keeps its reference.
  EXPECT_EQ(Identity(container), Identity(back));
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(events->QueryInterface(kIidIHttpComp, &out), E_NOINTERFACE)
      << "a point is an object of its own";
  EXPECT_EQ(out, nullptr);

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* next[2] = {};
  // A starting value that the call must overwrite. Two points are asked for and one exists, so
  // Next gives S_FALSE with a count of 1, and next[0] carries a reference to release.
  ULONG fetched = 7;
  EXPECT_EQ(points->Next(2, next, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(next[0], events);
  next[0]->Release();
  IEnumConnectionPoints* copy = nullptr;
  ASSERT_EQ(points->Clone(&copy), S_OK);
  // The count pointer may be null here because exactly one element is asked for.
  EXPECT_EQ(copy->Next(1, next, nullptr), S_FALSE) << "the copy starts at the end too";
  EXPECT_EQ(copy->Reset(), S_OK);
  // From here the cloned enumerator holds the last reference to anything in the module.
  points->Release();
  events->Release();
  container->Release();
  // A live enumerator keeps the object, and so the library, in use.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The container and the point were released above, yet the enumerator can still hand out the
  // point, with a new reference.
  ASSERT_EQ(copy->Next(1, next, nullptr), S_OK);
  next[0]->Release();
  copy->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ObjectContract, MarshalerMethodsAreNotImplemented) {
  auto* marshal = Create<IMarshal>(IID_IMarshal);
  ASSERT_NE(marshal, nullptr);
  CLSID clsid;
  DWORD size = 5;
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IDispatch, nullptr, 0, nullptr, 0, &clsid), E_NOTIMPL);
  EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IDispatch, nullptr, 0, nullptr, 0, &size), E_NOTIMPL);
  EXPECT_EQ(marshal->MarshalInterface(nullptr, IID_IDispatch, nullptr, 0, nullptr, 0), E_NOTIMPL);
  // The output is set to null even though the method is not implemented, so a caller that ignores
  // the result does not use a stray pointer.
  EXPECT_EQ(marshal->UnmarshalInterface(nullptr, IID_IDispatch, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(marshal->ReleaseMarshalData(nullptr), E_NOTIMPL);
  EXPECT_EQ(marshal->DisconnectObject(0), E_NOTIMPL);
  marshal->Release();
}

TEST_P(ObjectContract, ModuleStaysLoadedWhileAnythingIsHeld) {
  EXPECT_EQ(CanUnloadNow(), S_OK);
  IHttpComp* comp = CreateComp();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "an object lives";
  comp->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a host holds the class object";
  EXPECT_EQ(factory->LockServer(1), S_OK);
  // The lock is counted by the module and not by this reference, so giving the factory back does
  // not undo it.
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a LockServer(1) is outstanding";
  // A factory fetched afresh can take the lock back, since lock and unlock need not go through the
  // same reference.
  factory = Factory();
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ObjectContract, ClassObjectIsCachedAndOnlyForHttpComp) {
  IClassFactory* first = Factory();
  IClassFactory* second = Factory();
  EXPECT_EQ(first, second);
  first->Release();
  second->Release();
  void* out = reinterpret_cast<void*>(0x1);
  // In-process runs call the entry point linked into the test program; ByProgId runs call the one
  // looked up in the loaded library, so both copies are checked.
  auto getClassObject =
      GetParam() == Creation::InProcess ? &DllGetClassObject : server_.GetClassObject;
  EXPECT_EQ(getClassObject(kUnrelatedIid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(kClsidHttpComp, IID_IClassFactory, nullptr), E_POINTER);
}

// Runs the whole suite twice, once for each way of making the object, so a check added above has
// to hold for both.
INSTANTIATE_TEST_SUITE_P(BothCreations, ObjectContract,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace
