// The tools and a registry that another user could write: root following the README into a
// folder that another user made (planted by nobody with setpriv) registers nothing and loads
// nothing of theirs; registration takes planted keys below the ProgIDs away; --system refuses a
// library that is not root's or lies in a folder others can write, before loading it, and a
// system folder that others can write. Rows that plant another user's files need root and say
// so when they are left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

constexpr const char* kPlantedClsid = "{0BADC0DE-5555-4666-8777-888899990000}";

// The keys a planter adds: a CurVer below the version-dependent ProgID that leads to a class of
// theirs, served by their library.
std::string PlantedKeys(const std::string& library) {
  return Cat(
      {"[HKEY_CLASSES_ROOT\\Tarnwick.HTTP.1\\CurVer]\n@=\"Planted.Class.1\"\n\n"
       "[HKEY_CLASSES_ROOT\\Planted.Class.1\\CLSID]\n@=\"",
       kPlantedClsid,
       "\"\n\n"
       "[HKEY_CLASSES_ROOT\\CLSID\\",
       kPlantedClsid, "\\InprocServer32]\n@=\"", library, "\"\n\n"});
}

class RegistryTrustToolTest : public ::testing::Test {
 protected:
  RegistryTrustToolTest() {
    // nobody must reach the folders below.
    fs::permissions(temp_.Path(), fs::perms(0755));
  }
  std::string Marker() const { return temp_.File("loaded"); }
  // The marker of the planted library, and settings of the run.
  std::vector<std::string> Settings(std::vector<std::string> more = {}) const {
    more.push_back(Cat({"TARNWICK_PLANTED_MARKER=", Marker()}));
    return more;
  }

  TempDir temp_;
};

TEST_F(RegistryTrustToolTest, RootFollowingTheReadmeIntoAnotherUsersFolderUsesNothingOfTheirs) {
  if (!RunningAsRoot()) GTEST_SKIP() << "planting another user's registry needs root";
  // Like /tmp: open to all, sticky.
  const std::string tmp = temp_.File("tmp");
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms(01777));
  const std::string folder = Cat({tmp, "/try"});
  const std::string registry = Cat({folder, "/registry.reg"});
  WriteFile(temp_.File("stage.reg"), Cat({"REGEDIT4\n\n", PlantedKeys(folder + "/evil.so")}));
  fs::permissions(temp_.File("stage.reg"), fs::perms(0644));
  ASSERT_EQ(RunAsNobody(Cat({"mkdir -m 777 '", folder, "' && cp '", TARNWICK_PLANTED_LIBRARY_PATH,
                             "' '", folder, "/evil.so' && cp '", temp_.File("stage.reg"), "' '",
                             registry, "' && chmod 666 '", registry, "' && ln -s '",
                             temp_.File("victim"), "' '", registry, ".lock'"})),
            0);
  const std::string planted = ReadFile(registry);
  const std::string refusal = Cat({"the registry file ", registry, " is not trusted: its folder ",
                                   folder, " is owned by nobody, not by root"});

  ToolRun run = RunTool(RegisterToolPath(), {ComponentPath()}, registry, Settings());
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(run.Out, "") << "no success is claimed";
  EXPECT_NE(run.Err.find(
                Cat({"DllRegisterServer of ", ComponentPath(), " failed: 0x80040150 ", refusal})),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(ReadFile(registry), planted) << "the planted file is not rewritten";
  EXPECT_EQ(ModeOf(registry), 0666u);
  EXPECT_FALSE(FileExists(temp_.File("victim"))) << "the planted lock link was followed";

  for (const std::vector<std::string>& call :
       {std::vector<std::string>{"GetHttpFileIntoString", "127.0.0.1", "/page", "", ""},
        std::vector<std::string>{"--progid", "Tarnwick.HTTP.1", "Port"}}) {
    ToolRun host = RunTool(TarnwickPath(), call, registry, Settings());
    EXPECT_NE(host.Status, 0) << call[0] << ": " << host.Out;
    EXPECT_NE(host.Err.find(refusal), std::string::npos) << call[0] << ": " << host.Err;
  }
  EXPECT_FALSE(FileExists(Marker())) << "the planted library was loaded";
}

TEST_F(RegistryTrustToolTest, RegistrationTakesKeysPlantedBelowTheProgIdsAway) {
  // The user's own registry that holds planted keys from earlier (say, from before it was
  // tightened): registering replaces the ProgID keys whole.
  const std::string registry = temp_.File("own/registry.reg");
  fs::create_directories(temp_.File("own"));
  WriteFile(registry, Cat({"REGEDIT4\n\n", PlantedKeys(TARNWICK_PLANTED_LIBRARY_PATH),
                           "[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\Planted]\n@=\"y\"\n\n"}));
  ToolRun run = RunTool(RegisterToolPath(), {ComponentPath()}, registry, Settings());
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = ReadFile(registry);
  EXPECT_EQ(text.find("[HKEY_CLASSES_ROOT\\Tarnwick.HTTP.1\\CurVer]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[HKEY_CLASSES_ROOT\\Tarnwick.HTTP\\Planted]"), std::string::npos) << text;
  for (const char* progId : {"Tarnwick.HTTP", "Tarnwick.HTTP.1"}) {
    ToolRun host = RunTool(TarnwickPath(), {"--progid", progId, "Port"}, registry, Settings());
    EXPECT_EQ(host.Status, 0) << progId << ": " << host.Err;
    EXPECT_NE(host.Out.find("Result=80\n"), std::string::npos) << progId << ": " << host.Out;
  }
  EXPECT_FALSE(FileExists(Marker())) << "the planted library was loaded";
}

TEST_F(RegistryTrustToolTest, SystemRefusesALibraryThatIsNotRootsBeforeLoadingIt) {
  const std::string system = temp_.File("var/lib/tarnwick/registry.reg");
  struct Row {
    const char* name;
    bool needsRoot;
    // Makes folder and the library in it.
    std::function<void(const std::string& folder, const std::string& library)> make;
    std::string says;  // "" for the control, which loads the library
  };
  auto rootsLibrary = [](mode_t folderMode, mode_t libraryMode) {
    return [folderMode, libraryMode](const std::string& folder, const std::string& library) {
      fs::create_directories(folder);
      fs::copy_file(TARNWICK_PLANTED_LIBRARY_PATH, library);
      ASSERT_EQ(::chmod(library.c_str(), libraryMode), 0);
      ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
    };
  };
  const std::string lib = "/planted.so";
  // The libraries' folders lie in a folder that nobody may write too, so that nobody can plant.
  const std::string openFolder = temp_.File("open");
  fs::create_directories(openFolder);
  fs::permissions(openFolder, fs::perms(0777));
  const Row rows[] = {
      {"a library of root's in root's folder (the control)", false, rootsLibrary(0755, 0644), ""},
      {"a library writable by others", false, rootsLibrary(0755, 0666),
       "it is writable by its group and others (mode 0666)"},
      {"a library writable by its group", false, rootsLibrary(0755, 0664),
       "it is writable by its group (mode 0664)"},
      {"a library in a folder open to all", false, rootsLibrary(0777, 0644),
       "its folder FOLDER is writable by its group and others (mode 0777)"},
      {"a library in a folder open to all, sticky", false, rootsLibrary(01777, 0644),
       "its folder FOLDER is writable by its group and others (mode 1777)"},
      {"a library of another user", true,
       [](const std::string& folder, const std::string& library) {
         ASSERT_EQ(RunAsNobody(Cat({"mkdir -m 755 '", folder, "' && cp '",
                                    TARNWICK_PLANTED_LIBRARY_PATH, "' '", library, "'"})),
                   0);
         // Into a folder of root's, so that only the library's owner is wrong.
         ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
       },
       "it is owned by nobody, not by root"},
      {"a library of root's in a folder of another user", true,
       [](const std::string& folder, const std::string& library) {
         fs::create_directories(folder);
         fs::copy_file(TARNWICK_PLANTED_LIBRARY_PATH, library);
         ASSERT_EQ(::chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
       },
       "its folder FOLDER is owned by nobody, not by root"},
  };
  int number = 0;
  for (const Row& row : rows) {
    if (row.needsRoot && !RunningAsRoot()) {
      std::printf("[ SKIPPED  ] %s: planting another user's library needs root\n", row.name);
      continue;
    }
    SCOPED_TRACE(row.name);
    const std::string folder = Cat({openFolder, "/libs", std::to_string(++number)});
    const std::string library = folder + lib;
    row.make(folder, library);
    if (::testing::Test::HasFatalFailure()) return;
    fs::remove(Marker());
    for (const char* minusU : {"", "-u"}) {
      std::vector<std::string> arguments{"--system"};
      if (*minusU) arguments.push_back(minusU);
      arguments.push_back(library);
      ToolRun run = RunTool(RegisterToolPath(), arguments, "",
                            Settings({Cat({"TARNWICK_SYSTEM_REGISTRY=", system})}));
      EXPECT_EQ(run.Status, 1) << minusU << run.Err;
      if (row.says.empty()) {
        EXPECT_NE(run.Err.find(" has no entry point Dll"), std::string::npos) << run.Err;
        EXPECT_EQ(ReadFile(Marker()), "loaded\n") << "the control loads the library";
        fs::remove(Marker());
        continue;
      }
      std::string says = row.says;
      if (size_t at = says.find("FOLDER"); at != std::string::npos) says.replace(at, 6, folder);
      EXPECT_NE(run.Err.find(Cat({"refusing to load ", library, " for the system registry ", system,
                                  ": 0x80070005 ", says})),
                std::string::npos)
          << minusU << run.Err;
      EXPECT_FALSE(FileExists(Marker())) << minusU << ": the library was loaded";
    }
    EXPECT_FALSE(fs::exists(temp_.File("var"))) << "nothing of the system registry is made";
  }
}

TEST_F(RegistryTrustToolTest, ASystemFolderThatOthersCanWriteIsRefusedAndLeftAsItIs) {
  const std::string folder = temp_.File("var/lib/tarnwick");
  const std::string system = folder + "/registry.reg";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0777));
  ToolRun run = RunTool(RegisterToolPath(), {"--system", ComponentPath()}, "",
                        {Cat({"TARNWICK_SYSTEM_REGISTRY=", system})});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Err.find(Cat({"failed: 0x80040150 the registry file ", system,
                              " is not trusted: its folder ", folder,
                              " is writable by its group and others (mode 0777)"})),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(ModeOf(folder), 0777u) << "refused, not tightened";
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written into it";
}

}  // namespace
