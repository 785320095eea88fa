// The mirroring of a downloaded page for offline reading: the mirror folder beside the page,
// the scan and rewrite of the page's references, and the downloads of its frames and resources.
#include <new>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "component/HttpComp.h"
#include "component/LinkExtraction.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// One pending download. Kept as separate parts so that a "*" or "/" inside a host, path or
// local path can never move the boundaries between them.
struct MirrorEntry {
  std::string host;
  std::string path;       // begins with "/"
  std::string localPath;  // mirror folder + "/" + file name
  bool operator<(const MirrorEntry& other) const {
    return std::tie(host, path, localPath) < std::tie(other.host, other.path, other.localPath);
  }
};

// The destination up to its last "." (nothing without one) followed by "_Figs".
std::string MirrorFolderPath(const std::string& destination) {
  std::size_t dot = destination.rfind('.');
  return (dot == std::string::npos ? std::string() : destination.substr(0, dot)) + "_Figs";
}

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

}  // namespace

int HttpComp::MirrorPage(const std::string& host, const std::string& sourcePath,
                         const std::string& destination, const std::string& /*proxyUserName*/,
                         const std::string& /*proxyPassword*/, int depth) {
  const std::string folderPath = MirrorFolderPath(destination);
  const std::size_t separator = folderPath.rfind('/');
  const std::string folderName =
      separator == std::string::npos ? folderPath : folderPath.substr(separator + 1);
  switch (files::CreateFolder(folderPath)) {
    case files::FolderResult::PathNotFound:
      return kResultFolderPathNotFound;
    case files::FolderResult::AccessDenied:
      return kResultFolderAccessDenied;
    case files::FolderResult::AlreadyExists:
      return kResultFolderExists;
    // Any other failure shows itself when the files inside are written.
    case files::FolderResult::OtherFailure:
    case files::FolderResult::Created:
      break;
  }

  // The page as fetched; nested downloads start only after the scan, so BodyText stays put.
  const std::string_view page = BodyText;
  const std::string lowerPage = LowerAscii(page);
  KeyScanner keys(lowerPage);
  DefaultNames names;
  std::vector<MirrorEntry> frameList;
  std::vector<MirrorEntry> resourceList;
  std::set<MirrorEntry> recorded;

  // The rest is never rewritten, so the working text is always the rewritten text before
  // the rest followed by the rest itself; a span k characters before the rest's end lies k
  // characters before the working text's end. Building the rewritten part in order keeps the
  // scan linear in the page's length.
  std::string working;
  working.reserve(page.size());
  std::size_t offset = 0;
  bool handled = false;
  for (;;) {
    NextKey key = keys.Next(offset);
    if (key.form == KeyForm::End) break;
    std::string_view rest = page.substr(offset);
    PageReference ref = key.form == KeyForm::Frame
                            ? ExtractFrameReference(rest, key.position, host, sourcePath)
                            : ExtractResourceReference(rest, key.position, host, sourcePath, names);
    handled = true;
    if (ref.skipped) {
      working.append(rest.substr(0, ref.resume));
      offset += ref.resume;
      continue;
    }
    std::string localReference = folderName + "/" + ref.fileName;
    BackslashesToSlashes(localReference);
    MirrorEntry entry{ref.host, ref.path, folderPath + "/" + ref.fileName};
    std::string replacement;
    if (ref.kind == ReferenceKind::Frame) {
      try {
        frameList.push_back(std::move(entry));
      } catch (const std::bad_alloc&) {
        return kResultFolderAccessDenied;
      }
      replacement = RebuildFrameTag(ref.tagText, ref.value, localReference);
    } else {
      // A page with resources is the last one mirrored: later frames are downloaded only.
      PutMakeOffLine(0);
      try {
        if (recorded.insert(entry).second) resourceList.push_back(std::move(entry));
      } catch (const std::bad_alloc&) {
        return kResultOutOfMemoryResources;
      }
      replacement = std::move(localReference);
    }
    std::size_t spanEnd = ref.spanStart + ref.spanLength;
    working.append(rest.substr(0, ref.spanStart));
    working += replacement;
    working.append(rest.substr(spanEnd, ref.resume - spanEnd));
    offset += ref.resume;
  }

  if (handled) {
    working.append(page.substr(offset));
    files::OutputFile file;
    if (!file.Open(destination, files::FileMode::Text)) return kResultCannotOpenFile;
    bool written = file.Write(working);
    // Output is buffered: a failed close is a failed write.
    if (!file.Close() || !written) return kResultWriteTextFailed;
  }

  for (const MirrorEntry& frame : frameList) {
    int result = FetchAndMirror(frame.host, frame.path, frame.localPath, std::string(),
                                std::string(), TransferMode::Text, depth + 1);
    if (result != kResultSuccess) return result;
  }
  for (const MirrorEntry& resource : resourceList) {
    int result = FetchAndMirror(resource.host, resource.path, resource.localPath, std::string(),
                                std::string(), TransferMode::Binary, depth + 1);
    if (result != kResultSuccess) {
      MirrorFailures += resource.host + resource.path + "*" + resource.localPath + "\r\n";
    }
  }
  return kResultSuccess;
}

}  // namespace tarnwick
