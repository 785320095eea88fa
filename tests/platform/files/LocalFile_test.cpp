/*
 * Runs the file helpers against real files in a temporary folder and reads the results back from
 * disk. Output is written, closed and then compared byte for byte, since buffered data may reach
 * the file only at the close. Input is checked for its size, its raw bytes and its end. Folder
 * creation is driven through success and distinct failures, using the paths themselves to provoke
 * each result.
 */
#include "platform/files/LocalFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/TempDir.h"

namespace tarnwick::files {
namespace {

TEST(OutputFile, WritesBothModesByteExactAndTruncates) {
  test::TempDir dir;
  // The explicit length keeps the null byte in the middle; built from the literal alone, the
  // string would stop after "b" and hold 4 bytes, not 7.
  std::string data("a\r\nb\0c\n", 7);
  for (FileMode mode : {FileMode::Text, FileMode::Binary}) {
    test::WriteFile(dir.File("f"), "old content that is longer");
    OutputFile file;
    ASSERT_TRUE(file.Open(dir.File("f"), mode));
    EXPECT_TRUE(file.Write(data));
    EXPECT_TRUE(file.Write(std::string(3 << 20, 'z')));  // past the buffer
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(test::ReadFile(dir.File("f")), data + std::string(3 << 20, 'z'));
  }
}

TEST(OutputFile, ReportsOpenAndWriteFailures) {
  test::TempDir dir;
  OutputFile file;
  EXPECT_FALSE(file.Open(dir.File("missing/f"), FileMode::Binary));
  EXPECT_FALSE(file.Open("", FileMode::Text));
  if (test::FileExists("/dev/full")) {
    // On Linux this device opens normally but refuses written data with "no space left", which
    // gives a write failure without filling a disk.
    ASSERT_TRUE(file.Open("/dev/full", FileMode::Binary));
    EXPECT_TRUE(file.Write("small"));  // buffered
    EXPECT_FALSE(file.Close());       // the failure shows at the close
  }
}

TEST(InputFile, ReadsRawBytesAndKnowsTheSize) {
  test::TempDir dir;
  std::string data("x\0y\r\n", 5);
  test::WriteFile(dir.File("in"), data);
  InputFile file;
  ASSERT_TRUE(file.Open(dir.File("in")));
  EXPECT_EQ(file.Size(), 5);
  char buf[16];
  EXPECT_EQ(file.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), data);
  // The five bytes are used up, so the next read returns 0, the sign of the end and not of an
  // error.
  EXPECT_EQ(file.Read(buf, sizeof buf), 0);
  EXPECT_FALSE(file.Open(dir.File("nope")));
  EXPECT_FALSE(file.Open(dir.Path()));  // a folder is not a file
}

TEST(CreateFolder, TellsApartEachFailure) {
  test::TempDir dir;
  EXPECT_EQ(CreateFolder(dir.File("a")), FolderResult::Created);
  EXPECT_EQ(CreateFolder(dir.File("a")), FolderResult::AlreadyExists);
  EXPECT_EQ(CreateFolder(dir.File("missing/b")), FolderResult::PathNotFound);
  EXPECT_EQ(CreateFolder(""), FolderResult::PathNotFound);
  if (geteuid() != 0) {
    // root passes every permission check, so only an ordinary user sees the denial
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0500), 0);
    EXPECT_EQ(CreateFolder(dir.File("a/c")), FolderResult::AccessDenied);
  }
  // sysfs refuses new folders to everyone, root included.
  EXPECT_EQ(CreateFolder("/sys/tarnwick-test"), FolderResult::AccessDenied);
}

}  // namespace
}  // namespace tarnwick::files
