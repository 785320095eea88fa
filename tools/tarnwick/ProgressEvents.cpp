#include "tools/tarnwick/ProgressEvents.h"

#include <atomic>
#include <new>
#include <utility>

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
  Interface** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }
  Interface* Detach() {
    Interface* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }

 private:
  Interface* pointer_ = nullptr;
};

// The sink: IDispatch answering the one dispatch id, the source interface's and IDispatch's
// identity, nothing else.
class ProgressSink final : public IDispatch {
 public:
  ProgressSink(const IID& source, DISPID progress, ProgressEvents::Callback onProgress)
      : source_(source), progress_(progress), onProgress_(std::move(onProgress)) {}

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == source_)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++references_; }
  ULONG Release() noexcept override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT* argErr) noexcept override {
    if (id != progress_) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD) || !params) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs != 2 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    // The arguments come last first: rgvarg[1] is Received, rgvarg[0] Total.
    double values[2] = {0, 0};
    for (UINT n = 0; n < 2; ++n) {
      VARIANT number;
      VariantInit(&number);
      if (FAILED(VariantChangeType(&number, &params->rgvarg[1 - n], 0, VT_R8))) {
        if (argErr) *argErr = 1 - n;
        return DISP_E_TYPEMISMATCH;
      }
      values[n] = number.dblVal;
    }
    try {
      onProgress_(values[0], values[1]);
    } catch (...) {
      // What the meter cannot draw is not the object's concern.
    }
    return S_OK;
  }

 private:
  ~ProgressSink() = default;

  const IID source_;
  const DISPID progress_;
  ProgressEvents::Callback onProgress_;
  std::atomic<ULONG> references_{1};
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
  if (classAttr.typekind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;

  const INT wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
  for (UINT n = 0; n < classAttr.cImplTypes; ++n) {
    INT flags = 0;
    if (FAILED(hr = classInfo->GetImplTypeFlags(n, &flags))) return hr;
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
  auto* sink = new ProgressSink(source, progress, std::move(onProgress));
  DWORD cookie = 0;
  const HRESULT hr = point->Advise(sink, &cookie);
  sink->Release();  // the point holds its own reference while the sink is advised
  if (FAILED(hr)) return;
  cookie_ = cookie;
  point_ = point.Detach();
}

ProgressEvents::~ProgressEvents() {
  if (!point_) return;
  point_->Unadvise(cookie_);
  point_->Release();
}

}  // namespace tarnwick::tools
