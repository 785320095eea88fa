// Abort on HttpComp's object against nginx: a GetHttpFile of a file nginx sends at 50 KiB/s
// (the download takes far longer than the test waits for anything), called early- or
// late-bound on the test's thread, is ended by Abort called by name through IDispatch from a
// second thread once the file being written is there: the call returns 48 with
// "The operation was cancelled.", no half file is left, nginx sees the connection closed
// before the file was sent, and the object's next download is whole. Run against an object
// made in-process and one made by ProgID.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using automation::Bstr;

// 2 MiB at 50 KiB/s: some 40 s.
const std::size_t kSlowSize = std::size_t{2} << 20;

// True once a file is in folder: the temporary the download writes beside its destination,
// opened once the request went out.
bool ADownloadHasBegun(const std::string& folder) {
  std::error_code error;
  return !std::filesystem::is_empty(folder, error) && !error;
}

class AbortAgainstNginx : public ComponentTest {
 protected:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    std::string slow(kSlowSize, '\0');
    for (std::size_t i = 0; i < slow.size(); ++i) slow[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(docroot_->File("slow.bin"), slow);
    WriteFile(docroot_->File("small.txt"), "a small file\r\n");
    nginx_ = std::make_unique<NginxPeer>(docroot_->Path());
    nginx_->AddLocation("= /slow.bin",
                        "limit_rate 50k; access_log " + nginx_->Folder() + "/access.log;");
    started_ = nginx_->Start();
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    docroot_.reset();
  }
  void SetUp() override {
    ComponentTest::SetUp();
    ASSERT_TRUE(started_) << nginx_->Error();
  }

  // The bytes nginx logged as sent for each GET of the slow file so far, in order.
  static std::vector<std::uint64_t> SlowBytesLogged() {
    static const std::regex kRequest("\"GET /slow.bin HTTP/1.1\" [0-9]+ ([0-9]+)");
    const std::string logs = nginx_->Logs();
    std::vector<std::uint64_t> sent;
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), kRequest);
         it != std::sregex_iterator(); ++it) {
      sent.push_back(std::stoull((*it)[1].str()));
    }
    return sent;
  }

  static std::unique_ptr<TempDir> docroot_;
  static std::unique_ptr<NginxPeer> nginx_;
  static bool started_;
};

std::unique_ptr<TempDir> AbortAgainstNginx::docroot_;
std::unique_ptr<NginxPeer> AbortAgainstNginx::nginx_;
bool AbortAgainstNginx::started_ = false;

TEST_P(AbortAgainstNginx, AbortByNameFromASecondThreadEndsARateLimitedDownload) {
  for (Binding call : {Binding::Early, Binding::Late}) {
    const std::string name =
        call == Binding::Early ? "called through the vtable" : "called by name";
    TempDir dir;
    IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
    ASSERT_NE(comp, nullptr);
    ASSERT_EQ(comp->put_Port(nginx_->Port()), S_OK);
    ASSERT_EQ(comp->put_ImageToFile(1), S_OK);
    const std::size_t before = SlowBytesLogged().size();
    HRESULT aborted = E_FAIL;
    std::thread aborter = AbortWhen(
        comp, Binding::Late, [&dir] { return ADownloadHasBegun(dir.Path()); }, &aborted);
    const int result = CallGetHttpFile(comp, call, "127.0.0.1", "/slow.bin", dir.File("slow.bin"));
    aborter.join();
    EXPECT_EQ(aborted, S_OK) << name;
    EXPECT_EQ(result, 48) << name;
    Bstr text;
    EXPECT_EQ(comp->get_ShowErrorMessage(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "The operation was cancelled.") << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << name << ": no half file";

    // nginx logs the request once its connection ended: with fewer bytes than the file has.
    std::vector<std::uint64_t> sent = SlowBytesLogged();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent.size() <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sent = SlowBytesLogged();
    }
    EXPECT_GT(sent.size(), before) << name << ": nginx saw no end of the request\n"
                                   << nginx_->Logs();
    if (sent.size() > before) {
      EXPECT_LT(sent[before], kSlowSize) << name << ": the connection was closed\n"
                                         << nginx_->Logs();
    }

    // The next download of the object is not cancelled.
    EXPECT_EQ(CallGetHttpFile(comp, call, "127.0.0.1", "/small.txt", dir.File("small.txt")), 0)
        << name;
    EXPECT_EQ(ReadFile(dir.File("small.txt")), "a small file\r\n") << name;
    comp->Release();
  }
}

INSTANTIATE_TEST_SUITE_P(BothCreations, AbortAgainstNginx,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace
