// Local files and one-level folder creation.
//
// Paths use this platform's separator "/". Text and binary mode write the same bytes here
// (there is no line-end translation on this platform); the mode is kept so that callers state
// what they mean. Output is buffered; a failure of the buffered write shows up in Write, Flush
// or Close, and callers must check Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::files {

enum class FileMode { Text, Binary };

// How OutputFile::Open treats a file that is already there.
enum class OpenHow {
  CreateOrTruncate,  // create path, or empty the file that is there
  CreateNew,         // create path; fail (EEXIST) when anything is there
};

// A file opened for writing. Not copyable. Closed by its destructor (an error at that point
// is lost: call Close to see it). One thread at a time.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path as how says. A new file gets mode 0666 less the umask. Returns false (errno
  // kept) when it cannot be opened.
  bool Open(const std::string& path, FileMode mode, OpenHow how = OpenHow::CreateOrTruncate);

  // Appends data. Returns false when the data could not be written; after a failure the file
  // stays failed and every later Write and Close returns false.
  bool Write(std::string_view data);

  // Writes out buffered data and closes the file. Returns false when anything written since
  // Open did not reach the file. Safe to call when not open (returns true).
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool FlushBuffer();

  int fd_ = -1;
  bool failed_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// A file that replaces path only when it is complete. Open creates a temporary file in the
// folder of path (a hidden name beside it, created new); Write fills it; Commit writes it out
// and renames it over path. Until Commit succeeds path stays byte for byte as it was (or
// absent); Discard, a failed Commit and the destructor remove the temporary.
//
// A path that is a symbolic link is resolved first: the file the link names is replaced and
// the link stays. A path that names something other than a regular file or nothing (a device
// such as /dev/null, a pipe) is opened and written directly: there is no content to keep and
// nothing can be renamed over it. A replaced file keeps its permission bits. Nothing is
// synced to the disk: this guards against failed downloads, not against power loss.
//
// Not copyable. One thread at a time.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Prepares to replace path. Fails (errno kept, path untouched, nothing created) when path
  // is empty or ends in "/", names a folder, names a file this process may not write, or
  // when no temporary can be created in its folder (a missing or read-only folder).
  bool Open(const std::string& path, FileMode mode);

  // Appends data. Returns false when the data could not be written; after a failure every
  // later Write and Commit returns false.
  bool Write(std::string_view data);

  // Writes out what is buffered, closes the temporary and renames it over path. Returns
  // false when any of that failed; the temporary is then removed and path is as it was.
  // Safe to call when not open (returns true).
  bool Commit();

  // Drops everything written: the temporary is removed, path stays as it was. A directly
  // written path (see above) is only closed.
  void Discard();

  bool IsOpen() const { return file_.IsOpen(); }

  // The temporary being written, empty when writing directly or when not open (for tests).
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  OutputFile file_;
  std::string target_;     // the path that Commit renames onto
  std::string temporary_;  // empty when writing directly
};

// The absolute path that path names once a relative start, ".", ".." and symbolic links are
// resolved; the file itself need not exist, but its folder must. A final component that is
// a symbolic link is resolved too (its target is what a write reaches). Empty when the
// folder cannot be resolved.
std::string ResolvedPath(const std::string& path);

// True when path, resolved as ResolvedPath does, lies inside folder (resolved the same way)
// at any depth; folder itself is not inside. False when either cannot be resolved.
bool LiesInside(const std::string& path, const std::string& folder);

// The folder part of path: the text before its last "/" ("/" for a file at the root, "."
// without any "/").
std::string FolderOf(const std::string& path);

// A file opened for reading raw bytes. Not copyable. One thread at a time.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path for reading ("rb"). Returns false when it cannot be opened or is a folder.
  bool Open(const std::string& path);

  // The file's size in bytes at Open, or -1 when unknown.
  std::int64_t Size() const { return size_; }

  // Reads at most maxBytes. Returns the count, 0 at the end, -1 on a read error.
  long Read(char* buffer, std::size_t maxBytes);

  void Close();

 private:
  int fd_ = -1;
  std::int64_t size_ = -1;
};

enum class FolderResult { Created, AlreadyExists, PathNotFound, AccessDenied, OtherFailure };

// Creates one folder level (its parent must exist) and tells apart why it failed.
FolderResult CreateFolder(const std::string& path);

}  // namespace tarnwick::files
