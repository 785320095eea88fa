#include "component/AddressRules.h"

#include "component/RequestText.h"

namespace tarnwick {
namespace {

using enum AddressRule;

struct Row {
  AddressOperation operation;
  std::span<const AddressRule> rules;
};

constexpr AddressRule kGetHttpFile[] = {DropScheme,      HostBackslashes, SplitPathOffHost,
                                        PathBackslashes, StripHost,       StripPath};
constexpr AddressRule kMirrorEntry[] = {StripHost, StripPath};
constexpr AddressRule kDownload[] = {JoinAndSplit};
constexpr AddressRule kIntoString[] = {DropScheme, SplitPathOffHostBare, StripHost, StripPath};
constexpr AddressRule kIntoVar[] = {DropScheme, SplitPathOffHostBare, StripHost, StripPath,
                                    JoinAndSplit};
constexpr AddressRule kPut[] = {StripHost, StripPath, DropScheme, CutHostAtSlash, RootPath};
// The connection goes to the name as it stands before white space is stripped; the Host
// line and a proxy's target name the stripped one.
constexpr AddressRule kDelete[] = {DropScheme, NoteConnectName, StripHost,
                                   StripPath,  CutHostAtSlash,  RootPath};
constexpr AddressRule kHead[] = {StripHost,       StripPath,      DropScheme,
                                 HostBackslashes, CutHostAtSlash, RootPath};
constexpr AddressRule kPost[] = {DropScheme, StripHost, StripPath, CutHostAtSlash, RootPath};

constexpr Row kRows[] = {
    {AddressOperation::GetHttpFile, kGetHttpFile},
    {AddressOperation::MirrorEntry, kMirrorEntry},
    {AddressOperation::Download, kDownload},
    {AddressOperation::GetHttpFileIntoString, kIntoString},
    {AddressOperation::GetHttpFileIntoVar, kIntoVar},
    {AddressOperation::PutHttpFile, kPut},
    {AddressOperation::DeleteFile, kDelete},
    {AddressOperation::GetHeaders, kHead},
    {AddressOperation::PostHttpFile, kPost},
};

std::string BeforeSlash(const std::string& text) { return text.substr(0, text.find('/')); }

}  // namespace

std::span<const AddressRule> AddressRulesOf(AddressOperation operation) {
  for (const Row& row : kRows) {
    if (row.operation == operation) return row.rules;
  }
  return {};
}

NormalisedAddress NormaliseAddress(AddressOperation operation, std::string host,
                                   std::string path) {
  NormalisedAddress out;
  bool connectNoted = false;
  for (AddressRule rule : AddressRulesOf(operation)) {
    switch (rule) {
      case AddressRule::DropScheme:
        tarnwick::DropScheme(host);
        break;
      case HostBackslashes:
        BackslashesToSlashes(host);
        break;
      case PathBackslashes:
        BackslashesToSlashes(path);
        break;
      case SplitPathOffHost:
      case SplitPathOffHostBare:
        if (path.empty()) {
          if (std::size_t slash = host.find('/'); slash != std::string::npos) {
            path = host.substr(rule == SplitPathOffHost ? slash : slash + 1);
            host.erase(slash);
          }
        }
        break;
      case StripHost:
        StripLeadingWhite(host);
        break;
      case StripPath:
        StripLeadingWhite(path);
        break;
      case NoteConnectName:
        out.connectName = BeforeSlash(host);
        connectNoted = true;
        break;
      case CutHostAtSlash:
        host = BeforeSlash(host);
        break;
      case JoinAndSplit: {
        std::string serverName;
        std::string requestPath;
        SplitAddress(host, path, serverName, requestPath);
        host = std::move(serverName);
        path = std::move(requestPath);
        break;
      }
      case RootPath:
        path = RootedPath(path);
        break;
    }
  }
  out.host = std::move(host);
  out.path = std::move(path);
  if (!connectNoted) out.connectName = out.host;
  return out;
}

}  // namespace tarnwick
