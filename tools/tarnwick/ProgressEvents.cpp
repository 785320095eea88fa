/*
 * Connects a callback to an object's Progress events using only its type information. The
 * ProgressEvents constructor asks FindSourceMember for the event interface and dispatch id, finds
 * the matching connection point and advises a sink there. Each step that fails returns early with
 * point_ still null, which is the state the destructor reads as nothing to undo. Held releases the
 * interfaces picked up on the way.
 */
#include "tools/tarnwick/ProgressEvents.h"

#include <atomic>
#include <new>
#include <utility>

#include "platform/automation/ProgressSink.h"

namespace tarnwick::tools {
namespace {

// Owns one reference to an interface.
template <class Interface>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (pointer_) pointer_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  // For an empty holder only: a pointer already held would be overwritten without its Release.
  Interface** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }
  // Gives the reference to the caller, who must release it; the destructor then finds nothing to
  // do.
  Interface* Detach() {
    Interface* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace

HRESULT FindSourceMember(IDispatch* object, const CLSID& clsid, const char* member, IID* iid,
                         DISPID* id) {
  if (!object || !member || !iid || !id) return E_POINTER;
  Held<ITypeInfo> interfaceInfo;
  HRESULT hr = object->GetTypeInfo(0, 0, interfaceInfo.Out());
  if (FAILED(hr)) return hr;
  if (!interfaceInfo.Get()) return E_NOINTERFACE;
  Held<ITypeLib> library;
  UINT index = 0;
  if (FAILED(hr = interfaceInfo->GetContainingTypeLib(library.Out(), &index))) return hr;
  if (!library.Get()) return E_UNEXPECTED;
  Held<ITypeInfo> classInfo;
  if (FAILED(hr = library->GetTypeInfoOfGuid(clsid, classInfo.Out()))) return hr;
  TYPEATTR classAttr{};
  if (FAILED(hr = classInfo->GetTypeAttr(&classAttr))) return hr;
  // Only a coclass lists its source interfaces as implemented types; for an interface, index 0
  // would be its base.
  if (classAttr.typekind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;

  const INT wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
  for (UINT n = 0; n < classAttr.cImplTypes; ++n) {
    INT flags = 0;
    if (FAILED(hr = classInfo->GetImplTypeFlags(n, &flags))) return hr;
    // Both flags must be set: a source that is not the default, or a default that is not a source,
    // is passed over.
    if ((flags & wanted) != wanted || (flags & IMPLTYPEFLAG_FRESTRICTED)) continue;
    HREFTYPE ref = 0;
    if (FAILED(hr = classInfo->GetRefTypeOfImplType(n, &ref))) return hr;
    Held<ITypeInfo> source;
    if (FAILED(hr = classInfo->GetRefTypeInfo(ref, source.Out()))) return hr;
    if (!source.Get()) return E_UNEXPECTED;
    TYPEATTR sourceAttr{};
    if (FAILED(hr = source->GetTypeAttr(&sourceAttr))) return hr;
    automation::Bstr name(member);
    LPOLESTR names[] = {name.Get()};
    DISPID found = DISPID_UNKNOWN;
    // The first matching interface decides. If it lacks the member, the search ends with that
    // failure, and iid and id stay unwritten.
    if (FAILED(hr = source->GetIDsOfNames(names, 1, &found))) return hr;
    *iid = sourceAttr.guid;
    *id = found;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

ProgressEvents::ProgressEvents(IDispatch* object, const CLSID& clsid, Callback onProgress) {
  IID source = IID_NULL;
  DISPID progress = DISPID_UNKNOWN;
  if (FAILED(FindSourceMember(object, clsid, "Progress", &source, &progress))) return;
  Held<IConnectionPointContainer> container;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid())) ||
      !container.Get()) {
    return;
  }
  Held<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(source, point.Out())) || !point.Get()) return;
  auto* sink = new automation::ProgressSink(source, progress, std::move(onProgress));
  DWORD cookie = 0;
  const HRESULT hr = point->Advise(sink, &cookie);
  sink->Release();  // the point holds its own reference while the sink is advised
  // After a failed Advise nothing is stored, so no Unadvise is made with a cookie that was never
  // given.
  if (FAILED(hr)) return;
  cookie_ = cookie;
  // Moves the reference from the local holder to the member, so it outlasts the constructor until
  // the destructor releases it.
  point_ = point.Detach();
}

ProgressEvents::~ProgressEvents() {
  if (!point_) return;
  // Must come before the Release, since the call goes through the same pointer.
  point_->Unadvise(cookie_);
  point_->Release();
}

}  // namespace tarnwick::tools
