#include "Creation.h"

#include <dlfcn.h>

#include <string>

#include "Interfaces.h"
#include "Internal.h"
#include "RegistryTree.h"

namespace {

using namespace tarnwick::automation::internal;

// Thread-local, so initialising one thread does not let another create objects.
thread_local ULONG initialisations = 0;

typedef HRESULT (*GetClassObjectFunction)(REFCLSID clsid, REFIID iid, void** object);

// ProgID keys may chain through CurVer; a loop in a damaged registration must not hang us.
constexpr int kMaxCurVerSteps = 8;

// A result found in the user's file alone stands when the lookup succeeded there (a damaged
// system file then does not matter).
bool Succeeded(HRESULT result) { return SUCCEEDED(result); }

HRESULT ClassOfProgId(const std::string& progId, CLSID* clsid) {
  return LookUpRegistry(
      [&](const RegistryKey& root) -> HRESULT {
        std::string current = progId;
        // The bound is inclusive: nine passes allow eight CurVer steps and still read the CLSID of
        // the ninth key. A ninth step ends the loop with CO_E_CLASSSTRING.
        for (int step = 0; step <= kMaxCurVerSteps; ++step) {
          std::vector<std::string> parts;
          if (FAILED(SplitKeyPath(current, false, &parts))) return CO_E_CLASSSTRING;
          RegistryKey* key = FindKey(root, parts);
          if (!key) return CO_E_CLASSSTRING;
          if (RegistryKey* curVer = key->Child("CurVer")) {
            auto next = curVer->values.find("");
            // An empty CurVer, or one naming the current key itself in any letter case, ends the
            // chain here, and this key's own CLSID is used.
            if (next != curVer->values.end() && !next->second.empty() &&
                !EqualsNoCase(next->second, current)) {
              current = next->second;
              continue;
            }
          }
          RegistryKey* clsidKey = key->Child("CLSID");
          if (!clsidKey) return CO_E_CLASSSTRING;
          auto text = clsidKey->values.find("");
          if (text == clsidKey->values.end() || !ParseGuid(text->second, clsid)) {
            return CO_E_CLASSSTRING;
          }
          return S_OK;
        }
        return CO_E_CLASSSTRING;
      },
      Succeeded);
}

// Sets path only on success; an InprocServer32 key with an empty default value counts as not
// registered.
HRESULT ServerPathOf(REFCLSID clsid, std::string* path) {
  return LookUpRegistry(
      [&](const RegistryKey& root) -> HRESULT {
        RegistryKey* server = FindKey(root, {"CLSID", GuidText(clsid), "InprocServer32"});
        if (!server) return REGDB_E_CLASSNOTREG;
        auto value = server->values.find("");
        if (value == server->values.end() || value->second.empty()) return REGDB_E_CLASSNOTREG;
        *path = value->second;
        return S_OK;
      },
      Succeeded);
}

}  // namespace

extern "C" {

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void* reserved, DWORD flags) {
  (void)reserved;
  (void)flags;
  // The old count decides the result: 0 gives S_OK, 1 or more gives S_FALSE. Both are successes
  // and both add one to the count.
  return initialisations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  // The count is unsigned, so without this test an extra call would wrap it to a huge value and
  // the thread would pass as initialised.
  if (initialisations > 0) --initialisations;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (!progId || !*progId) return CO_E_CLASSSTRING;
  return Guarded([&]() -> HRESULT { return ClassOfProgId(Utf8FromOle(progId), clsid); });
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid,
                         void** object) {
  (void)reserved;
  if (!object) return E_POINTER;
  *object = nullptr;
  if (initialisations == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return Guarded([&]() -> HRESULT {
    std::string path;
    HRESULT hr = ServerPathOf(clsid, &path);
    if (FAILED(hr)) return hr;
    // A relative path would be found from the current folder (or dlopen's search path), which
    // the process does not choose: only an absolute path names one library.
    if (path[0] != '/') {
      ReportError(nullptr, "CoGetClassObject",
                  "the server library " + path + " registered for " + GuidText(clsid) +
                      " is not an absolute path; it is not loaded");
      return CO_E_DLLNOTFOUND;
    }
    // Never closed: objects and descriptions of the library may live until the process ends.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = ::dlerror();
      ReportError(nullptr, "CoGetClassObject",
                  "cannot load " + path + ": " + (why ? why : "unknown reason"));
      return CO_E_DLLNOTFOUND;
    }
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
    if (!getClassObject) {
      ReportError(nullptr, "CoGetClassObject", path + " has no DllGetClassObject");
      return CO_E_ERRORINDLL;
    }
    return getClassObject(clsid, iid, object);
  });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT TarnwickCreateObject(const char* progId, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!progId) return CO_E_CLASSSTRING;
  return Guarded([&]() -> HRESULT {
    std::u16string wide = Utf16FromUtf8(progId);
    CLSID clsid;
    // The ProgID is resolved first, so on an uninitialised thread an unknown one gives
    // CO_E_CLASSSTRING, not CO_E_NOTINITIALIZED.
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  });
}

}  // extern "C"
