#include "Registrar.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Interfaces.h"
#include "Internal.h"
#include "RegistrarScript.h"
#include "RegistryTree.h"

namespace tarnwick::automation::internal {

// Braces and '=' are tokens of their own only when white space or a quoted text sets them apart:
// "a{" is one token, while "'a'{" gives two. A quote inside an unquoted word is an ordinary
// character.
std::vector<Token> Tokenize(std::string_view script) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    Token token;
    token.line = line;
    if (c == '\'') {
      token.quoted = true;
      ++i;
      while (true) {
        // Quoted text may run over several lines, so the error names the line where the quote
        // opened, not the last one reached.
        if (i >= script.size()) throw ScriptError{token.line, "unterminated quoted text"};
        if (script[i] == '\'') {
          // A doubled quote must be tested before the closing one: 'it''s' yields it's, where
          // otherwise the text would end after "it".
          if (i + 1 < script.size() && script[i + 1] == '\'') {
            token.text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (script[i] == '\n') ++line;
        token.text.push_back(script[i++]);
      }
    } else {
      while (i < script.size() && script[i] != ' ' && script[i] != '\t' && script[i] != '\r' &&
             script[i] != '\n' && script[i] != '\f' && script[i] != '\v') {
        token.text.push_back(script[i++]);
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

ScriptParser::ScriptParser(std::vector<Token> tokens,
                           const std::vector<TarnwickReplacement>& replacements)
    : tokens_(std::move(tokens)), replacements_(replacements) {}

std::vector<ScriptKey> ScriptParser::Parse() {
  std::vector<ScriptKey> keys;
  while (pos_ < tokens_.size()) {
    const Token& root = Next("a root key");
    if (root.quoted ||
        !(EqualsNoCase(root.text, "HKCR") || EqualsNoCase(root.text, "HKEY_CLASSES_ROOT"))) {
      throw ScriptError{root.line, "only HKCR is supported, not '" + root.text + "'"};
    }
    Expect("{");
    ScriptKey rootKey;
    ParseBody(rootKey, 0, 0);
    keys.push_back(std::move(rootKey));
  }
  return keys;
}

// A quoted '{' or '}' is text, so a key may bear that name without opening or closing a block.
bool ScriptParser::IsPunctuation(const Token& token, const char* text) const {
  return !token.quoted && token.text == text;
}

// The reference points into tokens_, which the parser does not change after construction, so
// callers may keep it across further calls. When the tokens run out, the error carries the last
// token's line, or 1 for an empty script.
const Token& ScriptParser::Next(const char* what) {
  if (pos_ >= tokens_.size()) {
    int line = tokens_.empty() ? 1 : tokens_.back().line;
    throw ScriptError{line, std::string("script ends where ") + what + " was expected"};
  }
  return tokens_[pos_++];
}

void ScriptParser::Expect(const char* text) {
  const Token& token = Next(text);
  if (!IsPunctuation(token, text)) {
    throw ScriptError{token.line,
                      std::string("'") + text + "' expected, found '" + token.text + "'"};
  }
}

bool ScriptParser::PeekIs(const char* text) const {
  return pos_ < tokens_.size() && IsPunctuation(tokens_[pos_], text);
}

// Punctuation is refused on the raw token, but the other checks run on the replaced text, since a
// replacement can bring in a backslash, a line break or nothing at all. A backslash would split
// the name into two keys when the registry file is read back.
std::string ScriptParser::Name(const Token& token) {
  if (!token.quoted && (token.text == "{" || token.text == "}" || token.text == "=")) {
    throw ScriptError{token.line, "a name expected, found '" + token.text + "'"};
  }
  std::string name = Replace(token);
  if (name.empty()) throw ScriptError{token.line, "empty name"};
  if (name.find('\\') != std::string::npos) {
    throw ScriptError{token.line, "a key name holds a backslash: '" + name + "'"};
  }
  if (FAILED(CheckStorable(name))) {
    throw ScriptError{token.line, "a name holds a line break or NUL"};
  }
  return name;
}

// "= s 'text'" after a name.
std::string ScriptParser::StringValue() {
  Expect("=");
  const Token& type = Next("a value type");
  if (type.quoted || !EqualsNoCase(type.text, "s")) {
    throw ScriptError{type.line, "only string values (s) are supported, found '" + type.text + "'"};
  }
  const Token& data = Next("a quoted value");
  if (!data.quoted) throw ScriptError{data.line, "a quoted value expected"};
  std::string text = Replace(data);
  if (FAILED(CheckStorable(text))) {
    throw ScriptError{data.line, "a value holds a line break or NUL"};
  }
  return text;
}

// Items up to and including the closing brace of parent, a key depth levels below the root
// whose path has pathLength bytes.
void ScriptParser::ParseBody(ScriptKey& parent, size_t depth, size_t pathLength) {
  // The file's bounds, checked here so that the error names the script's line.
  auto checkLine = [](const Token& at, std::string_view name, std::string_view data) {
    // The length is that of the line as written, with quotes and escapes: an empty name with data
    // a"b counts 1 + 1 + 6 = 8 bytes, for @="a\"b".
    if (ValueLineLength(name, data) > kMaxLineLength) {
      throw ScriptError{at.line, "a value too long for the registry file (" +
                                     std::to_string(kMaxLineLength) + " bytes a line)"};
    }
  };
  while (true) {
    const Token& token = Next("'}'");
    // The closing brace is consumed here, so after a nested call the caller goes on with the next
    // item of its own block.
    if (IsPunctuation(token, "}")) return;
    if (!token.quoted && EqualsNoCase(token.text, "val")) {
      ScriptValue value;
      value.name = Name(Next("a value name"));
      value.data = StringValue();
      checkLine(token, value.name, value.data);
      parent.values.push_back(std::move(value));
      continue;
    }
    // The limit also bounds this function's recursion.
    if (depth + 1 > kMaxScriptDepth) {
      throw ScriptError{token.line,
                        "keys nested more than " + std::to_string(kMaxScriptDepth) + " deep"};
    }
    ScriptKey key;
    const Token* nameToken = &token;
    if (!token.quoted) {
      if (EqualsNoCase(token.text, "NoRemove")) key.flag = KeyFlag::NoRemove;
      if (EqualsNoCase(token.text, "ForceRemove")) key.flag = KeyFlag::ForceRemove;
      if (EqualsNoCase(token.text, "Delete")) key.flag = KeyFlag::Delete;
      if (key.flag != KeyFlag::None) nameToken = &Next("a key name");
    }
    key.name = Name(*nameToken);
    // The root adds no separator: CLSID in the root block has length 5, and Foo below it 5 + 1 + 3
    // = 9, the length of CLSID\Foo.
    const size_t keyPathLength = pathLength + (depth > 0 ? 1 : 0) + key.name.size();
    if (keyPathLength > kMaxKeyPathLength) {
      throw ScriptError{nameToken->line, "a key path too long for the registry file (" +
                                             std::to_string(kMaxKeyPathLength) + " bytes)"};
    }
    if (PeekIs("=")) {
      key.defaultValue = StringValue();
      // The empty name stands for the default value, which the file writes as @.
      checkLine(*nameToken, "", *key.defaultValue);
    }
    if (PeekIs("{")) {
      ++pos_;
      ParseBody(key, depth + 1, keyPathLength);
    }
    // Repeated names are not merged; each stays an entry of its own, and they are applied in
    // script order.
    parent.children.push_back(std::move(key));
  }
}

// %NAME% replaced from the table, %% by %.
std::string ScriptParser::Replace(const Token& token) const {
  // One pass from left to right: replaced text goes to out and is not scanned again, so a % inside
  // a replacement's value stays as it is. In "50%%" the name between the signs is empty, which
  // gives "50%".
  const std::string& text = token.text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = text.find('%', i + 1);
    if (end == std::string::npos) throw ScriptError{token.line, "a % without its closing %"};
    std::string_view name(text.data() + i + 1, end - i - 1);
    if (name.empty()) {
      out.push_back('%');
    } else {
      const TarnwickReplacement* match = nullptr;
      // The search does not stop at the first match, so the last row of a name wins. If that row
      // has a null Value, the name counts as unknown even when an earlier row had one.
      for (const TarnwickReplacement& r : replacements_) {
        if (r.Name && EqualsNoCase(r.Name, name)) match = &r;
      }
      if (!match || !match->Value) {
        throw ScriptError{token.line, "no value for %" + std::string(name) + "%"};
      }
      out += match->Value;
    }
    i = end + 1;
  }
  return out;
}

HRESULT ParseRegistryScript(std::string_view script,
                            const std::vector<TarnwickReplacement>& replacements,
                            std::vector<ScriptKey>* roots, std::string* fault) noexcept {
  // ScriptError is caught inside, leaving other exceptions to Guarded. *roots is assigned after
  // the whole script has parsed, so a script error leaves it as it was.
  return Guarded([&]() -> HRESULT {
    try {
      *roots = ScriptParser(Tokenize(script), replacements).Parse();
    } catch (const ScriptError& error) {
      *fault = "registry script line " + std::to_string(error.line) + ": " + error.what;
      return E_INVALIDARG;
    }
    return S_OK;
  });
}

namespace {

// An existing entry keeps its stored name and gets new data.
void SetValue(RegistryKey& key, const std::string& name, const std::string& data) {
  auto found = key.values.find(name);
  if (found != key.values.end()) {
    found->second = data;
  } else {
    key.values.emplace(name, data);
  }
}

// Recursion goes no deeper than the script's nesting, which the parser has bounded.
void RegisterKey(RegistryKey& parent, const ScriptKey& item) {
  if (item.flag == KeyFlag::Delete) {
    parent.RemoveChild(item.name);
    return;
  }
  // Removing the key first makes ChildOrCreate return an empty one; otherwise old values and
  // subkeys that the script does not list would survive.
  if (item.flag == KeyFlag::ForceRemove) parent.RemoveChild(item.name);
  RegistryKey& key = parent.ChildOrCreate(item.name);
  // Without a default value in the script, one already stored in a kept key stays.
  if (item.defaultValue) SetValue(key, "", *item.defaultValue);
  for (const ScriptValue& value : item.values) SetValue(key, value.name, value.data);
  for (const ScriptKey& child : item.children) RegisterKey(key, child);
}

// Undoes what lies inside a key that is itself kept. Its listed values go, but its default value
// is left alone.
void UnregisterChildren(RegistryKey& key, const ScriptKey& item) {
  for (const ScriptValue& value : item.values) key.values.erase(value.name);
  for (const ScriptKey& child : item.children) {
    RegistryKey* existing = key.Child(child.name);
    if (!existing) continue;
    if (child.flag == KeyFlag::NoRemove) {
      UnregisterChildren(*existing, child);
    } else {
      // Every flag but NoRemove ends here, Delete included, and subkeys the script does not
      // mention go too.
      key.RemoveChild(child.name);
    }
  }
}

}  // namespace

void ApplyRegistryScript(RegistryKey& root, const std::vector<ScriptKey>& roots, bool registering) {
  for (const ScriptKey& rootKey : roots) {
    if (registering) {
      // A root block has no name to create a key from, so its content goes straight into root
      // instead of through RegisterKey.
      for (const ScriptValue& value : rootKey.values) SetValue(root, value.name, value.data);
      for (const ScriptKey& child : rootKey.children) RegisterKey(root, child);
    } else {
      // The root itself is never removed: it behaves as a NoRemove key.
      UnregisterChildren(root, rootKey);
    }
  }
}

}  // namespace tarnwick::automation::internal

using namespace tarnwick::automation::internal;

extern "C" {

HRESULT TarnwickRunRegistryScript(const char* script, const char* modulePath,
                                  const TarnwickReplacement* replacements, UINT replacementCount,
                                  BOOL registering) {
  if (!script || (replacementCount > 0 && !replacements)) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    // Hosts load the registered path as it stands: a relative one would name whatever library
    // lies there in the host's current folder.
    if (registering && modulePath && modulePath[0] != '/') {
      ReportError(nullptr, "registrar",
                  std::string("the module path '") + modulePath +
                      "' is not absolute; only an absolute path can be registered");
      return E_INVALIDARG;
    }
    // Row by row rather than with one range insert: GCC 12 at -O3 reports the range insert into
    // a vector that may still be empty as an out-of-bounds memmove (-Warray-bounds), a false
    // positive, since the range is copied into storage reserved for it.
    std::vector<TarnwickReplacement> table;
    table.reserve(size_t{replacementCount} + 1);
    if (modulePath) table.push_back({"MODULE", modulePath});
    for (UINT n = 0; n < replacementCount; ++n) table.push_back(replacements[n]);
    std::vector<ScriptKey> roots;
    std::string fault;
    HRESULT hr = ParseRegistryScript(script, table, &roots, &fault);
    if (hr == E_INVALIDARG) ReportError(nullptr, "registrar", fault);
    if (FAILED(hr)) return hr;
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      std::string before = FormatRegistryText(root);
      ApplyRegistryScript(root, roots, registering != 0);
      changed = FormatRegistryText(root) != before;
      return S_OK;
    });
  });
}

HRESULT TarnwickGetModulePath(const void* address, char** path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  return Guarded([&]() -> HRESULT {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
      return E_FAIL;
    }
    char resolved[PATH_MAX];
    const char* full = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    if (full[0] != '/') return E_FAIL;  // registrations name absolute paths only
    *path = DuplicateText(full);
    return *path ? S_OK : E_OUTOFMEMORY;
  });
}

}  // extern "C"
