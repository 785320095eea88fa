/*
 * Runs registry scripts against a temporary registry and checks what registering and unregistering
 * leave behind. Each test passes a script to TarnwickRunRegistryScript, directly or through the
 * fixture's Run, then reads keys and values back. Existing entries are written before or between
 * runs to show which ones a script replaces, keeps or deletes. Error tests clear the thread's
 * error information first, run a bad script, then read the line named in the description and check
 * that no registry file was created.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::automation::Bstr;

constexpr const char* kClassKey = "CLSID\\{11111111-2222-3333-4444-555555555555}";

// Covers the forms the tests rely on: plain keys, a NoRemove key shared with others, ForceRemove
// keys with and without a value, a named value, and the module path replacement.
const char kScript[] = R"(HKCR
{
	Sample.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	Sample.Thing = s 'Thing Class'
	{
		CurVer = s 'Sample.Thing.1'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
		{
			ProgID = s 'Sample.Thing.1'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
)";

class RegistrarTest : public tarnwick::test::TempRegistryTest {
 protected:
  // Passes no extra replacements, so %MODULE% is the one name these scripts are given a value for.
  HRESULT Run(const char* script, bool registering, const char* module = "/lib/thing.so") {
    return TarnwickRunRegistryScript(script, module, nullptr, 0, registering ? 1 : 0);
  }
};

TEST_F(RegistrarTest, RegisterWritesEveryKeyAndValue) {
  ASSERT_EQ(Run(kScript, true), S_OK);
  EXPECT_EQ(Value("Sample.Thing.1"), "Thing Class");
  EXPECT_EQ(Value("Sample.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(Value("Sample.Thing\\CurVer"), "Sample.Thing.1");
  EXPECT_EQ(Value(kClassKey), "Thing Class");
  EXPECT_EQ(Value((std::string(kClassKey) + "\\ProgID").c_str()), "Sample.Thing.1");
  EXPECT_TRUE(KeyExists((std::string(kClassKey) + "\\Programmable").c_str()));
  EXPECT_EQ(Value((std::string(kClassKey) + "\\InprocServer32").c_str()), "/lib/thing.so");
  EXPECT_EQ(Value((std::string(kClassKey) + "\\InprocServer32").c_str(), "ThreadingModel"),
            "Apartment");
}

TEST_F(RegistrarTest, ForceRemoveReplacesAStaleKey) {
  const std::string stale = std::string(kClassKey) + "\\TypeLib";
  // A null value name means the key's default value. These entries stand for an earlier
  // registration, placed both under the ForceRemove key and under a plain one.
  ASSERT_EQ(TarnwickRegSetValue(stale.c_str(), nullptr, "{old}"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue(kClassKey, "Leftover", "x"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("Sample.Thing.1\\Extra", nullptr, "kept"), S_OK);
  ASSERT_EQ(Run(kScript, true), S_OK);
  EXPECT_FALSE(KeyExists(stale.c_str())) << "ForceRemove deletes the old key with its subkeys";
  EXPECT_EQ(Value(kClassKey, "Leftover"), std::nullopt);
  EXPECT_EQ(Value("Sample.Thing.1\\Extra"), "kept") << "a plain key is only added to";
}

TEST_F(RegistrarTest, UnregisterKeepsNoRemoveKeysAndDeletesTheRest) {
  ASSERT_EQ(TarnwickRegSetValue("CLSID\\{99999999-0000-0000-0000-000000000000}", nullptr,
                                "someone else"),
            S_OK);
  ASSERT_EQ(Run(kScript, true), S_OK);
  // Added after registering, so the script knows nothing of it; it still goes with its parent.
  ASSERT_EQ(TarnwickRegSetValue("Sample.Thing.1\\Foreign", nullptr, "below a removed key"), S_OK);

  ASSERT_EQ(Run(kScript, false), S_OK);
  EXPECT_FALSE(KeyExists("Sample.Thing.1")) << "deleted with everything below it";
  EXPECT_FALSE(KeyExists("Sample.Thing.1\\Foreign"));
  EXPECT_FALSE(KeyExists("Sample.Thing"));
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_TRUE(KeyExists("CLSID")) << "NoRemove keeps the key";
  EXPECT_EQ(Value("CLSID\\{99999999-0000-0000-0000-000000000000}"), "someone else");

  // Comparing the whole text catches any change made by the second unregistering, not just changes
  // to the keys named above.
  const std::string before = RegistryText();
  EXPECT_EQ(Run(kScript, false), S_OK) << "unregistering what is not there is no error";
  EXPECT_EQ(RegistryText(), before);
}

TEST_F(RegistrarTest, NoRemoveValueIsDeletedOnUnregister) {
  // Unregistering keeps Shared itself but removes Mine and Child, which the script put there.
  const char script[] = "HKCR { NoRemove Shared { val Mine = s 'x' Child = s 'y' } }";
  ASSERT_EQ(TarnwickRegSetValue("Shared", "Theirs", "kept"), S_OK);
  ASSERT_EQ(Run(script, true), S_OK);
  EXPECT_EQ(Value("Shared", "Mine"), "x");
  ASSERT_EQ(Run(script, false), S_OK);
  EXPECT_EQ(Value("Shared", "Mine"), std::nullopt);
  EXPECT_FALSE(KeyExists("Shared\\Child"));
  EXPECT_EQ(Value("Shared", "Theirs"), "kept");
}

TEST_F(RegistrarTest, ReplacementsAreSafeForAnyPath) {
  // The path is inserted after the quoted text has been read, so its quotes and brace do not end
  // the string or the block. A doubled percent sign stands for one, giving "100%".
  const char script[] = "HKCR { 'Quoted Key' = s '%MODULE%' { val 'Two Words' = s '100%%' } }";
  ASSERT_EQ(Run(script, true, "/path with 'quotes' and } brace/lib.so"), S_OK);
  EXPECT_EQ(Value("Quoted Key"), "/path with 'quotes' and } brace/lib.so");
  EXPECT_EQ(Value("Quoted Key", "Two Words"), "100%");

  // The name is matched without regard to case: "Version" here answers %VERSION% in the script,
  // giving "v2.0".
  const TarnwickReplacement extra[] = {{"Version", "2.0"}};
  ASSERT_EQ(TarnwickRunRegistryScript("HKEY_CLASSES_ROOT { V = s 'v%VERSION%' }", nullptr, extra,
                                      1, 1),
            S_OK);
  EXPECT_EQ(Value("V"), "v2.0");
}

struct ScriptErrorRow {
  const char* name;
  std::string script;
  const char* line;  // the line the error information names
};

// A script whose keys nest depth deep, one key on each line: "K {" ... "}".
std::string Nested(size_t depth) {
  std::string script = "HKCR {\n";
  for (size_t n = 0; n < depth; ++n) script += "K {\n";
  for (size_t n = 0; n <= depth; ++n) script += "}\n";
  return script;
}

TEST_F(RegistrarTest, KeysNestedAsDeepAsTheRegistryAllowsAreWritten) {
  ASSERT_EQ(Run(Nested(512).c_str(), true), S_OK);
  std::string deepest = "K";
  // Adds 511 names to the first, giving a path of 512 keys, the deepest accepted.
  for (int n = 1; n < 512; ++n) deepest += "\\K";
  EXPECT_TRUE(KeyExists(deepest.c_str()));
  ASSERT_EQ(Run(Nested(512).c_str(), false), S_OK);
  EXPECT_FALSE(KeyExists("K"));
}

TEST_F(RegistrarTest, ValuesTheFileCannotHoldAreScriptErrors) {
  // A replacement is only known once the script is read; a line break in it is still refused.
  const TarnwickReplacement broken[] = {{"TEXT", "two\nlines"}};
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(TarnwickRunRegistryScript("HKCR {\n A = s '%TEXT%'\n}", nullptr, broken, 1, 1),
            E_INVALIDARG);
  // Makes a path of 40,001 characters, which fits the script but not a value line in the file.
  const std::string longPath = "/" + std::string(40000, 'p');
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Run("HKCR {\n A = s '%MODULE%'\n}", true, longPath.c_str()), E_INVALIDARG)
      << "a value line past the file's bound";
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr description;
  info->GetDescription(description.Out());
  info->Release();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // value stands on the script's second line.
  EXPECT_EQ(description.Utf8().rfind("registry script line 2: a value too long", 0), 0u)
      << description.Utf8();
  EXPECT_FALSE(tarnwick::test::FileExists(RegistryFile()));
}

TEST_F(RegistrarTest, ScriptErrorsWriteNothingAndSayWhere) {
  const ScriptErrorRow rows[] = {
      {"another root", "HKLM\n{\n}\n", "line 1"},
      {"missing brace", "HKCR\n{\n  A = s 'x'\n", "line 3"},
      {"dword value", "HKCR\n{\n  A = d '1'\n}\n", "line 3"},
      {"unquoted value", "HKCR\n{\n  A = s x\n}\n", "line 3"},
      {"unterminated quote", "HKCR\n{\n  A = s 'x\n}\n", "line 3"},
      {"unknown replacement", "HKCR\n{\n  A = s '%NOPE%'\n}\n", "line 3"},
      {"backslash in a key name", "HKCR\n{\n  'A\\B'\n}\n", "line 3"},
      {"value without a name", "HKCR\n{\n  val = s 'x'\n}\n", "line 3"},
      {"keys nested 513 deep", Nested(513), "line 514"},
      {"keys nested 300,000 deep", Nested(300000), "line 514"},
  };
  for (const ScriptErrorRow& row : rows) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Run(row.script.c_str(), true), E_INVALIDARG) << row.name;
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK) << row.name;
    Bstr description;
    info->GetDescription(description.Out());
    info->Release();
    EXPECT_NE(description.Utf8().find(std::string("registry script ") + row.line),
              std::string::npos)
        << row.name << ": " << description.Utf8();
    EXPECT_FALSE(tarnwick::test::FileExists(RegistryFile())) << row.name;
  }
}

}  // namespace
