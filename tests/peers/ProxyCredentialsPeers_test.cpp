// Every operation through an authenticating squid (Basic, one user) to nginx: without
// credentials and with a wrong password squid answers 407 and nothing reaches nginx; with the
// right ones the request is forwarded, squid logs it under the user, and nginx serves, stores,
// echoes or deletes as asked, redirect hops and a mirror's image included. Through tinyproxy,
// which asks for no credentials, the line changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/support/ByteBuffer.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

constexpr int kResult407 = 23;
// What a call into memory reports here when it gives the null string or the failure variant.
constexpr int kNoValue = -1;

const std::string kUser = "tester";
const std::string kPassword = "pa:ss word";

// One operation through the proxy to the origin "localhost" at Port.
struct OperationRow {
  using Check = std::function<bool(const HttpComp&, const TempDir& local, const std::string& tag)>;
  const char* name;
  // Runs the operation with the credentials given and returns its result (kNoValue for a
  // download into memory that gave nothing, -2 for one that gave the wrong bytes). local
  // holds its local files; tag keeps the DAV files of the cases apart.
  std::function<int(HttpComp&, const TempDir& local, const std::string& tag,
                    const std::string& user, const std::string& password)>
      call;
  // After an accepted call: the origin did what the call asked (null: the result says it).
  Check done;
  // After a refused call: nothing of it reached the origin, and the call shows squid's answer.
  Check untouched;
  int refused;      // the result of a call squid answers with 407
  int finalStatus;  // HttpStatus of an accepted call
  // The paths of the requests an accepted call makes, in order ({TAG}: the tag); the first
  // is the only one a refused call makes.
  std::vector<std::string> requests;
  // The path FinalUrl ends in after an accepted call.
  std::string finalPath;
  // A file under the docroot the call needs first ({TAG}: the tag), or none.
  const char* prepare = nullptr;
};

class ProxyCredentialsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    WriteFile(docroot_->File("get.txt"), "get body\n");
    WriteFile(docroot_->File("get-moved.txt"), "moved body\n");
    WriteFile(docroot_->File("page.htm"), "<html><img src=\"pic.gif\"></html>");
    WriteFile(docroot_->File("pic.gif"), Picture());
    WriteFile(docroot_->File("string.txt"), "string body\n");
    WriteFile(docroot_->File("var.bin"), Picture());
    WriteFile(docroot_->File("var-moved.txt"), "var moved\n");
    WriteFile(docroot_->File("head.txt"), "0123456789ab");
    ::mkdir(docroot_->File("dav").c_str(), 0755);
  }
  static void TearDownTestSuite() {
    peers_.Reset();
    authSquid_.reset();
    docroot_.reset();
  }

  static std::string Picture() { return std::string("GIF89a\0\x01\x02\r\n\xff", 12); }

  // nginx with WebDAV, POST echoed, and two redirects.
  static PeerProcess* Nginx(std::string& error) {
    if (!peers_.nginx) {
      peers_.nginx = std::make_unique<NginxPeer>(docroot_->Path());
      peers_.nginx->AddRedirect("/moved-get", 302, "/get-moved.txt");
      peers_.nginx->AddRedirect("/moved-var", 301, "/var-moved.txt");
    }
    return StartedPeer(*peers_.nginx, error);
  }

  // squid that wants kUser and kPassword.
  static PeerProcess* AuthSquid(std::string& error) {
    if (!authSquid_) {
      authSquid_ = std::make_unique<SquidPeer>();
      authSquid_->RequireBasicAuth(kUser, kPassword);
    }
    return StartedPeer(*authSquid_, error);
  }

  template <typename Call>
  static auto Run(Call&& call) {
    return Guarded(std::forward<Call>(call), [] {
      peers_.StopAll();
      if (authSquid_) authSquid_->Stop();
    });
  }

  static std::string Dav(const std::string& name) { return docroot_->File("dav/" + name); }

  static std::vector<OperationRow> Rows();

  static std::unique_ptr<TempDir> docroot_;
  static SharedPeers peers_;
  static std::unique_ptr<SquidPeer> authSquid_;
};

std::unique_ptr<TempDir> ProxyCredentialsPeers::docroot_;
SharedPeers ProxyCredentialsPeers::peers_;
std::unique_ptr<SquidPeer> ProxyCredentialsPeers::authSquid_;

std::string Replaced(std::string text, const std::string& tag) {
  const std::string mark = "{TAG}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), tag);
  }
  return text;
}

std::vector<OperationRow> ProxyCredentialsPeers::Rows() {
  using Comp = const HttpComp&;
  using Local = const TempDir&;
  using Tag = const std::string&;
  using Text = const std::string&;
  // A refused download keeps no file.
  auto noFile = [](const std::string& name) {
    return [name](Comp, Local local, Tag) { return !FileExists(local.File(name)); };
  };
  // A refused download into memory names the status.
  const OperationRow::Check named407 = [](Comp c, Local, Tag) {
    return c.GetShowErrorMessage() == "The web server answered with status 407.";
  };
  const std::string picture = Picture();
  auto bytesOf = [](const std::optional<ByteBuffer>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
  };
  return {
      {"GetHttpFile",
       [](HttpComp& c, Local local, Tag, Text user, Text password) {
         return c.GetHttpFile("localhost", "/get.txt", local.File("get.txt"), user, password);
       },
       [](Comp, Local local, Tag) { return ReadFile(local.File("get.txt")) == "get body\n"; },
       noFile("get.txt"),
       kResult407,
       200,
       {"/get.txt"},
       "/get.txt"},
      {"GetHttpFile mirroring a page and its image",
       [](HttpComp& c, Local local, Tag, Text user, Text password) {
         c.PutMakeOffLine(1);
         return c.GetHttpFile("localhost", "/page.htm", local.File("page.htm"), user, password);
       },
       [picture](Comp c, Local local, Tag) {
         return c.GetShowErrorMessage().empty() &&
                ReadFile(local.File("page_Figs/pic.gif")) == picture &&
                ReadFile(local.File("page.htm")) == "<html><img src=\"page_Figs/pic.gif\"></html>";
       },
       noFile("page.htm"),
       kResult407,
       200,
       {"/page.htm", "/pic.gif"},
       "/page.htm"},
      {"GetHttpFile following a redirect",
       [](HttpComp& c, Local local, Tag, Text user, Text password) {
         return c.GetHttpFile("localhost", "/moved-get", local.File("moved.txt"), user, password);
       },
       [](Comp, Local local, Tag) { return ReadFile(local.File("moved.txt")) == "moved body\n"; },
       noFile("moved.txt"),
       kResult407,
       200,
       {"/moved-get", "/get-moved.txt"},
       "/get-moved.txt"},
      {"GetHttpFileIntoString",
       [](HttpComp& c, Local, Tag, Text user, Text password) {
         std::optional<std::string> text =
             c.GetHttpFileIntoString("localhost", "/string.txt", user, password);
         if (!text) return kNoValue;
         return *text == "string body\n" ? 0 : -2;
       },
       nullptr,
       named407,
       kNoValue,
       200,
       {"/string.txt"},
       "/string.txt"},
      {"GetHttpFileIntoVar",
       [picture, bytesOf](HttpComp& c, Local, Tag, Text user, Text password) {
         auto bytes = c.GetHttpFileIntoVar("localhost", "/var.bin", user, password);
         if (!bytes) return kNoValue;
         return bytesOf(bytes) == picture ? 0 : -2;
       },
       nullptr,
       named407,
       kNoValue,
       200,
       {"/var.bin"},
       "/var.bin"},
      {"GetHttpFileIntoVar following a redirect",
       [bytesOf](HttpComp& c, Local, Tag, Text user, Text password) {
         auto bytes = c.GetHttpFileIntoVar("localhost", "/moved-var", user, password);
         if (!bytes) return kNoValue;
         return bytesOf(bytes) == "var moved\n" ? 0 : -2;
       },
       nullptr,
       named407,
       kNoValue,
       200,
       {"/moved-var", "/var-moved.txt"},
       "/var-moved.txt"},
      {"PutHttpFile",
       [](HttpComp& c, Local local, Tag tag, Text user, Text password) {
         WriteFile(local.File("up.txt"), "uploaded " + tag);
         return c.PutHttpFile("localhost", local.File("up.txt"), "/dav/put-" + tag + ".txt", user,
                              password);
       },
       [](Comp, Local, Tag tag) {
         return ReadFile(Dav("put-" + tag + ".txt")) == "uploaded " + tag;
       },
       [](Comp, Local, Tag tag) { return !FileExists(Dav("put-" + tag + ".txt")); },
       kResult407,
       201,
       {"/dav/put-{TAG}.txt"},
       "/dav/put-{TAG}.txt"},
      {"PostHttpFile",
       [](HttpComp& c, Local local, Tag tag, Text user, Text password) {
         return c.PostHttpFile("localhost", "/echo", local.File("reply.txt"), "posted " + tag, user,
                               password);
       },
       [](Comp, Local local, Tag tag) {
         const std::string reply = ReadFile(local.File("reply.txt"));
         const std::size_t body = reply.find("\r\n\r\n");
         return reply.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos &&
                reply.substr(body + 4) == "posted " + tag;
       },
       // The reply file holds squid's answer.
       [](Comp, Local local, Tag) {
         return ReadFile(local.File("reply.txt")).rfind("HTTP/1.1 407", 0) == 0;
       },
       kResult407,
       200,
       {"/echo"},
       "/echo"},
      {"GetHeaders",
       [](HttpComp& c, Local, Tag, Text user, Text password) {
         return c.GetHeaders("localhost", "/head.txt", user, password);
       },
       [](Comp c, Local, Tag) {
         return c.GetServerType() == "nginx" && c.GetContentLength() == 12;
       },
       // Any answer is a success of GetHeaders: squid's own fills the fields.
       [](Comp c, Local, Tag) { return c.GetServerType().rfind("squid", 0) == 0; },
       0,
       200,
       {"/head.txt"},
       "/head.txt"},
      {"DeleteFile",
       [](HttpComp& c, Local, Tag tag, Text user, Text password) {
         return c.DeleteFile("localhost", "/dav/delete-" + tag + ".txt", user, password);
       },
       [](Comp, Local, Tag tag) { return !FileExists(Dav("delete-" + tag + ".txt")); },
       [](Comp, Local, Tag tag) { return FileExists(Dav("delete-" + tag + ".txt")); },
       kResult407,
       204,
       {"/dav/delete-{TAG}.txt"},
       "/dav/delete-{TAG}.txt",
       "dav/delete-{TAG}.txt"},
  };
}

// True once squid has logged a forwarded request (TCP_MISS) for url under user; waits up to
// 5 s, since squid writes each line after its reply.
bool SquidForwarded(const PeerProcess& squid, const std::string& url, const std::string& user) {
  const std::string request = " " + url + " " + user + " ";
  for (int wait = 0; wait < 250; ++wait) {
    const std::string log = squid.Logs();
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // A redirect's body is never read: squid may log that reply TCP_MISS_ABORTED.
      if (line.find(" TCP_MISS") != std::string::npos && line.find(request) != std::string::npos)
        return true;
      start = end + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ProxyCredentialsPeers, AuthenticatingSquidForwardsOnlyWithTheRightCredentials) {
  std::string error;
  PeerProcess* nginx = Nginx(error);
  ASSERT_NE(nginx, nullptr) << error;
  PeerProcess* squid = AuthSquid(error);
  ASSERT_NE(squid, nullptr) << error;
  const std::string origin = "http://localhost:" + std::to_string(nginx->Port());
  struct CredentialCase {
    const char* name;
    std::string tag;
    std::string user;
    std::string password;
    bool accepted;
  };
  const CredentialCase cases[] = {
      {"without credentials", "none", "", "", false},
      {"with a wrong password", "wrong", kUser, "pa:ss", false},
      {"with an unknown user", "unknown", "other", kPassword, false},
      {"with the right credentials", "right", kUser, kPassword, true},
  };
  for (const OperationRow& row : Rows()) {
    for (const CredentialCase& credentials : cases) {
      SCOPED_TRACE(std::string(row.name) + " " + credentials.name);
      const std::string tag = credentials.tag;
      if (row.prepare) WriteFile(docroot_->File(Replaced(row.prepare, tag)), "to be deleted");
      TempDir local;
      HttpComp comp;
      comp.PutPort(nginx->Port());
      comp.PutProxyDetails(squid->Address());
      test::Peer(comp).ErrorText = "earlier";
      const int result =
          Run([&] { return row.call(comp, local, tag, credentials.user, credentials.password); });
      if (!credentials.accepted) {
        EXPECT_EQ(result, row.refused) << comp.GetShowErrorMessage();
        EXPECT_EQ(comp.GetHttpStatus(), 407);
        EXPECT_EQ(comp.GetFinalUrl(), origin + Replaced(row.requests.front(), tag));
        EXPECT_TRUE(row.untouched(comp, local, tag)) << comp.GetShowErrorMessage();
        continue;
      }
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), row.finalStatus);
      EXPECT_EQ(comp.GetFinalUrl(), origin + Replaced(row.finalPath, tag));
      if (row.done) {
        EXPECT_TRUE(row.done(comp, local, tag)) << "nginx did not do what was asked";
      }
      // Squid forwarded every request of the call under the user it authenticated.
      for (const std::string& path : row.requests) {
        EXPECT_TRUE(SquidForwarded(*squid, origin + Replaced(path, tag), kUser))
            << Replaced(path, tag) << "\n"
            << squid->Logs();
      }
    }
  }
}

// Tinyproxy asks for no credentials: with them or without, every operation goes through.
TEST_F(ProxyCredentialsPeers, TinyproxyForwardsWithOrWithoutCredentials) {
  std::string error;
  PeerProcess* nginx = Nginx(error);
  ASSERT_NE(nginx, nullptr) << error;
  PeerProcess* tinyproxy = StartedPeer(peers_.tinyproxy, error);
  ASSERT_NE(tinyproxy, nullptr) << error;
  const std::string origin = "http://localhost:" + std::to_string(nginx->Port());
  for (const OperationRow& row : Rows()) {
    for (const bool withCredentials : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (withCredentials ? " with" : " without") +
                   " credentials");
      const std::string tag = withCredentials ? "tinyproxy-with" : "tinyproxy-without";
      if (row.prepare) WriteFile(docroot_->File(Replaced(row.prepare, tag)), "to be deleted");
      TempDir local;
      HttpComp comp;
      comp.PutPort(nginx->Port());
      comp.PutProxyDetails(tinyproxy->Address());
      const std::string user = withCredentials ? kUser : "";
      const int result = Run([&] { return row.call(comp, local, tag, user, kPassword); });
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), row.finalStatus);
      EXPECT_EQ(comp.GetFinalUrl(), origin + Replaced(row.finalPath, tag));
      if (row.done) {
        EXPECT_TRUE(row.done(comp, local, tag)) << "nginx did not do what was asked";
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
