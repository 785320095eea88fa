// Where the folder beside a mirrored page goes.
#include "component/mirror/MirrorFolder.h"

namespace tarnwick {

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

}  // namespace tarnwick
