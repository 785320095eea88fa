// _IHttpCompEvents during real transfers: a sink advised on the object's connection point
// hears Progress while nginx serves a download (into a file and into an array) and takes an
// upload, on the thread that made the call, from (0, size) to (size, size). Objects made
// in-process and by ProgID from the built library.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/automation/IHttpComp.h"
#include "platform/automation/ObjectSupport.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

using automation::Bstr;

// A host's sink: IDispatch alone, recording each Progress with the thread it came on.
class ProgressSink final
    : public automation::ComObject<ProgressSink, automation::AtomicCount<1>,
                                   automation::Answer<IDispatch, IID_IUnknown, IID_IDispatch>> {
 public:
  // Each accepted Progress adds one entry here and one to Threads. Neither vector is locked; the
  // tests read them once the transfer call has returned.
  std::vector<std::pair<double, double>> Heard;
  std::vector<std::thread::id> Threads;

  // The sink offers no type information and no name lookup, so whoever fires the event must
  // already know its id and call Invoke.
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    // The argument count is tested before rgvarg is read. A call of another shape is refused and
    // leaves no entry, so an event sent as VT_I4, say, would be missing from Heard.
    if (id != kDispidProgress || params->cArgs != 2 || params->rgvarg[0].vt != VT_R8 ||
        params->rgvarg[1].vt != VT_R8) {
      return DISP_E_MEMBERNOTFOUND;
    }
    // Arguments come in reverse order: Total first.
    Heard.emplace_back(params->rgvarg[1].dblVal, params->rgvarg[0].dblVal);
    Threads.push_back(std::this_thread::get_id());
    return S_OK;
  }
};

class HttpCompEventsPeers : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only; without this check the
    // set-up would carry on regardless.
    if (HasFatalFailure()) return;
    WriteFile(site_.File("big.bin"), PatternBytes(kSize));
    // The upload test puts its file under /dav/ and reads it back from this directory.
    std::filesystem::create_directory(site_.File("dav"));
    ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
    comp_ = CreateComp();
    ASSERT_NE(comp_, nullptr);
    ASSERT_EQ(comp_->put_Port(nginx_.Port()), S_OK);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(comp_->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container)),
              S_OK);
    ASSERT_EQ(container->FindConnectionPoint(kIidIHttpCompEvents, &point_), S_OK);
    container->Release();
    // This first reference is the test's own. It keeps Heard readable whatever the connection
    // point does, and TearDown gives it back.
    sink_ = new ProgressSink();
    ASSERT_EQ(point_->Advise(sink_, &cookie_), S_OK);
  }
  // This runs after a failed SetUp too, so each pointer may still be null.
  void TearDown() override {
    if (point_) {
      EXPECT_EQ(point_->Unadvise(cookie_), S_OK);
      point_->Release();
    }
    if (sink_) sink_->Release();
    if (comp_) comp_->Release();
    nginx_.Stop();
    ComponentTest::TearDown();
  }

  // The sink heard one body of size bytes from start to end, on this thread.
  void ExpectOneBody(double size) {
    const auto& heard = sink_->Heard;
    // Two events at least: this guards front() and back() against an empty list and makes the
    // start and the end separate events.
    ASSERT_GE(heard.size(), 2u);
    // Byte counts of this size are exact in a double, so plain equality is enough.
    EXPECT_EQ(heard.front(), std::make_pair(0.0, size));
    EXPECT_EQ(heard.back(), std::make_pair(size, size));
    // Equal neighbours pass, a falling count does not, and the total must stay the same from the
    // first event to the last.
    for (std::size_t i = 1; i < heard.size(); ++i) {
      EXPECT_GE(heard[i].first, heard[i - 1].first) << "event " << i;
      EXPECT_EQ(heard[i].second, size) << "event " << i;
    }
    for (std::thread::id thread : sink_->Threads) EXPECT_EQ(thread, std::this_thread::get_id());
  }

  static constexpr std::size_t kSize = 24 << 20;
  // The order of these members matters: nginx_ is built from site_.Path(), so site_ must come
  // first, and it is then also destroyed after nginx_.
  TempDir site_;
  TempDir out_;
  NginxPeer nginx_{site_.Path()};
  IHttpComp* comp_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  ProgressSink* sink_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_P(HttpCompEventsPeers, ADownloadIntoAFileIsHeardToItsLastByte) {
  Bstr host{std::string_view("127.0.0.1")}, path{std::string_view("/big.bin")},
      destination{std::string_view(out_.File("big.bin"))}, none;
  ASSERT_EQ(comp_->put_ImageToFile(1), S_OK);
  // Starting at -1 means that the 0 checked below must have been written by the call.
  INT result = -1;
  ASSERT_EQ(comp_->GetHttpFile(host.Get(), path.Get(), destination.Get(), none.Get(), none.Get(),
                               &result),
            S_OK);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ReadFile(out_.File("big.bin")).size(), kSize);
  ExpectOneBody(static_cast<double>(kSize));
}

TEST_P(HttpCompEventsPeers, ADownloadIntoAnArrayIsHeardToItsLastByte) {
  Bstr host{std::string_view("127.0.0.1")}, path{std::string_view("/big.bin")}, none;
  VARIANT data;
  VariantInit(&data);
  ASSERT_EQ(comp_->GetHttpFileIntoVar(host.Get(), path.Get(), none.Get(), none.Get(), &data),
            S_OK);
  ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
  // parray is valid only because the ASSERT above has settled the variant's type.
  EXPECT_EQ(data.parray->rgsabound[0].cElements, kSize);
  VariantClear(&data);
  ExpectOneBody(static_cast<double>(kSize));
}

TEST_P(HttpCompEventsPeers, AnUploadIsHeardToItsLastByte) {
  // Half of kSize is 12582912 bytes, so the total expected here differs from that of the
  // downloads.
  const std::string content = PatternBytes(kSize / 2, 99);
  WriteFile(out_.File("up.bin"), content);
  Bstr host{std::string_view("127.0.0.1")}, source{std::string_view(out_.File("up.bin"))},
      remote{std::string_view("/dav/up.bin")}, none;
  INT result = -1;
  ASSERT_EQ(comp_->PutHttpFile(host.Get(), source.Get(), remote.Get(), none.Get(), none.Get(),
                               &result),
            S_OK);
  ASSERT_EQ(result, 0);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 12 MiB.
  EXPECT_TRUE(ReadFile(site_.File("dav/up.bin")) == content);
  ExpectOneBody(static_cast<double>(content.size()));
}

INSTANTIATE_TEST_SUITE_P(BothCreations, HttpCompEventsPeers,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace
}  // namespace tarnwick::test
