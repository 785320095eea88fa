// The registry is trusted only when nobody else can write it: a registry file, lock file or folder
// that belongs to another user or that group or others can write is refused on every read, every
// change and every creation, wherever the file is (named by TARNWICK_REGISTRY, the user's own
// below XDG_DATA_HOME, the system's), with REGDB_E_READREGDB naming the file and the reason, and
// no library it names is loaded; the lock file is never followed; only absolute library paths are
// loaded or registered. Files of another user are planted by nobody (setpriv), so those rows need
// root and are left out, saying so, without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/automation/AutomationFixture.h"
#include "tests/fixtures/FileChecks.h"
#include "tests/fixtures/Unprivileged.h"

namespace {

using namespace tarnwick::test;
namespace fs = std::filesystem;

// What a folder holds, apart from the lock file (which a refused change may leave in a trusted
// folder).
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "registry.reg.lock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const char kPlantedClsid[] = "{0BADC0DE-5555-4666-8777-888899990000}";

// A ProgID whose CurVer leads to a class served by the planted library at library.
std::string PlantedText(const std::string& library) {
  return Cat(
      {"REGEDIT4\n\n"
       "[HKEY_CLASSES_ROOT\\CLSID\\",
       kPlantedClsid, "\\InprocServer32]\n@=\"", library,
       "\"\n\n"
       "[HKEY_CLASSES_ROOT\\Planted.Class\\CurVer]\n@=\"Planted.Class.1\"\n\n"
       "[HKEY_CLASSES_ROOT\\Planted.Class.1\\CLSID]\n@=\"",
       kPlantedClsid, "\"\n\n"});
}

// Where the registry file lies, and how it is read and changed.
enum class Place { Named, Users, System };
const char* const kPlaceNames[] = {"TARNWICK_REGISTRY's file", "the user's own file",
                                   "the system file"};

// The paths of one case: base (a folder everyone may write, so that nobody can plant in it),
// the registry's folder base/tarnwick, its file and lock file, and the marker that the planted
// library writes when it is loaded.
struct Paths {
  std::string base, folder, file, lock, library, marker;
};

struct TrustRow {
  const char* name;
  bool needsRoot;  // plants as another user
  std::function<void(const Paths&)> plant;
  // The reason after "is not trusted: "; nullopt for a registry that is trusted and used.
  std::function<std::optional<std::string>(const Paths&)> reason;
};

class RegistryTrustTest : public ::testing::Test {
 protected:
  RegistryTrustTest() {
    // nobody must reach the cases' folders.
    fs::permissions(temp_.Path(), fs::perms(0755));
    WriteFile(temp_.File("victim-existing"), "root's own file\n");
  }
  ~RegistryTrustTest() override { TarnwickSelectRegistry(TARNWICK_REGISTRY_DEFAULT); }

  Paths MakeCase(int number) {
    Paths paths;
    paths.base = temp_.File("case" + std::to_string(number));
    fs::create_directories(paths.base);
    fs::permissions(paths.base, fs::perms(0777));
    paths.folder = paths.base + "/tarnwick";
    paths.file = paths.folder + "/registry.reg";
    paths.lock = paths.file + ".lock";
    paths.library = paths.folder + "/planted.so";
    paths.marker = paths.base + "/loaded";
    // The texts that nobody copies into place (readable by everyone).
    WriteFile(paths.base + "/stage.reg", PlantedText(paths.library));
    fs::permissions(paths.base + "/stage.reg", fs::perms(0644));
    return paths;
  }

  TempDir temp_;
};

// Plants as the user running the test: the folder (mode folderMode), the planted library and
// the registry file (mode fileMode).
std::function<void(const Paths&)> Own(mode_t folderMode, mode_t fileMode = 0644) {
  return [folderMode, fileMode](const Paths& p) {
    fs::create_directories(p.folder);
    fs::copy_file(TARNWICK_PLANTED_LIBRARY_PATH, p.library);
    fs::copy_file(p.base + "/stage.reg", p.file);
    ASSERT_EQ(::chmod(p.file.c_str(), fileMode), 0);
    ASSERT_EQ(::chmod(p.folder.c_str(), folderMode), 0);
  };
}

// Runs command as nobody in the case's base folder.
void AsNobody(const Paths& p, const std::string& command) {
  ASSERT_EQ(RunAsNobody(Cat({"cd '", p.base, "' && ", command})), 0) << command;
}

// Creates, as nobody, a file in base and moves it (as root) to target: a file of nobody's in a
// folder of root's, as one made while the folder was open would be.
void NobodysFileAt(const Paths& p, const std::string& source, const std::string& target) {
  AsNobody(p, Cat({"cp '", source, "' planted.tmp && chmod 644 planted.tmp"}));
  fs::rename(p.base + "/planted.tmp", target);
}

TEST_F(RegistryTrustTest, WhatAnotherUserCouldWriteIsRefusedOnEveryReadChangeAndCreation) {
  const std::string library = TARNWICK_PLANTED_LIBRARY_PATH;
  const TrustRow rows[] = {
      {"the reader's own folder and file (the control: used, and the library loads)", false,
       Own(0755), [](const Paths&) { return std::nullopt; }},
      {"a folder writable by others", false, Own(0777),
       [](const Paths& p) {
         return Cat({"its folder ", p.folder, " is writable by its group and others (mode 0777)"});
       }},
      {"a folder writable by its group", false, Own(0775),
       [](const Paths& p) {
         return Cat({"its folder ", p.folder, " is writable by its group (mode 0775)"});
       }},
      {"a missing file in a folder writable by others", false,
       [](const Paths& p) {
         fs::create_directories(p.folder);
         fs::permissions(p.folder, fs::perms(0757));
       },
       [](const Paths& p) {
         return Cat({"its folder ", p.folder, " is writable by others (mode 0757)"});
       }},
      {"a file writable by others", false, Own(0755, 0666),
       [](const Paths&) { return "it is writable by its group and others (mode 0666)"; }},
      {"a file writable by its group", false, Own(0700, 0620),
       [](const Paths&) { return "it is writable by its group (mode 0620)"; }},
      {"a registry file that is a symbolic link", false,
       [](const Paths& p) {
         Own(0755)(p);
         fs::rename(p.file, p.base + "/elsewhere.reg");
         fs::create_symlink(p.base + "/elsewhere.reg", p.file);
       },
       [](const Paths&) { return "it is a symbolic link"; }},
      {"a lock file writable by others", false,
       [](const Paths& p) {
         Own(0755)(p);
         WriteFile(p.lock, "");
         fs::permissions(p.lock, fs::perms(0666));
       },
       [](const Paths& p) {
         return Cat({"its lock file ", p.lock, " is writable by its group and others (mode 0666)"});
       }},
      {"a folder of another user (the planted CurVer of a README reader's /tmp/try)", true,
       [](const Paths& p) {
         AsNobody(p, Cat({"mkdir tarnwick && cp '", TARNWICK_PLANTED_LIBRARY_PATH,
                          "' tarnwick/planted.so && cp stage.reg tarnwick/registry.reg && "
                          "ln -s ../../victim tarnwick/registry.reg.lock"}));
       },
       [](const Paths& p) {
         return Cat({"its folder ", p.folder, " is owned by nobody, not by root"});
       }},
      {"a folder of another user, open to all, with a file open to all", true,
       [](const Paths& p) {
         AsNobody(p, Cat({"mkdir -m 777 tarnwick && cp '", TARNWICK_PLANTED_LIBRARY_PATH,
                          "' tarnwick/planted.so && cp stage.reg tarnwick/registry.reg && "
                          "chmod 666 tarnwick/registry.reg"}));
       },
       [](const Paths& p) {
         return Cat({"its folder ", p.folder, " is owned by nobody, not by root"});
       }},
      {"a file of another user in the reader's folder", true,
       [](const Paths& p) {
         Own(0755)(p);
         NobodysFileAt(p, "stage.reg", p.file);
       },
       [](const Paths&) { return "it is owned by nobody, not by root"; }},
      {"a lock file of another user", true,
       [](const Paths& p) {
         Own(0755)(p);
         NobodysFileAt(p, "/dev/null", p.lock);
       },
       [](const Paths& p) {
         return Cat({"its lock file ", p.lock, " is owned by nobody, not by root"});
       }},
  };
  int number = 0;
  for (const TrustRow& row : rows) {
    for (Place place : {Place::Named, Place::Users, Place::System}) {
      const std::string name = Cat({row.name, ", ", kPlaceNames[static_cast<int>(place)]});
      if (row.needsRoot && !RunningAsRoot()) {
        std::printf("[ SKIPPED  ] %s: planting another user's files needs root\n", name.c_str());
        continue;
      }
      SCOPED_TRACE(name);
      const Paths p = MakeCase(++number);
      row.plant(p);
      if (::testing::Test::HasFatalFailure()) return;
      ScopedEnvironment named("TARNWICK_REGISTRY",
                              place == Place::Named ? p.file.c_str() : nullptr);
      ScopedEnvironment data("XDG_DATA_HOME",
                             place == Place::Users ? p.base.c_str() : temp_.File("none").c_str());
      ScopedEnvironment system(
          "TARNWICK_SYSTEM_REGISTRY",
          place == Place::System ? p.file.c_str() : temp_.File("none/registry.reg").c_str());
      ScopedEnvironment marker("TARNWICK_PLANTED_MARKER", p.marker.c_str());
      const std::optional<std::string> reason = row.reason(p);
      const std::string refusal =
          reason ? Cat({"the registry file ", p.file, " is not trusted: ", *reason, " ("})
                 : std::string();
      bool existed = false;
      const std::string text = ReadFile(p.file, &existed);
      const mode_t fileMode = ModeOf(p.file), folderMode = ModeOf(p.folder);
      const std::vector<std::string> entries = EntriesOf(p.folder);

      // A read.
      SetErrorInfo(0, nullptr);
      char* value = nullptr;
      const HRESULT read = TarnwickRegGetValue("Planted.Class\\CurVer", nullptr, &value);
      if (reason) {
        EXPECT_EQ(read, REGDB_E_READREGDB);
        EXPECT_NE(ErrorText().value_or("").find(refusal), std::string::npos)
            << ErrorText().value_or("(no error information)");
      } else {
        EXPECT_EQ(read, S_OK);
        EXPECT_EQ(std::string(value ? value : ""), "Planted.Class.1");
      }
      TarnwickFreeText(value);

      // A creation through the planted CurVer.
      ASSERT_EQ(CoInitialize(nullptr), S_OK);
      IUnknown* object = nullptr;
      SetErrorInfo(0, nullptr);
      const HRESULT created =
          TarnwickCreateObject("Planted.Class", IID_IUnknown, reinterpret_cast<void**>(&object));
      CoUninitialize();
      EXPECT_EQ(object, nullptr);
      if (reason) {
        EXPECT_EQ(created, REGDB_E_READREGDB);
        EXPECT_NE(ErrorText().value_or("").find(refusal), std::string::npos)
            << ErrorText().value_or("(no error information)");
        EXPECT_FALSE(FileExists(p.marker)) << "the planted library was loaded";
      } else {
        EXPECT_EQ(created, CLASS_E_CLASSNOTAVAILABLE) << "the planted library serves no class";
        EXPECT_EQ(ReadFile(p.marker), "loaded\n") << "the control loads the library";
      }

      // A change, to the file that the place's host changes.
      EXPECT_EQ(TarnwickSelectRegistry(place == Place::System ? TARNWICK_REGISTRY_SYSTEM
                                                              : TARNWICK_REGISTRY_DEFAULT),
                S_OK);
      SetErrorInfo(0, nullptr);
      const HRESULT changed = TarnwickRegSetValue("Planted.Class\\CurVer", nullptr, "Mine.1");
      TarnwickSelectRegistry(TARNWICK_REGISTRY_DEFAULT);
      if (reason) {
        EXPECT_EQ(changed, REGDB_E_READREGDB);
        EXPECT_NE(ErrorText().value_or("").find(refusal), std::string::npos)
            << ErrorText().value_or("(no error information)");
        bool exists = false;
        EXPECT_EQ(ReadFile(p.file, &exists), text) << "the file is left as it was";
        EXPECT_EQ(exists, existed);
        EXPECT_EQ(ModeOf(p.file), fileMode);
        EXPECT_EQ(ModeOf(p.folder), folderMode) << "the folder is refused, not tightened";
        EXPECT_EQ(EntriesOf(p.folder), entries) << "nothing is written beside it";
      } else {
        EXPECT_EQ(changed, S_OK);
        EXPECT_NE(ReadFile(p.file).find("@=\"Mine.1\""), std::string::npos);
      }
      EXPECT_FALSE(FileExists(temp_.File("victim"))) << "the planted lock link was followed";
    }
  }
}

TEST_F(RegistryTrustTest, TheLockFileIsNeverFollowedAndMustBeARegularFile) {
  struct Row {
    const char* name;
    std::function<void(const Paths&)> plant;  // makes the lock file
    const char* reason;
  };
  const Row rows[] = {
      {"a link to a file that does not exist",
       [this](const Paths& p) { fs::create_symlink(temp_.File("victim"), p.lock); },
       "is a symbolic link"},
      {"a link to an existing file",
       [this](const Paths& p) { fs::create_symlink(temp_.File("victim-existing"), p.lock); },
       "is a symbolic link"},
      {"a named pipe", [](const Paths& p) { ASSERT_EQ(::mkfifo(p.lock.c_str(), 0644), 0); },
       "is not a regular file"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Paths p = MakeCase(++number);
    Own(0755)(p);
    row.plant(p);
    ScopedEnvironment named("TARNWICK_REGISTRY", p.file.c_str());
    const std::string text = ReadFile(p.file);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(TarnwickRegSetValue("New", nullptr, "value"), REGDB_E_READREGDB);
    EXPECT_NE(ErrorText().value_or("").find(
                  Cat({"the registry file ", p.file, " is not trusted: its lock file ", p.lock, " ",
                       row.reason})),
              std::string::npos)
        << ErrorText().value_or("(no error information)");
    EXPECT_EQ(ReadFile(p.file), text);
    EXPECT_FALSE(FileExists(temp_.File("victim"))) << "the link was followed";
    EXPECT_EQ(ReadFile(temp_.File("victim-existing")), "root's own file\n");
    // A read does not open the lock file: the reader's own link or pipe does not stop it.
    char* value = nullptr;
    EXPECT_EQ(TarnwickRegGetValue("Planted.Class\\CurVer", nullptr, &value), S_OK);
    TarnwickFreeText(value);
  }
}

TEST_F(RegistryTrustTest, AMissingFolderIsCreatedTrustedAndAMissingFileIsAnEmptyRegistry) {
  const Paths p = MakeCase(1);
  ScopedEnvironment named("TARNWICK_REGISTRY", p.file.c_str());
  EXPECT_EQ(TarnwickRegKeyExists("Anything"), S_FALSE) << "a missing folder";
  fs::create_directories(p.folder);
  fs::permissions(p.folder, fs::perms(0700));
  EXPECT_EQ(TarnwickRegKeyExists("Anything"), S_FALSE) << "a missing file in a trusted folder";
  fs::remove(p.folder);
  ASSERT_EQ(TarnwickRegSetValue("K", nullptr, "v"), S_OK)
      << "the folder made in a folder open to all is the writer's own";
  EXPECT_EQ(ModeOf(p.folder) & 022, 0u);
  EXPECT_EQ(ModeOf(p.file), 0644u);
  EXPECT_EQ(ModeOf(p.lock) & 022, 0u);
  char* value = nullptr;
  EXPECT_EQ(TarnwickRegGetValue("K", nullptr, &value), S_OK);
  TarnwickFreeText(value);
}

// The HRESULT of reading key K, as nobody (fork, then setgroups/setgid/setuid).
HRESULT ReadAsNobody(const std::string& file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeUnprivileged()) ::_exit(100);
    ::setenv("TARNWICK_REGISTRY", file.c_str(), 1);
    char* value = nullptr;
    const HRESULT hr = TarnwickRegGetValue("K", nullptr, &value);
    const bool right = hr != S_OK || (value && std::string(value) == "v");
    ::_exit(hr == S_OK ? (right ? 0 : 101) : hr == REGDB_E_READREGDB ? 1 : 102);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return E_FAIL;
  switch (WEXITSTATUS(status)) {
    case 0:
      return S_OK;
    case 1:
      return REGDB_E_READREGDB;
    default:
      return E_UNEXPECTED;
  }
}

TEST_F(RegistryTrustTest, AReaderWhoIsNotRootTrustsTheirOwnFilesAndRoots) {
  if (!RunningAsRoot()) GTEST_SKIP() << "reading as another user than the test's needs root";
  const std::string text = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\K]\n@=\"v\"\n\n";
  struct Row {
    const char* name;
    uid_t folderOwner, fileOwner;
    HRESULT expected;
  };
  constexpr uid_t kDaemon = 1;  // another user that is neither nobody nor root
  const Row rows[] = {
      {"root's folder and file", 0, 0, S_OK},
      {"the reader's folder and file", kUnprivilegedId, kUnprivilegedId, S_OK},
      {"root's folder, the reader's file", 0, kUnprivilegedId, S_OK},
      {"root's folder, another user's file", 0, kDaemon, REGDB_E_READREGDB},
      {"another user's folder, root's file", kDaemon, 0, REGDB_E_READREGDB},
  };
  int number = 0;
  for (const Row& row : rows) {
    const Paths p = MakeCase(++number);
    fs::create_directories(p.folder);
    WriteFile(p.file, text);
    ASSERT_EQ(::chmod(p.file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(p.folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(p.file.c_str(), row.fileOwner, row.fileOwner), 0);
    ASSERT_EQ(::chown(p.folder.c_str(), row.folderOwner, row.folderOwner), 0);
    EXPECT_EQ(ReadAsNobody(p.file), row.expected) << row.name;
  }
}

TEST_F(RegistryTrustTest, OnlyAbsoluteLibraryPathsAreLoaded) {
  const Paths p = MakeCase(1);
  Own(0755)(p);
  ScopedEnvironment named("TARNWICK_REGISTRY", p.file.c_str());
  ScopedEnvironment marker("TARNWICK_PLANTED_MARKER", p.marker.c_str());
  // The planted library lies in the current folder, where a relative path would find it.
  const fs::path previous = fs::current_path();
  fs::current_path(p.folder);
  struct Row {
    const char* name;
    const char* path;
  };
  const Row rows[] = {
      {"relative to the current folder", "./planted.so"},
      {"a bare file name", "planted.so"},
      {"up and down again", "../tarnwick/planted.so"},
  };
  const std::string server = Cat({"CLSID\\", kPlantedClsid, "\\InprocServer32"});
  const std::string typeLib = "TypeLib\\{55E886A7-E962-4BEF-A19B-CD18E58F0001}\\1.0\\0\\linux64";
  const GUID libid = {0x55E886A7, 0xE962, 0x4BEF, {0xA1, 0x9B, 0xCD, 0x18, 0xE5, 0x8F, 0x00, 0x01}};
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  for (const Row& row : rows) {
    ASSERT_EQ(TarnwickRegSetValue(server.c_str(), nullptr, row.path), S_OK);
    ASSERT_EQ(TarnwickRegSetValue(typeLib.c_str(), nullptr, row.path), S_OK);
    IUnknown* object = nullptr;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(
        TarnwickCreateObject("Planted.Class", IID_IUnknown, reinterpret_cast<void**>(&object)),
        CO_E_DLLNOTFOUND)
        << row.name;
    EXPECT_NE(
        ErrorText().value_or("").find(Cat({"the server library ", row.path, " registered for ",
                                           kPlantedClsid, " is not an absolute path"})),
        std::string::npos)
        << row.name << ": " << ErrorText().value_or("(no error information)");
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(libid, 1, 0, 0, &lib), TYPE_E_CANTLOADLIBRARY) << row.name;
    EXPECT_NE(ErrorText().value_or("").find("is not an absolute path"), std::string::npos)
        << row.name;
    EXPECT_FALSE(FileExists(p.marker)) << row.name << ": the library was loaded";
  }
  // The registrar writes none either.
  const std::string before = ReadFile(p.file);
  for (const Row& row : rows) {
    EXPECT_EQ(TarnwickRunRegistryScript("HKCR { X = s '%MODULE%' }", row.path, nullptr, 0, 1),
              E_INVALIDARG)
        << row.name;
  }
  EXPECT_EQ(ReadFile(p.file), before);
  // The same library by its absolute path is loaded (and serves no class).
  ASSERT_EQ(TarnwickRegSetValue(server.c_str(), nullptr, p.library.c_str()), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(TarnwickCreateObject("Planted.Class", IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(ReadFile(p.marker), "loaded\n");
  CoUninitialize();
  fs::current_path(previous);
}

}  // namespace
