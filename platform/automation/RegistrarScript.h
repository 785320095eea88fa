// The registrar's scripts in memory: reading a script into keys, and applying those keys to the
// registry's keys. Internal to the runtime (Registrar.h is the public face and gives the syntax);
// everything here works on text and keys only (no file, no error information), so tests and
// fuzzers call it on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Registrar.h"
#include "RegistryTree.h"

namespace tarnwick::automation::internal {

// Keys may nest no deeper in a script than in the registry.
constexpr size_t kMaxScriptDepth = kMaxKeyDepth;

// A fault in a script: its line (1-based) and what is wrong.
struct ScriptError {
  int line;
  std::string what;
};

struct Token {
  std::string text;
  bool quoted = false;
  int line = 0;
};

enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

struct ScriptValue {
  std::string name;
  std::string data;
};

// One key of a script, with %NAME% already replaced in its names and values.
struct ScriptKey {
  KeyFlag flag = KeyFlag::None;
  std::string name;
  std::optional<std::string> defaultValue;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> children;
};

// The tokens of a script. Throws ScriptError for an unterminated quote, std::bad_alloc.
std::vector<Token> Tokenize(std::string_view script);

// Reads tokens into keys, replacing %NAME% from replacements (their Name and Value must outlive
// the parser; a row with a null Name is skipped).
class ScriptParser {
 public:
  ScriptParser(std::vector<Token> tokens, const std::vector<TarnwickReplacement>& replacements);

  // The keys of every root block, in order; a root block's own "val" lines are its values.
  // Throws ScriptError for anything the syntax does not allow, for a name or value that the
  // registry cannot hold (CheckStorable), for keys nested deeper than kMaxScriptDepth and for a
  // key path or value line past the registry file's bounds (RegistryTree.h); std::bad_alloc.
  std::vector<ScriptKey> Parse();

 private:
  bool IsPunctuation(const Token& token, const char* text) const;
  const Token& Next(const char* what);
  void Expect(const char* text);
  bool PeekIs(const char* text) const;
  std::string Name(const Token& token);
  std::string StringValue();
  void ParseBody(ScriptKey& parent, size_t depth, size_t pathLength);
  std::string Replace(const Token& token) const;

  std::vector<Token> tokens_;
  const std::vector<TarnwickReplacement>& replacements_;
  size_t pos_ = 0;
};

// Tokenize and ScriptParser::Parse in one: S_OK with the keys in *roots, or E_INVALIDARG with
// *fault = "registry script line N: WHAT", or E_OUTOFMEMORY. Never throws.
HRESULT ParseRegistryScript(std::string_view script,
                            const std::vector<TarnwickReplacement>& replacements,
                            std::vector<ScriptKey>* roots, std::string* fault) noexcept;

// Registers (registering true) or unregisters the keys of roots below root, as Registrar.h
// says. Throws std::bad_alloc only.
void ApplyRegistryScript(RegistryKey& root, const std::vector<ScriptKey>& roots, bool registering);

}  // namespace tarnwick::automation::internal
