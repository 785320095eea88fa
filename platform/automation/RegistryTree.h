// The registry's keys in memory, and the transaction that reads and replaces the registry file.
// Internal to the runtime (Registry.h is the public face).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AutomationTypes.h"

namespace tarnwick::automation::internal {

struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// One key: named values ("" is the default value) and subkeys, both found without regard to ASCII
// case and kept with the case they were created with.
struct RegistryKey {
  std::map<std::string, std::string, NoCaseLess> values;
  std::map<std::string, std::unique_ptr<RegistryKey>, NoCaseLess> children;

  RegistryKey* Child(std::string_view name) const;
  // The child of that name, created when missing.
  RegistryKey& ChildOrCreate(std::string_view name);
  // True when the child existed.
  bool RemoveChild(std::string_view name);
};

// The parts of a key path ("A\B\C"). E_INVALIDARG for an empty part or a CR or LF; an empty path
// is the root (no parts) when allowRoot.
HRESULT SplitKeyPath(std::string_view path, bool allowRoot, std::vector<std::string>* parts);
// E_INVALIDARG when text holds CR or LF (it could not be written to the file).
HRESULT CheckStorable(std::string_view text);

RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& parts);
RegistryKey& CreateKey(RegistryKey& root, const std::vector<std::string>& parts);
// True when the key existed. The root cannot be deleted.
bool DeleteKey(RegistryKey& root, const std::vector<std::string>& parts);

// The file in use (Registry.h says where); empty when no home folder can be found.
std::string RegistryFilePath();

// Text of the file <-> keys. Parse gives false for text that is not a registry file.
bool ParseRegistryText(std::string_view text, RegistryKey* root);
std::string FormatRegistryText(const RegistryKey& root);

// Reads the registry file (a missing file is an empty registry).
HRESULT ReadRegistry(RegistryKey* root);

// One change: takes the lock, reads the file, runs change (which sets changed when it altered the
// keys) and, when it succeeded and changed something, replaces the file atomically.
HRESULT UpdateRegistry(const std::function<HRESULT(RegistryKey& root, bool& changed)>& change);

}  // namespace tarnwick::automation::internal
