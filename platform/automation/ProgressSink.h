// A sink for a source interface's Progress(Received, Total) event, for hosts that advise one on
// an object's connection point: IDispatch answering IUnknown, IDispatch and the source
// interface's identifier, and the one dispatch id of the event. Its two arguments (anything that
// coerces to VT_R8) go to a callback on the thread that fires the event; what the callback
// throws stays in the sink. Counted atomically, since the point that holds it may release it on
// another thread; made with one reference. Header only.
#pragma once

#include <functional>
#include <utility>

#include "Automation.h"
#include "ObjectSupport.h"

namespace tarnwick::automation {

class ProgressSink final
    : public ComObject<ProgressSink, AtomicCount<1>, Answer<IDispatch, IID_IUnknown, IID_IDispatch>> {
 public:
  using Callback = std::function<void(double received, double total)>;

  ProgressSink(const IID& source, DISPID progress, Callback onProgress)
      : source_(source), progress_(progress), onProgress_(std::move(onProgress)) {}

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (object && iid == source_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, object);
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
    if (id != progress_ || !(flags & DISPATCH_METHOD) || !params) return DISP_E_MEMBERNOTFOUND;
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
      // What the host's callback cannot take is not the object's concern.
    }
    return S_OK;
  }

 private:
  friend ComObject;
  ~ProgressSink() = default;

  const IID source_;
  const DISPID progress_;
  Callback onProgress_;
};

}  // namespace tarnwick::automation
