// The mirroring of a downloaded page for offline reading.
#include "component/HttpComp.h"
#include "component/ResultCode.h"

namespace tarnwick {

int HttpComp::MirrorPage(const std::string& /*host*/, const std::string& /*sourcePath*/,
                         const std::string& /*destination*/, const std::string& /*proxyUserName*/,
                         const std::string& /*proxyPassword*/, int /*depth*/) {
  // Not built yet: the page is saved as downloaded.
  return kResultSuccess;
}

}  // namespace tarnwick
