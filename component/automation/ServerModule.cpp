/*
 * Keeps the state that decides whether the library may be unloaded, and two cached objects, each
 * behind its own mutex: the class object and the type information. Hosts get the factory from
 * GetHttpCompClassObject, and its CreateInstance passes on to CreateHttpCompObject. The factory
 * turns host references into a module lock. The type information is counted by uses instead:
 * AddTypeInfoUse has to come before BorrowIHttpCompTypeInfo, and the last ReleaseTypeInfoUse drops
 * the pointer.
 */
#include "component/automation/ServerModule.h"

#include <mutex>
#include <new>

#include "component/automation/HttpCompObject.h"
#include "component/automation/IHttpComp.h"
#include "platform/automation/ObjectSupport.h"

namespace tarnwick::adapter {
namespace {

std::atomic<LONG> lockCount{0};

// The class object. The module keeps one reference; each further reference is a host's, and
// while any is held the module counts one lock.
class HttpCompFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    return automation::QueryInterfaceOf<
        automation::Answer<IClassFactory, IID_IUnknown, IID_IClassFactory>>(this, iid, object);
  }
  ULONG AddRef() noexcept override {
    ULONG now = ++references_;
    // Just the step from 1 to 2, the first host reference, takes a lock; going from 2 to 3 adds
    // none.
    if (now == 2) LockModule();
    return now;
  }
  ULONG Release() noexcept override {
    // The tests below use this result instead of reading the member again, which another thread
    // may have changed and which is gone after the delete.
    ULONG left = --references_;
    if (left == 1) UnlockModule();
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    return CreateHttpCompObject(outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) noexcept override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};  // the module's own
};

std::mutex factoryMutex;
HttpCompFactory* cachedFactory = nullptr;

std::mutex typeInfoMutex;
ITypeInfo* cachedTypeInfo = nullptr;
LONG typeInfoUses = 0;

#ifdef TARNWICK_TEST_HOOKS
std::atomic<bool> simulatedOutOfMemory{false};
#endif

// Releases the cached class object when the module ends (the process exits; the library is
// never unloaded before that).
struct ModuleTermination {
  ~ModuleTermination() {
    std::lock_guard<std::mutex> guard(factoryMutex);
    if (cachedFactory) cachedFactory->Release();
    cachedFactory = nullptr;
  }
} moduleTermination;

}  // namespace

void LockModule() noexcept {
  ++lockCount;
}
void UnlockModule() noexcept {
  --lockCount;
}
LONG ModuleLockCount() noexcept {
  return lockCount.load();
}

HRESULT GetHttpCompClassObject(REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Held across the creation, so that two first callers cannot each make a factory.
  std::lock_guard<std::mutex> guard(factoryMutex);
  if (!cachedFactory) {
    cachedFactory = new (std::nothrow) HttpCompFactory();
    if (!cachedFactory) return E_OUTOFMEMORY;
  }
  // A success adds the host's reference, 1 to 2 for the first host, and with it the module lock.
  // An unknown iid leaves the factory cached at 1.
  return cachedFactory->QueryInterface(iid, object);
}

void AddTypeInfoUse() noexcept {
  std::lock_guard<std::mutex> guard(typeInfoMutex);
  ++typeInfoUses;
}

void ReleaseTypeInfoUse() noexcept {
  ITypeInfo* release = nullptr;
  {
    std::lock_guard<std::mutex> guard(typeInfoMutex);
    if (--typeInfoUses == 0) {
      release = cachedTypeInfo;
      cachedTypeInfo = nullptr;
    }
  }
  // Done after the mutex is given up, so nothing the release runs can block on it.
  if (release) release->Release();
}

HRESULT BorrowIHttpCompTypeInfo(ITypeInfo** typeInfo) noexcept {
  if (!typeInfo) return E_POINTER;
  *typeInfo = nullptr;
  // Held during the load, so simultaneous first callers load once. No reference is added for the
  // caller, whose use keeps the pointer alive.
  std::lock_guard<std::mutex> guard(typeInfoMutex);
  if (!cachedTypeInfo) {
    ITypeLib* library = nullptr;
    HRESULT hr =
        LoadRegTypeLib(kLibidTarnwickHttp, kTypeLibMajorVersion, kTypeLibMinorVersion, 0, &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* loaded = nullptr;
    hr = library->GetTypeInfoOfGuid(kIidIHttpComp2, &loaded);
    library->Release();
    if (FAILED(hr)) return hr;
    // A caller without a use (none should exist) must not leave the information cached forever.
    if (typeInfoUses == 0) {
      loaded->Release();
      return E_UNEXPECTED;
    }
    cachedTypeInfo = loaded;
  }
  *typeInfo = cachedTypeInfo;
  return S_OK;
}

#ifdef TARNWICK_TEST_HOOKS
std::atomic<bool>& SimulatedOutOfMemory() noexcept {
  return simulatedOutOfMemory;
}
#endif

}  // namespace tarnwick::adapter
