// The free-threaded marshaler's place in an object: an aggregated inner object that answers
// IMarshal. There are no apartments in this runtime, so nothing is ever marshaled: every IMarshal
// method returns E_NOTIMPL. The interface is present so that hosts find the identity they expect.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick::adapter {

// Creates the inner object aggregated by outer (the controlling unknown, never null). *inner
// gets the inner object's non-delegating IUnknown with one reference, which the outer object
// keeps and releases when it is destroyed; QueryInterface(IID_IMarshal) on it gives an IMarshal
// whose IUnknown methods delegate to outer. E_POINTER, E_INVALIDARG for a null outer,
// E_OUTOFMEMORY. Any thread.
HRESULT CreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** inner) noexcept;

}  // namespace tarnwick::adapter
