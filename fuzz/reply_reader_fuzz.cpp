// The reply reader over arbitrary server bytes, received through a real socket (one end of a
// socketpair adopted by a StreamSocket) in pieces that the input chooses.
//
// Input: one option byte, three bytes that start the piece sizes' sequence, then the bytes the server
// sends. Option bits: 0 = the server resets the connection instead of closing it after the
// last byte; 1-2 = piece sizes up to 4, 32 or 512 bytes, or everything in one piece.
//
// The harness sends the next piece from the reader's raw observer, once the reader has taken
// every byte sent so far, so each receive delivers exactly one piece whatever the timing. The
// reader is run for GET and for HEAD; for GET the same bytes are also read in one piece, and,
// when the reply ended by its own framing, once more over a connection that the server keeps
// open. Checked:
// - no crash, no leak, no undefined behaviour; only the documented error numbers;
// - a reply is an HTTP reply only when it begins (after empty lines) with a status line of
//   the one valid form, decided from its first bytes: anything else is kNotHttp;
// - the outcome (status, header texts, body, errors) does not depend on the piece sizes;
// - a reply that ended by its framing ends the same way while the server keeps the connection
//   open (no read waits for the close);
// - the body comes in chunks of 512 bytes, only the last one shorter;
// - a Content-Length body is never longer than the length and is exactly the bytes after the
//   header block; the Transfer-Encoding lines make one list of codings (a separate model of
//   the rule, fuzz/TransferCodingModel.h): a list that cannot be decoded fails the body with
//   kUndecodableCoding and reads nothing of it; a chunked body with strictly well-formed
//   coding is its decoding, and under gzip or deflate the decoding of that (zlib at once over
//   the whole, where the reader streams); a list without chunked runs to the close, decoded;
//   HEAD, 204 and 304 replies have none;
// - the bytes consumed are exactly the reply's (the rest stays buffered).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/HeaderFields.h"
#include "component/http/ReplyReader.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TransferCodingModel.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {
namespace {

using fuzz::Printable;

enum class Ending { Close, Reset, KeepOpen };

constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
// Decoded bodies beyond this are not read (a small coded body may inflate without bound).
constexpr std::size_t kBodyCap = 1 << 20;

// What one read of a reply gave.
struct Outcome {
  int headResult = 0;
  bool hasStatusLine = false;
  bool headComplete = false;
  int status = 0;
  std::string headText;
  std::string rawHead;
  std::int64_t contentLength = -1;
  bool framedBody = false;
  bool bodyRead = false;
  bool capped = false;  // the body passed kBodyCap and was not read further
  bool coded = false;   // the body is under a gzip or deflate coding
  int bodyResult = 0;
  std::string body;
  std::vector<std::size_t> chunkSizes;
  std::size_t observed = 0;  // bytes the raw observer saw
  std::size_t buffered = 0;  // BufferedBytes() at the end
  std::string observedBytes;

  bool SameAs(const Outcome& o) const {
    if (bodyResult == o.bodyResult && bodyResult != 0 && (coded || o.coded)) {
      // How much of a coded body zlib decoded before a failure (its own or the framing's)
      // depends on the pieces the coded bytes came in: one decoded body is the start of the
      // other.
      const std::size_t n = std::min(body.size(), o.body.size());
      return headResult == o.headResult && status == o.status && headText == o.headText &&
             rawHead == o.rawHead && body.substr(0, n) == o.body.substr(0, n);
    }
    return headResult == o.headResult && hasStatusLine == o.hasStatusLine &&
           headComplete == o.headComplete && status == o.status && headText == o.headText &&
           rawHead == o.rawHead && contentLength == o.contentLength &&
           framedBody == o.framedBody && bodyRead == o.bodyRead && capped == o.capped &&
           bodyResult == o.bodyResult && body == o.body && chunkSizes == o.chunkSizes &&
           observed - buffered == o.observed - o.buffered;
  }

  std::string Describe() const {
    std::string s = "headResult=" + std::to_string(headResult) +
                    " status=" + std::to_string(status) +
                    " hasStatusLine=" + std::to_string(hasStatusLine) +
                    " headComplete=" + std::to_string(headComplete) +
                    " contentLength=" + std::to_string(contentLength) +
                    " bodyResult=" + std::to_string(bodyResult) +
                    " consumed=" + std::to_string(observed - buffered) + " chunks=";
    for (std::size_t n : chunkSizes) s += std::to_string(n) + ",";
    s += " head=\"" + Printable(headText, 200) + "\" rawHead=" + std::to_string(rawHead.size()) +
         " body=\"" + Printable(body, 200) + "\"";
    return s;
  }
};

// The server side of one connection: sends the pieces one at a time, each once the reader has
// taken everything sent before, then ends the connection as asked.
class FakeServer {
 public:
  FakeServer(std::string_view stream, std::vector<std::size_t> pieces, Ending ending)
      : stream_(stream), pieces_(std::move(pieces)), ending_(ending) {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
               "socketpair: " + std::to_string(errno));
    readerFd_ = fds[0];
    serverFd_ = fds[1];
    // A receive that would wait for bytes the harness never sends gives up instead of hanging.
    timeval limit{1, 0};
    ::setsockopt(readerFd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::fcntl(serverFd_, F_SETFL, ::fcntl(serverFd_, F_GETFL) | O_NONBLOCK);
    if (ending_ == Ending::Reset) {
      // A close with unread bytes in its own queue makes the peer's next receive fail with
      // ECONNRESET once the bytes sent before are taken: the request the server never read.
      FUZZ_CHECK(::send(readerFd_, "GET", 3, MSG_NOSIGNAL) == 3, "send request");
    }
  }
  ~FakeServer() {
    if (serverFd_ >= 0) ::close(serverFd_);
    if (readerFd_ >= 0) ::close(readerFd_);
  }

  // Hands the reader's end over (the StreamSocket closes it).
  int TakeReaderFd() {
    int fd = readerFd_;
    readerFd_ = -1;
    return fd;
  }

  // Called before the reader starts and after every receive (from the raw observer).
  void Feed() {
    if (finished_) return;
    int pending = 0;
    FUZZ_CHECK(::ioctl(readerSide_, FIONREAD, &pending) == 0, "FIONREAD");
    if (pending > 0) return;
    if (piece_ < pieces_.size()) {
      std::size_t size = pieces_[piece_];
      ssize_t n =
          ::send(serverFd_, stream_.data() + offset_, size - inPiece_, MSG_NOSIGNAL | MSG_DONTWAIT);
      FUZZ_CHECK(n > 0, "send piece: " + std::to_string(errno));
      inPiece_ += static_cast<std::size_t>(n);
      offset_ += static_cast<std::size_t>(n);
      if (inPiece_ == size) {
        ++piece_;
        inPiece_ = 0;
      }
      return;
    }
    finished_ = true;
    if (ending_ != Ending::KeepOpen) {
      ::close(serverFd_);
      serverFd_ = -1;
    }
  }

  void SetReaderSide(int fd) { readerSide_ = fd; }

 private:
  std::string_view stream_;
  std::vector<std::size_t> pieces_;
  Ending ending_;
  int readerFd_ = -1;
  int serverFd_ = -1;
  int readerSide_ = -1;
  std::size_t piece_ = 0;
  std::size_t inPiece_ = 0;
  std::size_t offset_ = 0;
  bool finished_ = false;
};

// The socket as the reader sees it, telling the harness of every block received (in order,
// before the reader parses it), so that the server feeds its next piece then.
class ObservedStream final : public net::ByteStream {
 public:
  ObservedStream(net::ByteStream& inner, std::function<void(std::string_view)> observer)
      : inner_(inner), observer_(std::move(observer)) {}
  int SendAll(std::string_view data) override { return inner_.SendAll(data); }
  long Receive(char* buffer, std::size_t maxBytes) override {
    const long n = inner_.Receive(buffer, maxBytes);
    if (n > 0) observer_(std::string_view(buffer, static_cast<std::size_t>(n)));
    return n;
  }
  void Close() override { inner_.Close(); }
  int LastError() const override { return inner_.LastError(); }

 private:
  net::ByteStream& inner_;
  std::function<void(std::string_view)> observer_;
};

Outcome ReadReply(std::string_view stream, const std::vector<std::size_t>& pieces, Ending ending,
                  bool headRequest) {
  FakeServer server(stream, pieces, ending);
  net::StreamSocket socket;
  int readerFd = server.TakeReaderFd();
  socket.Adopt(readerFd);
  server.SetReaderSide(readerFd);

  Outcome out;
  net::SetLastError(0);
  ObservedStream observed(socket, [&](std::string_view bytes) {
    out.observed += bytes.size();
    out.observedBytes.append(bytes);
    server.Feed();
  });
  ReplyReader reader(observed, headRequest);
  server.Feed();
  out.headResult = reader.ReadHead();
  out.hasStatusLine = reader.HasStatusLine();
  out.headComplete = reader.HeadComplete();
  out.status = reader.Status();
  out.headText = std::string(reader.HeadText());
  out.rawHead = std::string(reader.RawHead());
  out.contentLength = reader.ContentLength();
  out.framedBody = reader.FramedBody();
  if (out.headResult == 0) {
    std::vector<std::string> values;
    const std::string_view head = out.headText;
    for (const HeaderField& field : ParseHeaderFields(head.substr(head.find('\n') + 1))) {
      if (FieldNameEquals(field.name, "Transfer-Encoding")) values.push_back(field.value);
    }
    const std::vector<std::string_view> views(values.begin(), values.end());
    out.coded = !ParseTransferCodings(views).decode.empty();
  }
  if (out.headResult == 0) {
    out.bodyRead = true;
    out.bodyResult = reader.ReadBody([&](std::string_view chunk) {
      out.chunkSizes.push_back(chunk.size());
      out.body.append(chunk);
      if (out.body.size() > kBodyCap) {
        out.capped = true;
        return false;
      }
      return true;
    });
  }
  out.buffered = reader.BufferedBytes();
  // A receive that timed out means the harness or the reader waited for bytes never sent,
  // also when the reader went on as if the connection had ended.
  const int lastError = net::LastError();
  FUZZ_CHECK(out.headResult != net::kWsaEwouldblock && out.bodyResult != net::kWsaEwouldblock &&
                 out.headResult != net::kWsaEtimedout && out.bodyResult != net::kWsaEtimedout &&
                 lastError != net::kWsaEwouldblock && lastError != net::kWsaEtimedout,
             (ending == Ending::KeepOpen
                  ? "the reader waited for the server to close although the reply was complete: "
                  : "the reader waited for bytes although the connection had ended: ") +
                 out.Describe());
  return out;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The status line rule, spelt out apart from the reader's: "HTTP/" digit "." digit, one
// blank, three digits from 100 to 599, then a blank, LF or CR LF. Valid, Invalid, or Open when
// line (the bytes from a line's start on) ends before that tells.
enum class LineVerdict { Valid, Invalid, Open };
LineVerdict ModelStatusLine(std::string_view line) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string_view form = "HTTP/d.d ddd";
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i == line.size()) return LineVerdict::Open;
    if (form[i] == 'd' ? !isDigit(line[i]) : line[i] != form[i]) return LineVerdict::Invalid;
  }
  const int status = std::stoi(std::string(line.substr(9, 3)));
  if (status < 100 || status > 599) return LineVerdict::Invalid;
  if (line.size() == 12 || line.substr(12) == "\r") return LineVerdict::Open;
  const char next = line[12];
  if (next == ' ' || next == '\n' || line.substr(12, 2) == "\r\n") return LineVerdict::Valid;
  return LineVerdict::Invalid;
}

// The field lines of a final header block (status line and empty line left out), or nothing
// when the block holds anything that a plain reading could take two ways: a folded line, a
// line without a colon, a blank before a colon or a bare CR.
std::optional<std::vector<std::pair<std::string, std::string>>> PlainFields(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t eol = head.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  std::string_view rest = head.substr(eol + 1);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    fields.emplace_back(LowerText(name), std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return fields;
}

// Chunked coding read by its plain rules: a line of hex digits (any number of leading zeros)
// that may go on with ";" and an extension, then the data and an empty line; a last chunk of
// size 0, then trailer lines up to an empty one. Lines end at LF, with or without a CR before
// it. The verdict, the body decoded up to where the verdict was reached (data of a chunk cut
// off by the end included) and the coding's length. Unknown where the rules leave the reading
// open (blanks or a lone CR after the digits, a size of more than 15 digits).
struct ChunkedModel {
  enum Verdict { Complete, Invalid, Incomplete, Unknown } verdict = Unknown;
  std::string body;
  std::size_t length = 0;
};

ChunkedModel ModelChunked(std::string_view rest) {
  ChunkedModel m;
  std::size_t pos = 0;
  // The next line without its end; false when no LF follows.
  auto readLine = [&](std::string_view& line) {
    std::size_t lf = rest.find('\n', pos);
    if (lf == std::string_view::npos) return false;
    line = rest.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    return true;
  };
  auto verdict = [&](ChunkedModel::Verdict v) {
    m.verdict = v;
    m.length = pos;
    return m;
  };
  for (;;) {
    std::string_view line;
    if (!readLine(line)) return verdict(ChunkedModel::Incomplete);
    std::uint64_t size = 0;
    std::size_t digits = 0;
    int significant = 0;
    while (digits < line.size()) {
      char c = Lower(line[digits]);
      int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (v < 0) break;
      if ((size != 0 || v != 0) && ++significant > 15) return verdict(ChunkedModel::Unknown);
      size = size * 16 + static_cast<unsigned>(v);
      ++digits;
    }
    if (digits == 0) return verdict(ChunkedModel::Invalid);
    if (digits < line.size() && line[digits] != ';') {
      const char c = line[digits];
      return verdict(c == ' ' || c == '\t' || c == '\r' ? ChunkedModel::Unknown
                                                        : ChunkedModel::Invalid);
    }
    if (size == 0) break;
    const std::size_t available = rest.size() - pos;
    if (available < size) {
      m.body.append(rest.substr(pos));
      pos = rest.size();
      return verdict(ChunkedModel::Incomplete);
    }
    m.body.append(rest.substr(pos, size));
    pos += size;
    std::string_view after = rest.substr(pos);
    if (after.substr(0, 2) == "\r\n") {
      pos += 2;
    } else if (after.substr(0, 1) == "\n") {
      pos += 1;
    } else if (after.find('\n') == std::string_view::npos) {
      // The reader reads the line after the data up to its LF, which never comes.
      return verdict(ChunkedModel::Incomplete);
    } else {
      return verdict(ChunkedModel::Invalid);
    }
  }
  for (;;) {
    std::string_view line;
    if (!readLine(line)) return verdict(ChunkedModel::Incomplete);
    if (line.empty()) return verdict(ChunkedModel::Complete);
  }
}

std::vector<std::size_t> PieceSizes(std::size_t total, unsigned scale, std::uint32_t start) {
  std::vector<std::size_t> pieces;
  if (total == 0) return pieces;
  if (scale == 3) return {total};
  const std::size_t largest = scale == 0 ? 4 : scale == 1 ? 32 : 512;
  std::uint32_t state = start * 2654435761u + 1;
  std::size_t left = total;
  while (left > 0) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t size = std::min<std::size_t>(left, 1 + state % largest);
    pieces.push_back(size);
    left -= size;
  }
  return pieces;
}

void CheckOne(std::string_view stream, const Outcome& out, Ending ending, bool headRequest,
              const std::string& where) {
  const std::string what =
      where + ": " + out.Describe() + "\nstream: \"" + Printable(stream) + "\"";
  const bool ended = ending != Ending::KeepOpen;
  // What the reader saw is what was sent, in order.
  FUZZ_CHECK(stream.substr(0, out.observedBytes.size()) == out.observedBytes,
             "observed bytes are not the stream's: " + what);
  FUZZ_CHECK(out.buffered <= out.observed, "more buffered than received: " + what);
  const std::size_t consumed = out.observed - out.buffered;

  auto allowedError = [&](int e) {
    return e == kConnectionAborted || (ending == Ending::Reset && e == kConnectionReset);
  };
  FUZZ_CHECK(out.headResult == 0 || out.headResult == ReplyReader::kNotHttp ||
                 allowedError(out.headResult),
             "unexpected ReadHead result: " + what);
  FUZZ_CHECK(out.status >= 0 && out.status <= 999, "status: " + what);
  // Empty lines before a status line are skipped; then the first bytes decide.
  std::string_view front = stream;
  for (;;) {
    if (front.substr(0, 1) == "\n") {
      front.remove_prefix(1);
    } else if (front.substr(0, 2) == "\r\n") {
      front.remove_prefix(2);
    } else {
      break;
    }
  }
  const LineVerdict first = front == "\r" ? LineVerdict::Open : ModelStatusLine(front);
  const bool tooManyEmptyLines = stream.size() - front.size() > ReplyReader::kMaxHeadSize;
  if (first == LineVerdict::Invalid || (tooManyEmptyLines && first != LineVerdict::Valid)) {
    FUZZ_CHECK(out.headResult == ReplyReader::kNotHttp, "no status line, yet: " + what);
  }
  if (first == LineVerdict::Open && ended && !tooManyEmptyLines) {
    FUZZ_CHECK(allowedError(out.headResult), "an undecided reply was taken: " + what);
  }
  if (out.headResult != 0) {
    FUZZ_CHECK(
        stream.substr(0, out.rawHead.size() + out.headText.size()) == out.rawHead + out.headText,
        "head texts on failure are not the stream's beginning: " + what);
    if (out.headResult == ReplyReader::kNotHttp) {
      // The refused line is the one after everything the reader took before it.
      std::string_view at = stream.substr(out.rawHead.size());
      FUZZ_CHECK(out.headText.empty(), "a refused reply has a head: " + what);
      FUZZ_CHECK(ModelStatusLine(at) == LineVerdict::Invalid ||
                     (out.rawHead.size() > ReplyReader::kMaxHeadSize &&
                      ModelStatusLine(at) != LineVerdict::Valid),
                 "a valid status line was refused: " + what);
    }
    return;
  }
  FUZZ_CHECK(first == LineVerdict::Valid, "a reply without a valid status line taken: " + what);
  FUZZ_CHECK(out.hasStatusLine, "no status line after a head read: " + what);
  FUZZ_CHECK(stream.substr(0, out.rawHead.size()) == out.rawHead,
             "RawHead is not the stream's beginning: " + what);
  FUZZ_CHECK(out.headComplete, "a head read without failure is incomplete: " + what);
  FUZZ_CHECK(out.rawHead.size() >= out.headText.size() &&
                 out.rawHead.substr(out.rawHead.size() - out.headText.size()) == out.headText,
             "RawHead does not end with HeadText: " + what);
  std::string_view head = out.headText;
  FUZZ_CHECK(ModelStatusLine(head) == LineVerdict::Valid,
             "the final head does not begin with a valid status line: " + what);
  FUZZ_CHECK(head.size() >= 2 && head.back() == '\n' &&
                 (head.substr(head.size() - 2) == "\n\n" ||
                  (head.size() >= 3 && head.substr(head.size() - 3) == "\n\r\n")),
             "HeadText does not end with its empty line: " + what);
  FUZZ_CHECK(out.status == std::stoi(std::string(head.substr(9, 3))),
             "the status is not the status line's: " + what);
  FUZZ_CHECK(out.status < 100 || out.status > 199, "the final status is interim: " + what);

  // The chunk pattern: all 512 bytes but the last, which is not empty.
  for (std::size_t i = 0; i < out.chunkSizes.size(); ++i) {
    FUZZ_CHECK(out.chunkSizes[i] > 0 && out.chunkSizes[i] <= ReplyReader::kChunkSize,
               "chunk size: " + what);
    if (i + 1 < out.chunkSizes.size()) {
      FUZZ_CHECK(out.chunkSizes[i] == ReplyReader::kChunkSize,
                 "a chunk other than the last is short: " + what);
    }
  }
  FUZZ_CHECK(out.bodyResult == 0 || out.bodyResult == ReplyReader::kUndecodableCoding ||
                 (out.capped && out.bodyResult == ReplyReader::kSinkStopped) ||
                 allowedError(out.bodyResult),
             "unexpected body result: " + what);

  const std::string_view rest = stream.substr(out.rawHead.size());
  if (headRequest || out.status == 204 || out.status == 304) {
    FUZZ_CHECK(out.body.empty() && out.bodyResult == 0, "a reply without body has one: " + what);
    FUZZ_CHECK(out.contentLength == -1, "a reply without body has a length: " + what);
    FUZZ_CHECK(consumed == out.rawHead.size(), "bytes past the head consumed: " + what);
    return;
  }
  if (out.contentLength >= 0) {
    const auto length = static_cast<std::uint64_t>(out.contentLength);
    FUZZ_CHECK(out.body.size() <= length, "a body longer than its Content-Length: " + what);
    FUZZ_CHECK(rest.substr(0, out.body.size()) == out.body,
               "a Content-Length body is not the bytes after the head: " + what);
    if (out.bodyResult == 0) {
      FUZZ_CHECK(out.body.size() == length, "a Content-Length body ended short: " + what);
      FUZZ_CHECK(consumed == out.rawHead.size() + length, "consumed past the body: " + what);
    } else if (ended) {
      FUZZ_CHECK(rest.size() < length, "a complete Content-Length body failed: " + what);
      FUZZ_CHECK(out.body == rest, "bytes before the failure were not handed out: " + what);
    }
  }
  if (out.capped) return;

  // Plain header blocks: the framing they name, read independently.
  auto fields = PlainFields(out.headText);
  if (!fields) return;
  int contentLengths = 0;
  std::vector<std::string> codingValues;
  std::string lengthText;
  for (const auto& [name, value] : *fields) {
    if (name == "transfer-encoding") codingValues.push_back(value);
    if (name == "content-length") {
      ++contentLengths;
      lengthText = value;
    }
  }
  const fuzz::CodingListModel codings = fuzz::ModelCodingList(codingValues, kMaxDecodedCodings);
  const bool noCoding = codings.verdict == fuzz::CodingListModel::None;
  if (noCoding && contentLengths == 1 && !lengthText.empty() && lengthText.size() <= 15 &&
      lengthText.find_first_not_of("0123456789") == std::string::npos) {
    FUZZ_CHECK(out.contentLength == std::stoll(lengthText),
               "Content-Length " + lengthText + " not taken: " + what);
  }
  if (!noCoding) {
    FUZZ_CHECK(out.contentLength == -1, "Transfer-Encoding does not win: " + what);
  }
  if (codings.verdict == fuzz::CodingListModel::Refused) {
    FUZZ_CHECK(out.bodyResult == ReplyReader::kUndecodableCoding && out.body.empty(),
               "a coding list that cannot be decoded was read (\"" +
                   Printable(codings.refused) + "\"): " + what);
    FUZZ_CHECK(consumed == out.rawHead.size(), "a refused body was consumed: " + what);
    return;
  }
  // The decoded body as the model gives it; nullopt when a coding cannot be undone.
  bool overLimit = false;
  auto decoded = [&](const std::string& framed) {
    return fuzz::ModelDecode(codings.codings, framed, kBodyCap, overLimit);
  };
  const bool coded = !codings.codings.empty();
  if (codings.chunked) {
    const ChunkedModel model = ModelChunked(rest);
    const std::string expected = " (the plain rules give \"" + Printable(model.body) + "\")";
    switch (model.verdict) {
      case ChunkedModel::Complete: {
        const std::optional<std::string> body = decoded(model.body);
        if (overLimit) break;
        if (!body) {
          FUZZ_CHECK(out.bodyResult == ReplyReader::kUndecodableCoding,
                     "chunks that do not decode were taken: " + what + expected);
          break;
        }
        FUZZ_CHECK(out.bodyResult == 0, "a well-formed chunked body failed: " + what + expected);
        FUZZ_CHECK(out.body == *body, "a chunked body is not its decoding: " + what + expected);
        FUZZ_CHECK(consumed == out.rawHead.size() + model.length,
                   "consumed past the chunked body: " + what);
        break;
      }
      case ChunkedModel::Invalid:
        // Under a coding the stage may find its bytes corrupt before the framing fails.
        FUZZ_CHECK(out.bodyResult == kConnectionAborted ||
                       (coded && out.bodyResult == ReplyReader::kUndecodableCoding),
                   "invalid chunked coding was not refused: " + what + expected);
        if (!coded) {
          FUZZ_CHECK(out.body == model.body,
                     "the bytes before invalid chunked coding: " + what + expected);
        }
        break;
      case ChunkedModel::Incomplete:
        if (ended) {
          FUZZ_CHECK(
              out.bodyResult == (ending == Ending::Reset ? kConnectionReset : kConnectionAborted) ||
                  (coded && out.bodyResult == ReplyReader::kUndecodableCoding),
              "a chunked body cut off by the end did not fail: " + what + expected);
          if (!coded) {
            FUZZ_CHECK(out.body == model.body,
                       "the bytes of a cut-off chunked body: " + what + expected);
          }
        }
        break;
      case ChunkedModel::Unknown:
        break;
    }
    return;
  }
  if (contentLengths == 0 || !noCoding) {
    // Up to the close, the codings undone.
    if (ending == Ending::Close) {
      const std::optional<std::string> body = decoded(std::string(rest));
      if (overLimit) return;
      if (body) {
        FUZZ_CHECK(out.bodyResult == 0 && out.body == *body,
                   "a body up to the close is not its bytes decoded: " + what);
      } else {
        FUZZ_CHECK(out.bodyResult == ReplyReader::kUndecodableCoding,
                   "a body up to the close that does not decode was taken: " + what);
      }
    } else if (ending == Ending::Reset && !coded) {
      FUZZ_CHECK(out.body == rest && out.bodyResult == kConnectionReset,
                 "a body up to a reset: " + what);
    }
  }
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  if (size < 4) return -1;
  const unsigned options = data[0];
  const std::uint32_t start = data[1] | (data[2] << 8) | (data[3] << 16);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  const Ending ending = (options & 1) ? Ending::Reset : Ending::Close;
  const std::vector<std::size_t> pieces = PieceSizes(stream.size(), (options >> 1) & 3, start);
  const std::vector<std::size_t> onePiece = PieceSizes(stream.size(), 3, 0);

  Outcome split = ReadReply(stream, pieces, ending, false);
  CheckOne(stream, split, ending, false, "GET in pieces");
  Outcome whole = ReadReply(stream, onePiece, ending, false);
  CheckOne(stream, whole, ending, false, "GET in one piece");
  FUZZ_CHECK(split.SameAs(whole), "the outcome depends on the piece sizes:\n  pieces: " +
                                      split.Describe() + "\n  whole:  " + whole.Describe() +
                                      "\nstream: \"" + fuzz::Printable(stream) + "\"");

  Outcome head = ReadReply(stream, pieces, ending, true);
  CheckOne(stream, head, ending, true, "HEAD in pieces");

  // A reply that ended by its own framing (not by the close) also ends on an open connection.
  const bool framed = whole.headResult == 0 && whole.bodyResult == 0 && whole.framedBody;
  if (framed) {
    Outcome open = ReadReply(stream, onePiece, Ending::KeepOpen, false);
    CheckOne(stream, open, Ending::KeepOpen, false, "GET on an open connection");
    FUZZ_CHECK(open.SameAs(whole), "the outcome depends on the close:\n  open:   " +
                                       open.Describe() + "\n  closed: " + whole.Describe());
  }
  if (head.headResult == 0 && head.hasStatusLine) {
    Outcome open = ReadReply(stream, pieces, Ending::KeepOpen, true);
    FUZZ_CHECK(open.SameAs(head), "HEAD depends on the close:\n  open:   " + open.Describe() +
                                      "\n  closed: " + head.Describe());
  }
  return 0;
}
