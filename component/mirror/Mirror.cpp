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
#include "component/mirror/MirrorCall.h"
#include "component/mirror/MirrorFolder.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// The texts of the mirror's own failures.
constexpr char kNoMemoryForFrames[] = "Not enough memory to list the frames of the page.";
constexpr char kNoMemoryForResources[] =
    "Not enough memory to list the images and other files of the page.";

// One pending download of a page's mirror. Kept as separate parts so that a "*" or "/" inside
// a host, path or file name can never move the boundaries between them. Only the file's name
// is kept: the page's mirror folder is the same for all its entries (a page may name a great
// many, and each is recorded).
struct MirrorEntry {
  std::string host;
  std::string path;      // begins with "/"
  std::string fileName;  // in the page's mirror folder
  bool secure = false;   // fetched over TLS: the page's scheme, or the one the value named
  bool operator<(const MirrorEntry& other) const {
    return std::tie(host, path, fileName, secure) <
           std::tie(other.host, other.path, other.fileName, other.secure);
  }
};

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

int HttpComp::MirrorPage(const std::string& host, const std::string& sourcePath,
                         const std::string& destination, const std::string& /*proxyUserName*/,
                         const std::string& /*proxyPassword*/, int depth,
                         files::ReplacingFile* downloadedPage) {
  // FetchAndMirror always runs the mirror with the call's state in place.
  MirrorCall& call = *Mirror;
  // The page as downloaded goes in place; false (ErrorText set) when that fails.
  auto commitPage = [&] { return CommitDownloadedPage(*this, downloadedPage, destination); };
  // After an Abort the page stays as it was downloaded, and nothing more is fetched.
  if (Cancellation.IsCancelled()) {
    commitPage();
    return ReportCancelled();
  }
  if (depth == 0) call.rootFolder = files::ResolvedPath(files::FolderOf(destination));
  const std::string folderPath = MirrorFolderPath(destination);
  const std::string folderName = MirrorFolderName(folderPath);
  // Without its folder the page is not put in place: a page mirrored before keeps its
  // rewritten copy and its folder exactly as they were.
  if (int result = MakeMirrorFolder(*this, folderPath); result != kResultSuccess) return result;
  if (!commitPage()) return kResultWriteTextFailed;

  // Each distinct frame and resource once, and the order in which they were first named.
  std::set<MirrorEntry> recordedFrames;
  std::set<MirrorEntry> recordedResources;
  std::vector<const MirrorEntry*> frameList;
  std::vector<const MirrorEntry*> resourceList;
  auto record = [](std::set<MirrorEntry>& recorded, std::vector<const MirrorEntry*>& order,
                   MirrorEntry entry) {
    auto [at, added] = recorded.insert(std::move(entry));
    if (added) order.push_back(&*at);
  };
  auto localPath = [&folderPath](const MirrorEntry& entry) {
    return folderPath + "/" + entry.fileName;
  };
  auto list = [&call, &localPath](const MirrorEntry& entry) {
    call.failures += entry.host + entry.path + "*" + localPath(entry) + "\r\n";
  };

  // The scan and the rewritten page go before the downloads begin.
  {
    // The page as fetched; nested downloads start only after the scan, so BodyText stays put.
    const std::string_view page = BodyText;
    PageScan scan(page, host, sourcePath);
    // The rest is never rewritten, so the working text is always the rewritten text before
    // the rest followed by the rest itself; a span k characters before the rest's end lies k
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
      std::string localReference = LocalReference(folderName, ref.fileName);
      MirrorEntry entry{
          ref.host, ref.path, ref.fileName,
          ref.scheme == ReferenceScheme::Page ? call.secure : ref.scheme == ReferenceScheme::Https};
      std::string replacement;
      if (ref.kind == ReferenceKind::Frame) {
        // A frame named again is rewritten again but mirrored once, like a resource.
        try {
          record(recordedFrames, frameList, std::move(entry));
        } catch (const std::bad_alloc&) {
          ErrorText = kNoMemoryForFrames;
          return kResultFolderAccessDenied;
        }
        replacement = RebuildFrameTag(ref.tagText, ref.value, localReference);
      } else {
        // A page with resources is the last one mirrored: later frames are downloaded only.
        PutMakeOffLine(0);
        try {
          record(recordedResources, resourceList, std::move(entry));
        } catch (const std::bad_alloc&) {
          ErrorText = kNoMemoryForResources;
          return kResultOutOfMemoryResources;
        }
        replacement = std::move(localReference);
      }
      std::size_t spanEnd = ref.spanStart + ref.spanLength;
      working.append(rest.substr(0, ref.spanStart));
      working += replacement;
      working.append(rest.substr(spanEnd, ref.resume - spanEnd));
    }

    if (handled) {
      working.append(page.substr(scan.Offset()));
      if (depth > 0 &&
          working.size() > kMaxBytesPerCall - std::min(call.bytesWritten, kMaxBytesPerCall)) {
        // The call may write no more: the frame page stays as it was fetched and what it names
        // is past the bound.
        for (const MirrorEntry* frame : frameList) list(*frame);
        for (const MirrorEntry* resource : resourceList) list(*resource);
        return kResultSuccess;
      }
      files::ReplacingFile file;
      if (!file.Open(destination, files::FileMode::Text)) {
        NoteFileFailure("opening", destination, " for writing");
        ErrorText = FormatText(kOpenFileFailed, destination, kResultCannotOpenFile);
        return kResultCannotOpenFile;
      }
      call.bytesWritten += working.size();
      // Output is buffered: a failed commit is a failed write.
      if (!file.Write(working) || !file.Commit()) {
        NoteFileFailure("writing", destination);
        ErrorText = FormatText(kWriteTextFailed, destination, 0);
        return kResultWriteTextFailed;
      }
    }
  }

  // Each address is fetched once per call: one named again is copied from where its first
  // download went (or listed again when that failed). Every file lands inside the folder of
  // the page the host asked for, and the call stays within its bounds; anything else is a
  // listed failure. Returns the code that ends the call: a frame's failure that the list does
  // not take.
  auto workOff = [&](const MirrorEntry& entry, TransferMode mode) -> int {
    const std::string entryPath = localPath(entry);
    // The entry's address as the page routine takes it; the list keeps the entry as named.
    const NormalisedAddress source =
        NormaliseAddress(AddressOperation::MirrorEntry, entry.host, entry.path);
    std::pair<std::string, std::string> address = FetchAddress(source.host, source.path);
    auto known = call.fetched.find(address);
    if (known != call.fetched.end()) {
      if (known->second.empty() ||
          (known->second != entryPath && !CopyIntoMirror(call, known->second, entryPath))) {
        list(entry);
      }
      return kResultSuccess;
    }
    // The bounds first: they cost nothing to check, where the folder check resolves a path.
    if (call.fetches >= kMaxFetchesPerCall || call.bytesWritten >= kMaxBytesPerCall ||
        !files::LiesInside(entryPath, call.rootFolder)) {
      list(entry);
      return kResultSuccess;
    }
    ++call.fetches;
    // Recorded before the download, so that a frame page naming itself is not fetched again.
    call.fetched[address] = entryPath;
    // The entry is fetched with its own scheme; the page's is back for the entries after it.
    struct PageScheme {
      MirrorCall& call;
      bool secure;
      ~PageScheme() { call.secure = secure; }
    } pageScheme{call, call.secure};
    call.secure = entry.secure;
    int result = FetchAndMirror(source.host, source.path, entryPath, std::string(),
                                std::string(), mode, depth + 1);
    if (result == kResultSuccess) return kResultSuccess;
    // The address failed (its download, or the mirror of its page): it is not copied later.
    call.fetched[address].clear();
    if (mode == TransferMode::Binary || call.listedFailure) {
      call.listedFailure = false;
      // The first entry that failed gives the call's ErrorDetail.
      CompleteDetail(result);
      list(entry);
      return kResultSuccess;
    }
    return result;
  };
  // An Abort ends the mirror before its next entry; the files it finished stay.
  for (const MirrorEntry* frame : frameList) {
    if (Cancellation.IsCancelled()) return ReportCancelled();
    if (int result = workOff(*frame, TransferMode::Text); result != kResultSuccess) return result;
  }
  for (const MirrorEntry* resource : resourceList) {
    if (Cancellation.IsCancelled()) return ReportCancelled();
    workOff(*resource, TransferMode::Binary);
  }
  return kResultSuccess;
}

}  // namespace tarnwick
