#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Internal.h"
#include "RegistryTree.h"
#include "Strings.h"

namespace tarnwick::automation::internal {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";
constexpr const char* kSystemRegistry = "/var/lib/tarnwick/registry.reg";

// TarnwickSelectRegistry's choice, for the whole process.
std::atomic<UINT> selectedFiles{TARNWICK_REGISTRY_DEFAULT};

// Closes a descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The parts one after the other. (Texts are built this way rather than with "..." + string:
// g++ 12 at -O3 reports false overlapping copies for some of those forms.)
std::string Join(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part.data(), part.size());
  return text;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, which need not be in buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p: 0 when folder exists afterwards, else the errno of the step that failed (ENOTDIR
// when a part of the path is a file). Folders it creates get mode 0755, less the umask unless
// exactMode.
int MakeFolders(const std::string& folder, bool exactMode) {
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = FolderOf(folder);
  if (parent != folder) {
    if (int error = MakeFolders(parent, exactMode)) return error;
  }
  if (::mkdir(folder.c_str(), 0755) != 0) {
    if (errno != EEXIST) return errno;
    // Made by someone else meanwhile.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  }
  if (exactMode) {
    // Through a descriptor of the folder just made, never following a link that replaced it.
    FileDescriptor made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.Get() < 0 || ::fchmod(made.Get(), 0755) != 0) return errno;
  }
  return 0;
}

// The name of the user uid, or "uid N" when it has none.
std::string UserName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// Why a registry file, its lock file or their folder, described by info, is not to be trusted by
// this process ("is owned by ...", "is writable by ..."), or "" when it is: it must belong to the
// user reading it or to root, and be writable by no one else (group and others).
std::string DistrustOf(const struct stat& info) {
  const uid_t reader = ::geteuid();
  if (info.st_uid != reader && info.st_uid != 0) {
    std::string owner = Join({"is owned by ", UserName(info.st_uid)});
    if (reader == 0) return Join({owner, ", not by root"});
    return Join({owner, ", neither ", UserName(reader), " nor root"});
  }
  const bool group = (info.st_mode & S_IWGRP) != 0;
  const bool others = (info.st_mode & S_IWOTH) != 0;
  if (!group && !others) return {};
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  const char* whom = group && others ? "its group and others" : group ? "its group" : "others";
  return Join({"is writable by ", whom, " (mode ", mode, ")"});
}

// The text of a registry file that cannot be read for the reason error.
std::string CannotRead(const std::string& file, int error) {
  return Join({"the registry file ", file, " cannot be read (", ErrnoText(error), ")"});
}

// The text of a registry that is refused: subject ("its folder /x", "it", "its lock file /x.lock")
// followed by reason.
std::string Untrusted(const std::string& file, std::string_view subject, std::string_view reason) {
  const uid_t reader = ::geteuid();
  const std::string owners = reader == 0 ? "root" : Join({UserName(reader), " or root"});
  return Join({"the registry file ", file, " is not trusted: ", subject, " ", reason,
               " (a registry names the libraries that hosts load, so the file, its lock file and "
               "their folder must belong to ",
               owners, " and be writable by no one else)"});
}

// A registry file's place: the folder that holds it, opened (O_PATH: no permission needed) and
// checked once, so that every later step works inside that folder and never through its path
// again; and the file's name in it.
struct RegistryPlace {
  std::string file;           // the path as given
  std::string folderPath;     // its folder
  std::string name;           // its last part
  FileDescriptor folder{-1};  // -1: the folder does not exist
};

// Opens and checks the folder of file. S_OK with place->folder -1 when the folder does not exist.
// REGDB_E_READREGDB, with *why naming the file, the folder and the reason, for a folder that is
// not trusted or cannot be opened.
HRESULT OpenRegistryPlace(const std::string& file, RegistryPlace* place, std::string* why) {
  place->file = file;
  place->folderPath = FolderOf(file);
  const size_t slash = file.rfind('/');
  place->name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (place->name.empty()) {
    *why = CannotRead(file, EISDIR);
    return REGDB_E_READREGDB;
  }
  place->folder =
      FileDescriptor(::open(place->folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (place->folder.Get() < 0) {
    if (errno == ENOENT) return S_OK;
    *why = CannotRead(file, errno);
    return REGDB_E_READREGDB;
  }
  struct stat info;
  if (::fstat(place->folder.Get(), &info) != 0) {
    *why = CannotRead(file, errno);
    return REGDB_E_READREGDB;
  }
  const std::string distrust = DistrustOf(info);
  if (!distrust.empty()) {
    *why = Untrusted(file, Join({"its folder ", place->folderPath}), distrust);
    return REGDB_E_READREGDB;
  }
  return S_OK;
}

// The lock file's name in the registry's folder.
std::string LockName(const RegistryPlace& place) {
  return place.name + ".lock";
}
std::string LockPath(const RegistryPlace& place) {
  return place.file + ".lock";
}

// Why the lock file (described by info, not followed when a link) is not to be trusted, or "".
std::string LockDistrust(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  return DistrustOf(info);
}

// A lock file that a read finds beside the registry file must belong to the reader or root and,
// unless it is a link (whose mode means nothing), be writable by no one else: who could plant one
// could take the lock from every writer or, as a link, have a writer create another file. That it
// is a regular file and no link is required where it is opened, by a change: a read does not
// open it.
HRESULT CheckLockFile(const RegistryPlace& place, std::string* why) {
  struct stat info;
  if (::fstatat(place.folder.Get(), LockName(place).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT) return S_OK;
    *why = Join({"the registry file ", place.file, " cannot be read (its lock file ",
                 LockPath(place), ": ", ErrnoText(error), ")"});
    return REGDB_E_READREGDB;
  }
  if (S_ISLNK(info.st_mode)) info.st_mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  const std::string distrust = DistrustOf(info);
  if (distrust.empty()) return S_OK;
  *why = Untrusted(place.file, Join({"its lock file ", LockPath(place)}), distrust);
  return REGDB_E_READREGDB;
}

// A change of the file at path that failed at step for the reason error: the error information
// says so, and the result is E_ACCESSDENIED for a want of permission, REGDB_E_WRITEREGDB else.
HRESULT ChangeFailure(const std::string& path, std::string_view step, int error) {
  ReportError(nullptr, "registry",
              Join({"cannot change the registry file ", path, ": ", step, " (", ErrnoText(error),
                    "); the file was left as it was"}));
  return error == EACCES || error == EPERM || error == EROFS ? E_ACCESSDENIED
                                                             : REGDB_E_WRITEREGDB;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A random name for a temporary file beside name: name.tmp.XXXXXX.
std::string TemporaryName(const std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // then the zeros below (and O_EXCL) still make a name that is free or refused
    }
    got += static_cast<size_t>(n);
  }
  std::string temp = name + ".tmp.";
  for (unsigned char byte : bytes) temp.push_back(kLetters[byte % (sizeof kLetters - 1)]);
  return temp;
}

// Writes a temporary file beside the place's file, syncs it and renames it over the file, all
// inside the folder that was checked (never through its path again), so that readers and a
// crash see the old file or the new one, never a part. mode is the new file's. A file without
// write permission is not replaced. On failure the temporary is gone and the file is as it was.
HRESULT ReplaceFile(const RegistryPlace& place, std::string_view text, mode_t mode) {
  const int folder = place.folder.Get();
  struct stat info;
  if (::fstatat(folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::faccessat(folder, place.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return ChangeFailure(place.file, "the file is not writable", errno);
  }
  std::string temp;
  FileDescriptor fd(-1);
  for (int attempt = 0; attempt < 100 && fd.Get() < 0; ++attempt) {
    temp = TemporaryName(place.name);
    fd = FileDescriptor(
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0 && errno != EEXIST) break;
  }
  if (fd.Get() < 0) {
    const int error = errno;
    return ChangeFailure(place.file, Join({"cannot create a temporary file in ", place.folderPath}),
                         error);
  }
  const std::string tempPath = Join({place.folderPath, "/", temp});
  int error = 0;
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
    error = errno;
  }
  if (::close(fd.Release()) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return ChangeFailure(place.file, Join({"cannot write the temporary file ", tempPath}), error);
  }
  if (::renameat(folder, temp.c_str(), folder, place.name.c_str()) != 0) {
    error = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return ChangeFailure(place.file, Join({"cannot rename ", tempPath, " over it"}), error);
  }
  // The rename itself must reach the disk too.
  FileDescriptor synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.Get() >= 0) ::fsync(synced.Get());
  return S_OK;
}

// Reads a quoted text at line[pos] ('"' ... '"', with \\ and \" escapes); pos ends after it.
bool ReadQuoted(std::string_view line, size_t& pos, std::string* text) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  text->clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos >= line.size()) return false;
      char escaped = line[pos++];
      if (escaped != '\\' && escaped != '"') return false;
      text->push_back(escaped);
    } else {
      text->push_back(c);
    }
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The section of one key: "[HKEY_CLASSES_ROOT\path]" and its values. The root (empty path) has
// a section only when it has values.
void AppendSection(const RegistryKey& key, std::string_view path, std::string& out) {
  if (path.empty() && key.values.empty()) return;
  out += '[';
  out += kRoot;
  if (!path.empty()) {
    out += '\\';
    out += path;
  }
  out += "]\n";
  for (const auto& [name, data] : key.values) {
    if (name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, name);
    }
    out += '=';
    AppendQuoted(out, data);
    out += '\n';
  }
  out += '\n';
}

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Why SplitKeyPath refused path (a section's, which fits in a line).
std::string PathFault(std::string_view path) {
  if (FAILED(CheckStorable(path))) return "a key name holds a CR or NUL";
  if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) >= kMaxKeyDepth) {
    return "a key path of more than " + std::to_string(kMaxKeyDepth) + " parts";
  }
  return "an empty key name";
}

// Where and why a text is not a registry file.
bool Fault(std::string* fault, size_t lineNumber, std::string_view why) {
  if (fault) *fault = "line " + std::to_string(lineNumber) + ": " + std::string(why);
  return false;
}

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  return CompareNoCase(a, b) < 0;
}

RegistryKey::~RegistryKey() {
  // Every key below this one is moved, node by node, into one flat list (moving a node between
  // the two kinds of map allocates nothing), and each is destroyed only once its own children
  // have joined the list: no destructor below this one has anything left to recurse into.
  std::multimap<std::string, std::unique_ptr<RegistryKey>, NoCaseLess> pending;
  pending.merge(children);
  while (!pending.empty()) {
    auto node = pending.extract(pending.begin());
    pending.merge(node.mapped()->children);
  }
}

RegistryKey* RegistryKey::Child(std::string_view name) const {
  auto found = children.find(name);
  return found == children.end() ? nullptr : found->second.get();
}

RegistryKey& RegistryKey::ChildOrCreate(std::string_view name) {
  auto found = children.find(name);
  if (found != children.end()) return *found->second;
  auto inserted = children.emplace(std::string(name), std::make_unique<RegistryKey>());
  return *inserted.first->second;
}

bool RegistryKey::RemoveChild(std::string_view name) {
  auto found = children.find(name);
  if (found == children.end()) return false;
  children.erase(found);
  return true;
}

HRESULT CheckStorable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos ? S_OK
                                                                                     : E_INVALIDARG;
}

size_t ValueLineLength(std::string_view name, std::string_view data) {
  auto quoted = [](std::string_view text) {
    return text.size() + 2 +
           static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return c == '\\' || c == '"'; }));
  };
  return (name.empty() ? 1 : quoted(name)) + 1 + quoted(data);
}

HRESULT SplitKeyPath(std::string_view path, bool allowRoot, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return allowRoot ? S_OK : E_INVALIDARG;
  if (FAILED(CheckStorable(path)) || path.size() > kMaxKeyPathLength) return E_INVALIDARG;
  size_t start = 0;
  while (true) {
    if (parts->size() == kMaxKeyDepth) return E_INVALIDARG;
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return E_INVALIDARG;
    parts->emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return S_OK;
}

RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& parts) {
  const RegistryKey* key = &root;
  for (const std::string& part : parts) {
    key = key->Child(part);
    if (!key) return nullptr;
  }
  return const_cast<RegistryKey*>(key);
}

RegistryKey& CreateKey(RegistryKey& root, const std::vector<std::string>& parts) {
  RegistryKey* key = &root;
  for (const std::string& part : parts) key = &key->ChildOrCreate(part);
  return *key;
}

bool DeleteKey(RegistryKey& root, const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
  RegistryKey* parent = FindKey(root, parentParts);
  return parent && parent->RemoveChild(parts.back());
}

bool RegistryTreesEqual(const RegistryKey& a, const RegistryKey& b) {
  std::vector<std::pair<const RegistryKey*, const RegistryKey*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->values.size() != y->values.size() || x->children.size() != y->children.size()) {
      return false;
    }
    // Both maps are sorted by the same rule, so equal trees list equal entries in step.
    for (auto i = x->values.begin(), j = y->values.begin(); i != x->values.end(); ++i, ++j) {
      if (i->first != j->first || i->second != j->second) return false;
    }
    for (auto i = x->children.begin(), j = y->children.begin(); i != x->children.end(); ++i, ++j) {
      if (i->first != j->first) return false;
      pending.emplace_back(i->second.get(), j->second.get());
    }
  }
  return true;
}

namespace {

// TARNWICK_REGISTRY's file, else the user's own; empty when no home folder can be found.
std::string UserRegistryFilePath() {
  const char* explicitPath = std::getenv("TARNWICK_REGISTRY");
  if (explicitPath && *explicitPath) return explicitPath;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome && *dataHome == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      struct passwd* entry = ::getpwuid(::getuid());
      home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/tarnwick/registry.reg";
}

}  // namespace

std::string SystemRegistryFilePath() {
  const char* override = std::getenv("TARNWICK_SYSTEM_REGISTRY");
  return override && *override ? override : kSystemRegistry;
}

std::string RegistryFilePath() {
  return selectedFiles.load() == TARNWICK_REGISTRY_SYSTEM ? SystemRegistryFilePath()
                                                          : UserRegistryFilePath();
}

std::vector<std::string> LookupFilePaths() {
  const UINT selected = selectedFiles.load();
  if (selected == TARNWICK_REGISTRY_SYSTEM) return {SystemRegistryFilePath()};
  if (selected == TARNWICK_REGISTRY_USER) return {UserRegistryFilePath()};
  const char* explicitPath = std::getenv("TARNWICK_REGISTRY");
  if (explicitPath && *explicitPath) return {explicitPath};
  std::string user = UserRegistryFilePath();
  std::string system = SystemRegistryFilePath();
  if (user.empty() || user == system) return {system};
  return {user, system};
}

void OverlayRegistry(RegistryKey& base, RegistryKey&& top) {
  // Keys of top that are laid over a key of base, kept alive until their own subkeys have moved.
  std::vector<std::unique_ptr<RegistryKey>> emptied;
  std::vector<std::pair<RegistryKey*, RegistryKey*>> pending{{&base, &top}};
  while (!pending.empty()) {
    auto [into, from] = pending.back();
    pending.pop_back();
    into->values = std::move(from->values);
    from->values.clear();
    while (!from->children.empty()) {
      auto node = from->children.extract(from->children.begin());
      auto found = into->children.find(node.key());
      if (found == into->children.end()) {
        // Only top has it: the whole subtree moves over as it is.
        into->children.insert(std::move(node));
        continue;
      }
      // Both have it: base's key, under top's spelling, gets top's values and subkeys laid over.
      auto existing = into->children.extract(found);
      existing.key() = std::move(node.key());
      RegistryKey* target = existing.mapped().get();
      into->children.insert(std::move(existing));
      emptied.push_back(std::move(node.mapped()));
      pending.emplace_back(target, emptied.back().get());
    }
  }
}

namespace {

// Reads the registry file of a place whose folder is open and trusted into root: the file must be
// a regular file (not followed when a link) and trusted too; a missing one is an empty registry.
// *mode gets the file's mode (0644 when it is missing), the mode a rewrite gives it.
HRESULT ReadFileIn(const RegistryPlace& place, RegistryKey* root, std::string* why, mode_t* mode) {
  *mode = 0644;
  FileDescriptor fd(::openat(place.folder.Get(), place.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return S_OK;
    if (errno == ELOOP) {
      *why = Untrusted(place.file, "it", "is a symbolic link");
    } else {
      *why = CannotRead(place.file, errno);
    }
    return REGDB_E_READREGDB;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    *why = CannotRead(place.file, errno);
    return REGDB_E_READREGDB;
  }
  if (S_ISDIR(info.st_mode)) {
    *why = CannotRead(place.file, EISDIR);
    return REGDB_E_READREGDB;
  }
  std::string distrust = S_ISREG(info.st_mode) ? DistrustOf(info) : "is not a regular file";
  if (!distrust.empty()) {
    *why = Untrusted(place.file, "it", distrust);
    return REGDB_E_READREGDB;
  }
  *mode = info.st_mode & 07777;
  int error = 0;
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (error != 0) {
    *why = CannotRead(place.file, error);
    return REGDB_E_READREGDB;
  }
  std::string fault;
  if (ParseRegistryText(text, root, &fault)) return S_OK;
  *why =
      Join({"the registry file ", place.file, " is damaged (", fault, ") and was left as it is"});
  return TARNWICK_E_REGISTRYDAMAGED;
}

}  // namespace

HRESULT ReadRegistryFile(const std::string& path, RegistryKey* root, std::string* why) {
  if (path.empty()) {
    *why =
        "no registry file can be found (TARNWICK_REGISTRY is not set and there is no home "
        "folder)";
    return REGDB_E_READREGDB;
  }
  RegistryPlace place;
  HRESULT hr = OpenRegistryPlace(path, &place, why);
  if (FAILED(hr) || place.folder.Get() < 0) return hr;
  hr = CheckLockFile(place, why);
  if (FAILED(hr)) return hr;
  mode_t mode = 0;
  return ReadFileIn(place, root, why, &mode);
}

HRESULT LookUpRegistry(const std::function<HRESULT(const RegistryKey& root)>& query,
                       AnsweredByFirstFile answered) {
  const std::vector<std::string> files = LookupFilePaths();
  RegistryKey first;
  std::string why;
  HRESULT hr = ReadRegistryFile(files.front(), &first, &why);
  if (FAILED(hr)) {
    ReportError(nullptr, "registry", why);
    return hr;
  }
  if (files.size() == 1) return query(first);
  RegistryKey keys;
  hr = ReadRegistryFile(files[1], &keys, &why);
  if (FAILED(hr)) {
    if (answered) {
      HRESULT result = query(first);
      if (answered(result)) return result;
    }
    ReportError(nullptr, "registry", why);
    return hr;
  }
  OverlayRegistry(keys, std::move(first));
  return query(keys);
}

bool ParseRegistryText(std::string_view text, RegistryKey* root, std::string* fault) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool headerSeen = false;
  bool onlyBlank = true;
  RegistryKey* current = nullptr;
  std::vector<std::string> parts;
  size_t lineStart = 0;
  size_t lineNumber = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    std::string_view line = text.substr(lineStart, lineEnd == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : lineEnd - lineStart);
    lineStart = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineLength) {
      return Fault(fault, lineNumber, "longer than " + std::to_string(kMaxLineLength) + " bytes");
    }
    if (IsBlankLine(line)) continue;
    onlyBlank = false;
    if (line[0] == ';') continue;
    if (!headerSeen) {
      if (line != kHeader) return Fault(fault, lineNumber, "REGEDIT4 expected");
      headerSeen = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return Fault(fault, lineNumber, "a section without its ']'");
      std::string_view inner = line.substr(1, line.size() - 2);
      if (!EqualsNoCase(inner.substr(0, kRoot.size()), kRoot)) {
        return Fault(fault, lineNumber, "a key outside HKEY_CLASSES_ROOT");
      }
      inner.remove_prefix(kRoot.size());
      if (!inner.empty()) {
        if (inner[0] != '\\') return Fault(fault, lineNumber, "a key outside HKEY_CLASSES_ROOT");
        inner.remove_prefix(1);
        if (FAILED(SplitKeyPath(inner, false, &parts)))
          return Fault(fault, lineNumber, PathFault(inner));
      } else {
        parts.clear();
      }
      current = &CreateKey(*root, parts);
      continue;
    }
    if (!current) return Fault(fault, lineNumber, "a value before the first section");
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, pos, &name) || name.empty()) {
      return Fault(fault, lineNumber, "a quoted value name or @ expected");
    }
    if (pos >= line.size() || line[pos] != '=') return Fault(fault, lineNumber, "'=' expected");
    ++pos;
    std::string data;
    if (!ReadQuoted(line, pos, &data) || !IsBlankLine(line.substr(pos))) {
      return Fault(fault, lineNumber, "a quoted string value expected");
    }
    if (FAILED(CheckStorable(name)) || FAILED(CheckStorable(data))) {
      return Fault(fault, lineNumber, "a value name or value holds a CR or NUL");
    }
    current->values[name] = data;
  }
  // Comments alone do not make a registry file; blank lines alone are an empty one.
  return headerSeen || onlyBlank || Fault(fault, 1, "no REGEDIT4 header");
}

std::string FormatRegistryText(const RegistryKey& root) {
  std::string out(kHeader);
  out += "\n\n";
  // Depth first in sorted order, with an explicit stack: each entry is a key whose section is
  // written, the length of its path in path, and its next child to visit.
  struct Visit {
    const RegistryKey* key;
    size_t pathLength;
    RegistryKey::Children::const_iterator next;
  };
  std::string path;
  AppendSection(root, path, out);
  std::vector<Visit> stack{{&root, 0, root.children.begin()}};
  while (!stack.empty()) {
    Visit& top = stack.back();
    if (top.next == top.key->children.end()) {
      stack.pop_back();
      continue;
    }
    const auto& [name, child] = *top.next;
    ++top.next;
    path.resize(top.pathLength);
    if (!path.empty()) path += '\\';
    path += name;
    AppendSection(*child, path, out);
    stack.push_back({child.get(), path.size(), child->children.begin()});
  }
  return out;
}

HRESULT UpdateRegistry(const std::function<HRESULT(RegistryKey& root, bool& changed)>& change) {
  const std::string path = RegistryFilePath();
  if (path.empty()) {
    ReportError(nullptr, "registry",
                "no registry file can be found (TARNWICK_REGISTRY is not set and there is no home "
                "folder)");
    return REGDB_E_WRITEREGDB;
  }
  const std::string folder = FolderOf(path);
  const bool system = selectedFiles.load() == TARNWICK_REGISTRY_SYSTEM;
  if (int error = MakeFolders(folder, system)) {
    return ChangeFailure(path, Join({"cannot create its folder ", folder}), error);
  }
  RegistryPlace place;
  std::string why;
  HRESULT hr = OpenRegistryPlace(path, &place, &why);
  if (SUCCEEDED(hr) && place.folder.Get() < 0) {
    return ChangeFailure(path, Join({"cannot open its folder ", folder}), ENOENT);
  }
  if (FAILED(hr)) {
    ReportError(nullptr, "registry", why);
    return hr;
  }
  // flock locks belong to the open file description, so two threads of one process that each
  // open the lock file exclude each other as two processes do. The lock file is never followed
  // when a link, and must be a trusted regular file.
  const std::string lockPath = LockPath(place);
  FileDescriptor lock(::openat(place.folder.Get(), LockName(place).c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                               0644));
  if (lock.Get() < 0) {
    const int error = errno;
    if (error != ELOOP) {
      return ChangeFailure(path, Join({"cannot open its lock file ", lockPath}), error);
    }
    why = Untrusted(path, Join({"its lock file ", lockPath}), "is a symbolic link");
  } else {
    struct stat info;
    if (::fstat(lock.Get(), &info) != 0) {
      const int error = errno;
      return ChangeFailure(path, Join({"cannot open its lock file ", lockPath}), error);
    }
    const std::string distrust = LockDistrust(info);
    if (!distrust.empty()) why = Untrusted(path, Join({"its lock file ", lockPath}), distrust);
  }
  if (!why.empty()) {
    ReportError(nullptr, "registry", why);
    return REGDB_E_READREGDB;
  }
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ChangeFailure(path, Join({"cannot lock ", lockPath}), errno);
  }
  RegistryKey root;
  mode_t mode = 0644;
  hr = ReadFileIn(place, &root, &why, &mode);
  if (FAILED(hr)) {
    ReportError(nullptr, "registry", why);
    return hr;
  }
  bool changed = false;
  hr = change(root, changed);
  if (FAILED(hr) || !changed) return hr;
  // What is written must read back as these keys: a text that would not parse (or parse as
  // other keys) would leave every component in the file unusable.
  std::string text = FormatRegistryText(root);
  RegistryKey check;
  std::string fault;
  if (!ParseRegistryText(text, &check, &fault) || !RegistryTreesEqual(root, check)) {
    if (fault.empty()) fault = "the keys would not read back as they are";
    ReportError(
        nullptr, "registry",
        "the change cannot be stored in the registry file (" + fault + "); nothing was written");
    return E_INVALIDARG;
  }
  HRESULT written = ReplaceFile(place, text, mode);
  return FAILED(written) ? written : hr;
}

}  // namespace tarnwick::automation::internal

using namespace tarnwick::automation::internal;

namespace {

std::string_view NameOf(const char* valueName) { return valueName ? valueName : ""; }

// Looks up the key at path (use gets null when there is none) and runs use on it. E_INVALIDARG for
// a faulty path (the empty path is the root when allowRoot), or the failure of reading the files.
HRESULT LookUpKey(std::string_view path, bool allowRoot,
                  const std::function<HRESULT(const RegistryKey* key)>& use,
                  AnsweredByFirstFile answered) {
  std::vector<std::string> parts;
  if (FAILED(SplitKeyPath(path, allowRoot, &parts))) return E_INVALIDARG;
  return LookUpRegistry([&](const RegistryKey& root) { return use(FindKey(root, parts)); },
                        answered);
}

// The key was found in the first file: what it says about itself stands (its values hide the
// second file's).
bool KeyWasFound(HRESULT result) { return result != REGDB_E_KEYMISSING; }

// A text that a lookup handed out before it failed (a result of the first file that did not
// stand) is not handed to the caller.
HRESULT DropOnFailure(HRESULT hr, char** text) {
  if (FAILED(hr) && *text) {
    TarnwickFreeText(*text);
    *text = nullptr;
  }
  return hr;
}

// The index-th name (in the key's order) of the subkeys or the values of key, as the two
// enumerations hand it out; entries is RegistryKey::children or RegistryKey::values.
template <class Entries>
HRESULT EnumerateName(const char* key, UINT index, char** name, Entries RegistryKey::*entries,
                      AnsweredByFirstFile answered) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return Guarded([&]() -> HRESULT {
    HRESULT hr = LookUpKey(
        key ? key : "", true,
        [&](const RegistryKey* target) -> HRESULT {
          if (!target) return REGDB_E_KEYMISSING;
          const Entries& all = target->*entries;
          if (index >= all.size()) return TARNWICK_E_NOMOREITEMS;
          auto it = all.begin();
          std::advance(it, index);
          *name = DuplicateText(it->first);
          return *name ? S_OK : E_OUTOFMEMORY;
        },
        answered);
    return DropOnFailure(hr, name);
  });
}

HRESULT DuplicatePath(const std::string& file, char** path) {
  if (file.empty()) return E_FAIL;
  *path = DuplicateText(file);
  return *path ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

extern "C" {

HRESULT TarnwickSelectRegistry(UINT files) {
  if (files != TARNWICK_REGISTRY_DEFAULT && files != TARNWICK_REGISTRY_USER &&
      files != TARNWICK_REGISTRY_SYSTEM) {
    return E_INVALIDARG;
  }
  selectedFiles.store(files);
  return S_OK;
}

HRESULT TarnwickRegistryPath(char** path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  return Guarded([&]() -> HRESULT { return DuplicatePath(RegistryFilePath(), path); });
}

HRESULT TarnwickSystemRegistryPath(char** path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  return Guarded([&]() -> HRESULT { return DuplicatePath(SystemRegistryFilePath(), path); });
}

HRESULT TarnwickRegCreateKey(const char* key) {
  if (!key) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::vector<std::string> parts;
    if (FAILED(SplitKeyPath(key, false, &parts))) return E_INVALIDARG;
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      changed = FindKey(root, parts) == nullptr;
      CreateKey(root, parts);
      return S_OK;
    });
  });
}

HRESULT TarnwickRegSetValue(const char* key, const char* valueName, const char* data) {
  if (!key || !data) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::vector<std::string> parts;
    if (FAILED(SplitKeyPath(key, false, &parts)) || FAILED(CheckStorable(NameOf(valueName))) ||
        FAILED(CheckStorable(data))) {
      return E_INVALIDARG;
    }
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      RegistryKey& target = CreateKey(root, parts);
      auto found = target.values.find(NameOf(valueName));
      if (found != target.values.end()) {
        found->second = data;
      } else {
        target.values.emplace(std::string(NameOf(valueName)), data);
      }
      changed = true;
      return S_OK;
    });
  });
}

HRESULT TarnwickRegGetValue(const char* key, const char* valueName, char** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  if (!key) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    HRESULT hr = LookUpKey(
        key, false,
        [&](const RegistryKey* target) -> HRESULT {
          if (!target) return REGDB_E_KEYMISSING;
          auto found = target->values.find(NameOf(valueName));
          if (found == target->values.end()) return REGDB_E_INVALIDVALUE;
          *data = DuplicateText(found->second);
          return *data ? S_OK : E_OUTOFMEMORY;
        },
        KeyWasFound);
    return DropOnFailure(hr, data);
  });
}

HRESULT TarnwickRegKeyExists(const char* key) {
  if (!key) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    return LookUpKey(
        key, false, [](const RegistryKey* target) { return target ? S_OK : S_FALSE; },
        [](HRESULT result) { return result == S_OK; });
  });
}

HRESULT TarnwickRegDeleteKey(const char* key) {
  if (!key) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::vector<std::string> parts;
    if (FAILED(SplitKeyPath(key, false, &parts))) return E_INVALIDARG;
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      changed = DeleteKey(root, parts);
      return changed ? S_OK : S_FALSE;
    });
  });
}

HRESULT TarnwickRegDeleteValue(const char* key, const char* valueName) {
  if (!key) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::vector<std::string> parts;
    if (FAILED(SplitKeyPath(key, false, &parts))) return E_INVALIDARG;
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      RegistryKey* target = FindKey(root, parts);
      if (!target) return S_FALSE;
      auto found = target->values.find(NameOf(valueName));
      if (found == target->values.end()) return S_FALSE;
      target->values.erase(found);
      changed = true;
      return S_OK;
    });
  });
}

HRESULT TarnwickRegEnumKey(const char* key, UINT index, char** name) {
  // Subkeys come from both files: the first alone never answers.
  return EnumerateName(key, index, name, &RegistryKey::children, nullptr);
}

HRESULT TarnwickRegEnumValue(const char* key, UINT index, char** name) {
  return EnumerateName(key, index, name, &RegistryKey::values, KeyWasFound);
}

}  // extern "C"
