// The mirroring of a downloaded page for offline reading: the mirror folder beside the page,
// the scan and rewrite of the page's references, and the downloads of its frames and resources.
#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/mirror/LinkExtraction.h"
#include "component/http/Download.h"
#include "component/mirror/MirrorCall.h"
#include "component/mirror/MirrorFolder.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// The texts of the mirror's own failures; "%s" takes the folder's or the page file's path.
constexpr char kFolderExists[] = "The folder %s for the page's files already exists.";
constexpr char kFolderPathNotFound[] =
    "The path of the folder %s for the page's files cannot be found.";
constexpr char kFolderAccessDenied[] =
    "Access to create the folder %s for the page's files is denied.";
constexpr char kNoMemoryForFrames[] = "Not enough memory to list the frames of the page.";
constexpr char kNoMemoryForResources[] =
    "Not enough memory to list the images and other files of the page.";

// The tag text in lower case with the first occurrence of the lower-cased value replaced by
// the local reference; an empty value counts as occurring at the start.
std::string RebuildFrameTag(const std::string& lowerTag, const std::string& value,
                            const std::string& localReference) {
  std::string lowerValue = LowerAscii(value);
  std::size_t at = lowerValue.empty() ? 0 : lowerTag.find(lowerValue);
  std::string tag = lowerTag;
  if (at != std::string::npos) tag.replace(at, lowerValue.size(), localReference);
  return tag;
}

// Copies the file an earlier download of the same address went to, for a reference to that
// address from another page's folder. The copy must land inside the call's folder and stay
// within its byte bound; false when it does not or fails (to stays as it was).
bool CopyIntoMirror(MirrorCall& call, const std::string& from, const std::string& to) {
  if (!files::LiesInside(to, call.rootFolder)) return false;
  files::InputFile in;
  files::ReplacingFile out;
  if (!in.Open(from) || !out.Open(to, files::FileMode::Binary)) return false;
  char buffer[64 * 1024];
  for (;;) {
    long n = in.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    const auto size = static_cast<std::uint64_t>(n);
    if (call.bytesWritten + size > kMaxBytesPerCall) return false;
    call.bytesWritten += size;
    if (!out.Write(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
  return out.Commit();
}

}  // namespace

// One pending download of a page's mirror. Kept as separate parts so that a "*" or "/" inside
// a host, path or file name can never move the boundaries between them. Only the file's name
// is kept: the page's mirror folder is the same for all its entries (a page may name a great
// many, and each is recorded).
struct PageMirrorEntry {
  std::string host;
  std::string path;      // begins with "/"
  std::string fileName;  // in the page's mirror folder
  bool secure = false;   // fetched over TLS: the page's scheme, or the one the value named
  bool operator<(const PageMirrorEntry& other) const {
    return std::tie(host, path, fileName, secure) <
           std::tie(other.host, other.path, other.fileName, other.secure);
  }
};

// What the scan of one page found: its mirror folder, and each distinct frame and resource
// once, in the order in which they were first named.
struct PageMirrorPlan {
  std::string folderPath;
  std::string folderName;
  std::set<PageMirrorEntry> recordedFrames;
  std::set<PageMirrorEntry> recordedResources;
  std::vector<const PageMirrorEntry*> frames;
  std::vector<const PageMirrorEntry*> resources;
  // The page names a resource: it is the last page the call mirrors.
  bool namesResources = false;
  // The call may write no more: what the page names is listed, nothing fetched.
  bool pastBound = false;

  std::string LocalPath(const PageMirrorEntry& entry) const {
    return folderPath + "/" + entry.fileName;
  }
  void List(MirrorCall& call, const PageMirrorEntry& entry) const {
    call.failures += entry.host + entry.path + "*" + LocalPath(entry) + "\r\n";
  }
  static void Record(std::set<PageMirrorEntry>& recorded,
                     std::vector<const PageMirrorEntry*>& order, PageMirrorEntry entry) {
    auto [at, added] = recorded.insert(std::move(entry));
    if (added) order.push_back(&*at);
  }
};

int HttpComp::MirrorPage(MirrorCall& call, const std::string& host, const std::string& sourcePath,
                         const std::string& destination, int depth, bool secure,
                         std::string_view page, files::ReplacingFile& downloadedPage) {
  // After an Abort the page stays as it was downloaded, and nothing more is fetched.
  if (Cancellation.IsCancelled()) {
    downloadedPage.Commit();
    return call.Cancelled();
  }
  if (depth == 0) call.rootFolder = files::ResolvedPath(files::FolderOf(destination));
  PageMirrorPlan plan;
  plan.folderPath = MirrorFolderPath(destination);
  plan.folderName = MirrorFolderName(plan.folderPath);
  if (int code = MakeMirrorFolder(call, destination, plan.folderPath, downloadedPage); code != 0) {
    return code;
  }
  const int rewritten = RewritePage(call, plan, host, sourcePath, destination, depth, secure, page);
  if (plan.namesResources) {
    // A page with resources is the last one mirrored: later frames are downloaded only. The
    // object shows it as the host's own put would.
    call.mirroring = false;
    PutMakeOffLine(0);
  }
  if (rewritten != kResultSuccess || plan.pastBound) return rewritten;

  // An Abort ends the mirror before its next entry; the files it finished stay.
  for (const PageMirrorEntry* frame : plan.frames) {
    if (Cancellation.IsCancelled()) return call.Cancelled();
    if (int result = WorkOffEntry(call, plan, *frame, TransferMode::Text, depth);
        result != kResultSuccess) {
      return result;
    }
  }
  for (const PageMirrorEntry* resource : plan.resources) {
    if (Cancellation.IsCancelled()) return call.Cancelled();
    WorkOffEntry(call, plan, *resource, TransferMode::Binary, depth);
  }
  return kResultSuccess;
}

int HttpComp::MakeMirrorFolder(MirrorCall& call, const std::string& destination,
                               const std::string& folderPath,
                               files::ReplacingFile& downloadedPage) {
  // Without its folder the page is not put in place: a page mirrored before keeps its
  // rewritten copy and its folder exactly as they were.
  switch (files::CreateFolder(folderPath)) {
    case files::FolderResult::PathNotFound:
      call.NoteDetail(FileFailureDetail("making the folder", folderPath));
      call.errorText = FormatText(kFolderPathNotFound, folderPath, 0);
      return kResultFolderPathNotFound;
    case files::FolderResult::AccessDenied:
      call.NoteDetail(FileFailureDetail("making the folder", folderPath));
      call.errorText = FormatText(kFolderAccessDenied, folderPath, 0);
      return kResultFolderAccessDenied;
    case files::FolderResult::AlreadyExists:
      call.errorDetail =
          "making the folder \"" + folderPath + "\": a file of that name is in the way";
      call.errorText = FormatText(kFolderExists, folderPath, 0);
      return kResultFolderExists;
    // Any other failure shows itself when the files inside are written.
    case files::FolderResult::OtherFailure:
    case files::FolderResult::Created:
      break;
  }
  // The page as downloaded goes in place.
  if (downloadedPage.Commit()) return kResultSuccess;
  call.NoteDetail(FileFailureDetail("putting", destination, " in place"));
  call.errorText = FormatText(kWriteTextFailed, destination, 0);
  return kResultWriteTextFailed;
}

int HttpComp::RewritePage(MirrorCall& call, PageMirrorPlan& plan, const std::string& host,
                          const std::string& sourcePath, const std::string& destination, int depth,
                          bool secure, std::string_view page) {
  PageScan scan(page, host, sourcePath);
  // The rest is never rewritten, so the working text is always the rewritten text before the
  // rest followed by the rest itself; a span k characters before the rest's end lies k
  // characters before the working text's end. Building the rewritten part in order keeps the
  // scan linear in the page's length.
  std::string working;
  working.reserve(page.size());
  bool handled = false;
  for (;;) {
    const std::size_t offset = scan.Offset();
    PageReference ref;
    if (!scan.Next(ref)) break;
    std::string_view rest = page.substr(offset);
    handled = true;
    if (ref.skipped) {
      working.append(rest.substr(0, ref.resume));
      continue;
    }
    std::string localReference = LocalReference(plan.folderName, ref.fileName);
    PageMirrorEntry entry{
        ref.host, ref.path, ref.fileName,
        ref.scheme == ReferenceScheme::Page ? secure : ref.scheme == ReferenceScheme::Https};
    std::string replacement;
    if (ref.kind == ReferenceKind::Frame) {
      // A frame named again is rewritten again but mirrored once, like a resource.
      try {
        PageMirrorPlan::Record(plan.recordedFrames, plan.frames, std::move(entry));
      } catch (const std::bad_alloc&) {
        call.errorText = kNoMemoryForFrames;
        return kResultFolderAccessDenied;
      }
      replacement = RebuildFrameTag(ref.tagText, ref.value, localReference);
    } else {
      plan.namesResources = true;
      try {
        PageMirrorPlan::Record(plan.recordedResources, plan.resources, std::move(entry));
      } catch (const std::bad_alloc&) {
        call.errorText = kNoMemoryForResources;
        return kResultOutOfMemoryResources;
      }
      replacement = std::move(localReference);
    }
    std::size_t spanEnd = ref.spanStart + ref.spanLength;
    working.append(rest.substr(0, ref.spanStart));
    working += replacement;
    working.append(rest.substr(spanEnd, ref.resume - spanEnd));
  }
  if (!handled) return kResultSuccess;

  working.append(page.substr(scan.Offset()));
  if (depth > 0 &&
      working.size() > kMaxBytesPerCall - std::min(call.bytesWritten, kMaxBytesPerCall)) {
    // The call may write no more: the frame page stays as it was fetched and what it names is
    // past the bound.
    for (const PageMirrorEntry* frame : plan.frames) plan.List(call, *frame);
    for (const PageMirrorEntry* resource : plan.resources) plan.List(call, *resource);
    plan.pastBound = true;
    return kResultSuccess;
  }
  files::ReplacingFile file;
  if (!file.Open(destination, files::FileMode::Text)) {
    call.NoteDetail(FileFailureDetail("opening", destination, " for writing"));
    call.errorText = FormatText(kOpenFileFailed, destination, kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  call.bytesWritten += working.size();
  // Output is buffered: a failed commit is a failed write.
  if (!file.Write(working) || !file.Commit()) {
    call.NoteDetail(FileFailureDetail("writing", destination));
    call.errorText = FormatText(kWriteTextFailed, destination, 0);
    return kResultWriteTextFailed;
  }
  return kResultSuccess;
}

// Each address is fetched once per call: one named again is copied from where its first
// download went (or listed again when that failed). Every file lands inside the folder of the
// page the host asked for, and the call stays within its bounds; anything else is a listed
// failure. Returns the code that ends the call: a frame's failure that the list does not take.
int HttpComp::WorkOffEntry(MirrorCall& call, const PageMirrorPlan& plan,
                           const PageMirrorEntry& entry, TransferMode mode, int depth) {
  const std::string entryPath = plan.LocalPath(entry);
  // The entry's address as the page routine takes it; the list keeps the entry as named.
  const NormalisedAddress source =
      NormaliseAddress(AddressOperation::MirrorEntry, entry.host, entry.path);
  std::pair<std::string, std::string> address = FetchAddress(source.host, source.path);
  auto known = call.fetched.find(address);
  if (known != call.fetched.end()) {
    if (known->second.empty() ||
        (known->second != entryPath && !CopyIntoMirror(call, known->second, entryPath))) {
      plan.List(call, entry);
    }
    return kResultSuccess;
  }
  // The bounds first: they cost nothing to check, where the folder check resolves a path.
  if (call.fetches >= kMaxFetchesPerCall || call.bytesWritten >= kMaxBytesPerCall ||
      !files::LiesInside(entryPath, call.rootFolder)) {
    plan.List(call, entry);
    return kResultSuccess;
  }
  ++call.fetches;
  // Recorded before the download, so that a frame page naming itself is not fetched again.
  call.fetched[address] = entryPath;
  // The entry is fetched with its own scheme.
  const PageResult result =
      FetchPage(call, source.host, source.path, entryPath, mode, depth + 1, entry.secure);
  if (result.code == kResultSuccess) return kResultSuccess;
  // The address failed (its download, or the mirror of its page): it is not copied later.
  call.fetched[address].clear();
  if (mode == TransferMode::Binary || result.listed) {
    // The first entry that failed gives the call's ErrorDetail.
    call.NoteDetail(
        DescribedFailure(result.code, result.status, result.finalUrl, call.errorText));
    plan.List(call, entry);
    return kResultSuccess;
  }
  return result.code;
}

}  // namespace tarnwick
