// The registrar's scripts read and applied to keys in memory, without any file.
#include "platform/automation/RegistrarScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/RegistryTree.h"

namespace {

using tarnwick::automation::internal::ApplyRegistryScript;
using tarnwick::automation::internal::FormatRegistryText;
using tarnwick::automation::internal::KeyFlag;
using tarnwick::automation::internal::kMaxScriptDepth;
using tarnwick::automation::internal::ParseRegistryScript;
using tarnwick::automation::internal::RegistryKey;
using tarnwick::automation::internal::ScriptKey;

// The script gives three levels: HKCR, CLSID below it, and K below that with one value. %MODULE%
// is looked up in the table and becomes /lib/m.so, and a doubled quote inside a quoted value
// stands for one, so 'it''s' reads as it's.
TEST(RegistrarScript, ReadsKeysFlagsValuesAndReplacements) {
  const std::vector<TarnwickReplacement> table = {{"MODULE", "/lib/m.so"}};
  std::vector<ScriptKey> roots;
  std::string fault;
  ASSERT_EQ(ParseRegistryScript("HKCR {\n NoRemove CLSID {\n  ForceRemove 'K' = s '%MODULE%' {\n"
                                "   val Name = s 'it''s'\n  }\n }\n}\n",
                                table, &roots, &fault),
            S_OK)
      << fault;
  // Each size is asserted before its element is indexed, so a wrong tree ends the test instead of
  // reading past a vector.
  ASSERT_EQ(roots.size(), 1u);
  ASSERT_EQ(roots[0].children.size(), 1u);
  const ScriptKey& clsid = roots[0].children[0];
  EXPECT_EQ(clsid.flag, KeyFlag::NoRemove);
  EXPECT_EQ(clsid.name, "CLSID");
  ASSERT_EQ(clsid.children.size(), 1u);
  const ScriptKey& key = clsid.children[0];
  EXPECT_EQ(key.flag, KeyFlag::ForceRemove);
  EXPECT_EQ(key.defaultValue, "/lib/m.so");
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].name, "Name");
  EXPECT_EQ(key.values[0].data, "it's");
}

// "HKCR {" and depth nested keys "K {" on lines of their own, then their closing braces.
std::string Nested(size_t depth) {
  std::string script = "HKCR {\n";
  for (size_t n = 0; n < depth; ++n) script += "K {\n";
  // One more brace than there are K keys, since HKCR needs closing too.
  for (size_t n = 0; n <= depth; ++n) script += "}\n";
  return script;
}

TEST(RegistrarScript, FaultsNameTheirLine) {
  const struct {
    const char* name;
    std::string script;
    const char* fault;
  } rows[] = {
      {"keys nested past the registry's depth", Nested(kMaxScriptDepth + 1),
       "registry script line 514: keys nested more than 512 deep"},
      {"a NUL in a quoted value", std::string("HKCR {\n A = s 'x") + '\0' + "y'\n}",
       "registry script line 2: a value holds a line break or NUL"},
      {"a NUL in a name", std::string("HKCR {\n 'A") + '\0' + "B'\n}",
       "registry script line 2: a name holds a line break or NUL"},
      {"a line break in a quoted name", "HKCR {\n 'A\nB'\n}",
       "registry script line 2: a name holds a line break or NUL"},
      {"a key path past the file's bound",
       "HKCR {\n" + std::string(20000, 'a') + " {\n" + std::string(20000, 'b') + "\n}\n}",
       "registry script line 3: a key path too long for the registry file (32748 bytes)"},
      {"a default value past the file's bound",
       "HKCR {\n K = s '" + std::string(32765, 'v') + "'\n}",
       "registry script line 2: a value too long for the registry file (32768 bytes a line)"},
      {"a named value past the file's bound",
       "HKCR {\n val N = s '" + std::string(16400, '"') + "'\n}",
       "registry script line 2: a value too long for the registry file (32768 bytes a line)"},
  };
  for (const auto& row : rows) {
    std::vector<ScriptKey> roots;
    std::string fault;
    EXPECT_EQ(ParseRegistryScript(row.script, {}, &roots, &fault), E_INVALIDARG) << row.name;
    EXPECT_EQ(fault, row.fault) << row.name;
  }
  // Just inside the bounds.
  for (const std::string& script :
       {Nested(kMaxScriptDepth), "HKCR {\n K = s '" + std::string(32764, 'v') + "'\n}",
        "HKCR {\n" + std::string(20000, 'a') + " {\n" + std::string(12747, 'b') + "\n}\n}"}) {
    std::vector<ScriptKey> roots;
    std::string fault;
    EXPECT_EQ(ParseRegistryScript(script, {}, &roots, &fault), S_OK) << fault;
  }
}

TEST(RegistrarScript, RegisterThenUnregisterLeavesOnlyNoRemoveKeys) {
  const char script[] =
      "HKCR {\n"
      " Thing.1 = s 'Thing' { CLSID = s '{X}' }\n"
      " NoRemove CLSID { ForceRemove {X} = s 'Thing' { InprocServer32 = s 'm.so' } }\n"
      " Delete Stale\n"
      "}\n";
  std::vector<ScriptKey> roots;
  std::string fault;
  ASSERT_EQ(ParseRegistryScript(script, {}, &roots, &fault), S_OK) << fault;
  RegistryKey root;
  // Keys that registering has to clear away: Stale goes by Delete and takes Below with it, and Old
  // goes because ForceRemove empties {X} before it is written.
  root.ChildOrCreate("Stale").ChildOrCreate("Below");
  root.ChildOrCreate("CLSID").ChildOrCreate("{X}").ChildOrCreate("Old");
  ApplyRegistryScript(root, roots, true);
  EXPECT_EQ(FormatRegistryText(root),
            "REGEDIT4\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\n@=\"Thing\"\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]\n@=\"m.so\"\n\n"
            "[HKEY_CLASSES_ROOT\\Thing.1]\n@=\"Thing\"\n\n"
            "[HKEY_CLASSES_ROOT\\Thing.1\\CLSID]\n@=\"{X}\"\n\n");
  // Thing.1 and {X} go with their subkeys; CLSID stays because of NoRemove, as a section without
  // values.
  ApplyRegistryScript(root, roots, false);
  EXPECT_EQ(FormatRegistryText(root), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n");
}

}  // namespace
