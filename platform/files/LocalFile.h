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

// A file opened for writing (created or truncated). Not copyable. Closed by its destructor
// (an error at that point is lost: call Close to see it). One thread at a time.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates path. Returns false (errno kept) when it cannot be opened.
  bool Open(const std::string& path, FileMode mode);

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
