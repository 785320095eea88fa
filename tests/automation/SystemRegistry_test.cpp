// The system registry under the user's: which file every lookup reads and whose key wins, a
// damaged or unreadable file of either kind, changes going to one file only (the selection of
// the system file by a registering host), the system folder's modes, and changes that the file
// system refuses, which leave the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/ScopeGuard.h"
#include "tests/automation/AutomationFixture.h"
#include "tests/fixtures/FileChecks.h"
#include "tests/fixtures/Unprivileged.h"

namespace {

using namespace tarnwick::test;
using tarnwick::automation::ScopeGuard;
namespace fs = std::filesystem;

// The parent folders are made first because the user's and the system file lie in folders that a
// new temporary folder does not hold. Folders that already exist are accepted, so a test may write
// the same file again.
void WriteFileAt(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, text);
}

// Gives every folder and file below path (and path) its owner's full access back, so that a
// TempDir can remove what a test made read-only.
void MakeWritable(const std::string& path) {
  // The error codes keep a missing path or a refused chmod from throwing here; the fixture's
  // destructor is the caller.
  std::error_code ec;
  // The folder's own access comes back before it is listed, since a folder without read and search
  // permission cannot be walked. The bits are added, so group and other permissions stay as the
  // test set them.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(path, ec)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
    // The iterator enters a subfolder when it advances, after this line has run for it, so a
    // closed subfolder is opened before the walk goes into it.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// Selects the files for the life of the guard, then the default again.
auto SelectFor(UINT files) {
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
  // returns the guard.
  EXPECT_EQ(TarnwickSelectRegistry(files), S_OK);
  // The caller must hold the guard in a named variable: a discarded result would select the
  // default again at once. The guard goes back to the default and not to the previous selection,
  // so two of them cannot be nested usefully.
  return ScopeGuard([] { TarnwickSelectRegistry(TARNWICK_REGISTRY_DEFAULT); });
}

// A user file and a system file of the test's own: TARNWICK_REGISTRY unset, XDG_DATA_HOME and
// TARNWICK_SYSTEM_REGISTRY in a temporary folder (neither file exists at first).
class SystemRegistryTest : public ::testing::Test {
 protected:
  SystemRegistryTest()
      : registry_("TARNWICK_REGISTRY", nullptr),
        dataHome_("XDG_DATA_HOME", temp_.File("data").c_str()),
        system_("TARNWICK_SYSTEM_REGISTRY", temp_.File("system/registry.reg").c_str()) {}
  // This body runs while temp_ still exists, so the access that a test took away is back before
  // the temporary folder is removed. The selection is no member and would otherwise outlive a test
  // that changed it.
  ~SystemRegistryTest() override {
    TarnwickSelectRegistry(TARNWICK_REGISTRY_DEFAULT);
    MakeWritable(temp_.Path());
  }

  // The path that the library derives from dataHome_: tarnwick/registry.reg below XDG_DATA_HOME.
  // It must change together with the constructor's "data".
  std::string UserFile() const { return temp_.File("data/tarnwick/registry.reg"); }
  // The same path as system_ is given. A test that sets TARNWICK_SYSTEM_REGISTRY again for itself
  // no longer changes the file named here.
  std::string SystemFile() const { return temp_.File("system/registry.reg"); }

  // Declared before the three environment guards, because members are built in order of
  // declaration and two of the guards take their paths from it. On destruction the environment is
  // therefore restored before the folder goes.
  TempDir temp_;

 private:
  ScopedEnvironment registry_;
  ScopedEnvironment dataHome_;
  ScopedEnvironment system_;
};

// ---- Lookups through the registry's own functions.

enum class Ask { Value, Exists, Subkey, ValueName };

// One question to the registry, written as a table row. The defaults let a row leave out what its
// kind of question does not use.
struct Lookup {
  Ask ask;
  const char* key;
  // Null asks for the key's default value, the one written as @= in the file.
  const char* name = nullptr;  // the value of Ask::Value
  UINT index = 0;              // the entry of Ask::Subkey and Ask::ValueName
};

std::ostream& operator<<(std::ostream& out, const Lookup& lookup) {
  // Indexed by the value of Ask, so the order must be that of the enumerators.
  const char* asks[] = {"value", "exists", "subkey", "value name"};
  out << asks[static_cast<int>(lookup.ask)] << " of '" << lookup.key << "'";
  if (lookup.name) out << " '" << lookup.name << "'";
  if (lookup.ask == Ask::Subkey || lookup.ask == Ask::ValueName) out << " #" << lookup.index;
  return out;
}

// What a lookup returned, or what a row expects of it. Both parts are compared, so a lookup that
// fails with the right code but still hands back text does not match Code().
struct Outcome {
  HRESULT hr;
  std::string text;  // the value or name found
  bool operator==(const Outcome& other) const { return hr == other.hr && text == other.text; }
};

// gtest uses this operator to print both sides of a failed EXPECT_EQ. The stream keeps std::hex
// until it is told otherwise, hence std::dec before the text; S_FALSE prints as 0x1 ''.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "0x" << std::hex << static_cast<unsigned>(outcome.hr) << std::dec << " '"
             << outcome.text << "'";
}

Outcome Found(const char* text) { return {S_OK, text}; }
Outcome Code(HRESULT hr) { return {hr, ""}; }

Outcome Perform(const Lookup& lookup) {
  char* text = nullptr;
  // Stays E_FAIL if an Ask without a case is added, so such a row fails instead of comparing an
  // unset value.
  HRESULT hr = E_FAIL;
  switch (lookup.ask) {
    case Ask::Value:
      hr = TarnwickRegGetValue(lookup.key, lookup.name, &text);
      break;
    case Ask::Exists:
      hr = TarnwickRegKeyExists(lookup.key);
      break;
    case Ask::Subkey:
      hr = TarnwickRegEnumKey(lookup.key, lookup.index, &text);
      break;
    case Ask::ValueName:
      hr = TarnwickRegEnumValue(lookup.key, lookup.index, &text);
      break;
  }
  // The text is copied before it is freed. Null and the empty string both become "", so Found("")
  // equals Code(S_OK): a default value's name, which is empty, cannot be told here from a success
  // without text.
  Outcome outcome{hr, text ? text : ""};
  TarnwickFreeText(text);
  return outcome;
}

// Written in the very form in which the library writes a file, so that a test can compare a
// changed file with this text less the parts it deleted.
const char kSystemText[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\Shared]\n@=\"system default\"\n\"SystemOnly\"=\"s\"\n\n"
    "[HKEY_CLASSES_ROOT\\Shared\\Both]\n@=\"system both\"\n\n"
    "[HKEY_CLASSES_ROOT\\Shared\\SystemChild]\n@=\"system child\"\n\n"
    "[HKEY_CLASSES_ROOT\\SystemKey]\n@=\"system key\"\n\n";
// The same key Shared (spelt otherwise) with other values, the same key Shared\Both without a
// default value, and keys of its own.
const char kUserText[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\SHARED]\n@=\"user default\"\n\n"
    "[HKEY_CLASSES_ROOT\\SHARED\\both]\n\"Name\"=\"user both\"\n\n"
    "[HKEY_CLASSES_ROOT\\SHARED\\UserChild]\n\n"
    "[HKEY_CLASSES_ROOT\\UserKey]\n@=\"user key\"\n\n";

// The failures differ on purpose. kMissing means that no file consulted has the key, kNoValue that
// the key which wins lacks the value, and kNoMore that the index lies past the end of a key that
// exists. The root, the empty path, exists even without a file and so gives kNoMore.
const Outcome kMissing = Code(REGDB_E_KEYMISSING);
const Outcome kNoValue = Code(REGDB_E_INVALIDVALUE);
const Outcome kNoMore = Code(TARNWICK_E_NOMOREITEMS);
// A key's absence is an answer and not a failure: TarnwickRegKeyExists says S_FALSE where the
// value lookups say kMissing.
const Outcome kAbsent = Code(S_FALSE);
const Outcome kPresent = Code(S_OK);

TEST_F(SystemRegistryTest, EveryLookupSeesTheUsersKeysOverTheSystemsKeyByKey) {
  WriteFileAt(UserFile(), kUserText);
  WriteFileAt(SystemFile(), kSystemText);
  struct Row {
    Lookup lookup;
    Outcome layered;      // the default: the user's file over the system's
    Outcome userAlone;    // TARNWICK_REGISTRY names the user's file, or it is selected alone
    Outcome systemAlone;  // the system file selected
    Outcome neither;      // TARNWICK_REGISTRY names a file that does not exist
  };
  // Subkeys are merged from both files, while values come from one. Below Shared the system has
  // Both and SystemChild, the user both and UserChild; together they are both, SystemChild,
  // UserChild at 0, 1 and 2, in one sorted order and with the user's spelling. Shared's values are
  // the user's alone, so index 0 is the default value and index 1 is past the end, although the
  // system's Shared also has SystemOnly.
  const Row rows[] = {
      {{Ask::Value, "Shared"},
       Found("user default"), Found("user default"), Found("system default"), kMissing},
      {{Ask::Value, "shared", "SystemOnly"}, kNoValue, kNoValue, Found("s"), kMissing},
      {{Ask::Value, "Shared\\Both"}, kNoValue, kNoValue, Found("system both"), kMissing},
      {{Ask::Value, "Shared\\Both", "name"},
       Found("user both"), Found("user both"), kNoValue, kMissing},
      {{Ask::Value, "Shared\\SystemChild"},
       Found("system child"), kMissing, Found("system child"), kMissing},
      {{Ask::Exists, "Shared\\UserChild"}, kPresent, kPresent, kAbsent, kAbsent},
      {{Ask::Value, "SystemKey"}, Found("system key"), kMissing, Found("system key"), kMissing},
      {{Ask::Value, "UserKey"}, Found("user key"), Found("user key"), kMissing, kMissing},
      {{Ask::Exists, "Nowhere"}, kAbsent, kAbsent, kAbsent, kAbsent},
      {{Ask::Subkey, "", nullptr, 0}, Found("SHARED"), Found("SHARED"), Found("Shared"), kNoMore},
      {{Ask::Subkey, "", nullptr, 1},
       Found("SystemKey"), Found("UserKey"), Found("SystemKey"), kNoMore},
      {{Ask::Subkey, "", nullptr, 2}, Found("UserKey"), kNoMore, kNoMore, kNoMore},
      {{Ask::Subkey, "", nullptr, 3}, kNoMore, kNoMore, kNoMore, kNoMore},
      {{Ask::Subkey, "Shared", nullptr, 0}, Found("both"), Found("both"), Found("Both"), kMissing},
      {{Ask::Subkey, "Shared", nullptr, 1},
       Found("SystemChild"), Found("UserChild"), Found("SystemChild"), kMissing},
      {{Ask::Subkey, "Shared", nullptr, 2}, Found("UserChild"), kNoMore, kNoMore, kMissing},
      {{Ask::ValueName, "Shared", nullptr, 0}, Found(""), Found(""), Found(""), kMissing},
      {{Ask::ValueName, "Shared", nullptr, 1}, kNoMore, kNoMore, Found("SystemOnly"), kMissing},
      {{Ask::ValueName, "SystemKey", nullptr, 0}, Found(""), kMissing, Found(""), kMissing},
  };
  struct Setting {
    const char* name;
    std::optional<std::string> tarnwickRegistry;
    UINT selection;
    // A pointer to the column of Row that this setting must produce, so one table of lookups
    // serves all settings.
    Outcome Row::*expected;
  };
  // Selecting the system file overrides TARNWICK_REGISTRY, whereas under the default selection
  // that variable replaces both files: the user's file named by it gives the userAlone column,
  // without any of the system's keys.
  const Setting settings[] = {
      {"the default", std::nullopt, TARNWICK_REGISTRY_DEFAULT, &Row::layered},
      {"TARNWICK_REGISTRY naming the user's file", UserFile(), TARNWICK_REGISTRY_DEFAULT,
       &Row::userAlone},
      {"the user's file selected", std::nullopt, TARNWICK_REGISTRY_USER, &Row::userAlone},
      {"the system file selected", std::nullopt, TARNWICK_REGISTRY_SYSTEM, &Row::systemAlone},
      {"the system file selected, TARNWICK_REGISTRY set", UserFile(), TARNWICK_REGISTRY_SYSTEM,
       &Row::systemAlone},
      {"TARNWICK_REGISTRY naming another file", temp_.File("other.reg"),
       TARNWICK_REGISTRY_DEFAULT, &Row::neither},
  };
  for (const Setting& setting : settings) {
    // Replaces the fixture's unset variable for one pass of the loop; nullopt becomes null, which
    // unsets it.
    ScopedEnvironment registry("TARNWICK_REGISTRY",
                               setting.tarnwickRegistry ? setting.tarnwickRegistry->c_str()
                                                        : nullptr);
    const auto selection = SelectFor(setting.selection);
    for (const Row& row : rows) {
      EXPECT_EQ(Perform(row.lookup), row.*setting.expected) << setting.name << ": " << row.lookup;
    }
  }
  EXPECT_FALSE(FileExists(temp_.File("other.reg"))) << "lookups create no file";
}

// The system file is needed only once the user's file has no answer. A user with a complete
// registration is thus not stopped by damage elsewhere, but a lookup that would have to guess at
// the system's content fails.
TEST_F(SystemRegistryTest, ADamagedSystemFileFailsOnlyWhatTheUsersFileCannotAnswer) {
  struct Row {
    Lookup lookup;
    std::optional<Outcome> answered;  // nullopt: the system file's failure
  };
  // A key that the user's file holds settles its values and its existence, even when the answer is
  // that the value is missing. Listing subkeys needs both files, so it fails even for Shared,
  // which the user has. Nowhere fails too: that it is absent cannot be said without reading the
  // system file.
  const Row rows[] = {
      {{Ask::Value, "Shared"}, Found("user default")},
      {{Ask::Value, "Shared", "SystemOnly"}, kNoValue},  // the user's key hides the system's
      {{Ask::Value, "Shared\\Both"}, kNoValue},
      {{Ask::Value, "UserKey"}, Found("user key")},
      {{Ask::Exists, "Shared\\UserChild"}, kPresent},
      {{Ask::ValueName, "Shared", nullptr, 0}, Found("")},
      {{Ask::ValueName, "Shared", nullptr, 1}, kNoMore},
      {{Ask::Value, "SystemKey"}, std::nullopt},
      {{Ask::Value, "Shared\\SystemChild"}, std::nullopt},
      {{Ask::Exists, "Nowhere"}, std::nullopt},
      {{Ask::Subkey, "", nullptr, 0}, std::nullopt},
      {{Ask::Subkey, "Shared", nullptr, 0}, std::nullopt},
      {{Ask::ValueName, "SystemKey", nullptr, 0}, std::nullopt},
  };
  struct Damage {
    const char* name;
    std::function<void()> make;
    HRESULT failure;
    // The text expected directly after the system file's path in the error information.
    const char* says;
  };
  const Damage damages[] = {
      {"a damaged system file", [&] { WriteFileAt(SystemFile(), "REGEDIT4\n\n[HKEY_CLASSES"); },
       TARNWICK_E_REGISTRYDAMAGED, " is damaged (line 3: "},
      {"a folder where the system file belongs", [&] { fs::create_directories(SystemFile()); },
       REGDB_E_READREGDB, " cannot be read (Is a directory)"},
  };
  WriteFileAt(UserFile(), kUserText);
  for (const Damage& damage : damages) {
    // The first case leaves a file where the second needs a folder, and create_directories does
    // not replace a file. In the first pass there is nothing to remove, which is no error.
    fs::remove_all(SystemFile());
    damage.make();
    for (const Row& row : rows) {
      // Cleared for each row, so that error information left by the previous lookup is not taken
      // for this one's.
      SetErrorInfo(0, nullptr);
      const Outcome outcome = Perform(row.lookup);
      const std::optional<std::string> error = ErrorText();
      if (row.answered) {
        EXPECT_EQ(outcome, *row.answered) << damage.name << ": " << row.lookup;
        // A lookup that the user's file answers must not even mention the damaged file, and a
        // missing value counts as such an answer.
        EXPECT_EQ(error, std::nullopt) << damage.name << ": " << row.lookup;
      } else {
        EXPECT_EQ(outcome, Code(damage.failure)) << damage.name << ": " << row.lookup;
        // ASSERT, because the next check dereferences the optional.
        ASSERT_TRUE(error.has_value()) << damage.name << ": " << row.lookup;
        EXPECT_NE(error->find(SystemFile() + damage.says), std::string::npos)
            << damage.name << ": " << *error;
      }
    }
  }
  EXPECT_EQ(ReadFile(UserFile()), kUserText);
}

// The reverse of a damaged system file: the user's file comes first in every lookup, and while it
// cannot be read nobody knows which of the system's keys it hides. The keys asked for are intact
// in the system file, yet the lookup must fail and not fall back to them.
TEST_F(SystemRegistryTest, ADamagedUserFileFailsEveryLookup) {
  WriteFileAt(UserFile(), "REGEDIT4\n\n@=\"a value before any key\"\n");
  WriteFileAt(SystemFile(), kSystemText);
  const Lookup lookups[] = {
      {Ask::Value, "SystemKey"},
      {Ask::Value, "Shared", "SystemOnly"},
      {Ask::Exists, "Shared\\SystemChild"},
      {Ask::Subkey, "", nullptr, 0},
      {Ask::ValueName, "SystemKey", nullptr, 0},
  };
  for (const Lookup& lookup : lookups) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Perform(lookup), Code(TARNWICK_E_REGISTRYDAMAGED)) << lookup;
    const std::optional<std::string> error = ErrorText();
    ASSERT_TRUE(error.has_value()) << lookup;
    EXPECT_NE(error->find(UserFile() + " is damaged (line 3: "), std::string::npos) << *error;
  }
}

TEST_F(SystemRegistryTest, ChangesGoToOneFileAndHideOrUncoverTheOthersKeys) {
  WriteFileAt(SystemFile(), kSystemText);
  // A value of the user's own for the system's key: the user's key now hides all of the
  // system's values of it.
  ASSERT_EQ(TarnwickRegSetValue("SystemKey", "Extra", "mine"), S_OK);
  EXPECT_EQ(ReadFile(SystemFile()), kSystemText);
  // The new user file holds just the value that was set. The system's default value is not copied
  // into it, which is why the lookup of that default below finds no value.
  EXPECT_EQ(ReadFile(UserFile()), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\SystemKey]\n\"Extra\"=\"mine\"\n\n");
  EXPECT_EQ(Perform({Ask::Value, "SystemKey", "Extra"}), Found("mine"));
  EXPECT_EQ(Perform({Ask::Value, "SystemKey"}), kNoValue);
  // Deleting it from the user's file uncovers the system's again; the system's key itself is
  // not the user's to delete.
  EXPECT_EQ(TarnwickRegDeleteKey("SystemKey"), S_OK);
  EXPECT_EQ(Perform({Ask::Value, "SystemKey"}), Found("system key"));
  // S_FALSE says that there was nothing to delete in the file being changed, although a lookup
  // still finds the key in the system's.
  EXPECT_EQ(TarnwickRegDeleteKey("SystemKey"), S_FALSE);
  EXPECT_EQ(TarnwickRegDeleteValue("Shared", "SystemOnly"), S_FALSE);
  EXPECT_EQ(ReadFile(SystemFile()), kSystemText);

  const std::string userText = ReadFile(UserFile());
  // Held to the end of the test, so both deletions below go to the system file; the same calls
  // just returned S_FALSE for the user's.
  const auto system = SelectFor(TARNWICK_REGISTRY_SYSTEM);
  EXPECT_EQ(TarnwickRegDeleteKey("SystemKey"), S_OK);
  EXPECT_EQ(TarnwickRegDeleteValue("Shared", "SystemOnly"), S_OK);
  // Deleting SystemOnly leaves its key Shared with the default value and the subkeys, while
  // deleting SystemKey takes the whole key.
  EXPECT_EQ(ReadFile(SystemFile()),
            "REGEDIT4\n\n"
            "[HKEY_CLASSES_ROOT\\Shared]\n@=\"system default\"\n\n"
            "[HKEY_CLASSES_ROOT\\Shared\\Both]\n@=\"system both\"\n\n"
            "[HKEY_CLASSES_ROOT\\Shared\\SystemChild]\n@=\"system child\"\n\n");
  EXPECT_EQ(ReadFile(UserFile()), userText);
}

TEST_F(SystemRegistryTest, WhereChangesGoAndTheSystemFilesPlace) {
  struct Row {
    const char* name;
    const char* tarnwickRegistry;  // null: unset
    const char* systemOverride;    // TARNWICK_SYSTEM_REGISTRY; null: unset
    UINT selection;
    std::string changes;  // TarnwickRegistryPath
    std::string system;   // TarnwickSystemRegistryPath
  };
  const std::string user = UserFile();
  // An empty TARNWICK_SYSTEM_REGISTRY counts as unset. Selecting the user's file still means the
  // file that TARNWICK_REGISTRY names, if it is set. The test only asks for these paths and does
  // not itself read or change the files.
  const Row rows[] = {
      {"the default", nullptr, nullptr, TARNWICK_REGISTRY_DEFAULT, user,
       "/var/lib/tarnwick/registry.reg"},
      {"an empty override", nullptr, "", TARNWICK_REGISTRY_DEFAULT, user,
       "/var/lib/tarnwick/registry.reg"},
      {"the override", nullptr, "/srv/r.reg", TARNWICK_REGISTRY_DEFAULT, user, "/srv/r.reg"},
      {"TARNWICK_REGISTRY", "/t/r.reg", "/srv/r.reg", TARNWICK_REGISTRY_DEFAULT, "/t/r.reg",
       "/srv/r.reg"},
      {"the user's file selected", "/t/r.reg", nullptr, TARNWICK_REGISTRY_USER, "/t/r.reg",
       "/var/lib/tarnwick/registry.reg"},
      {"the system file selected", "/t/r.reg", "/srv/r.reg", TARNWICK_REGISTRY_SYSTEM,
       "/srv/r.reg", "/srv/r.reg"},
      {"the system file selected, no override", nullptr, nullptr, TARNWICK_REGISTRY_SYSTEM,
       "/var/lib/tarnwick/registry.reg", "/var/lib/tarnwick/registry.reg"},
  };
  for (const Row& row : rows) {
    ScopedEnvironment registry("TARNWICK_REGISTRY", row.tarnwickRegistry);
    ScopedEnvironment system("TARNWICK_SYSTEM_REGISTRY", row.systemOverride);
    const auto selection = SelectFor(row.selection);
    char* changes = nullptr;
    char* systemFile = nullptr;
    ASSERT_EQ(TarnwickRegistryPath(&changes), S_OK) << row.name;
    ASSERT_EQ(TarnwickSystemRegistryPath(&systemFile), S_OK) << row.name;
    EXPECT_EQ(std::string(changes), row.changes) << row.name;
    EXPECT_EQ(std::string(systemFile), row.system) << row.name;
    TarnwickFreeText(changes);
    TarnwickFreeText(systemFile);
  }
  // By now the last row's guard has gone back to the default, so the user's path is expected
  // afterwards; a refused call that stored its argument would show up there.
  EXPECT_EQ(TarnwickSelectRegistry(3), E_INVALIDARG);
  char* changes = nullptr;
  ASSERT_EQ(TarnwickRegistryPath(&changes), S_OK);
  EXPECT_EQ(std::string(changes), UserFile()) << "a refused selection changes nothing";
  TarnwickFreeText(changes);
}

// Sets the process's umask for the life of the guard.
auto UmaskFor(mode_t mask) {
  // umask sets the new mask and returns the old one, so the capture both applies the mask and
  // remembers what to restore. The mask belongs to the whole process, not to a thread.
  return ScopeGuard([old = ::umask(mask)] { ::umask(old); });
}

TEST_F(SystemRegistryTest, TheSystemFolderAndFileAreReadableByEveryoneWhateverTheUmask) {
  // With this mask a plain creation gives 0777 & ~077 = 0700 for a folder and 0666 & ~077 = 0600
  // for a file. The 0755 and 0644 expected below can therefore come only from modes that the
  // library sets itself.
  const auto umask = UmaskFor(077);
  // Three levels are missing here, because everyone must be able to pass through each folder that
  // is created and not just the last one.
  ScopedEnvironment system("TARNWICK_SYSTEM_REGISTRY", temp_.File("var/lib/tarnwick/registry.reg").c_str());
  {
    // The block ends the selection, so that the next change in this test goes to the user's file.
    const auto selection = SelectFor(TARNWICK_REGISTRY_SYSTEM);
    ASSERT_EQ(TarnwickRegSetValue("K", nullptr, "v"), S_OK);
  }
  for (const char* folder : {"var", "var/lib", "var/lib/tarnwick"}) {
    EXPECT_EQ(ModeOf(temp_.File(folder)), 0755u) << folder;
  }
  EXPECT_EQ(ModeOf(temp_.File("var/lib/tarnwick/registry.reg")), 0644u);
  // The user's own folder follows the umask; the file is 0644 as ever.
  ASSERT_EQ(TarnwickRegSetValue("K", nullptr, "v"), S_OK);
  EXPECT_EQ(ModeOf(temp_.File("data/tarnwick")), 0700u);
  EXPECT_EQ(ModeOf(UserFile()), 0644u);
  // An existing file keeps its mode.
  ASSERT_EQ(::chmod(UserFile().c_str(), 0600), 0);
  ASSERT_EQ(TarnwickRegSetValue("K", nullptr, "w"), S_OK);
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
}

// ---- Changes that the file system refuses.

struct ChangeOutcome {
  HRESULT hr = E_FAIL;
  std::string error;
};

// One change of the system file, as the selected file.
ChangeOutcome ChangeSystemFile() {
  // A plain function without captures, so that it can be handed over as a pointer and run either
  // here or in a child process.
  const auto selection = SelectFor(TARNWICK_REGISTRY_SYSTEM);
  SetErrorInfo(0, nullptr);
  ChangeOutcome outcome;
  // None of the rows' files has the key New, so this is a real change that has to write the file.
  outcome.hr = TarnwickRegSetValue("New", nullptr, "value");
  // Taken before the guard calls the library again on the way out.
  outcome.error = ErrorText().value_or("");
  return outcome;
}

// change() run where permission bits hold: here, or as root in a child process that became
// nobody. Its error text comes back through a pipe.
ChangeOutcome Unprivileged(ChangeOutcome (*change)()) {
  // Root passes permission checks that stop other users, so as root the change would not be
  // refused. Any other user can make it directly.
  if (!RunningAsRoot()) return change();
  int fds[2];
  if (::pipe(fds) != 0) return {E_FAIL, "no pipe"};
  // The child starts with a copy of the environment, including the system file's path that the
  // caller has set.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // _exit and not exit or return: the child must not run the parent's destructors and exit
    // handlers, or it would clean up the fixture's folder while the parent still needs it. Codes 2
    // and 3 tell a failed change of user from a failed write.
    if (!BecomeUnprivileged()) ::_exit(2);
    ChangeOutcome outcome = change();
    // The message is the raw bytes of the HRESULT followed by the error text, with no length: the
    // text ends where the pipe does. Both ends are the same program, so the size and layout agree.
    const bool sent =
        ::write(fds[1], &outcome.hr, sizeof outcome.hr) == sizeof outcome.hr &&
        ::write(fds[1], outcome.error.data(), outcome.error.size()) ==
            static_cast<ssize_t>(outcome.error.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(fds[1]);
  // The parent has closed its own writing end by now. Had it kept that open, the reads below would
  // wait for ever, since a pipe reports its end only once all writers are gone.
  ChangeOutcome outcome;
  std::string received;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
  ::close(fds[0]);
  // Waited for after the pipe is drained; a child blocked on a full pipe could otherwise not exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The size check also covers a failed fork: nothing was written and status is still 0, which by
  // itself would look like a normal exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < sizeof outcome.hr) {
    return {E_FAIL, "the unprivileged child failed"};
  }
  // Copied bytewise, as the string's buffer need not be aligned for an HRESULT.
  std::memcpy(&outcome.hr, received.data(), sizeof outcome.hr);
  outcome.error = received.substr(sizeof outcome.hr);
  return outcome;
}

// What a folder holds, apart from the lock file (which a change may leave).
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that is missing, or is a regular file, gives an empty list instead of an exception;
  // some rows of refused changes have just that.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name != "registry.reg.lock") names.push_back(name);
  }
  // The order of a directory listing is unspecified, and the lists are compared before and after a
  // change.
  std::sort(names.begin(), names.end());
  return names;
}

struct RefusedChangeRow {
  const char* name;
  std::string file;                // the system file
  std::function<void()> prepare;   // makes the change impossible
  HRESULT expected;
  std::string reason;
};

// Each row's change fails with its reason named beside the file, and the file and its folder
// hold what they held before.
void ExpectRefused(const RefusedChangeRow& row, ChangeOutcome (*run)(ChangeOutcome (*)())) {
  // Set before the change and held until the end, so a child process forked by run inherits it.
  // run decides in which process, and so as which user, the change is made.
  ScopedEnvironment system("TARNWICK_SYSTEM_REGISTRY", row.file.c_str());
  // Must come before the snapshot below, which would otherwise miss what the preparation itself
  // creates.
  row.prepare();
  const std::string folder = fs::path(row.file).parent_path().string();
  // Kept beside the text because an empty file and a missing one could read alike.
  bool existed = false;
  const std::string before = ReadFile(row.file, &existed);
  const std::vector<std::string> entries = FolderEntries(folder);
  const ChangeOutcome outcome = run(ChangeSystemFile);
  EXPECT_EQ(outcome.hr, row.expected) << row.name << ": " << outcome.error;
  EXPECT_NE(outcome.error.find(Cat({"registry file ", row.file})), std::string::npos)
      << row.name << ": " << outcome.error;
  EXPECT_NE(outcome.error.find(row.reason), std::string::npos) << row.name << ": " << outcome.error;
  bool exists = false;
  EXPECT_EQ(ReadFile(row.file, &exists), before) << row.name;
  EXPECT_EQ(exists, existed) << row.name;
  EXPECT_EQ(FolderEntries(folder), entries) << row.name << ": no temporary or other file is left";
}

// The counterpart of Unprivileged with the same signature, for refusals that do not depend on who
// makes the change.
ChangeOutcome InThisProcess(ChangeOutcome (*change)()) { return change(); }

TEST_F(SystemRegistryTest, ChangesThatTheFileSystemRefusesLeaveTheFileAsItWas) {
  const std::string plain = temp_.File("plain");
  // The order matters: the second row prepares nothing and relies on the regular file that the
  // first one left at plain. A folder in the file's place gives REGDB_E_READREGDB, since the
  // present content has to be read for a change; the others give REGDB_E_WRITEREGDB.
  const RefusedChangeRow rows[] = {
      {"a folder that is a regular file", plain + "/registry.reg",
       [&] { WriteFile(plain, "a file, not a folder\n"); }, REGDB_E_WRITEREGDB,
       Cat({"cannot create its folder ", plain, " (Not a directory)"})},
      {"a file below a regular file", plain + "/deeper/registry.reg", [] {}, REGDB_E_WRITEREGDB,
       "(Not a directory)"},
      {"a folder where the file belongs", temp_.File("dir/registry.reg"),
       [&] { fs::create_directories(temp_.File("dir/registry.reg")); }, REGDB_E_READREGDB,
       "cannot be read (Is a directory)"},
      {"a folder where the lock file belongs", temp_.File("locked/registry.reg"),
       [&] {
         // A valid registry file is put in place so that the lock file is the one obstacle.
         WriteFileAt(temp_.File("locked/registry.reg"), kSystemText);
         fs::create_directories(temp_.File("locked/registry.reg.lock"));
       },
       REGDB_E_WRITEREGDB, "cannot open its lock file"},
  };
  for (const RefusedChangeRow& row : rows) ExpectRefused(row, InThisProcess);
}

TEST_F(SystemRegistryTest, ChangesWithoutWriteAccessAreRefusedAndLeaveTheFileAsItWas) {
  // As root the changes run as nobody, who must reach the temporary folder.
  if (RunningAsRoot()) fs::permissions(temp_.Path(), fs::perms(0755));
  // writersFolder: the folder belongs to whoever makes the change (nobody, as root), so that its
  // write permission is theirs alone and the registry stays trusted.
  auto folderWith = [&](const char* name, const char* text, fs::perms folderMode,
                        fs::perms fileMode, bool writersFolder = false) {
    const std::string folder = temp_.File(name);
    fs::create_directories(folder);
    // Null text makes a folder without a registry file, and fileMode is then unused.
    if (text) {
      WriteFile(folder + "/registry.reg", text);
      fs::permissions(folder + "/registry.reg", fileMode);
    }
    // Last among the modes, because an ordinary user could no longer create the file once the
    // folder is read-only.
    fs::permissions(folder, folderMode);
    // Without root the test's user makes the change and owns the folder already; giving files away
    // needs root.
    if (writersFolder && RunningAsRoot()) {
      ASSERT_EQ(::chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << folder;
    }
  };
  // In the second row the folder's permissions would let its owner replace the file by renaming
  // another over it. The refusal must therefore come from the file's own mode 0444, which a writer
  // that looked only at the folder would miss.
  const RefusedChangeRow rows[] = {
      {"a read-only folder holding the file", temp_.File("ro/registry.reg"),
       [&] { folderWith("ro", kSystemText, fs::perms(0555), fs::perms(0644)); }, E_ACCESSDENIED,
       "(Permission denied); the file was left as it was"},
      {"a read-only file in a folder its writer may write", temp_.File("open/registry.reg"),
       [&] { folderWith("open", kSystemText, fs::perms(0755), fs::perms(0444), true); },
       E_ACCESSDENIED, "(Permission denied)"},
      {"a read-only folder without the file", temp_.File("empty/registry.reg"),
       [&] { folderWith("empty", nullptr, fs::perms(0555), fs::perms(0)); }, E_ACCESSDENIED,
       Cat({"cannot open its lock file ", temp_.File("empty/registry.reg.lock"),
            " (Permission denied)"})},
      {"a missing folder in a read-only one", temp_.File("parent/sub/registry.reg"),
       [&] { folderWith("parent", nullptr, fs::perms(0555), fs::perms(0)); }, E_ACCESSDENIED,
       Cat({"cannot create its folder ", temp_.File("parent/sub"), " (Permission denied)"})},
  };
  for (const RefusedChangeRow& row : rows) ExpectRefused(row, Unprivileged);
  // The refused creation of the folder leaves no part of it behind.
  EXPECT_FALSE(fs::exists(temp_.File("parent/sub")));
}

// ---- Creation, type libraries and the registrar over both files, with the test server.

std::string GuidText(const GUID& guid) {
  // One more than the text's length, for the terminating null.
  char text[TARNWICK_GUID_STRING_LENGTH + 1];
  TarnwickGuidToUtf8(&guid, text);
  return text;
}

// Registered by none of the tests, so a ProgID that leads to it resolves but creation ends in
// REGDB_E_CLASSNOTREG. It also serves as an unknown LIBID.
const CLSID kOtherClsid = {0x0BADC0DE, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// The test server registered in the system file alone (by its own DllRegisterServer, with the
// system file selected), and CoInitialize called.
class SystemServerTest : public SystemRegistryTest {
 protected:
  void SetUp() override {
    server_ = LoadTestServer();
    ASSERT_NE(server_.RegisterServer, nullptr);
    {
      // The block ends the selection before the test body runs, so lookups see both files, and a
      // later RegisterServer or UnregisterServer call without a guard works on the user's file.
      const auto system = SelectFor(TARNWICK_REGISTRY_SYSTEM);
      ASSERT_EQ(server_.RegisterServer(), S_OK);
    }
    ASSERT_FALSE(FileExists(UserFile())) << "registration went to the system file alone";
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    // gtest calls TearDown even when SetUp stopped at an assertion, so the entry point may still
    // be null.
    if (server_.LiveObjects) {
      EXPECT_EQ(server_.LiveObjects(), 0) << "objects leaked by the test";
    }
  }

  // What the three lookups give: the class of the version-independent ProgID (through CurVer),
  // creating it by that ProgID, and loading its type library by LIBID.
  struct Lookups {
    // The failing defaults keep a lookup that was not made from passing for a success.
    HRESULT progId = E_FAIL;
    CLSID clsid{};
    HRESULT create = E_FAIL;
    HRESULT typeLib = E_FAIL;
  };
  static Lookups LookUp() {
    Lookups found;
    found.progId = CLSIDFromProgID(u"Tarnwick.Test", &found.clsid);
    void* object = nullptr;
    found.create = TarnwickCreateObject(kTestVersionIndependentProgId, kIidTestObject, &object);
    if (object) {
      LONG sum = 0;
      // Calling the object shows that the server's code really runs, beyond the HRESULT of the
      // creation: 2 + 3 must give 5.
      EXPECT_EQ(static_cast<ITestObject*>(object)->Add(2, 3, &sum), S_OK);
      EXPECT_EQ(sum, 5);
      static_cast<ITestObject*>(object)->Release();
    }
    ITypeLib* lib = nullptr;
    found.typeLib = LoadRegTypeLib(kTestLibid, 1, 0, 0, &lib);
    if (lib) lib->Release();
    // Some rows expect lookups to fail; the error information they leave is dropped here so that
    // later checks do not see it.
    SetErrorInfo(0, nullptr);
    return found;
  }

  TestServerEntryPoints server_;
};

TEST_F(SystemServerTest, RegistrationsOfTheUserWinKeyByKey) {
  // Left without its closing bracket, so that a row can end it with "]" for the class key itself
  // or go on with "\\InprocServer32]" for the key below it.
  const std::string classKey = Cat({"[HKEY_CLASSES_ROOT\\CLSID\\", GuidText(kTestClsid)});
  const std::string other = GuidText(kOtherClsid);
  struct Row {
    const char* name;
    std::optional<std::string> userText;  // nullopt: no user file
    CLSID clsid;
    HRESULT create;
    HRESULT typeLib;
  };
  // For the ProgID row the path is Tarnwick.Test, the system's CurVer, Tarnwick.Test.1, then the
  // user's CLSID: the chain crosses from one file to the other at each key. It ends at a class
  // without a server, so the ProgID resolves but creation fails. The type library is found by its
  // LIBID and is unaffected, just as the last row breaks the library's path and leaves creation
  // working.
  const Row rows[] = {
      {"no user file", std::nullopt, kTestClsid, S_OK, S_OK},
      {"unrelated keys of the user",
       Cat({"REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Other.Thing\\CLSID]\n@=\"", other, "\"\n"}),
       kTestClsid, S_OK, S_OK},
      {"the user's ProgID naming another class",
       Cat({"REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Tarnwick.Test.1\\CLSID]\n@=\"", other, "\"\n"}),
       kOtherClsid, REGDB_E_CLASSNOTREG, S_OK},
      {"the user's CurVer naming another version",
       Cat({"REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Tarnwick.Test\\CurVer]\n@=\"Tarnwick.Test.2\"\n"
            "[HKEY_CLASSES_ROOT\\Tarnwick.Test.2\\CLSID]\n@=\"",
            other, "\"\n"}),
       kOtherClsid, REGDB_E_CLASSNOTREG, S_OK},
      {"the user's server for the class",
       Cat({"REGEDIT4\n\n", classKey, "\\InprocServer32]\n@=\"/no/such/user-build.so\"\n"}),
       kTestClsid, CO_E_DLLNOTFOUND, S_OK},
      {"the user's class key without a server: the system's InprocServer32 is its own key",
       Cat({"REGEDIT4\n\n", classKey, "]\n@=\"the user's name for it\"\n"}), kTestClsid, S_OK,
       S_OK},
      {"the user's path of the type library",
       Cat({"REGEDIT4\n\n[HKEY_CLASSES_ROOT\\TypeLib\\", GuidText(kTestLibid),
            "\\1.0\\0\\linux64]\n@=\"/no/such/user-build.so\"\n"}),
       kTestClsid, S_OK, TYPE_E_CANTLOADLIBRARY},
  };
  const std::string systemText = ReadFile(SystemFile());
  for (const Row& row : rows) {
    // Each row starts without the previous row's file; removing a file that is not there is no
    // error.
    fs::remove(UserFile());
    if (row.userText) WriteFileAt(UserFile(), *row.userText);
    const Lookups found = LookUp();
    EXPECT_EQ(found.progId, S_OK) << row.name;
    // Compared as text, so that a failure prints readable GUIDs.
    EXPECT_EQ(GuidText(found.clsid), GuidText(row.clsid)) << row.name;
    EXPECT_EQ(found.create, row.create) << row.name;
    EXPECT_EQ(found.typeLib, row.typeLib) << row.name;
  }
  EXPECT_EQ(ReadFile(SystemFile()), systemText) << "lookups change nothing";
  // With TARNWICK_REGISTRY set the system file is not read at all.
  ScopedEnvironment registry("TARNWICK_REGISTRY", temp_.File("alone.reg").c_str());
  // alone.reg does not exist and counts as an empty registry, so the lookups report that nothing
  // is registered, although the system file still holds the server.
  const Lookups alone = LookUp();
  EXPECT_EQ(alone.progId, CO_E_CLASSSTRING);
  EXPECT_EQ(alone.create, CO_E_CLASSSTRING);
  EXPECT_EQ(alone.typeLib, TYPE_E_LIBNOTREGISTERED);
}

TEST_F(SystemServerTest, ADamagedSystemFileLeavesWhatTheUserRegisteredUsable) {
  ASSERT_EQ(server_.RegisterServer(), S_OK) << "registered in the user's file too";
  // The key's line lacks its closing bracket, which damages the whole file: the system's own
  // registration of the server is gone with it.
  WriteFile(SystemFile(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Broken\n");
  const Lookups found = LookUp();
  EXPECT_EQ(found.progId, S_OK);
  EXPECT_EQ(GuidText(found.clsid), GuidText(kTestClsid));
  EXPECT_EQ(found.create, S_OK);
  EXPECT_EQ(found.typeLib, S_OK);

  // What the user's file does not answer needs the system file.
  struct Row {
    const char* name;
    std::function<HRESULT()> lookUp;
  };
  // With an intact system file these would be reported as not registered. Now that cannot be
  // known, so the damage is reported in its place.
  const Row rows[] = {
      {"an unknown ProgID",
       [] {
         CLSID clsid{};
         return CLSIDFromProgID(u"Tarnwick.Nothing", &clsid);
       }},
      {"an unknown class",
       [] {
         void* object = nullptr;
         return CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 &object);
       }},
      {"an unknown type library",
       [] {
         ITypeLib* lib = nullptr;
         return LoadRegTypeLib(kOtherClsid, 1, 0, 0, &lib);
       }},
  };
  for (const Row& row : rows) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(row.lookUp(), TARNWICK_E_REGISTRYDAMAGED) << row.name;
    const std::optional<std::string> error = ErrorText();
    ASSERT_TRUE(error.has_value()) << row.name;
    EXPECT_NE(error->find(SystemFile() + " is damaged"), std::string::npos) << *error;
  }

  // Without the user's registration, creation needs the system file.
  ASSERT_EQ(server_.UnregisterServer(), S_OK);
  const Lookups without = LookUp();
  EXPECT_EQ(without.progId, TARNWICK_E_REGISTRYDAMAGED);
  EXPECT_EQ(without.create, TARNWICK_E_REGISTRYDAMAGED);
  EXPECT_EQ(without.typeLib, TARNWICK_E_REGISTRYDAMAGED);
}

TEST_F(SystemServerTest, UnregisteringFromTheSystemFileLeavesOnlyTheNoRemoveKey) {
  ASSERT_EQ(server_.RegisterServer(), S_OK) << "registered in the user's file too";
  // Both files now hold the same server. This copy shows later that unregistering from one does
  // not reach into the other.
  const std::string userText = ReadFile(UserFile());
  {
    const auto system = SelectFor(TARNWICK_REGISTRY_SYSTEM);
    ASSERT_EQ(server_.UnregisterServer(), S_OK);
  }
  // CLSID is NoRemove in the script; the type library's removal takes Interface and TypeLib
  // along; nothing else is left, and the user's registration is untouched.
  EXPECT_EQ(ReadFile(SystemFile()), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n");
  EXPECT_EQ(ReadFile(UserFile()), userText);
  // With the system's registration gone, these answers can come only from the user's file.
  const Lookups found = LookUp();
  EXPECT_EQ(found.progId, S_OK);
  EXPECT_EQ(found.create, S_OK);
  EXPECT_EQ(found.typeLib, S_OK);
}

}  // namespace
