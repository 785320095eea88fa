// Replacing a file only when its new content is complete, and telling whether a path lies
// inside a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/LocalFile.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::files {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  // The iterator gives entries in no fixed order, so sorting makes the result comparable with a
  // literal list. Hidden names are included and only "." and ".." are left out, which is how the
  // tests below notice a temporary that was left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the same write twice, once over an existing file and once with no file there, and looks at
// the destination both before and after the commit.
TEST(ReplacingFile, ReplacesTheFileOnlyAtCommit) {
  TempDir dir;
  const std::string path = dir.File("page.htm");
  // Both lengths count the embedded null: 3 + 1 + 7 bytes here, and 3 + 1 + 5 + 2 below. Without
  // them the strings would end at the null and the comparison would miss the rest.
  const std::string old("old\0content", 11);
  const std::string fresh("new\0bytes\r\n", 11);
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an existing file" : "a new file");
    // The first round leaves a committed file behind, so it has to go before the second round can
    // stand for a new file. Removing a path that does not exist is no error.
    std::filesystem::remove(path);
    if (existing) WriteFile(path, old);
    ReplacingFile file;
    ASSERT_TRUE(file.Open(path, FileMode::Binary));
    // The temporary is hidden in the destination's folder, and the destination is untouched
    // while the new content is written.
    EXPECT_EQ(FolderOf(file.TemporaryPath()), dir.Path());
    EXPECT_EQ(file.TemporaryPath().substr(dir.Path().size(), 2), "/.");
    EXPECT_TRUE(file.Write(fresh));
    EXPECT_TRUE(file.Write(std::string(3 << 20, 'z')));
    // For a new file this means that nothing may appear under the final name before the commit,
    // not even an empty file.
    EXPECT_EQ(FileExists(path), existing);
    if (existing) {
      EXPECT_EQ(ReadFile(path), old);
    }
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(path), fresh + std::string(3 << 20, 'z'));
    // With page.htm as the sole entry, the temporary was renamed or removed and not merely copied.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"page.htm"});
  }
}

TEST(ReplacingFile, DiscardAndDestructionLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("keep.bin");
  // The length 9 takes in the eight bytes of the literal and its closing null, so the kept content
  // has nulls both inside and at the end.
  const std::string old("\x01\x00\xff kept", 9);
  WriteFile(path, old);
  {
    ReplacingFile file;
    ASSERT_TRUE(file.Open(path, FileMode::Text));
    EXPECT_TRUE(file.Write("replacement"));
    file.Discard();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Commit());  // nothing open: nothing to do
  }
  EXPECT_EQ(ReadFile(path), old);
  {
    // Here the destructor alone has to drop the temporary, as it would when a caller returns early
    // between Open and Commit.
    ReplacingFile file;
    ASSERT_TRUE(file.Open(path, FileMode::Binary));
    EXPECT_TRUE(file.Write("replacement"));
  }  // destroyed without Commit
  EXPECT_EQ(ReadFile(path), old);
  {
    ReplacingFile file;
    ASSERT_TRUE(file.Open(dir.File("never.bin"), FileMode::Binary));
    EXPECT_TRUE(file.Write("x"));
  }
  // Covers all three blocks at once: no temporary survived, and never.bin did not come into being
  // because its content was never committed.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.bin"});
}

// The obstacle must appear after Open, because Open itself refuses a path that is already a
// folder. That leaves Commit as the step that fails.
TEST(ReplacingFile, AFailedCommitRemovesTheTemporaryAndKeepsTheFile) {
  TempDir dir;
  const std::string path = dir.File("f");
  ReplacingFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Binary));
  EXPECT_TRUE(file.Write("content"));
  // A folder appears where the file should go: the rename cannot put the file there.
  ASSERT_TRUE(std::filesystem::create_directory(path));
  // The content shows that a failed commit does not clear away what stands at the destination in
  // order to make room.
  WriteFile(path + "/inside", "kept");
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadFile(path + "/inside"), "kept");
  // Checked while the object is still alive, so the failed Commit has to remove the temporary
  // itself and cannot leave that to the destructor.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"f"});
}

TEST(ReplacingFile, RefusesWhatCannotBeWrittenWithoutCreatingAnything) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder")));
  struct Row {
    const char* name;
    std::string path;
  };
  const Row rows[] = {
      {"empty path", ""},
      {"path ending in a slash", dir.File("folder/")},
      {"a folder", dir.File("folder")},
      {"a missing folder", dir.File("missing/f")},
  };
  for (const Row& row : rows) {
    ReplacingFile file;
    EXPECT_FALSE(file.Open(row.path, FileMode::Binary)) << row.name;
    EXPECT_FALSE(file.IsOpen()) << row.name;
  }
  // Open must find these problems before it leaves a temporary behind; otherwise a hidden name
  // would show up here or inside the folder.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(Names(dir.File("folder")).empty());
  if (geteuid() != 0) {
    // root passes every permission check, so only an ordinary user sees these.
    WriteFile(dir.File("readonly"), "ro");
    ASSERT_EQ(::chmod(dir.File("readonly").c_str(), 0444), 0);
    ReplacingFile file;
    // A rename needs write permission on the folder only, and this folder grants it. The refusal
    // therefore has to come from looking at the permissions of the existing file, or a read-only
    // file would be replaced.
    EXPECT_FALSE(file.Open(dir.File("readonly"), FileMode::Binary));
    EXPECT_EQ(ReadFile(dir.File("readonly")), "ro");
    // Mode 0555 still lets the folder be searched but lets no name be created in it, so there is
    // no place for the temporary.
    ASSERT_EQ(::chmod(dir.File("folder").c_str(), 0555), 0);
    EXPECT_FALSE(file.Open(dir.File("folder/f"), FileMode::Binary));
    ASSERT_EQ(::chmod(dir.File("folder").c_str(), 0755), 0);
  }
}

TEST(ReplacingFile, KeepsThePermissionBitsOfTheReplacedFile) {
  TempDir dir;
  const std::string path = dir.File("script.sh");
  WriteFile(path, "old");
  // The execute bits matter: a file created with the usual 0666 cannot have them, so 0751 after
  // the commit must have been carried over from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0751), 0);
  ReplacingFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Text));
  EXPECT_TRUE(file.Write("new"));
  ASSERT_TRUE(file.Commit());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits:
  // 0100751 becomes 0751.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(ReplacingFile, ALinkIsFollowedAndADeviceWrittenDirectly) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("real")));
  WriteFile(dir.File("real/target"), "old");
  std::filesystem::create_symlink(dir.File("real/target"), dir.File("link"));
  {
    ReplacingFile file;
    ASSERT_TRUE(file.Open(dir.File("link"), FileMode::Binary));
    // The temporary belongs beside the link's target, not beside the link. A rename cannot cross
    // file systems, and renaming onto the link's own name would replace the link with a plain
    // file. The expected folder is made canonical because the temporary folder's path may itself
    // contain links.
    EXPECT_EQ(FolderOf(file.TemporaryPath()),
              std::filesystem::canonical(dir.File("real")).string());
    EXPECT_TRUE(file.Write("through the link"));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
  EXPECT_EQ(ReadFile(dir.File("real/target")), "through the link");

  ReplacingFile device;
  ASSERT_TRUE(device.Open("/dev/null", FileMode::Binary));
  // An empty path says that no temporary is in use: a device has no old content to keep, and
  // renaming a file over it would destroy the device node.
  EXPECT_EQ(device.TemporaryPath(), "");
  EXPECT_TRUE(device.Write("discarded"));
  EXPECT_TRUE(device.Commit());
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  if (FileExists("/dev/full")) {
    // The same object is opened again after its commit, so Commit must leave it ready for another
    // file.
    ASSERT_TRUE(device.Open("/dev/full", FileMode::Binary));
    EXPECT_TRUE(device.Write("small"));  // buffered
    EXPECT_FALSE(device.Commit());       // the failure shows at the commit
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(ReplacingFile, ALongFileNameStillGetsATemporary) {
  TempDir dir;
  // Common Linux file systems allow 255 bytes in a name, so 250 leave room for just five more. A
  // temporary named by adding a longer prefix or suffix to the full name could not be created.
  const std::string path = dir.File(std::string(250, 'n'));
  ReplacingFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Binary));
  EXPECT_TRUE(file.Write("long"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFile(path), "long");
}

TEST(LiesInside, ResolvesDotsLinksAndRelativeNames) {
  TempDir dir;
  // Resolved first, so that the exact text comparison with ResolvedPath further down holds even if
  // the temporary folder is reached through a link.
  const std::string root = std::filesystem::canonical(dir.Path()).string() + "/root";
  ASSERT_TRUE(std::filesystem::create_directories(root + "/sub/deeper"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("outside")));
  std::filesystem::create_symlink(dir.File("outside"), root + "/sub/away");
  // The target is never created, which sets this link apart from filelink below, whose target
  // exists.
  std::filesystem::create_symlink(dir.File("outside/secret"), root + "/sub/dangling");
  std::filesystem::create_symlink(root, dir.File("rootlink"));
  WriteFile(dir.File("outside/file"), "x");
  std::filesystem::create_symlink(dir.File("outside/file"), root + "/sub/filelink");
  struct Row {
    std::string path;
    std::string folder;
    bool inside;
  };
  // The answer follows from the resolved location, not from the text. For example,
  // sub/../../new.gif climbs from sub to root and then to its parent, so it lies outside although
  // it starts with root, while ../root/x leaves and comes back in. The last name may be missing,
  // but its folder must exist.
  const Row rows[] = {
      {root + "/new.gif", root, true},
      {root + "/sub/deeper/new.gif", root, true},
      {root + "/sub/deeper", root, true},
      {root + "/sub/../new.gif", root, true},
      {root + "/sub/..", root, false},  // the folder itself
      {root, root, false},
      {root + "/sub/../../new.gif", root, false},
      {root + "/../root/x", root, true},
      {root + "/sub/away/new.gif", root, false},  // a linked folder that leads out
      {root + "/sub/filelink", root, false},      // a linked file that lies outside
      {root + "/sub/dangling", root, true},       // a write replaces the link itself
      {dir.File("rootlink/x.gif"), root, true},   // the same folder by another name
      {root + "/x.gif", dir.File("rootlink"), true},
      {"/etc/passwd", root, false},
      {root + "/missing/x.gif", root, false},  // a folder that does not exist
      {root + "x/a.gif", root, false},         // a longer name is not inside
      {"", root, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LiesInside(row.path, row.folder), row.inside) << row.path << " in " << row.folder;
  }
  // A relative path is taken from the current folder.
  std::error_code ec;
  // The current folder belongs to the whole process, so it is saved here and put back at the end;
  // other tests would otherwise resolve their relative names from this one's folder.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root + "/sub");
  EXPECT_TRUE(LiesInside("deeper/x.gif", root));
  EXPECT_TRUE(LiesInside("x.gif", "."));
  // From root/sub the two steps up lead to the parent of root, so the file would lie beside root.
  EXPECT_FALSE(LiesInside("../../x.gif", root));
  EXPECT_EQ(ResolvedPath("x.gif"), root + "/sub/x.gif");
  std::filesystem::current_path(previous, ec);
}

// The edge cases are a file directly under the root, where the text before the slash is empty and
// "/" is returned, a bare name, which gives the current folder, and a trailing slash, which leaves
// an empty last name.
TEST(FolderOf, TakesTheTextBeforeTheLastSlash) {
  EXPECT_EQ(FolderOf("a/b/c.htm"), "a/b");
  EXPECT_EQ(FolderOf("/c.htm"), "/");
  EXPECT_EQ(FolderOf("c.htm"), ".");
  EXPECT_EQ(FolderOf("a/"), "a");
}

}  // namespace
}  // namespace tarnwick::files
