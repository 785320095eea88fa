// GetHttpFile: target normalisation and the download section of the page routine.
#include "component/HttpComp.h"
#include "component/RequestText.h"
#include "component/ResultCode.h"

namespace tarnwick {
namespace {

// Frames nested deeper than this are downloaded but not mirrored again, so a frame that
// names its own page ends.
constexpr int kMaxMirrorDepth = 8;

}  // namespace

// Text is fetched at depth 0; the return code covers the page and its frames, while resources that
// failed are only listed in ErrorText.
int HttpComp::GetHttpFile(const std::string& ipAddress, const std::string& sourceFilePath,
                          const std::string& destinationFilePath,
                          const std::string& proxyUserName, const std::string& proxyPassword) {
  std::string host = ipAddress;
  std::string path = sourceFilePath;
  std::string destination = destinationFilePath;
  std::string user = proxyUserName;
  std::string password = proxyPassword;
  if (host.empty() || destination.empty()) {
    ErrorText = "The required input parameters not specified.";
    return kResultInvalidInput;
  }
  DropScheme(host);
  BackslashesToSlashes(host);
  if (path.empty()) {
    std::size_t slash = host.find('/');
    if (slash != std::string::npos) {
      // The slash stays with the path: "example.org/a/b.htm" gives "example.org" and "/a/b.htm".
      path = host.substr(slash);
      host.erase(slash);
    }
  }
  BackslashesToSlashes(path);
  StripLeadingWhite(host);
  StripLeadingWhite(path);
  StripLeadingWhite(destination);
  StripLeadingWhite(user);
  StripLeadingWhite(password);

  // MirrorPage appends to this list at every depth, so it must start empty for each call.
  MirrorFailures.clear();
  int result = FetchAndMirror(host, path, destination, user, password, TransferMode::Text, 0);
  if (result != kResultSuccess) {
    MirrorFailures.clear();
    return result;
  }
  // This also replaces any text a failed resource download left in ErrorText.
  ErrorText = MirrorFailures.empty()
                  ? std::string()
                  : "Failed to retrieve the following images or files." + MirrorFailures;
  MirrorFailures.clear();
  return kResultSuccess;
}

// Recurses through MirrorPage, which calls back with depth + 1 for each frame and resource.
int HttpComp::FetchAndMirror(const std::string& host, const std::string& sourcePath,
                             const std::string& destination, const std::string& proxyUserName,
                             const std::string& proxyPassword, TransferMode mode, int depth) {
  // With 1 here, a text download would get no destination and stay in memory.
  KeepInMemory = 0;
  std::string server = host;
  std::string path = sourcePath;
  StripLeadingWhite(server);
  StripLeadingWhite(path);
  TextMode = mode == TransferMode::Text ? 1 : 0;
  int result = FetchToFile(server, path, destination, proxyUserName, proxyPassword);
  if (result != kResultSuccess) return result;
  // Depth 8 is still mirrored; its frames arrive with depth 9 and stop here.
  if (MakeOffLine == 0 || depth > kMaxMirrorDepth) return kResultSuccess;
  // MirrorPage scans BodyText, which the download above has just filled.
  return MirrorPage(server, path, destination, proxyUserName, proxyPassword, depth);
}

}  // namespace tarnwick
