// The HttpComp automation object: IHttpComp2 (and so IHttpComp) over the component core, with
// ISupportErrorInfo, a connection-point container with the one point of _IHttpCompEvents
// (ConnectionPoints.h) and the free-threaded marshaler's IMarshal.
//
// QueryInterface answers exactly IUnknown, IHttpComp2, IHttpComp, IDispatch (the last three
// the same pointer), ISupportErrorInfo, IConnectionPointContainer and IMarshal. Its IDispatch
// dispatches through IHttpComp2's type information, whose first 45 members are IHttpComp's, so
// a late-bound caller reaches every member of both. When the object is aggregated, the IUnknown
// methods of every interface delegate to the outer object and only the inner (non-delegating)
// unknown answers the outer's requests. The object counts as one module lock and one use of the cached
// type information while it lives. The core's OnProgress fires Progress to the sinks advised on
// the point, on the thread of the running operation. Threads: any thread may call the object
// (the reference count is atomic). Every operation and property accessor holds the object's
// lock for its whole run, so calls from several threads run one after another (a second one
// waits until the first has ended); the lock is re-entrant for the thread holding it, so a sink
// that Progress reaches may read and write properties during the call. Abort (early-bound or
// through IDispatch) and the connection point's Advise and Unadvise take no part of that lock:
// they may come from a sink or from another thread while an operation runs, and Abort waits
// for nothing the running call holds.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick {
class HttpComp;
}

namespace tarnwick::adapter {

// Creates an HttpComp object with the initial field values and returns interface iid of it.
// outer non-null aggregates it: only IID_IUnknown may then be asked (CLASS_E_NOAGGREGATION
// otherwise) and the inner unknown is returned. E_POINTER for a null object (*object is cleared
// first otherwise), E_OUTOFMEMORY, E_NOINTERFACE; on failure nothing is left alive.
HRESULT CreateHttpCompObject(IUnknown* outer, REFIID iid, void** object) noexcept;

#ifdef TARNWICK_TEST_HOOKS
// Test seam: the component core of an object CreateHttpCompObject made (object is any of its
// interfaces but IMarshal), so that a test calls what the operations call (OnProgress).
// Compiled only into the adapter's test objects, as SimulatedOutOfMemory is.
HttpComp& TestSeamCoreOf(IUnknown* object) noexcept;
#endif

}  // namespace tarnwick::adapter
