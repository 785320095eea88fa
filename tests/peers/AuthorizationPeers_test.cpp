// A WebDAV folder of nginx behind Basic authentication (auth_basic with a password file):
// every operation carries the stored credentials to it, redirects followed or not, and the
// refusals without them come back as 401 with a text that names the status.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "component/operations/HttpComp.h"
#include "component/operations/ResultCode.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::ApachePeer;
using test::FileExists;
using test::NginxPeer;
using test::ReadFile;
using test::TempDir;
using test::TestCertificates;
using test::WriteFile;

// Every operation against the folder at folder ("/private/") of a server on port, which
// serves docroot and asks for the Basic credentials of "tester:s3cret": refused without them,
// with a text that names the status; done with them, redirects followed or not.
// host is what the operations are given (host, or an "https://" address with the port);
// authorityFile, when not empty, the certificate authority they trust. postStatus: what the
// server answers a POST to a page of the folder once it let the request in (its static files
// take no POST).
void ExpectEveryOperationTakesTheFolder(std::uint16_t port, const std::string& docroot,
                                        const std::string& folder, const std::string& host,
                                        int postStatus, const std::string& authorityFile = {}) {
  WriteFile(docroot + folder + "page.htm", "<p>private page</p>");
  TempDir out;
  WriteFile(out.File("up.txt"), "uploaded bytes");
  const std::string up = folder + "up.txt";
  const std::string page = folder + "page.htm";

  struct Step {
    const char* name;
    std::function<int(HttpComp&)> call;
    int status;   // the status the server answers with the credentials
    int refused;  // the result without them: 17 maps the 401; -1 the null string or variant
    int result = 0;  // the result with them
  };
  const Step steps[] = {
      {"PutHttpFile",
       [&](HttpComp& c) { return c.PutHttpFile(host, out.File("up.txt"), up, "", ""); }, 201, 17},
      {"GetHeaders", [&](HttpComp& c) { return c.GetHeaders(host, up, "", ""); }, 200, 0},
      {"GetHttpFile",
       [&](HttpComp& c) { return c.GetHttpFile(host, page, out.File("page.htm"), "", ""); }, 200,
       17},
      {"GetHttpFileIntoString",
       [&](HttpComp& c) {
         return c.GetHttpFileIntoString(host, page, "", "") ==
                        std::optional<std::string>("<p>private page</p>")
                    ? 0
                    : -1;
       },
       200, -1},
      {"GetHttpFileIntoVar",
       [&](HttpComp& c) {
         const std::optional<ByteBuffer> bytes = c.GetHttpFileIntoVar(host, page, "", "");
         return bytes && std::string_view(reinterpret_cast<const char*>(bytes->Data()),
                                          bytes->Size()) == "<p>private page</p>"
                    ? 0
                    : -1;
       },
       200, -1},
      {"PostHttpFile",
       [&](HttpComp& c) { return c.PostHttpFile(host, page, out.File("reply.txt"), "a=1", "", ""); },
       postStatus, 17, MapResultCode(postStatus)},
      {"DeleteFile", [&](HttpComp& c) { return c.DeleteFile(host, up, "", ""); }, 204, 17},
  };
  for (int allowRedirect : {0, 1}) {
    for (const Step& step : steps) {
      const std::string name =
          std::string(step.name) + ", AllowRedirect " + std::to_string(allowRedirect);
      // Without credentials: refused, with a text that names the status (GetHeaders reads
      // the refusal's header as any other).
      HttpComp anonymous;
      anonymous.PutPort(port);
      anonymous.PutCertificateAuthorityFile(authorityFile);
      anonymous.PutAllowRedirect(allowRedirect);
      EXPECT_EQ(step.call(anonymous), step.refused) << name;
      EXPECT_EQ(anonymous.GetHttpStatus(), 401) << name;
      if (step.refused != 0) {
        EXPECT_EQ(anonymous.GetShowErrorMessage(), "The web server answered with status 401.")
            << name;
      }
      HttpComp comp;
      comp.PutPort(port);
      comp.PutCertificateAuthorityFile(authorityFile);
      comp.PutAllowRedirect(allowRedirect);
      comp.PutAuthorization("tester:s3cret");
      EXPECT_EQ(step.call(comp), step.result) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), step.status) << name;
    }
    EXPECT_FALSE(FileExists(docroot + up)) << "deleted again";
    EXPECT_EQ(ReadFile(out.File("page.htm")), "<p>private page</p>");
  }
}

TEST(AuthorizationPeers, AFolderBehindBasicAuthenticationTakesEveryOperation) {
  TempDir docroot;
  TempDir private_;
  WriteFile(private_.File("htpasswd"), "tester:{PLAIN}s3cret\n");
  std::filesystem::create_directories(docroot.File("private"));
  NginxPeer nginx(docroot.Path());
  nginx.AddLocation("/private/", "auth_basic \"Tarnwick test\"; auth_basic_user_file " +
                                     private_.File("htpasswd") +
                                     "; dav_methods PUT DELETE; create_full_put_path on;"
                                     " dav_access user:rw group:rw all:r;");
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  ExpectEveryOperationTakesTheFolder(nginx.Port(), docroot.Path(), "/private/", "127.0.0.1", 405);
}

// The same against Debian's apache2, its usual setup: a mod_dav_fs folder behind "AuthType
// Basic" with an htpasswd file, over plain HTTP and over TLS.
TEST(AuthorizationPeers, AnApacheDavFolderBehindBasicAuthenticationTakesEveryOperation) {
  // apache hands out a static file for a POST as for a GET.
  constexpr int kApachePost = 200;
  if (!ApachePeer::Available()) {
    GTEST_SKIP() << "apache2 or htpasswd is not installed; run scripts/install-deps.sh";
  }
  TempDir certificateFolder;
  TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(certificates.Make(certificateFolder.Path(), error)) << error;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "over plain HTTP");
    TempDir docroot;
    ApachePeer apache(docroot.Path());
    apache.AddDavFolder("/private/", "tester", "s3cret");
    if (tls) apache.SetTls(certificates.server.certificate, certificates.server.key);
    ASSERT_TRUE(apache.Start()) << apache.Error();
    if (tls) {
      ExpectEveryOperationTakesTheFolder(apache.Port(), docroot.Path(), "/private/",
                                         "https://127.0.0.1:" + std::to_string(apache.Port()),
                                         kApachePost, certificates.authorityFile);
    } else {
      ExpectEveryOperationTakesTheFolder(apache.Port(), docroot.Path(), "/private/", "127.0.0.1",
                                         kApachePost);
    }
    // apache saw every operation with and without the credentials.
    EXPECT_TRUE(apache.WaitForLog("tester DELETE /private/up.txt HTTP/1.1 204")) << apache.Logs();
    EXPECT_TRUE(apache.WaitForLog("- PUT /private/up.txt HTTP/1.1 401 auth=[-]")) << apache.Logs();
  }
}

}  // namespace
}  // namespace tarnwick
