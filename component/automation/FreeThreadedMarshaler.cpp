/*
 * Supplies an aggregated IMarshal whose marshaling methods all decline. One allocation carries two
 * identities: the inner unknown, which the outer object holds, and the IMarshal face, whose
 * reference calls go to the outer object. CreateFreeThreadedMarshaler hands out the inner unknown,
 * and a query on that leads to IMarshal.
 */
#include "component/automation/FreeThreadedMarshaler.h"

#include <new>

#include "platform/automation/ObjectSupport.h"

namespace tarnwick::adapter {
namespace {

class FreeThreadedMarshaler final : public IMarshal {
 public:
  // The outer pointer is stored without AddRef: the outer object holds this one, so a counted
  // reference back would form a cycle and keep both alive.
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), inner_(this) {}

  IUnknown* Inner() { return &inner_; }

  // IUnknown of IMarshal: the controlling unknown answers, so identity stays the outer's.
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return outer_->QueryInterface(iid, object);
  }
  ULONG AddRef() noexcept override { return outer_->AddRef(); }
  ULONG Release() noexcept override { return outer_->Release(); }

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) noexcept override {
    // Outputs are cleared even though the call fails, so a caller that ignores the result does not
    // read an uninitialised value.
    if (clsid) *clsid = IID_NULL;
    return E_NOTIMPL;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) noexcept override {
    if (size) *size = 0;
    return E_NOTIMPL;
  }
  HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT UnmarshalInterface(IStream*, REFIID, void** object) noexcept override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ReleaseMarshalData(IStream*) noexcept override { return E_NOTIMPL; }
  HRESULT DisconnectObject(DWORD) noexcept override { return E_NOTIMPL; }

 private:
  // The non-delegating unknown: only the outer object holds references to it.
  class InnerUnknown final : public automation::InnerUnknownBase<FreeThreadedMarshaler> {
   public:
    using InnerUnknownBase::InnerUnknownBase;
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
      if (!object) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (iid == IID_IMarshal) {
        *object = static_cast<IMarshal*>(owner_);
        // Counts on the outer object, because the Release of the returned IMarshal goes there too.
        // Counting on the inner unknown, as the IUnknown case does, would leave the two counts
        // unbalanced.
        owner_->AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
  };

  IUnknown* outer_;
  InnerUnknown inner_;
};

}  // namespace

HRESULT CreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** inner) noexcept {
  if (!inner) return E_POINTER;
  *inner = nullptr;
  if (!outer) return E_INVALIDARG;
  // The function is noexcept, so a throwing new would end the process instead of returning
  // E_OUTOFMEMORY.
  auto* marshaler = new (std::nothrow) FreeThreadedMarshaler(outer);
  if (!marshaler) return E_OUTOFMEMORY;
  *inner = marshaler->Inner();
  (*inner)->AddRef();
  return S_OK;
}

}  // namespace tarnwick::adapter
