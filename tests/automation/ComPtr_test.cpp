// The interface pointer hosts hold references with: every way of making, copying, moving,
// resetting and filling one leaves the object's count where a hand-written AddRef/Release pair
// would, against a fake that counts and tells when it is released once too often.
#include "platform/automation/ComPtr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using tarnwick::automation::ComPtr;

constexpr IID kIidOther = {0x6A0E2C11, 0x3F42, 0x4B9D, {0x81, 0x07, 0x5C, 0xA9, 0x2E, 0x33, 0x7B, 0x10}};

struct IOther : IUnknown {
  virtual HRESULT Value(LONG* value) noexcept = 0;
};

// Counts its references; a release past zero is recorded instead of freeing anything.
class Counted final : public IOther {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIidOther) {
      *object = static_cast<IOther*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() noexcept override { return static_cast<ULONG>(++count); }
  ULONG Release() noexcept override {
    if (count == 0) {
      ++overReleases;
      return 0;
    }
    return static_cast<ULONG>(--count);
  }
  HRESULT Value(LONG* value) noexcept override {
    *value = 42;
    return S_OK;
  }

  long count = 1;  // the creator's reference
  int overReleases = 0;
};

// Hands back a new reference through an out-parameter, as a runtime function does.
HRESULT Give(Counted* object, IOther** out) {
  object->AddRef();
  *out = object;
  return S_OK;
}

TEST(ComPtr, OwnsExactlyOneReference) {
  // Each row starts with the creator's one reference and checks the count while its pointers
  // live; `after` is the count once they are gone.
  struct Row {
    const char* name;
    void (*use)(Counted* object);
    long after;
  };
  const Row rows[] = {
      {"Adopt takes the creator's reference",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Adopt(o);
         EXPECT_EQ(o->count, 1);
       },
       0},
      {"Share adds its own",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         EXPECT_EQ(o->count, 2);
       },
       1},
      {"a copy adds one, each releases its own",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         ComPtr<IOther> q(p);
         EXPECT_EQ(o->count, 3);
         EXPECT_EQ(q.Get(), p.Get());
       },
       1},
      {"a move takes the reference over",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         ComPtr<IOther> q(std::move(p));
         EXPECT_EQ(o->count, 2);
         EXPECT_FALSE(p);
         EXPECT_EQ(q.Get(), o);
       },
       1},
      {"copy assignment releases the old, adds the new",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         auto q = ComPtr<IOther>::Share(o);
         q = p;
         EXPECT_EQ(o->count, 3);
       },
       1},
      {"self-assignment keeps the reference",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         ComPtr<IOther>& same = p;
         p = same;
         EXPECT_EQ(o->count, 2);
         p = std::move(same);
         EXPECT_EQ(o->count, 2);
         EXPECT_EQ(p.Get(), o);
       },
       1},
      {"move assignment releases what the target held",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         auto q = ComPtr<IOther>::Share(o);
         q = std::move(p);
         EXPECT_EQ(o->count, 2);
       },
       1},
      {"null assignment and Reset release once",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         auto q = ComPtr<IOther>::Share(o);
         p = nullptr;
         q.Reset();
         q.Reset();
         EXPECT_EQ(o->count, 1);
       },
       1},
      {"Put releases what it held before the call fills it",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         EXPECT_EQ(Give(o, p.Put()), S_OK);
         EXPECT_EQ(o->count, 2);
         EXPECT_EQ(p.Get(), o);
       },
       1},
      {"PutVoid fills through QueryInterface",
       [](Counted* o) {
         ComPtr<IUnknown> p;
         EXPECT_EQ(o->QueryInterface(IID_IUnknown, p.PutVoid()), S_OK);
         EXPECT_EQ(o->count, 2);
       },
       1},
      {"Detach hands the reference to the caller",
       [](Counted* o) {
         auto p = ComPtr<IOther>::Share(o);
         IOther* raw = p.Detach();
         EXPECT_FALSE(p);
         EXPECT_EQ(o->count, 2);
         raw->Release();
       },
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Counted object;
    row.use(&object);
    EXPECT_EQ(object.count, row.after);
    EXPECT_EQ(object.overReleases, 0);
  }
}

TEST(ComPtr, QueryInterfaceGivesANewReferenceOrNull) {
  Counted object;
  auto other = ComPtr<IOther>::Share(&object);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(other.QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(object.count, 3);
  ASSERT_TRUE(unknown);

  // A failure releases what the target held and leaves it null.
  ComPtr<IOther> missing = other;
  EXPECT_EQ(object.count, 4);
  EXPECT_EQ(unknown.QueryInterface(IID_IDispatch, &missing), E_NOINTERFACE);
  EXPECT_FALSE(missing);
  EXPECT_EQ(object.count, 3);

  // Into the very pointer it asks: the object stays alive through the call.
  ASSERT_EQ(other.QueryInterface(kIidOther, &other), S_OK);
  EXPECT_EQ(object.count, 3);
  LONG value = 0;
  EXPECT_EQ(other->Value(&value), S_OK);
  EXPECT_EQ(value, 42);

  // A null pointer, and a null out-parameter.
  ComPtr<IOther> empty;
  EXPECT_EQ(empty.QueryInterface(IID_IUnknown, &unknown), E_POINTER);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(other.QueryInterface<IUnknown>(IID_IUnknown, nullptr), E_POINTER);

  other.Reset();
  EXPECT_EQ(object.count, 1);
  EXPECT_EQ(object.overReleases, 0);
}

}  // namespace
