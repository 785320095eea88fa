// A WebDAV folder of nginx behind Basic authentication (auth_basic with a password file):
// every operation carries the stored credentials to it, redirects followed or not, and the
// refusals without them come back as 401 with a text that names the status.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "component/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::FileExists;
using test::NginxPeer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(AuthorizationPeers, AFolderBehindBasicAuthenticationTakesEveryOperation) {
  TempDir docroot;
  TempDir private_;
  WriteFile(private_.File("htpasswd"), "tester:{PLAIN}s3cret\n");
  std::filesystem::create_directories(docroot.File("private"));
  WriteFile(docroot.File("private/page.htm"), "<p>private page</p>");
  NginxPeer nginx(docroot.Path());
  nginx.AddLocation("/private/",
                    "auth_basic \"Tarnwick test\"; auth_basic_user_file " +
                        private_.File("htpasswd") +
                        "; dav_methods PUT DELETE; create_full_put_path on;"
                        " dav_access user:rw group:rw all:r;");
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  TempDir out;
  WriteFile(out.File("up.txt"), "uploaded bytes");

  struct Step {
    const char* name;
    std::function<int(HttpComp&)> call;
    int status;  // the status nginx answers with the credentials
  };
  const Step steps[] = {
      {"PutHttpFile",
       [&](HttpComp& c) {
         return c.PutHttpFile("127.0.0.1", out.File("up.txt"), "/private/up.txt", "", "");
       },
       201},
      {"GetHeaders",
       [](HttpComp& c) { return c.GetHeaders("127.0.0.1", "/private/up.txt", "", ""); }, 200},
      {"GetHttpFile",
       [&](HttpComp& c) {
         return c.GetHttpFile("127.0.0.1", "/private/page.htm", out.File("page.htm"), "", "");
       },
       200},
      {"GetHttpFileIntoString",
       [](HttpComp& c) {
         return c.GetHttpFileIntoString("127.0.0.1", "/private/page.htm", "", "") ==
                        std::optional<std::string>("<p>private page</p>")
                    ? 0
                    : -1;
       },
       200},
      {"GetHttpFileIntoVar",
       [](HttpComp& c) {
         return c.GetHttpFileIntoVar("127.0.0.1", "/private/page.htm", "", "") ? 0 : -1;
       },
       200},
      {"DeleteFile",
       [](HttpComp& c) { return c.DeleteFile("127.0.0.1", "/private/up.txt", "", ""); }, 204},
  };
  for (int allowRedirect : {0, 1}) {
    for (const Step& step : steps) {
      const std::string name =
          std::string(step.name) + ", AllowRedirect " + std::to_string(allowRedirect);
      // Without credentials: refused, with a text that names the status (GetHeaders reads
      // the refusal's header as any other).
      HttpComp anonymous;
      anonymous.PutPort(nginx.Port());
      anonymous.PutAllowRedirect(allowRedirect);
      const int refused = step.call(anonymous);
      EXPECT_EQ(anonymous.GetHttpStatus(), 401) << name;
      if (std::string(step.name) != "GetHeaders") {
        EXPECT_NE(refused, 0) << name;
        EXPECT_EQ(anonymous.GetShowErrorMessage(), "The web server answered with status 401.")
            << name;
      }
      HttpComp comp;
      comp.PutPort(nginx.Port());
      comp.PutAllowRedirect(allowRedirect);
      comp.PutAuthorization("tester:s3cret");
      EXPECT_EQ(step.call(comp), 0) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), step.status) << name;
    }
    EXPECT_FALSE(FileExists(docroot.File("private/up.txt"))) << "deleted again";
    EXPECT_EQ(ReadFile(out.File("page.htm")), "<p>private page</p>");
  }
}

}  // namespace
}  // namespace tarnwick
