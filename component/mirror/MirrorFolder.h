// The folder beside a mirrored page that holds its files, shared by both mirrors: where it
// goes, how it is made (and what a failure to make it returns), and how the page's own
// download is put in place once it exists.
#pragma once

#include <string>

namespace tarnwick {

class HttpComp;
namespace files {
class ReplacingFile;
}  // namespace files

// The mirror folder of a page file: in the page's own folder, the file's name up to its last
// "." (nothing when the name has none) followed by "_Figs". Only the file's own name counts:
// a "." in a folder above it never moves the mirror out of the page's folder
// (site.v2/out/index gives site.v2/out/_Figs).
std::string MirrorFolderPath(const std::string& destination);

// The part of a mirror folder path after its last "/": what the page's references begin with.
std::string MirrorFolderName(const std::string& folderPath);

// Makes the mirror folder. kResultSuccess when it was made or failed for a reason that shows
// itself when the files inside are written; else the code (folder path not found, access
// denied, folder exists) with ErrorText and ErrorDetail set.
int MakeMirrorFolder(HttpComp& comp, const std::string& folderPath);

// Puts the page's held download in place (nothing to do without one); false, with ErrorText
// set, when that fails.
bool CommitDownloadedPage(HttpComp& comp, files::ReplacingFile* downloadedPage,
                          const std::string& destination);

}  // namespace tarnwick
