#include "platform/files/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tarnwick::files {
namespace {

// Large enough that a streamed download makes few system calls.
constexpr std::size_t kBufferSize = 1 << 20;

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

bool OutputFile::Open(const std::string& path, FileMode /*mode*/) {
  Close();
  failed_ = false;
  used_ = 0;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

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
  if (used_ + data.size() > kBufferSize && !FlushBuffer()) return false;
  std::memcpy(buffer_.get() + used_, data.data(), data.size());
  used_ += data.size();
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  bool ok = FlushBuffer();
  if (::close(fd_) != 0 && errno != EINTR) ok = false;
  fd_ = -1;
  buffer_.reset();
  return ok;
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
  size_ = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
  return true;
}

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
