// tarnwick-register --system: registering into and out of the system registry (a file of the
// test's own through TARNWICK_SYSTEM_REGISTRY), the host finding the component there, the user's
// -u leaving the system file alone, and the failures of a system file that cannot be written,
// which change nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/FileChecks.h"
#include "tests/fixtures/Unprivileged.h"
#include "tests/tools/ToolRunner.h"

namespace {

using namespace tarnwick::test;
namespace fs = std::filesystem;

// What the registration script leaves after -u: the NoRemove CLSID key alone (the type
// library's removal takes Interface and TypeLib along).
constexpr const char* kUnregistered = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n";

class SystemRegisterTest : public ::testing::Test {
 protected:
  ~SystemRegisterTest() override {
    // Give back what a row made read-only, so that the folder can be removed.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.Path(), ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }

  // The user's file (TARNWICK_REGISTRY of the runs) and the system file, below folders that do
  // not exist yet.
  std::string UserFile() const { return temp_.File("user/registry.reg"); }
  std::string SystemFile() const { return temp_.File("var/lib/tarnwick/registry.reg"); }

  std::vector<std::string> SystemSetting(const std::string& file) const {
    return {Cat({"TARNWICK_SYSTEM_REGISTRY=", file})};
  }
  ToolRun Register(const std::vector<std::string>& arguments, bool unprivileged = false) {
    return RunTool(RegisterToolPath(), arguments, UserFile(), SystemSetting(SystemFile()),
                   unprivileged);
  }
  // The host as a user runs it: no TARNWICK_REGISTRY, so the user's file (below XDG_DATA_HOME)
  // lies over the system file.
  ToolRun Host(const std::vector<std::string>& arguments) {
    return RunTool(TarnwickPath(), arguments, "",
                   {Cat({"XDG_DATA_HOME=", temp_.File("data")}),
                    Cat({"TARNWICK_SYSTEM_REGISTRY=", SystemFile()})});
  }

  TempDir temp_;
};

TEST_F(SystemRegisterTest, RegistersIntoTheSystemFileAndMinusUTakesItOutAgain) {
  ToolRun run = Register({"--system", ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, Cat({"Registered ", ComponentPath(), " (DllRegisterServer succeeded) in ",
                          SystemFile(), "\n"}));
  const std::string text = ReadFile(SystemFile());
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\CurVer]"), std::string::npos) << text;
  EXPECT_NE(text.find(Cat({"@=\"", ComponentPath(), "\""})), std::string::npos) << text;
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\TypeLib\\"), std::string::npos) << text;
  EXPECT_FALSE(FileExists(UserFile())) << "TARNWICK_REGISTRY is not what --system writes";
  for (const char* folder : {"var", "var/lib", "var/lib/tarnwick"}) {
    EXPECT_EQ(ModeOf(temp_.File(folder)), 0755u) << folder;
  }
  EXPECT_EQ(ModeOf(SystemFile()), 0644u);

  // A host without a registration of its own creates the object from the system file.
  ToolRun host = Host({"Port"});
  EXPECT_EQ(host.Status, 0) << host.Err;
  EXPECT_FALSE(fs::exists(temp_.File("data"))) << "looking up creates no user file";

  run = Register({"--system", "-u", ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, Cat({"Unregistered ", ComponentPath(),
                          " (DllUnregisterServer succeeded) in ", SystemFile(), "\n"}));
  EXPECT_EQ(ReadFile(SystemFile()), kUnregistered);
  host = Host({"Port"});
  EXPECT_EQ(host.Status, 3) << "nothing registered any more: " << host.Err;
}

TEST_F(SystemRegisterTest, TheUsersRegistrationAndItsMinusULeaveTheSystemFileAlone) {
  ASSERT_EQ(Register({"--system", ComponentPath()}).Status, 0);
  const std::string system = ReadFile(SystemFile());
  ToolRun run = Register({ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, Cat({"Registered ", ComponentPath(), " (DllRegisterServer succeeded) in ",
                          UserFile(), "\n"}));
  // -u checks the file it changed: the class that the system file still registers is no
  // failure of the user's -u.
  run = Register({"-u", ComponentPath()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFile(UserFile()), kUnregistered);
  EXPECT_EQ(ReadFile(SystemFile()), system);
}

struct RefusedRow {
  const char* what;
  std::vector<std::string> arguments;  // after --system
  bool registeredBefore;               // the component is in the system file at first
  std::function<void()> prepare;       // makes the system file unwritable
  std::vector<std::string> says;       // on stderr
};

// Runs each row: exit status 1 with what it says on stderr, nothing on stdout, and the system
// file and its folder as they were.
void ExpectRefused(const RefusedRow& row, const std::string& file,
                   const std::function<ToolRun(const std::vector<std::string>&)>& run) {
  const std::string folder = fs::path(file).parent_path().string();
  bool existed = false;
  const std::string before = ReadFile(file, &existed);
  // What the folder holds, apart from the lock file (which a refused change may leave).
  auto entriesOf = [&folder] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".lock") names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> entries = entriesOf();
  std::vector<std::string> arguments{"--system"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  const ToolRun result = run(arguments);
  EXPECT_EQ(result.Status, 1) << row.what << ": " << result.Err;
  EXPECT_EQ(result.Out, "") << row.what;
  for (const std::string& text : row.says) {
    EXPECT_NE(result.Err.find(text), std::string::npos) << row.what << ": " << result.Err;
  }
  bool exists = false;
  EXPECT_EQ(ReadFile(file, &exists), before) << row.what;
  EXPECT_EQ(exists, existed) << row.what;
  EXPECT_EQ(entriesOf(), entries) << row.what << ": no temporary file is left";
}

TEST_F(SystemRegisterTest, WithoutWriteAccessItFailsNamingTheFileAndChangesNothing) {
  if (RunningAsRoot()) {
    // As root the runs are nobody's, who must reach the tool and the temporary folder.
    fs::permissions(temp_.Path(), fs::perms(0755));
    ToolRun probe = Register({"--help"}, true);
    if (probe.Status != 0) {
      GTEST_SKIP() << "running as root, and the unprivileged user cannot run the built tool ("
                   << RegisterToolPath() << "): " << probe.Err;
    }
  }
  const std::string file = SystemFile();
  const std::string folder = temp_.File("var/lib/tarnwick");
  const std::string lock = Cat({file, ".lock"});
  const std::string cannot = Cat({"cannot change the registry file ", file, ": "});
  // writersFolder: the folder belongs to whoever runs the tool (nobody, as root), so that the
  // registry stays trusted and the write permission of the folder is theirs alone.
  auto readOnly = [&](fs::perms folderMode, fs::perms fileMode, bool writersFolder = false) {
    return [&, folderMode, fileMode, writersFolder] {
      fs::remove(lock);
      if (fs::exists(file)) fs::permissions(file, fileMode);
      fs::permissions(folder, folderMode);
      if (writersFolder && RunningAsRoot()) {
        ASSERT_EQ(::chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << folder;
      }
    };
  };
  const std::string library = ComponentPath();
  const RefusedRow rows[] = {
      {"registering into a read-only folder", {library}, false, readOnly(fs::perms(0555), {}),
       {Cat({"DllRegisterServer of ", library, " failed: 0x80070005 "}), cannot,
        Cat({"cannot open its lock file ", lock, " (Permission denied)"})}},
      {"registering into a read-only file", {library}, true,
       readOnly(fs::perms(0755), fs::perms(0444), true),
       {"failed: 0x80070005 ", cannot, "(Permission denied)"}},
      {"unregistering from a read-only folder", {"-u", library}, true,
       readOnly(fs::perms(0555), fs::perms(0644)),
       {Cat({"reported success, but CLSID\\{228B518D-F489-4945-9B67-FCBA63BC3926} is still "
             "registered in ",
             file, " (the registry could not be changed: ", cannot}),
        "(Permission denied)"}},
      {"unregistering from a read-only file", {"-u", library}, true,
       readOnly(fs::perms(0755), fs::perms(0444), true),
       {"is still registered in ", cannot, "(Permission denied)"}},
  };
  for (const RefusedRow& row : rows) {
    fs::remove_all(temp_.File("var"));
    fs::create_directories(folder);
    if (row.registeredBefore) {
      ASSERT_EQ(Register({"--system", library}).Status, 0) << row.what;
    }
    row.prepare();
    ExpectRefused(row, file, [&](const std::vector<std::string>& arguments) {
      return Register(arguments, true);
    });
    fs::permissions(folder, fs::perms(0755));
  }
  // A folder that cannot be made.
  fs::remove_all(temp_.File("var"));
  fs::create_directories(temp_.File("var/lib"));
  fs::permissions(temp_.File("var/lib"), fs::perms(0555));
  const RefusedRow missing{"registering below a read-only folder", {library}, false, [] {},
                           {Cat({"cannot create its folder ", folder, " (Permission denied)"})}};
  ExpectRefused(missing, folder, [&](const std::vector<std::string>& arguments) {
    return Register(arguments, true);
  });
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SystemRegisterTest, AFolderThatIsARegularFileFailsWhoeverRunsIt) {
  // Meaningful as root too: no permission bit is involved.
  const std::string plain = temp_.File("plain");
  WriteFile(plain, "a file, not a folder\n");
  const std::string file = Cat({plain, "/registry.reg"});
  const std::string library = ComponentPath();
  const RefusedRow rows[] = {
      {"registering", {library}, false, [] {},
       {Cat({"cannot change the registry file ", file, ": cannot create its folder ", plain,
             " (Not a directory); the file was left as it was"})}},
      {"unregistering", {"-u", library}, false, [] {},
       {Cat({"reported success, but ", file, " cannot be read to check it"}),
        "(Not a directory)"}},
  };
  for (const RefusedRow& row : rows) {
    ExpectRefused(row, plain, [&](const std::vector<std::string>& arguments) {
      return RunTool(RegisterToolPath(), arguments, UserFile(), SystemSetting(file));
    });
    EXPECT_EQ(ReadFile(plain), "a file, not a folder\n") << row.what;
  }
}

}  // namespace
