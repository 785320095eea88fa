// The module state of the TarnwickHTTP server library: its lock count, the cached class object
// and the cached type information of IHttpComp. Every function may be called from any thread.
#pragma once

#include <atomic>

#include "platform/automation/Automation.h"

namespace tarnwick::adapter {

// The module lock count: +1 while each HttpComp object lives, for each LockServer(TRUE) and while
// a host holds the class object beyond the module's own reference. Atomic.
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// The class object of HttpComp, created at the first request and kept until the module ends.
// Returns the interface iid of it (E_OUTOFMEMORY, E_NOINTERFACE, E_POINTER).
HRESULT GetHttpCompClassObject(REFIID iid, void** object) noexcept;

// Every object counts as one use of the cached type information from its construction to its
// destruction; the type information is released when the last use ends.
void AddTypeInfoUse() noexcept;
void ReleaseTypeInfoUse() noexcept;

// The type information of IHttpComp2 (whose first members are IHttpComp's, so it serves both)
// from the registered type library, loaded at the first need; only a success is cached. The
// pointer is borrowed: it stays valid while the caller holds a use. Fails with the loader's
// error (TYPE_E_LIBNOTREGISTERED when the library is not registered).
HRESULT BorrowIHttpCompTypeInfo(ITypeInfo** typeInfo) noexcept;

#ifdef TARNWICK_TEST_HOOKS
// Test seam: while true, every member of IHttpComp behaves as if memory ran out before the
// component core was reached. Compiled only into the adapter's test objects
// (tarnwick_http_test_objects); libTarnwickHTTP.so has neither the switch nor its checks.
std::atomic<bool>& SimulatedOutOfMemory() noexcept;
#endif

}  // namespace tarnwick::adapter
