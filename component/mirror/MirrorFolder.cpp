// The mirror folder of a page and the page's own download put in place beside it.
#include "component/mirror/MirrorFolder.h"

#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

// The texts of the folder's failures; "%s" takes the folder's path.
constexpr char kFolderExists[] = "The folder %s for the page's files already exists.";
constexpr char kFolderPathNotFound[] =
    "The path of the folder %s for the page's files cannot be found.";
constexpr char kFolderAccessDenied[] =
    "Access to create the folder %s for the page's files is denied.";

}  // namespace

std::string MirrorFolderPath(const std::string& destination) {
  const std::size_t slash = destination.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = destination.rfind('.');
  const std::size_t stemEnd = dot == std::string::npos || dot < nameStart ? nameStart : dot;
  return destination.substr(0, stemEnd) + "_Figs";
}

std::string MirrorFolderName(const std::string& folderPath) {
  const std::size_t separator = folderPath.rfind('/');
  return separator == std::string::npos ? folderPath : folderPath.substr(separator + 1);
}

int MakeMirrorFolder(HttpComp& comp, const std::string& folderPath) {
  switch (files::CreateFolder(folderPath)) {
    case files::FolderResult::PathNotFound:
      comp.NoteFileFailure("making the folder", folderPath);
      comp.ErrorText = FormatText(kFolderPathNotFound, folderPath, 0);
      return kResultFolderPathNotFound;
    case files::FolderResult::AccessDenied:
      comp.NoteFileFailure("making the folder", folderPath);
      comp.ErrorText = FormatText(kFolderAccessDenied, folderPath, 0);
      return kResultFolderAccessDenied;
    case files::FolderResult::AlreadyExists:
      comp.SetDetail("making the folder \"" + folderPath + "\": a file of that name is in the way");
      comp.ErrorText = FormatText(kFolderExists, folderPath, 0);
      return kResultFolderExists;
    // Any other failure shows itself when the files inside are written.
    case files::FolderResult::OtherFailure:
    case files::FolderResult::Created:
      break;
  }
  return kResultSuccess;
}

bool CommitDownloadedPage(HttpComp& comp, files::ReplacingFile* downloadedPage,
                          const std::string& destination) {
  if (downloadedPage == nullptr || downloadedPage->Commit()) return true;
  comp.NoteFileFailure("putting", destination, " in place");
  comp.ErrorText = FormatText(kWriteTextFailed, destination, 0);
  return false;
}

}  // namespace tarnwick
