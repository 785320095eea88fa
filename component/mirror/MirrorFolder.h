// The folder beside a mirrored page that holds its files, shared by both mirrors: where it
// goes and what the page's references call it. HttpComp::MakeMirrorFolder makes it and puts
// the page's own download in place once it exists.
#pragma once

#include <string>

namespace tarnwick {

// The mirror folder of a page file: in the page's own folder, the file's name up to its last
// "." (nothing when the name has none) followed by "_Figs". Only the file's own name counts:
// a "." in a folder above it never moves the mirror out of the page's folder
// (site.v2/out/index gives site.v2/out/_Figs).
std::string MirrorFolderPath(const std::string& destination);

// The part of a mirror folder path after its last "/": what the page's references begin with.
std::string MirrorFolderName(const std::string& folderPath);

}  // namespace tarnwick
