// The object's settings as the values a connection and a download take (component/http/
// Connect.h, Download.h), and the object's own downloads through the engine.
#include "component/http/Download.h"
#include "component/http/RequestText.h"
#include "component/operations/HttpComp.h"

namespace tarnwick {

ConnectionSettings HttpComp::ConnectionSettingsNow() const {
  ConnectionSettings settings;
  settings.proxyDetails = ProxyDetails;
  settings.port = Port;
  settings.proxyAuthorization = ProxyAuthorization;
  settings.certificateAuthorityFile = CertificateAuthorityFile;
  settings.ignoreCertificateErrors = IgnoreCertificateErrors != 0;
  settings.connectTimeout = ConnectTimeout;
  settings.receiveTimeout = ReceiveTimeout;
  settings.connectWith = ConnectWith;
  return settings;
}

DownloadSettings HttpComp::DownloadSettingsNow(const DownloadRow& row) const {
  DownloadSettings settings;
  settings.connection = ConnectionSettingsNow();
  settings.httpVersion =
      RequestVersion(row.storesDefaultVersion && HttpVersion.empty() ? "HTTP/1.1" : HttpVersion);
  settings.authorization = Authorization;
  settings.acceptLanguage = AcceptLanguage;
  settings.acceptEncoding = AcceptEncoding;
  settings.userAgent = UserAgent;
  settings.allowRedirect = AllowRedirect != 0;
  settings.maxRedirects = MaxRedirects;
  return settings;
}

DownloadResult HttpComp::RunDownload(const Target& first, const DownloadRow& row,
                                     DownloadSink& sink, const WebAddress* pageOrigin,
                                     bool showsReply) {
  const DownloadSettings settings = DownloadSettingsNow(row);
  // A host that listens to the progress reads the status and address of the reply whose body
  // arrives.
  const std::function<void(const DownloadResult&)> show = [this](const DownloadResult& reply) {
    HttpStatus = reply.status;
    FinalUrl = reply.finalUrl;
  };
  DownloadResult result = Download({settings, Pool, Cancellation, OnProgress, ProgressClock,
                                    pageOrigin, &Socket, showsReply ? &show : nullptr},
                                   first, row, sink);
  StoreDefaultVersion(row, result);
  return result;
}

void HttpComp::StoreDefaultVersion(const DownloadRow& row, const DownloadResult& result) {
  if (row.storesDefaultVersion && result.requestSent && HttpVersion.empty()) {
    HttpVersion = "HTTP/1.1";
  }
}

}  // namespace tarnwick
