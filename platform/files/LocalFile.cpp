/*
 * Wraps POSIX descriptors for writing, replacing and reading files, and resolves paths and creates
 * folders. Data given to a ReplacingFile passes through an OutputFile's buffer into a temporary
 * beside the target, and Commit renames that temporary over the target. Until then readers see the
 * old contents, and destruction without Commit removes the temporary. Targets that exist but are
 * not regular files are written directly instead. Most failures come back as false, often with
 * errno giving the cause, so cleanup steps take care to preserve it.
 */
#include "platform/files/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tarnwick::files {
namespace {

// Large enough that a streamed download makes few system calls.
constexpr std::size_t kBufferSize = 1 << 20;

// One write call may accept only part of the data, so this loops until nothing is left; a call
// interrupted by a signal is repeated.
bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Open(const std::string& path, FileMode /*mode*/, OpenHow how) {
  Close();
  failed_ = false;
  used_ = 0;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // O_EXCL makes an existing name fail with EEXIST, which ReplacingFile::Open relies on to try
  // another name.
  flags |= how == OpenHow::CreateNew ? O_EXCL : O_TRUNC;
  fd_ = ::open(path.c_str(), flags, 0666);
  return fd_ >= 0;
}

// A failure is sticky: once failed_ is set, buffered bytes are dropped and every later flush
// returns false until Open resets it. Close therefore still reports a write that failed earlier.
bool OutputFile::FlushBuffer() {
  if (used_ == 0) return !failed_;
  if (!failed_ && !WriteFully(fd_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool OutputFile::Write(std::string_view data) {
  if (fd_ < 0 || failed_) return false;
  if (data.size() >= kBufferSize) {
    // Large blocks go straight to the file after what is buffered.
    if (!FlushBuffer()) return false;
    if (!WriteFully(fd_, data.data(), data.size())) failed_ = true;
    return !failed_;
  }
  // Left uninitialised: every byte is written before it is read.
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  // Data here is smaller than the buffer, so it fits once the buffer is emptied. With 1,048,000
  // bytes held and 1,000 arriving, the sum exceeds 1,048,576, so the held bytes are flushed and
  // the new ones start at offset 0.
  if (used_ + data.size() > kBufferSize && !FlushBuffer()) return false;
  std::memcpy(buffer_.get() + used_, data.data(), data.size());
  used_ += data.size();
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  bool ok = FlushBuffer();
  // Some file systems report a failed write only at close, so its result counts.
  if (::close(fd_) != 0 && errno != EINTR) ok = false;
  fd_ = -1;
  buffer_.reset();
  return ok;
}

namespace {

// The hidden name of a temporary beside path's file: a dot, the start of the file's name (so
// that a user who finds one left by a crash sees what it was for), a random part and ".part".
// Short enough for any name limit.
std::string TemporaryNameFor(const std::string& path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  char suffix[24];
  // A dot, 16 hex digits and ".part" make 22 characters, which with the terminator fit in the 24
  // bytes.
  std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                static_cast<unsigned long long>(random()));
  // Staying in the target's folder keeps both names on one file system, which rename requires.
  return folder + "." + name.substr(0, 100) + suffix;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Open(const std::string& path, FileMode mode) {
  Discard();
  if (path.empty() || path.back() == '/') {
    errno = path.empty() ? ENOENT : EISDIR;
    return false;
  }
  std::string target = path;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file the link names is replaced; a dangling link is replaced itself.
    std::string resolved = RealPath(path);
    if (!resolved.empty()) target = resolved;
  }
  // Stays -1 when the target does not exist; the new file then keeps the permissions open gave it.
  int keepMode = -1;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    // A device or pipe is opened itself. temporary_ stays empty, which tells Commit and Discard
    // that there is nothing to rename or unlink.
    if (!S_ISREG(st.st_mode)) {
      if (!file_.Open(target, mode)) return false;
      target_ = target;
      return true;
    }
    // A file we could not have overwritten in place is not replaced either.
    if (::access(target.c_str(), W_OK) != 0) return false;
    keepMode = static_cast<int>(st.st_mode & 07777);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = TemporaryNameFor(target);
    if (file_.Open(temporary, mode, OpenHow::CreateNew)) {
      if (keepMode >= 0) ::chmod(temporary.c_str(), static_cast<mode_t>(keepMode));
      target_ = std::move(target);
      temporary_ = std::move(temporary);
      return true;
    }
    // Only a name collision is worth another random name.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacingFile::Write(std::string_view data) { return file_.Write(data); }

bool ReplacingFile::Commit() {
  if (!file_.IsOpen()) return true;
  // Closing flushes the buffer, so it must succeed before the rename; otherwise a truncated file
  // could replace a good one.
  bool ok = file_.Close();
  if (ok && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) ok = false;
  if (!ok && !temporary_.empty()) {
    int saved = errno;
    ::unlink(temporary_.c_str());
    errno = saved;
  }
  temporary_.clear();
  target_.clear();
  return ok;
}

void ReplacingFile::Discard() {
  if (file_.IsOpen()) {
    int saved = errno;
    file_.Close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    errno = saved;
  }
  temporary_.clear();
  target_.clear();
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return {};
  std::string whole = RealPath(path);
  if (!whole.empty()) return whole;
  // The file does not exist (or is a dangling link, which a write replaces): resolve its
  // folder and put the name after it.
  std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::string folder = RealPath(FolderOf(path));
  if (folder.empty()) return {};
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool LiesInside(const std::string& path, const std::string& folder) {
  const std::string inner = ResolvedPath(path);
  const std::string outer = ResolvedPath(folder);
  if (inner.empty() || outer.empty() || inner.size() <= outer.size()) return false;
  if (inner.compare(0, outer.size(), outer) != 0) return false;
  // The prefix must end at a separator: "/data/ab" begins with "/data/a" but has 'b' at index 7,
  // so it is not inside. The root already ends in one.
  return outer == "/" || inner[outer.size()] == '/';
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    Close();
    errno = EISDIR;
    return false;
  }
  // -1 marks a size that cannot be known beforehand, as for a pipe.
  size_ = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
  return true;
}

// Returns 0 at the end of the file and may return fewer bytes than asked, so callers loop.
long InputFile::Read(char* buffer, std::size_t maxBytes) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, maxBytes);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = -1;
}

// Creates the last component only; a missing parent gives PathNotFound. AlreadyExists may also
// mean that a plain file has the name.
FolderResult CreateFolder(const std::string& path) {
  if (path.empty()) return FolderResult::PathNotFound;
  if (::mkdir(path.c_str(), 0777) == 0) return FolderResult::Created;
  switch (errno) {
    case EEXIST: return FolderResult::AlreadyExists;
    case ENOENT:
    case ENOTDIR: return FolderResult::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return FolderResult::AccessDenied;
    default: return FolderResult::OtherFailure;
  }
}

}  // namespace tarnwick::files
