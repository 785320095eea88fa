// The registrar over arbitrary registry scripts, run against a registry file of its own (in a
// temporary folder, named by TARNWICK_REGISTRY).
//
// The input is the script (up to its first NUL, as the C interface reads it). %MODULE%,
// %APPID% and %QUOTED% (a value with quotes, blanks and a backslash) have values.
// Checked, starting from an empty registry:
// - the result is S_OK or E_INVALIDARG; a script error writes nothing and sets error
//   information "registry script line N: ..." with N a line of the script;
// - the registry the script leaves parses, and formats back to its own bytes;
// - registering twice leaves the same file as registering once;
// - unregistering a script without NoRemove keys leaves an empty registry, and unregistering
//   twice the same file as once.
// Then, against a registry that already holds keys, the script gives the same result, and
// against a damaged registry file it fails and the file stays as it was. The script's parser
// and its keys' application on their own (ParseRegistryScript, ApplyRegistryScript) agree
// with the run through the file: the same fault text, the same keys.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/Automation.h"
#include "platform/automation/Internal.h"
#include "platform/automation/RegistrarScript.h"
#include "platform/automation/RegistryTree.h"

namespace tarnwick {
namespace {

using automation::internal::ComPtr;
using automation::internal::FormatRegistryText;
using automation::internal::ParseRegistryText;
using automation::internal::RegistryKey;
using fuzz::Printable;

std::string registryPath;

void SetUp() {
  if (!registryPath.empty()) return;
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = std::string(base) + "/tarnwick-fuzz-registrar-XXXXXX";
  FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr, "mkdtemp");
  registryPath = folder + "/registry.reg";
  ::setenv("TARNWICK_REGISTRY", registryPath.c_str(), 1);
  static std::string folderToRemove = folder;
  std::atexit([] { std::filesystem::remove_all(folderToRemove); });
}

// The file's bytes, or nothing when there is no file.
std::optional<std::string> ReadFile() {
  std::ifstream in(registryPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(std::string_view text) {
  std::ofstream out(registryPath, std::ios::binary | std::ios::trunc);
  out << text;
  FUZZ_CHECK(out.good(), "writing the registry file");
}

void RemoveFile() {
  ::unlink(registryPath.c_str());
}

// Takes the calling thread's error information; its description, or nothing.
std::optional<std::string> TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return std::nullopt;
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = automation::Utf8FromBstr(description);
  SysFreeString(description);
  return text;
}

constexpr char kModule[] = "/opt/tarnwick lib/libtarnwick'http.so";
const TarnwickReplacement kReplacements[] = {
    {"APPID", "{0B5A2C3E-1111-4A2B-9C3D-00AA00BB00CC}"},
    {"Quoted", "it's \"quoted\" with \\ and blanks"},
};

HRESULT Run(const std::string& script, bool registering) {
  SetErrorInfo(0, nullptr);
  return TarnwickRunRegistryScript(script.c_str(), kModule, kReplacements, 2, registering ? 1 : 0);
}

bool IsEmptyRegistry(const std::optional<std::string>& text) {
  if (!text) return true;
  RegistryKey root;
  if (!ParseRegistryText(*text, &root)) return false;
  return root.values.empty() && root.children.empty();
}

void CheckCanonical(const std::optional<std::string>& text, const std::string& what) {
  if (!text) return;
  RegistryKey root;
  FUZZ_CHECK(ParseRegistryText(*text, &root),
             "the registry left behind does not parse: \"" + Printable(*text) + "\" " + what);
  FUZZ_CHECK(
      FormatRegistryText(root) == *text,
      "the registry left behind is not in its own format: \"" + Printable(*text) + "\" " + what);
}

constexpr char kExisting[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}]\n"
    "@=\"Other Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32]\n"
    "@=\"/usr/lib/other.so\"\n"
    "\"ThreadingModel\"=\"Both\"\n\n"
    "[HKEY_CLASSES_ROOT\\Tarnwick.HTTP.1]\n"
    "@=\"stale\"\n\n"
    "[HKEY_CLASSES_ROOT\\Tarnwick.HTTP.1\\Old]\n"
    "\"Left\"=\"over\"\n\n";

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  SetUp();
  std::string script(reinterpret_cast<const char*>(data), size);
  script.resize(std::strlen(script.c_str()));
  const std::string what = "for script \"" + Printable(script) + "\"";
  std::size_t lines = 1;
  for (char c : script) lines += c == '\n';

  RemoveFile();
  const HRESULT registered = Run(script, true);
  FUZZ_CHECK(registered == S_OK || registered == E_INVALIDARG,
             "register gave " + std::to_string(registered) + " " + what);
  const std::optional<std::string> description = TakeErrorDescription();
  if (registered == E_INVALIDARG) {
    FUZZ_CHECK(!ReadFile(), "a script error wrote the registry " + what);
    FUZZ_CHECK(description.has_value(), "a script error without error information " + what);
    constexpr std::string_view kPrefix = "registry script line ";
    FUZZ_CHECK(description->compare(0, kPrefix.size(), kPrefix) == 0,
               "error information \"" + Printable(*description) + "\" " + what);
    std::size_t line = std::strtoul(description->c_str() + kPrefix.size(), nullptr, 10);
    FUZZ_CHECK(line >= 1 && line <= lines,
               "error information names line " + std::to_string(line) + " " + what);
  } else {
    const std::optional<std::string> once = ReadFile();
    CheckCanonical(once, "after register " + what);
    FUZZ_CHECK(Run(script, true) == S_OK, "register failed the second time " + what);
    const std::optional<std::string> twice = ReadFile();
    FUZZ_CHECK(once == twice, "registering twice differs from once: \"" +
                                  Printable(once.value_or("(none)")) + "\" then \"" +
                                  Printable(twice.value_or("(none)")) + "\" " + what);

    FUZZ_CHECK(Run(script, false) == S_OK, "unregister failed " + what);
    const std::optional<std::string> removed = ReadFile();
    CheckCanonical(removed, "after unregister " + what);
    bool hasNoRemove = false;
    for (std::size_t i = 0; i + 8 <= script.size() && !hasNoRemove; ++i) {
      hasNoRemove =
          automation::internal::EqualsNoCase(std::string_view(script).substr(i, 8), "noremove");
    }
    if (!hasNoRemove) {
      FUZZ_CHECK(IsEmptyRegistry(removed), "unregister left keys behind: \"" +
                                               Printable(removed.value_or("")) + "\" " + what);
    }
    FUZZ_CHECK(Run(script, false) == S_OK, "unregister failed the second time " + what);
    FUZZ_CHECK(ReadFile() == removed, "unregistering twice differs from once " + what);
  }

  // The parser and the application on their own give what the run through the file gave.
  {
    std::vector<TarnwickReplacement> table{{"MODULE", kModule}};
    table.insert(table.end(), std::begin(kReplacements), std::end(kReplacements));
    std::vector<automation::internal::ScriptKey> roots;
    std::string fault;
    const HRESULT parsed = automation::internal::ParseRegistryScript(script, table, &roots, &fault);
    FUZZ_CHECK(parsed == registered, "ParseRegistryScript gave " + std::to_string(parsed) +
                                         ", the run " + std::to_string(registered) + " " + what);
    if (FAILED(parsed)) {
      // Error information is UTF-16: a script's invalid UTF-8 arrives there as U+FFFD.
      BSTR asText = nullptr;
      TarnwickBstrFromUtf8(fault.data(), fault.size(), &asText);
      const std::string converted = automation::Utf8FromBstr(asText);
      SysFreeString(asText);
      FUZZ_CHECK(description && converted == *description,
                 "fault \"" + Printable(fault) + "\" is not the error information " + what);
    } else {
      RegistryKey keys;
      automation::internal::ApplyRegistryScript(keys, roots, true);
      RemoveFile();
      FUZZ_CHECK(Run(script, true) == S_OK, "register failed " + what);
      const std::optional<std::string> file = ReadFile();
      if (file) {
        FUZZ_CHECK(FormatRegistryText(keys) == *file,
                   "the applied keys are not the file's: \"" + Printable(FormatRegistryText(keys)) +
                       "\" vs \"" + Printable(*file) + "\" " + what);
      } else {
        FUZZ_CHECK(keys.values.empty() && keys.children.empty(),
                   "keys applied in memory, none in the file " + what);
      }
    }
  }

  // Over keys that are there already: the same result; a script error leaves them alone.
  WriteFile(kExisting);
  const HRESULT again = Run(script, true);
  FUZZ_CHECK(again == registered, "the result depends on the registry's keys " + what);
  if (again != S_OK) {
    FUZZ_CHECK(ReadFile() == std::string(kExisting),
               "a failed script changed the registry " + what);
  } else {
    CheckCanonical(ReadFile(), "after register over keys " + what);
  }
  TakeErrorDescription();

  // A damaged file is never overwritten.
  const std::string damaged = std::string(kExisting) + "this line is no registry line\n";
  WriteFile(damaged);
  const HRESULT overDamaged = Run(script, true);
  FUZZ_CHECK(FAILED(overDamaged), "a script ran over a damaged registry " + what);
  FUZZ_CHECK(ReadFile() == damaged, "a damaged registry was overwritten " + what);
  TakeErrorDescription();
  return 0;
}
