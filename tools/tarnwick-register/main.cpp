// tarnwick-register [-u] LIBRARY: loads an in-process server library and calls its
// DllRegisterServer (or, with -u, DllUnregisterServer), in the registry named by
// TARNWICK_REGISTRY or the default one.
//
// Exit status: 0 when the entry point succeeded, 1 when the library cannot be loaded, lacks the
// entry point or the entry point fails (stderr says which, with the HRESULT), 2 for a usage
// error.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/automation/Automation.h"
#include "tools/HresultText.h"

namespace {

using tarnwick::tools::DescribeFailure;
using tarnwick::tools::HresultHex;

constexpr const char* kUsage = "usage: tarnwick-register [-u] LIBRARY\n";

int Fail(const std::string& what, HRESULT hr, const std::string& description) {
  std::fprintf(stderr, "tarnwick-register: %s: %s %s\n", what.c_str(), HresultHex(hr).c_str(),
               description.c_str());
  return 1;
}

std::string RegistryFile() {
  char* path = nullptr;
  if (FAILED(TarnwickRegistryPath(&path)) || !path) return "(unknown registry file)";
  std::string text = path;
  TarnwickFreeText(path);
  return text;
}

int Run(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-u" && !library) {
      unregister = true;
    } else if (!library && (arg.empty() || arg[0] != '-')) {
      library = argv[n];
    } else {
      std::fprintf(stderr, "tarnwick-register: unexpected argument '%s'\n%s", argv[n], kUsage);
      return 2;
    }
  }
  if (!library) {
    std::fprintf(stderr, "tarnwick-register: no library given\n%s", kUsage);
    return 2;
  }

  // The library registers the path it was loaded from, so load it by its full path.
  char resolved[PATH_MAX];
  const std::string path = ::realpath(library, resolved) ? resolved : library;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Fail("cannot load " + path, CO_E_DLLNOTFOUND, why ? why : "unknown reason");
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entryName));
  if (!entry) {
    return Fail(path + " has no entry point " + entryName, CO_E_ERRORINDLL,
                "the library is not an in-process server");
  }
  SetErrorInfo(0, nullptr);
  const HRESULT hr = entry();
  if (FAILED(hr))
    return Fail(std::string(entryName) + " of " + path + " failed", hr, DescribeFailure(hr));
  std::printf("%s %s (%s succeeded) in %s\n", unregister ? "Unregistered" : "Registered",
              path.c_str(), entryName, RegistryFile().c_str());
  // The server library stays loaded until exit: objects of it may still be referenced.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick-register: %s\n", error.what());
    return 1;
  }
}
