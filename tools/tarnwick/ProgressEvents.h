// Listening to an object's progress events, found from its type information alone: the class's
// default source interface (the implemented type flagged IMPLTYPEFLAG_FDEFAULT |
// IMPLTYPEFLAG_FSOURCE), its member named Progress, and the object's connection point for that
// interface. tarnwick knows no interface: any class whose default source interface has a
// Progress(Received, Total) member (two numbers, Total negative when unknown) gets the meter.
#pragma once

#include <functional>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

// While it lives, a small sink of its own is advised on the object's point and hands each
// Progress(Received, Total) to the callback, on the thread that fires it (the caller's, for a
// synchronous call). An object without such events (no class information, no default source
// interface, no Progress member, no connection point, an Advise that fails) is simply not
// listened to: no error.
class ProgressEvents {
 public:
  using Callback = std::function<void(double received, double total)>;

  // object: the created object (borrowed; it must outlive this); clsid: its class, whose type
  // information names the source interface. Throws std::bad_alloc only.
  ProgressEvents(IDispatch* object, const CLSID& clsid, Callback onProgress);
  // Unadvises the sink.
  ~ProgressEvents();
  ProgressEvents(const ProgressEvents&) = delete;
  ProgressEvents& operator=(const ProgressEvents&) = delete;

  bool Listening() const { return static_cast<bool>(point_); }

 private:
  automation::ComPtr<IConnectionPoint> point_;  // while listening
  DWORD cookie_ = 0;
};

// The IID of the default source interface of class clsid, as the type library that holds the
// type information of object (GetTypeInfo(0)) describes it, and the dispatch id of its member
// named member; a failure otherwise (TYPE_E_ELEMENTNOTFOUND for a class without one,
// DISP_E_UNKNOWNNAME for an interface without the member).
HRESULT FindSourceMember(IDispatch* object, const CLSID& clsid, const char* member, IID* iid,
                         DISPID* id);

}  // namespace tarnwick::tools
