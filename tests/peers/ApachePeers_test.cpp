// Debian's apache2 as the downloads meet it: a DAV folder behind Basic authentication that
// sends a download on to its own origin or to a second apache, whose CGI script hands back the
// Authorization line it got; mod_dir's answer to a folder asked for without its slash; and the
// charsets that mod_mime declares, read back through the text decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

constexpr char kCredentials[] = "tester:s3cret";
constexpr char kPage[] = "<p>private page</p>";
// The second apache's script: the Authorization line it got, "" for none.
constexpr char kEchoScript[] =
    "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nauth=[%s]\\n' "
    "\"$HTTP_AUTHORIZATION\"\n";

enum class Download { File, String, Var };
constexpr Download kDownloads[] = {Download::File, Download::String, Download::Var};

const char* NameOf(Download download) {
  switch (download) {
    case Download::File:
      return "GetHttpFile";
    case Download::String:
      return "GetHttpFileIntoString";
    case Download::Var:
      return "GetHttpFileIntoVar";
  }
  return "?";
}

// The body a download of path from 127.0.0.1 got; nullopt when it failed.
std::optional<std::string> Fetch(HttpComp& comp, Download download, const std::string& path) {
  switch (download) {
    case Download::File: {
      TempDir out;
      if (comp.GetHttpFile("127.0.0.1", path, out.File("got"), "", "") != 0) return std::nullopt;
      return ReadFile(out.File("got"));
    }
    case Download::String:
      return comp.GetHttpFileIntoString("127.0.0.1", path, "", "");
    case Download::Var: {
      const std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
      if (!bytes) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
    }
  }
  return std::nullopt;
}

// The lines of a peer's access.log past the offset *seen, once it holds count of them (waiting
// up to 5 s: apache writes the line after the reply); *seen moves past them.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> NewLogLines(const PeerProcess& peer, std::size_t& seen,
                                     std::size_t count) {
  std::vector<std::string> lines;
  std::string fresh;
  for (int attempt = 0; attempt < 250; ++attempt) {
    fresh = ReadFile(peer.Folder() + "/access.log").substr(seen);
    lines.clear();
    std::istringstream in(fresh);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    ::usleep(20000);
  }
  seen += fresh.size();
  return lines;
}

class ApachePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ApachePeer::Available()) {
      GTEST_SKIP() << "apache2 or htpasswd is not installed; run scripts/install-deps.sh";
    }
  }
};

// The stored credentials reach the first origin on every hop there and never the second
// origin, whatever the download.
TEST_F(ApachePeers, CredentialsFollowARedirectOnlyToTheFirstOrigin) {
  TempDir otherRoot;
  ApachePeer other(otherRoot.Path());
  other.AddCgiScript("echo-auth", kEchoScript);
  ASSERT_TRUE(other.Start()) << other.Error();

  TempDir docroot;
  ApachePeer apache(docroot.Path());
  apache.AddDavFolder("/private/", "tester", "s3cret");
  apache.AddRedirect("/private/here", 302, "/private/page.htm");
  apache.AddRedirect("/private/away", 302,
                     "http://127.0.0.1:" + std::to_string(other.Port()) + "/cgi-bin/echo-auth");
  ASSERT_TRUE(apache.Start()) << apache.Error();
  WriteFile(docroot.File("private/page.htm"), kPage);

  const std::string sent = "auth=[" + BasicCredentials("tester", "s3cret") + "]";
  struct Row {
    const char* name;
    const char* start;
    std::string body;
    std::vector<std::string> firstLog;
    std::vector<std::string> otherLog;
  };
  const Row rows[] = {
      {"a redirect on the same origin",
       "/private/here",
       kPage,
       {"- GET /private/here HTTP/1.1 302 " + sent,
        "tester GET /private/page.htm HTTP/1.1 200 " + sent},
       {}},
      {"a redirect to the second origin",
       "/private/away",
       "auth=[]\n",
       {"- GET /private/away HTTP/1.1 302 " + sent},
       {"- GET /cgi-bin/echo-auth HTTP/1.1 200 auth=[-]"}},
  };
  std::size_t firstSeen = 0;
  std::size_t otherSeen = 0;
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(std::string(row.name) + " (" + NameOf(download) + ")");
      HttpComp comp;
      comp.PutPort(apache.Port());
      comp.PutAuthorization(kCredentials);
      EXPECT_EQ(Fetch(comp, download, row.start), std::optional<std::string>(row.body))
          << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), 200);
      // apache's threads may write the lines of two requests in either order.
      EXPECT_EQ(Sorted(NewLogLines(apache, firstSeen, row.firstLog.size())), Sorted(row.firstLog));
      EXPECT_EQ(Sorted(NewLogLines(other, otherSeen, row.otherLog.size())), Sorted(row.otherLog));
    }
  }
  // The script does tell credentials that reach it.
  HttpComp direct;
  direct.PutPort(other.Port());
  direct.PutAuthorization(kCredentials);
  EXPECT_EQ(direct.GetHttpFileIntoString("127.0.0.1", "/cgi-bin/echo-auth", "", ""),
            std::optional<std::string>(sent + "\n"));
}

// mod_dir answers a folder asked for without its slash with 301 to the address with it: the
// downloads follow it to the folder's index, and with AllowRedirect 0 report the 301 itself.
TEST_F(ApachePeers, AFolderWithoutItsSlashRedirectsToTheFolder) {
  TempDir docroot;
  std::filesystem::create_directories(docroot.File("dir"));
  WriteFile(docroot.File("dir/index.html"), "<p>the folder's index</p>");
  ApachePeer apache(docroot.Path());
  ASSERT_TRUE(apache.Start()) << apache.Error();
  const std::string origin = "http://127.0.0.1:" + std::to_string(apache.Port());
  for (Download download : kDownloads) {
    SCOPED_TRACE(NameOf(download));
    HttpComp comp;
    comp.PutPort(apache.Port());
    EXPECT_EQ(Fetch(comp, download, "/dir"),
              std::optional<std::string>("<p>the folder's index</p>"));
    EXPECT_EQ(comp.GetHttpStatus(), 200);
    EXPECT_EQ(comp.GetFinalUrl(), origin + "/dir/");

    HttpComp stays;
    stays.PutPort(apache.Port());
    stays.PutAllowRedirect(0);
    const std::optional<std::string> moved = Fetch(stays, download, "/dir");
    ASSERT_TRUE(moved) << stays.GetShowErrorMessage();
    EXPECT_NE(moved->find("<a href=\"" + origin + "/dir/\">"), std::string::npos) << *moved;
    EXPECT_EQ(stays.GetHttpStatus(), 301);
    EXPECT_EQ(stays.GetFinalUrl(), origin + "/dir");
  }
}

// The bytes of a download and the Content-Type value apache sends for them (mod_mime's
// AddCharset, or none for a page that declares its own) decode to the page's text.
TEST_F(ApachePeers, TheTextDecoderReadsTheCharsetApacheDeclares) {
  TempDir docroot;
  ApachePeer apache(docroot.Path());
  apache.AddDirectives(
      "AddCharset ISO-8859-1 .latin1\nAddCharset UTF-8 .utf8\nAddCharset Shift_JIS .sjis");
  ASSERT_TRUE(apache.Start()) << apache.Error();
  struct Row {
    const char* file;
    std::string bytes;
    const char* contentType;  // as apache sends it
    std::string text;
  };
  const Row rows[] = {
      {"page.latin1.txt", "caf\xE9 na\xEFve \xBB end\n", "text/plain; charset=iso-8859-1",
       "caf\u00E9 na\u00EFve \u00BB end\n"},
      {"page.utf8.txt", "caf\xC3\xA9 \xE2\x82\xAC\n", "text/plain; charset=utf-8",
       "caf\u00E9 \u20AC\n"},
      {"page.sjis.txt", "\x93\xFA\x96\x7B", "text/plain; charset=shift_jis", "\u65E5\u672C"},
      {"page.html", "<meta charset=\"windows-1252\">\x93q\x94", "text/html",
       "<meta charset=\"windows-1252\">\u201Cq\u201D"},
      {"plain.txt", "caf\xE9", "text/plain", "caf\u00E9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    WriteFile(docroot.File(row.file), row.bytes);
    const std::string path = std::string("/") + row.file;
    HttpComp comp;
    comp.PutPort(apache.Port());
    // The header fields are GetHeaders' to fill.
    ASSERT_EQ(comp.GetHeaders("127.0.0.1", path, "", ""), 0) << comp.GetShowErrorMessage();
    const std::string contentType = comp.GetContentType();
    const std::optional<ByteBuffer> body = comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
    ASSERT_TRUE(body) << comp.GetShowErrorMessage();
    std::string bytes(reinterpret_cast<const char*>(body->Data()), body->Size());
    EXPECT_EQ(bytes, row.bytes);
    std::string lower = contentType;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, row.contentType);
    EXPECT_EQ(
        text::DecodeText(std::move(bytes), contentType, text::IsHtmlMediaType(contentType)).text,
        row.text);
    // GetHttpFileIntoString hands back that text.
    EXPECT_EQ(comp.GetHttpFileIntoString("127.0.0.1", path, "", ""),
              std::optional<std::string>(row.text));
  }
}

}  // namespace
}  // namespace tarnwick::test
