// DeleteFile: asks the server to delete a resource with DELETE and turns the final status of
// the reply into a result code.
#include <memory>
#include <string>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/operations/OperationResult.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {
OperationResult HttpComp::RunDeleteFile(const std::string& ipAddress,
                                        const std::string& sourceFilePath,
                                        const std::string& proxyUser,
                                        const std::string& proxyPassword) {
  BeginOperation(proxyUser, proxyPassword);
  if (ipAddress.empty()) {
    return OperationResult::Failure(kResultInvalidInput, "Host address cannot be empty.");
  }
  OperationResult result;
  auto deleteResource = [&](ScopedConnection& connection, const Target& target) {
    // The path is sent as given: "/" goes before it only when it has none of its own, and an
    // empty path names the root.
    Request request = NewRequest("DELETE", target);
    request.AddStored(Authorization);
    request.Add("Connection: Keep-Alive\r\n");
    result.finalUrl = target.Url();
    // Only the final status matters: the body of the reply is never read, so a server that
    // keeps the connection open does not hold the call (and the connection is kept only when
    // the reply has no body).
    std::unique_ptr<ReplyReader> reader;
    const HeadExchange exchange =
        connection.Exchange(target, RequestHead(request), reader, false, true);
    if (!exchange.connect.ok()) return ReportConnectFailure(exchange.connect, result.errorText);
    const FinalReply reply =
        FinalReplyOf(*reader, exchange.sendError, exchange.headError, target.HostLine());
    connection.KeepAfterReply(reply.keepsConnection && reply.sendError == 0);
    result.status = reply.status;
    return ReportFinalReply(reply, "Failed to send request to the remote webserver.",
                            result.errorText);
  };
  // The connection goes to the name as it stands before white space is stripped; the Host
  // line and a proxy's target name the stripped one.
  RunOnConnection(result, AddressOperation::DeleteFile, ipAddress, sourceFilePath,
                  deleteResource);
  return result;
}

}  // namespace tarnwick
