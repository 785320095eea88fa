#include "component/operations/HttpComp.h"

#include "component/support/Base64.h"
#include "component/http/RequestText.h"

namespace tarnwick {

void HttpComp::PutConnection(const std::string& value) { PutAcceptLanguage(value); }

void HttpComp::PutAcceptEncoding(const std::string& value) {
  AcceptEncoding = "Accept-Encoding: " + value + "\r\n";
}

void HttpComp::PutAcceptLanguage(const std::string& value) {
  AcceptLanguage = "Accept-Language: " + value + "\r\n";
}

void HttpComp::PutUserAgent(const std::string& value) {
  UserAgent = "User-Agent: " + value + "\r\n";
}

void HttpComp::PutHttpVersion(const std::string& value) { HttpVersion = value + "\r\n"; }

void HttpComp::PutAuthorization(const std::string& value) {
  // The line names its scheme: servers and proxies reject credentials without one.
  Authorization = "Authorization: Basic " + EncodeBase64(value) + "\r\n";
}

}  // namespace tarnwick
