// The registry's keys in memory, the text of the registry file, and the transaction that reads
// and replaces the file. Internal to the runtime (Registry.h is the public face); the functions
// on keys and text touch no file and no global state, so tests and fuzzers call them on their own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AutomationTypes.h"

namespace tarnwick::automation::internal {

// Bounds of the registry file. A key path has at most kMaxKeyDepth parts (the depth limit of the
// Windows registry); a line of the file, not counting its line end, has at most kMaxLineLength
// bytes. Both hold for every file that reads and for every file that is written, so no write can
// make the file unreadable. Since a section line holds the key's full path, one line can add at
// most kMaxKeyDepth sections of at most that length each to the formatted file.
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxLineLength = 32768;
// The longest key path a section line "[HKEY_CLASSES_ROOT\...]" can hold.
constexpr size_t kMaxKeyPathLength = kMaxLineLength - sizeof("[HKEY_CLASSES_ROOT\\]") + 1;

struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// One key: named values ("" is the default value) and subkeys, both found without regard to ASCII
// case and kept with the case they were created with.
struct RegistryKey {
  using Children = std::map<std::string, std::unique_ptr<RegistryKey>, NoCaseLess>;

  std::map<std::string, std::string, NoCaseLess> values;
  Children children;

  RegistryKey() = default;
  // Takes the subtree apart without recursion, so that a chain of any depth cannot exhaust the
  // stack; allocates nothing.
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  RegistryKey* Child(std::string_view name) const;
  // The child of that name, created when missing.
  RegistryKey& ChildOrCreate(std::string_view name);
  // True when the child existed.
  bool RemoveChild(std::string_view name);
};

// The parts of a key path ("A\B\C"). E_INVALIDARG for an empty part, a CR, LF or NUL, more than
// kMaxKeyDepth parts or more than kMaxKeyPathLength bytes; an empty path is the root (no parts)
// when allowRoot.
HRESULT SplitKeyPath(std::string_view path, bool allowRoot, std::vector<std::string>* parts);
// E_INVALIDARG when text holds CR, LF or NUL (it could not be written to the file).
HRESULT CheckStorable(std::string_view text);
// The length of the line that holds a value in the file ('@' or the quoted name, '=', the quoted
// data, escapes included), to hold against kMaxLineLength; name "" is the default value.
size_t ValueLineLength(std::string_view name, std::string_view data);

RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& parts);
RegistryKey& CreateKey(RegistryKey& root, const std::vector<std::string>& parts);
// True when the key existed. The root cannot be deleted.
bool DeleteKey(RegistryKey& root, const std::vector<std::string>& parts);

// True when both trees hold the same keys and values with the same spelling. No recursion.
bool RegistryTreesEqual(const RegistryKey& a, const RegistryKey& b);

// The file that changes go to (Registry.h says which); empty when no home folder can be found.
std::string RegistryFilePath();
// The system file: TARNWICK_SYSTEM_REGISTRY's, else /var/lib/tarnwick/registry.reg.
std::string SystemRegistryFilePath();
// The files that lookups read, the one whose keys win first: one or two paths, never the same
// path twice. With the default selection a user file that cannot be found (no home folder) is
// left out; with TARNWICK_REGISTRY_USER an empty path stands for it.
std::vector<std::string> LookupFilePaths();

// Reads the text of a registry file (Registry.h gives the layout) into root, adding to what root
// holds. False for text that is not a registry file; then *fault (when not null) says where and
// why ("line 3: ...") and root holds what was read before the fault. Besides the layout the text
// must keep the bounds above and hold no NUL or lone CR in a key name, value name or value. A
// text of blank lines only is an empty registry. Pure: no file, no error information.
bool ParseRegistryText(std::string_view text, RegistryKey* root, std::string* fault = nullptr);
// The canonical text of root: the header, then one section per key in sorted order (the root's
// own only when it has values). No recursion. For every text that ParseRegistryText accepts, the
// text of the keys it read parses back to the same keys, and formatting those gives the same text
// again. Keys that break the bounds or hold what CheckStorable refuses give text that does not
// parse; UpdateRegistry never writes such text.
std::string FormatRegistryText(const RegistryKey& root);

// Lays top over base, key by key (Registry.h, "Lookups"): base ends up holding every key of both;
// a key that top holds has top's values only and top's spelling; subkeys are those of both. top
// is taken apart. No recursion, and no key or value is copied.
void OverlayRegistry(RegistryKey& base, RegistryKey&& top);

// Reads one registry file into root (a missing file is an empty registry). A damaged file gives
// TARNWICK_E_REGISTRYDAMAGED, one that cannot be read or is not trusted (Registry.h, "Trust": the
// file, its lock file when there is one, and their folder) REGDB_E_READREGDB; *why then says so,
// naming the file (the text of the error information to report). Sets no error information.
HRESULT ReadRegistryFile(const std::string& path, RegistryKey* root, std::string* why);

// Says whether a lookup's result, found on the keys of the first file alone, is its answer: the
// second file could not change it. Null: never (the lookup needs every file).
using AnsweredByFirstFile = bool (*)(HRESULT result);

// One lookup: reads the files (LookupFilePaths), lays them over each other and runs query on the
// keys. When the second file is damaged or cannot be read, query runs on the first file's keys
// and its result stands when answered says so; otherwise the second file's failure is the
// result, with error information. A failure of the first file is the result at once. Either way
// the failure's error information names the file.
HRESULT LookUpRegistry(const std::function<HRESULT(const RegistryKey& root)>& query,
                       AnsweredByFirstFile answered);

// One change of the file that changes go to: creates its folder when missing, checks that the
// folder, the lock file (opened with O_NOFOLLOW, created when missing) and the file are trusted
// (REGDB_E_READREGDB with error information otherwise, nothing written), takes the lock,
// reads the file, runs change (which sets changed when it altered the keys) and, when it succeeded
// and changed something, replaces the file atomically. When the changed keys would not read back
// as they are (a name or value the file cannot hold, a path past the bounds), nothing is written
// and the result is E_INVALIDARG with error information. Failures of the folder, the lock, the
// file or the temporary file give E_ACCESSDENIED or REGDB_E_WRITEREGDB (Registry.h) with error
// information naming the file, the step and the reason; the file is left as it was.
HRESULT UpdateRegistry(const std::function<HRESULT(RegistryKey& root, bool& changed)>& change);

}  // namespace tarnwick::automation::internal
