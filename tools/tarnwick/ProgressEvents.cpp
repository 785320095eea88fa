/*
 * Connects a callback to an object's Progress event. The constructor gets the source interface and
 * dispatch id from FindSourceMember, asks the object for the matching connection point and advises
 * a sink there; the destructor ends that connection. A step that fails ends the constructor early
 * with point_ empty, which is the state Listening reports as false.
 */
#include "tools/tarnwick/ProgressEvents.h"

#include <new>
#include <utility>

#include "platform/automation/ProgressSink.h"

namespace tarnwick::tools {
using automation::ComPtr;

// Goes from the object's type information to its library and then to the class, since the source
// flags belong to the class's list of implemented types. The outputs are written only on success.
HRESULT FindSourceMember(IDispatch* object, const CLSID& clsid, const char* member, IID* iid,
                         DISPID* id) {
  if (!object || !member || !iid || !id) return E_POINTER;
  ComPtr<ITypeInfo> interfaceInfo;
  HRESULT hr = object->GetTypeInfo(0, 0, interfaceInfo.Put());
  if (FAILED(hr)) return hr;
  if (!interfaceInfo.Get()) return E_NOINTERFACE;
  ComPtr<ITypeLib> library;
  UINT index = 0;
  if (FAILED(hr = interfaceInfo->GetContainingTypeLib(library.Put(), &index))) return hr;
  if (!library.Get()) return E_UNEXPECTED;
  ComPtr<ITypeInfo> classInfo;
  if (FAILED(hr = library->GetTypeInfoOfGuid(clsid, classInfo.Put()))) return hr;
  TYPEATTR classAttr{};
  if (FAILED(hr = classInfo->GetTypeAttr(&classAttr))) return hr;
  // clsid could name another kind of type in the library; only a coclass is searched for a source
  // interface.
  if (classAttr.typekind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;

  const INT wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
  for (UINT n = 0; n < classAttr.cImplTypes; ++n) {
    INT flags = 0;
    if (FAILED(hr = classInfo->GetImplTypeFlags(n, &flags))) return hr;
    // Both wanted bits must be set: a default interface that is no source fails, and so does a
    // source that is not the default. A restricted one is skipped even with both.
    if ((flags & wanted) != wanted || (flags & IMPLTYPEFLAG_FRESTRICTED)) continue;
    HREFTYPE ref = 0;
    if (FAILED(hr = classInfo->GetRefTypeOfImplType(n, &ref))) return hr;
    ComPtr<ITypeInfo> source;
    if (FAILED(hr = classInfo->GetRefTypeInfo(ref, source.Put()))) return hr;
    if (!source.Get()) return E_UNEXPECTED;
    TYPEATTR sourceAttr{};
    if (FAILED(hr = source->GetTypeAttr(&sourceAttr))) return hr;
    automation::Bstr name(member);
    LPOLESTR names[] = {name.Get()};
    DISPID found = DISPID_UNKNOWN;
    // The first matching interface decides: if it lacks the member, the search ends with that
    // failure and later types are not tried.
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
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) ||
      !container.Get()) {
    return;
  }
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(source, point.Put())) || !point.Get()) return;
  // The point holds its own reference to the sink while the sink is advised.
  const auto sink = ComPtr<automation::ProgressSink>::Adopt(
      new automation::ProgressSink(source, progress, std::move(onProgress)));
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink.Get(), &cookie))) return;
  // Stored only after Advise succeeds, so a non-null point_ means that cookie_ names a connection
  // to undo.
  cookie_ = cookie;
  point_ = std::move(point);
}

ProgressEvents::~ProgressEvents() {
  // Whatever the callback borrows must outlive this call; CallMeter therefore resets its events
  // before it finishes the display.
  if (point_) point_->Unadvise(cookie_);
}

}  // namespace tarnwick::tools
