/*
 * Exercises a registry kept in one text file, through the functions that set, read, enumerate and
 * delete its keys and values. Tests either build the file with those calls or plant its text by
 * hand, then check result codes, values read back and, where layout matters, the exact bytes. Some
 * let several threads or processes write at once, others use damaged text or sizes at and past the
 * limits. The last test picks the registry's path through environment variables instead of the
 * fixture.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/automation/AutomationFixture.h"

namespace {

using tarnwick::test::ReadFile;
using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

class RegistryTest : public tarnwick::test::TempRegistryTest {
 protected:
  // Files in the registry's folder other than the registry and its lock: left-over temporaries.
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.Path())) {
      std::string name = entry.path().filename().string();
      if (name != "registry.reg" && name != "registry.reg.lock") stray.push_back(name);
    }
    return stray;
  }
};

TEST_F(RegistryTest, WritesTheExportLayoutWithEscapes) {
  const char* server = "CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\InprocServer32";
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP\\CurVer", nullptr, "Tarnwick.HTTP.1"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue(server, nullptr, "/opt/a \"b\"\\c.so"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue(server, "ThreadingModel", "Apartment"), S_OK);
  ASSERT_EQ(TarnwickRegCreateKey("CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\Programmable"),
            S_OK);
  // An empty value name means the default value, as a null one does. The literal is split before
  // the e because a hex escape takes in every hex digit that follows it.
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP", "", "Gr\xC3\xBC\xC3\x9F" "e"), S_OK);

  // CLSID comes out before Tarnwick.HTTP although it was written later, so the order is not that
  // of the calls. Parents created on the way, such as CLSID itself, get a section even without
  // values. Quotes and backslashes in data are escaped with a backslash, while UTF-8 bytes pass
  // through as they are.
  EXPECT_EQ(RegistryText(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\InprocServer32]\n"
            "@=\"/opt/a \\\"b\\\"\\\\c.so\"\n"
            "\"ThreadingModel\"=\"Apartment\"\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\Programmable]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\Tarnwick.HTTP]\n"
            "@=\"Gr\xC3\xBC\xC3\x9F" "e\"\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\CurVer]\n"
            "@=\"Tarnwick.HTTP.1\"\n"
            "\n");

  // Read back from the file: escapes undone, the empty key kept.
  EXPECT_EQ(Value(server), "/opt/a \"b\"\\c.so");
  EXPECT_EQ(Value(server, "ThreadingModel"), "Apartment");
  EXPECT_TRUE(KeyExists("CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\Programmable"));
  EXPECT_EQ(Value("CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\Programmable"), std::nullopt)
      << "an empty key has no default value";
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(RegistryTest, ReadsAHandWrittenFile) {
  WriteFile(RegistryFile(),
            "\xEF\xBB\xBFREGEDIT4\r\n"
            "; written by hand\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Foo]\r\n"
            "@=\"one\"\r\n"
            "\"@\"=\"a value named @\"\r\n"
            "[HKEY_CLASSES_ROOT\\foo\\Bar]\r\n"
            "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
            "[hkey_classes_root\\FOO]\r\n"
            "\"Second\"=\"merged\"\r\n");
  EXPECT_EQ(Value("Foo"), "one");
  // The quoted name "@" is an ordinary value, separate from the bare @ that marks the default
  // value, so Foo holds both.
  EXPECT_EQ(Value("Foo", "@"), "a value named @");
  EXPECT_EQ(Value("Foo\\Bar", "Quote"), "say \"hi\"");
  EXPECT_EQ(Value("Foo", "Second"), "merged") << "a repeated section adds to its key";
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(TarnwickRegSetValue("Foo\\Bar", "Name", "1"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("FOO\\bar", "NAME", "2"), S_OK);
  EXPECT_EQ(Value("foo\\BAR", "name"), "2");
  std::string text = RegistryText();
  // The section and the value name keep the spelling of the first call, while the data is that of
  // the second.
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Foo\\Bar]\n\"Name\"=\"2\"\n"), std::string::npos) << text;
  char* first = nullptr;
  ASSERT_EQ(TarnwickRegEnumKey(nullptr, 0, &first), S_OK);
  EXPECT_STREQ(first, "Foo");
  TarnwickFreeText(first);
  char* none = nullptr;
  // An empty key means the root, as null does above. Index 1 is past the end because Foo and FOO
  // are one key.
  EXPECT_EQ(TarnwickRegEnumKey("", 1, &none), TARNWICK_E_NOMOREITEMS);
}

TEST_F(RegistryTest, DeleteRemovesTheWholeSubtreeOnly) {
  ASSERT_EQ(TarnwickRegSetValue("A\\B\\C", nullptr, "deep"), S_OK);
  ASSERT_EQ(TarnwickRegSetValue("A\\D", "x", "kept"), S_OK);
  EXPECT_EQ(TarnwickRegDeleteKey("a\\b"), S_OK);
  EXPECT_FALSE(KeyExists("A\\B"));
  EXPECT_FALSE(KeyExists("A\\B\\C"));
  EXPECT_EQ(Value("A\\D", "x"), "kept");
  EXPECT_EQ(TarnwickRegDeleteKey("A\\B"), S_FALSE);
  EXPECT_EQ(TarnwickRegDeleteValue("A\\D", "X"), S_OK);
  EXPECT_EQ(TarnwickRegDeleteValue("A\\D", "x"), S_FALSE);
  EXPECT_TRUE(KeyExists("A\\D"));
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistryAndReadsCreateNothing) {
  char* data = nullptr;
  EXPECT_EQ(TarnwickRegGetValue("Nothing", nullptr, &data), REGDB_E_KEYMISSING);
  ASSERT_EQ(TarnwickRegCreateKey("Something"), S_OK);
  EXPECT_EQ(TarnwickRegGetValue("Something", "Missing", &data), REGDB_E_INVALIDVALUE);
  EXPECT_EQ(TarnwickRegKeyExists("Nothing"), S_FALSE);
  TempDir other;
  // Points the registry at a folder with no file in it. Something exists in the first file alone,
  // so S_FALSE shows that nothing was remembered from the earlier calls.
  ScopedEnvironment elsewhere("TARNWICK_REGISTRY", other.File("registry.reg").c_str());
  EXPECT_EQ(TarnwickRegKeyExists("Something"), S_FALSE) << "the variable is read on every call";
  EXPECT_FALSE(tarnwick::test::FileExists(other.File("registry.reg")));
}

TEST_F(RegistryTest, RejectsWhatTheFileCannotHold) {
  struct Row {
    const char* name;
    const char* key;
    const char* valueName;
    const char* data;
  };
  // A value sits on one line of the file, so a CR or LF in its name or data would break the
  // layout. The three bad keys each have an empty part.
  const Row rows[] = {
      {"line break in data", "K", nullptr, "a\r\nb"},
      {"line feed in a value name", "K", "a\nb", "x"},
      {"empty key part", "A\\\\B", nullptr, "x"},
      {"trailing separator", "A\\", nullptr, "x"},
      {"empty key", "", nullptr, "x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TarnwickRegSetValue(row.key, row.valueName, row.data), E_INVALIDARG) << row.name;
  }
  EXPECT_FALSE(tarnwick::test::FileExists(RegistryFile()));
}

struct DamagedRow {
  const char* name;
  std::string text;
};

std::string WithNul(const std::string& before, const std::string& after) {
  // Adds the NUL as a char; inside a literal passed as a C string it would end the text there and
  // lose the damage.
  return before + '\0' + after;
}

// "\a\a...": a key path of parts one-letter parts below HKEY_CLASSES_ROOT.
std::string DeepPath(size_t parts) {
  std::string path;
  // The leading separator lets the result follow the root's name directly: DeepPath(2) is \a\a.
  // Callers that need a plain key drop it with substr(1).
  for (size_t n = 0; n < parts; ++n) path += "\\a";
  return path;
}

// A set, a delete, a script and a read must all give the same code. A write that took a damaged
// file for an empty one would replace whatever could still be rescued from it, hence the
// byte-for-byte check.
TEST_F(RegistryTest, DamagedFileGivesAnErrorAndIsNeverOverwritten) {
  // The length 12 in the binary row covers the header's eight characters, the line feed and three
  // more bytes, so the NUL does not cut it short. The last row's line is 3 + 32766 + 1 = 32770
  // bytes, two past the limit; 513 parts is one past the depth limit.
  const DamagedRow rows[] = {
      {"no header", "[HKEY_CLASSES_ROOT\\A]\n@=\"x\"\n"},
      {"garbage", "this is not a registry\n"},
      {"unterminated quote", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"abc\n"},
      {"unknown escape", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"a\\q\"\n"},
      {"a dword value", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"N\"=dword:00000001\n"},
      {"a value before any key", "REGEDIT4\n\n@=\"x\"\n"},
      {"another hive", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n"},
      {"unclosed section", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A\n"},
      {"empty key part", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A\\\\B]\n"},
      {"text after a value", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\" y\n"},
      {"binary bytes", std::string("REGEDIT4\n\0\xFF\x01", 12)},
      {"a NUL in a key name", WithNul("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A", "B]\n")},
      {"a NUL in a value name", WithNul("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"N", "M\"=\"x\"\n")},
      {"a NUL in a value", WithNul("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x", "y\"\n")},
      {"a lone CR in a value", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\ry\"\n"},
      {"only a comment", "; nothing but a comment\n"},
      {"a key path of 513 parts", "REGEDIT4\n\n[HKEY_CLASSES_ROOT" + DeepPath(513) + "]\n"},
      {"a key path of 200,000 parts", "REGEDIT4\n\n[HKEY_CLASSES_ROOT" + DeepPath(200000) + "]\n"},
      {"a key path of 20,000 parts", "REGEDIT4\n\n[HKEY_CLASSES_ROOT" + DeepPath(20000) + "]\n"},
      {"a line past 32768 bytes",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"" + std::string(32766, 'x') + "\"\n"},
  };
  for (const DamagedRow& row : rows) {
    WriteFile(RegistryFile(), row.text);
    EXPECT_EQ(TarnwickRegSetValue("New", nullptr, "value"), TARNWICK_E_REGISTRYDAMAGED)
        << row.name;
    EXPECT_EQ(TarnwickRegDeleteKey("A"), TARNWICK_E_REGISTRYDAMAGED) << row.name;
    EXPECT_EQ(TarnwickRunRegistryScript("HKCR { X = s 'y' }", nullptr, nullptr, 0, 1),
              TARNWICK_E_REGISTRYDAMAGED)
        << row.name;
    char* data = nullptr;
    EXPECT_EQ(TarnwickRegGetValue("A", nullptr, &data), TARNWICK_E_REGISTRYDAMAGED) << row.name;
    EXPECT_EQ(ReadFile(RegistryFile()), row.text) << row.name << ": the file was changed";
    EXPECT_TRUE(StrayFiles().empty()) << row.name;
  }
}

// All changes go to one shared file, so two writers that started from the same contents would drop
// each other's keys. All 4 * 25 = 100 keys must be there at the end.
TEST_F(RegistryTest, ConcurrentThreadsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 25;
  std::vector<std::thread> writers;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread counts in its own
    // element of failures, so no lock is needed before the joins.
    writers.emplace_back([t, &failures] {
      for (int k = 0; k < kKeysEach; ++k) {
        std::string key = "Thread" + std::to_string(t) + "\\Key" + std::to_string(k);
        if (TarnwickRegSetValue(key.c_str(), "n", std::to_string(k).c_str()) != S_OK) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "Thread" + std::to_string(t) + "\\Key" + std::to_string(k);
      EXPECT_EQ(Value(key.c_str(), "n"), std::to_string(k)) << key << " was lost";
    }
  }
}

// The same check across processes, where an ordinary mutex in memory would not help. Three
// children and the parent write 20 keys each, 80 in all.
TEST_F(RegistryTest, ConcurrentProcessesLoseNothing) {
  constexpr int kChildren = 3;
  constexpr int kKeysEach = 20;
  auto writeKeys = [](int writer) {
    int failed = 0;
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "Process" + std::to_string(writer) + "\\Key" + std::to_string(k);
      // Adds 1 for a failed call. The count is at most 20, so it fits in the eight bits of an exit
      // status.
      failed += TarnwickRegSetValue(key.c_str(), nullptr, "v") != S_OK;
    }
    return failed;
  };
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child at once, without destructors or exit handlers, which would otherwise
    // run a second time for state copied from the parent. Writer 0 is the parent.
    if (pid == 0) ::_exit(writeKeys(c + 1));
    children.push_back(pid);
  }
  EXPECT_EQ(writeKeys(0), 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child failed to write";
  }
  for (int writer = 0; writer <= kChildren; ++writer) {
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "Process" + std::to_string(writer) + "\\Key" + std::to_string(k);
      EXPECT_TRUE(KeyExists(key.c_str())) << key << " was lost";
    }
  }
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(RegistryTest, DamagedFileNamesTheLineAtFault) {
  WriteFile(RegistryFile(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT" + DeepPath(600) + "]\n");
  // Drops any earlier error object, so that what GetErrorInfo returns comes from the call under
  // test.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(TarnwickRegKeyExists("a"), TARNWICK_E_REGISTRYDAMAGED);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  tarnwick::automation::Bstr description;
  info->GetDescription(description.Out());
  info->Release();
  EXPECT_NE(description.Utf8().find(RegistryFile()), std::string::npos) << description.Utf8();
  EXPECT_NE(description.Utf8().find("damaged (line 3: "), std::string::npos) << description.Utf8();
  EXPECT_NE(description.Utf8().find("512 parts"), std::string::npos) << description.Utf8();
}

// A file of nothing but white space counts as new rather than damaged, unlike one that has only a
// comment.
TEST_F(RegistryTest, BlankLinesAloneAreAnEmptyRegistry) {
  const DamagedRow rows[] = {
      {"one newline", "\n"},
      {"CR LF", "\r\n"},
      {"blanks and tabs", "  \n\t\n\n"},
      {"a byte-order mark and a newline", "\xEF\xBB\xBF\n"},
  };
  for (const DamagedRow& row : rows) {
    WriteFile(RegistryFile(), row.text);
    EXPECT_EQ(TarnwickRegKeyExists("A"), S_FALSE) << row.name;
    EXPECT_EQ(TarnwickRegSetValue("A", nullptr, "v"), S_OK) << row.name;
    EXPECT_EQ(RegistryText(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"v\"\n\n") << row.name;
  }
}

TEST_F(RegistryTest, KeysAtTheBoundsAreStoredAndReadBack) {
  // One part plus 511 more makes 512, the deepest path allowed.
  std::string deepest = "a";
  for (int n = 1; n < 512; ++n) deepest += "\\a";
  ASSERT_EQ(TarnwickRegSetValue(deepest.c_str(), nullptr, "deep"), S_OK);
  const std::string longValue(32768 - 4, 'v');  // @="..." fills the line exactly
  ASSERT_EQ(TarnwickRegSetValue("Long", nullptr, longValue.c_str()), S_OK);
  EXPECT_EQ(Value(deepest.c_str()), "deep");
  EXPECT_EQ(Value("Long"), longValue);
}

TEST_F(RegistryTest, ChangesPastTheBoundsAreRefusedAndWriteNothing) {
  ASSERT_EQ(TarnwickRegSetValue("Kept", nullptr, "v"), S_OK);
  const std::string before = RegistryText();
  struct Row {
    const char* name;
    std::string key;
    std::string valueName;
    std::string data;
  };
  // The limit applies to the line in the file. The long key gives 19 + 32760 + 1 = 32780 bytes
  // with the root's name and brackets, the long value 32765 + 4 = 32769, one too many. The 20,000
  // quotes would fit as they are, but escaped they take 40,006 with the name and marks. A path of
  // 513 parts is short enough for a line, so its depth is at fault.
  const Row rows[] = {
      {"a key path of 513 parts", DeepPath(513).substr(1), "", "x"},
      {"a key path of 200,000 parts", DeepPath(200000).substr(1), "", "x"},
      {"a key path too long for a line", std::string(32760, 'k'), "", "x"},
      {"a value line past 32768 bytes", "K", "", std::string(32768 - 3, 'v')},
      {"escapes that make the line too long", "K", "N", std::string(20000, '"')},
  };
  for (const Row& row : rows) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(TarnwickRegSetValue(row.key.c_str(), row.valueName.c_str(), row.data.c_str()),
              E_INVALIDARG)
        << row.name;
    EXPECT_EQ(RegistryText(), before) << row.name;
    // Rows with key K fail because of their value; K by itself is a valid key, so creating it
    // would succeed and change the file.
    if (row.key != "K") {
      EXPECT_EQ(TarnwickRegCreateKey(row.key.c_str()), E_INVALIDARG) << row.name;
      EXPECT_EQ(RegistryText(), before) << row.name;
    }
  }
  EXPECT_EQ(Value("Kept"), "v") << "the registry still reads";
}

TEST(RegistryLocation, FollowsTheEnvironment) {
  TempDir data;
  struct Row {
    const char* name;
    const char* registry;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // Null stands for an unset variable and "" for an empty one; both fall through to the next
  // choice. TARNWICK_REGISTRY names the file itself, the other two a folder to which a fixed path
  // is added.
  const Row rows[] = {
      {"TARNWICK_REGISTRY wins", "/somewhere/r.reg", data.Path().c_str(), "/home/x",
       "/somewhere/r.reg"},
      {"XDG_DATA_HOME", nullptr, data.Path().c_str(), "/home/x",
       data.Path() + "/tarnwick/registry.reg"},
      {"empty XDG_DATA_HOME means the default", "", "", "/home/x",
       "/home/x/.local/share/tarnwick/registry.reg"},
      {"unset XDG_DATA_HOME", nullptr, nullptr, "/home/y",
       "/home/y/.local/share/tarnwick/registry.reg"},
  };
  for (const Row& row : rows) {
    ScopedEnvironment registry("TARNWICK_REGISTRY", row.registry);
    ScopedEnvironment xdg("XDG_DATA_HOME", row.xdg);
    ScopedEnvironment home("HOME", row.home);
    char* path = nullptr;
    ASSERT_EQ(TarnwickRegistryPath(&path), S_OK) << row.name;
    EXPECT_EQ(std::string(path), row.expected) << row.name;
    TarnwickFreeText(path);
  }
  // The first write creates the folders below XDG_DATA_HOME.
  ScopedEnvironment registry("TARNWICK_REGISTRY", nullptr);
  ScopedEnvironment xdg("XDG_DATA_HOME", data.Path().c_str());
  ASSERT_EQ(TarnwickRegSetValue("K", nullptr, "v"), S_OK);
  EXPECT_TRUE(tarnwick::test::FileExists(data.Path() + "/tarnwick/registry.reg"));
}

}  // namespace
