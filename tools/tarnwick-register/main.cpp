// tarnwick-register [--system] [-u] LIBRARY: loads an in-process server library and calls its
// DllRegisterServer (or, with -u, DllUnregisterServer). The registration goes into one registry
// file, which the tool selects for the whole process (TarnwickSelectRegistry), so that the
// library's entry points write there and the tool's own reads see that file alone: the user's
// file (or the one TARNWICK_REGISTRY names), or with --system the system registry,
// /var/lib/tarnwick/registry.reg (TARNWICK_SYSTEM_REGISTRY names another), whose folder is created
// when missing. Writing the system file needs write access to it and its folder; without it the
// tool fails with the file and the reason, and the file stays as it was.
//
// A server's DllUnregisterServer may report success whatever happened (the component's does), so
// with -u the tool checks the file afterwards: the key CLSID\{...} of every class the library
// serves must be gone, that is every class of its type-library description and every class whose
// InprocServer32 named this library before. A key that is still there, or a file that cannot be
// read, is a failure.
//
// Trust. The registry file it changes must be trusted (Registry.h, "Trust": the file, its lock
// file and their folder owned by the user or root and writable by no one else); when it is not,
// the entry point fails with REGDB_E_READREGDB, the tool prints the file and the reason and exits
// 1, and the file is not written. With --system the library itself is what every user's hosts will
// load, so it must be a regular file owned by root (or, for a user who is not root and so writes
// a file only they trust, by that user) and writable by no one else, in a folder with the same
// owner rule that no one else can write; otherwise the tool refuses before loading it (with -u
// too: loading it runs its code).
//
// Exit status: 0 when the entry point succeeded (and, with -u, the classes are gone), 1 when the
// library cannot be loaded or is refused for --system, lacks the entry point, the entry point
// fails or a class is still registered after -u (stderr says which, with the HRESULT and the
// reason), 2 for a usage error.
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include "platform/automation/Automation.h"
#include "tools/HresultText.h"

namespace {

using tarnwick::tools::DescribeFailure;
using tarnwick::tools::HresultHex;
using tarnwick::tools::PendingErrorText;

// The parts one after the other.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part.data(), part.size());
  return text;
}

constexpr const char* kUsage = "usage: tarnwick-register [--system] [-u] LIBRARY\n";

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

// Why the system registry may not name the library at path ("" when it may): it and its folder
// must belong to root (or to the user running the tool, who is then the only one to trust the
// file written) and be writable by no one else. stat follows links; path is the resolved one.
std::string SystemLibraryDistrust(const std::string& path) {
  const uid_t self = ::geteuid();
  auto distrust = [self](const std::string& what, const struct stat& info) -> std::string {
    if (info.st_uid != 0 && info.st_uid != self) {
      const struct passwd* owner = ::getpwuid(info.st_uid);
      const std::string name =
          owner && owner->pw_name ? owner->pw_name : Cat({"uid ", std::to_string(info.st_uid)});
      return Cat({what, " is owned by ", name, ", not by root"});
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      const bool group = info.st_mode & S_IWGRP, others = info.st_mode & S_IWOTH;
      return Cat({what, " is writable by ",
                  group && others ? "its group and others"
                  : group         ? "its group"
                                  : "others",
                  " (mode ", mode, ")"});
    }
    return {};
  };
  if (path.empty() || path[0] != '/') return "its path cannot be made absolute";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return Cat({"it cannot be examined (", std::strerror(errno), ")"});
  }
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  std::string why = distrust("it", info);
  if (!why.empty()) return why;
  const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  if (::stat(folder.c_str(), &info) != 0) {
    return Cat({"its folder ", folder, " cannot be examined (", std::strerror(errno), ")"});
  }
  return distrust(Cat({"its folder ", folder}), info);
}

// The text of a registry value, or nothing when it cannot be read.
bool ReadValue(const std::string& key, std::string* data) {
  char* text = nullptr;
  if (FAILED(TarnwickRegGetValue(key.c_str(), nullptr, &text)) || !text) return false;
  *data = text;
  TarnwickFreeText(text);
  return true;
}

// The class keys ("CLSID\{...}") of what library serves: the classes of its type-library
// description, if it exports one, and the classes registered with library as their server.
std::set<std::string> ClassKeysOf(void* handle, const std::string& library) {
  std::set<std::string> keys;
  auto describe = reinterpret_cast<TarnwickGetTypeLibDescriptionFunction>(
      ::dlsym(handle, TARNWICK_TYPELIB_SYMBOL));
  const TarnwickTypeLibDescription* lib = describe ? describe() : nullptr;
  if (lib && lib->DescriptionVersion == TARNWICK_TYPELIB_DESCRIPTION_VERSION) {
    for (UINT c = 0; lib->Classes && c < lib->ClassCount; ++c) {
      char guid[TARNWICK_GUID_STRING_LENGTH + 1];
      TarnwickGuidToUtf8(&lib->Classes[c].Clsid, guid);
      keys.insert(std::string("CLSID\\") + guid);
    }
  }
  char* name = nullptr;
  for (UINT index = 0; TarnwickRegEnumKey("CLSID", index, &name) == S_OK; ++index) {
    const std::string key = std::string("CLSID\\") + name;
    TarnwickFreeText(name);
    std::string server;
    if (ReadValue(key + "\\InprocServer32", &server) && server == library) keys.insert(key);
  }
  return keys;
}

// After DllUnregisterServer reported success: 0 when none of classKeys is left, else 1 with
// what is wrong on stderr. why is what the registry reported while the entry point ran, if
// anything.
int CheckUnregistered(const std::string& path, const std::set<std::string>& classKeys,
                      const std::string& why) {
  const std::string file = RegistryFile();
  HRESULT hr = TarnwickRegKeyExists("CLSID");
  if (FAILED(hr)) {
    return Fail("DllUnregisterServer of " + path + " reported success, but " + file +
                    " cannot be read to check it",
                hr, DescribeFailure(hr));
  }
  int status = 0;
  for (const std::string& key : classKeys) {
    hr = TarnwickRegKeyExists(key.c_str());
    if (hr == S_FALSE) continue;
    if (FAILED(hr)) return Fail("cannot check " + key + " in " + file, hr, DescribeFailure(hr));
    std::fprintf(stderr,
                 "tarnwick-register: DllUnregisterServer of %s reported success, but %s is still "
                 "registered in %s (the registry could not be changed%s%s)\n",
                 path.c_str(), key.c_str(), file.c_str(), why.empty() ? "" : ": ", why.c_str());
    status = 1;
  }
  return status;
}

int Run(int argc, char** argv) {
  bool unregister = false;
  bool system = false;
  const char* library = nullptr;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-u" && !library) {
      unregister = true;
    } else if (arg == "--system" && !library) {
      system = true;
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

  // One file for everything this process reads and writes: the library's entry points write it,
  // and the check after -u must not find a class that the other file registers.
  TarnwickSelectRegistry(system ? TARNWICK_REGISTRY_SYSTEM : TARNWICK_REGISTRY_USER);

  // The library registers the path it was loaded from, so load it by its full path.
  char resolved[PATH_MAX];
  const std::string path = ::realpath(library, resolved) ? resolved : library;
  // Checked before the library is loaded: loading it as root runs its code.
  if (system) {
    const std::string why = SystemLibraryDistrust(path);
    if (!why.empty()) {
      return Fail(Cat({"refusing to load ", path, " for the system registry ", RegistryFile()}),
                  E_ACCESSDENIED,
                  Cat({why,
                       " (every user's hosts would load it: it and its folder must belong "
                       "to root and be writable by no one else)"}));
    }
  }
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
  // Read before the entry point runs: afterwards the registrations naming this library are gone
  // (or, when they are not, that is what the check finds).
  const std::set<std::string> classKeys = unregister ? ClassKeysOf(handle, path)
                                                     : std::set<std::string>{};
  SetErrorInfo(0, nullptr);
  const HRESULT hr = entry();
  if (FAILED(hr))
    return Fail(std::string(entryName) + " of " + path + " failed", hr, DescribeFailure(hr));
  if (unregister) {
    const std::string why = PendingErrorText();
    SetErrorInfo(0, nullptr);
    if (int status = CheckUnregistered(path, classKeys, why); status != 0) return status;
  }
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
