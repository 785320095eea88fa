// A server that refuses an upload while its body is still being sent: nginx with a small
// client_max_body_size answers 413 as soon as it has read the header block (and reads the
// rest of the body only to drop it). The result and the text both tell that status, over
// plain HTTP and over TLS. (The scripted server of PutHttpFile_test closes on the upload
// instead, so that its send fails.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "component/operations/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

TEST(PutEarlyReplyPeers, NginxRefusingALargeUploadEarlyIsReportedAsItsStatus) {
  TempDir docroot;
  TempDir out;
  TempDir certificateFolder;
  TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(certificates.Make(certificateFolder.Path(), error)) << error;
  WriteFile(out.File("large.bin"), std::string(50u << 20, 'u'));
  WriteFile(out.File("small.bin"), "small");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "over plain HTTP");
    NginxPeer nginx(docroot.Path());
    nginx.AddLocation("/small/",
                      "client_max_body_size 1k; dav_methods PUT;"
                      " create_full_put_path on;");
    if (tls) nginx.SetTls(certificates.server.certificate, certificates.server.key);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    const std::string host =
        tls ? "https://127.0.0.1:" + std::to_string(nginx.Port()) : std::string("127.0.0.1");
    struct Row {
      const char* file;
      int result;
      int status;
      std::string text;
    };
    const Row rows[] = {
        {"large.bin", 29, 413, "The web server answered with status 413."},
        {"small.bin", 0, 201, ""},
    };
    for (const Row& row : rows) {
      HttpComp comp;
      comp.PutPort(nginx.Port());
      comp.PutCertificateAuthorityFile(certificates.authorityFile);
      EXPECT_EQ(
          comp.PutHttpFile(host, out.File(row.file), std::string("/small/") + row.file, "", ""),
          row.result)
          << row.file << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetHttpStatus(), row.status) << row.file;
      EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.file;
    }
    EXPECT_FALSE(FileExists(docroot.File("small/large.bin")));
    EXPECT_EQ(ReadFile(docroot.File("small/small.bin")), "small");
    std::filesystem::remove(docroot.File("small/small.bin"));
  }
}

}  // namespace
}  // namespace tarnwick::test
