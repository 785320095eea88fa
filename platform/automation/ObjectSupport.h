// IUnknown done once for the objects of the runtime, of servers and of their tests.
//
// An object lists which of its interfaces answers which identifiers and how it counts:
//
//   class TypeLibObject final
//       : public ComObject<TypeLibObject, AtomicCount<1>,
//                          Answer<ITypeLib, IID_IUnknown, IID_ITypeLib>> { ... };
//
// ComObject derives from every answering interface, so an object implements their other methods
// as usual. Header only; nothing here is exported from the runtime library.
#pragma once

#include <atomic>

#include "Interfaces.h"

namespace tarnwick::automation {

// One row of an object's interface table: Interface answers every identifier in Iids. Give
// hands out object as an Interface pointer with one new reference (taken through that pointer,
// so an aggregated interface counts on its controlling unknown) and tells whether it did.
template <class Interface, const IID&... Iids>
struct Answer {
  using Type = Interface;
  template <class Object>
  static bool Give(Object* object, REFIID iid, void** out) noexcept {
    if (!((iid == Iids) || ...)) return false;
    Interface* answer = static_cast<Interface*>(object);
    *out = answer;
    answer->AddRef();
    return true;
  }
};

// QueryInterface of object from its Answer rows, the first row naming iid winning: a null out
// pointer gives E_POINTER; an identifier no row names gives E_NOINTERFACE with *out null. For
// objects whose AddRef/Release are their own (class objects that count module locks, static
// objects).
template <class... Answers, class Object>
HRESULT QueryInterfaceOf(Object* object, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if ((Answers::Give(object, iid, out) || ...)) return S_OK;
  *out = nullptr;
  return E_NOINTERFACE;
}

// How a ComObject counts: the type of its count and the count it is made with (1 when its maker
// hands the first reference out as it is, 0 when the maker takes it through QueryInterface).
template <class Count, ULONG Initial>
struct Counting {
  using Type = Count;
  static constexpr ULONG kInitial = Initial;
};
// For objects any thread may hold.
template <ULONG Initial>
using AtomicCount = Counting<std::atomic<ULONG>, Initial>;
// For objects only one thread ever holds.
template <ULONG Initial>
using PlainCount = Counting<ULONG, Initial>;

// IUnknown for Derived, which implements the interfaces of Answers... : QueryInterface as
// QueryInterfaceOf says; AddRef and Release return the new count, and the Release that brings it
// to zero deletes the object as a Derived (which must be final, made with new). Thread-safe as
// far as Counting's count is.
template <class Derived, class Counting, class... Answers>
class ComObject : public Answers::Type... {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return QueryInterfaceOf<Answers...>(this, iid, object);
  }
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  typename Counting::Type references_{Counting::kInitial};
};

// The count of the non-delegating unknown of an aggregatable Owner, a member of Owner made with
// it: AddRef and Release count atomically from 0, and the Release that brings the count to zero
// deletes the owner (which must be final, made with new). The derived class answers
// QueryInterface; owner_ is the object it belongs to.
template <class Owner>
class InnerUnknownBase : public IUnknown {
 public:
  explicit InnerUnknownBase(Owner* owner) : owner_(owner) {}
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    ULONG left = --references_;
    if (left == 0) delete owner_;
    return left;
  }

 protected:
  ~InnerUnknownBase() = default;

  Owner* const owner_;

 private:
  std::atomic<ULONG> references_{0};
};

}  // namespace tarnwick::automation
