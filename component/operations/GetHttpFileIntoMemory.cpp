// GetHttpFileIntoString and GetHttpFileIntoVar: downloads into memory instead of a file.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/support/ByteBuffer.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "component/http/Progress.h"
#include "component/http/RedirectHops.h"
#include "component/http/ReplyReader.h"
#include "component/http/RequestText.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

std::optional<std::string> HttpComp::RunGetHttpFileIntoString(const std::string& ipAddress,
                                                              const std::string& sourceFilePath,
                                                              const std::string& proxyUserName,
                                                              const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  if (ipAddress.empty()) {
    ErrorText = "Invalid input values.";
    return std::nullopt;
  }
  const NormalisedAddress address =
      NormaliseAddress(AddressOperation::GetHttpFileIntoString, ipAddress, sourceFilePath);
  // The object shows a text-mode download into memory, as the property getters read it.
  KeepInMemory = 1;
  TextMode = 1;
  FetchRequest request;
  request.mode = TransferMode::Text;
  request.secure = address.secure;
  request.decodeText = true;
  if (FetchToFile(address.host, address.path, request) != kResultSuccess) {
    return std::nullopt;
  }
  // The text is handed over, not copied: nothing reads BodyText after this download, and a
  // copy would double the memory a large download needs.
  return std::move(BodyText);
}

namespace {

constexpr char kVarOutOfMemory[] = "Failed to receive response from remote webserver.";

// This download's connect texts carry no number.
constexpr ConnectTexts kIntoVarConnectTexts{"Failed to create socket.",
                                            "Failed to connect to the remote webserver.",
                                            "Failed to connect to the proxy server."};

// Receives the body straight into the byte array's storage, which the announced length has
// reserved before the body (when it could); a body with no length grows the storage
// geometrically as it arrives. The progress counts the bytes the array takes.
class ByteArraySink final : public ReplyReader::BodySink {
 public:
  ByteArraySink(ByteBuffer& bytes, ProgressMeter& progress, const ReplyReader& reader)
      : bytes_(bytes), progress_(progress), reader_(reader) {}

  std::span<char> Room(std::size_t /*wanted*/) override {
    const std::size_t left = static_cast<std::size_t>(kMaxBodyInMemory) - bytes_.Size();
    // A full array still takes one byte, so that a body of exactly the largest size ends
    // without failing; a byte there is one too many.
    if (left == 0) return std::span<char>(&spill_, 1);
    try {
      char* room = reinterpret_cast<char*>(bytes_.Room(1));
      return std::span<char>(room, std::min(bytes_.Capacity() - bytes_.Size(), left));
    } catch (const std::bad_alloc&) {
      tooLarge = true;
      return {};
    }
  }

  bool Filled(std::size_t n) override {
    if (bytes_.Size() == static_cast<std::size_t>(kMaxBodyInMemory)) {
      tooLarge = true;
      return false;
    }
    bytes_.Commit(n);
    progress_.Add(n, reader_.Receives());
    return true;
  }

  bool tooLarge = false;

 private:
  ByteBuffer& bytes_;
  ProgressMeter& progress_;
  const ReplyReader& reader_;
  char spill_ = 0;
};

}  // namespace

std::optional<ByteBuffer> HttpComp::RunGetHttpFileIntoVar(const std::string& ipAddress,
                                                          const std::string& sourceFilePath,
                                                          const std::string& proxyUserName,
                                                          const std::string& proxyPassword) {
  BeginOperation(proxyUserName, proxyPassword);
  if (ipAddress.empty()) {
    ErrorText = "Host Address Cannot not be empty.";
    return std::nullopt;
  }
  const NormalisedAddress address =
      NormaliseAddress(AddressOperation::GetHttpFileIntoVar, ipAddress, sourceFilePath);
  if (address.malformedPort) {
    ErrorText = kMalformedPortText;
    return std::nullopt;
  }

  RedirectHops hops(*this, TargetOf(address, ProxyDetails, Port));
  int err = 0;
  DownloadHead head;
  try {
    // HttpVersion is read, never given a default here.
    head = OpenDownload(*this, hops,
                        {kIntoVarConnectTexts, "Failed to Send request to the remote webserver.",
                         false},
                        [&] {
                          ByteData.Clear();
                          ScanOffset = 0;
                          return 0;
                        });
    if (head.code != kResultSuccess) return std::nullopt;
    err = head.headError;
    ScopedConnection* connection = head.connection.get();
    ReplyReader* reader = head.reader.get();
    if (err == 0 && reader->Status() >= 400) {
      // An error reply is no download: its page is not handed out as the resource's bytes.
      NoteStatus(reader->Status());
      ErrorText = FormatText(kAnsweredWithStatus, reader->Status());
      return std::nullopt;
    }
    // A length no byte array can hold fails before a byte of the body is read. Any other
    // announced length is reserved in one block before the body, so that the bytes land in
    // their final place and the block never moves (moving a block backed by huge pages costs
    // more than receiving it). The reservation is address space only: the system commits a
    // page when the first byte lands in it, so a body that ends short of its announced length
    // holds the memory of what arrived, not of what was announced.
    const std::int64_t announced = err == 0 ? reader->ContentLength() : -1;
    if (announced > static_cast<std::int64_t>(kMaxBodyInMemory)) {
      ErrorText = kBodyTooLarge;
      NoteBodyTooLarge();
      return std::nullopt;
    }
    if (announced > 0) {
      try {
        ByteData.Reserve(static_cast<std::size_t>(announced));
      } catch (const std::bad_alloc&) {
        // Without room for the reservation the storage grows as the bytes arrive.
      }
    }
    // A body that outgrows a byte array, or the memory of this host, is too large to hold.
    bool tooLarge = false;
    if (err == 0) {
      ProgressMeter progress(*this, reader->BodyLength(), reader->Receives());
      ByteArraySink sink(ByteData, progress, *reader);
      err = reader->ReadBodyInto(sink);
      tooLarge = sink.tooLarge;
      progress.End(err == 0 && !tooLarge);
      // A GET of HTTP/1.1 leaves the connection open unless its reply ends it.
      connection->KeepAfterReply(err == 0 && !tooLarge && reader->KeepsConnection() &&
                                 RequestVersion(HttpVersion) == "HTTP/1.1");
    }
    if (tooLarge) {
      ByteData.Clear();
      ErrorText = kBodyTooLarge;
      NoteBodyTooLarge();
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    ByteData.Clear();
    ErrorText = kVarOutOfMemory;
    return std::nullopt;
  }
  if (err != 0) {
    ByteData.Clear();
    if (head.reader->ReportFault(err, hops.Current().HostLine(), ErrorText) < 0) {
      ErrorText = FormatText(kReceiveFailed, err);
    }
    return std::nullopt;
  }
  // Storage reserved beyond the body goes back before the caller takes it over.
  ByteData.ShrinkToFit();
  ByteCount = static_cast<std::int32_t>(ByteData.Size());
  ScanOffset = ByteCount;
  std::optional<ByteBuffer> result(std::move(ByteData));
  ErrorText.clear();
  return result;
}

}  // namespace tarnwick
