#include "component/http/ReplyReader.h"

#include <algorithm>
#include <cstring>

#include "component/operations/FailureTexts.h"
#include "component/http/HeaderFields.h"

namespace tarnwick {
namespace {

// Kernel reads of this size keep loopback transfers at the speed of the file write.
constexpr std::size_t kReceiveBlock = 64 * 1024;
constexpr std::size_t kMaxLineSize = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsEmptyLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

// Parses one Content-Length value, which may repeat the same number in a list.
bool ParseContentLength(std::string_view value, std::int64_t& out) {
  std::int64_t result = -1;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma));
    if (item.empty()) return false;
    std::int64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return false;
      if (n > (INT64_MAX - 9) / 10) return false;
      n = n * 10 + (c - '0');
    }
    if (result >= 0 && n != result) return false;
    result = n;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  out = result;
  return true;
}

}  // namespace

ReplyReader::ReplyReader(net::ByteStream& stream, bool headRequest)
    : stream_(stream), headRequest_(headRequest) {}

int ReplyReader::Fail(int error) {
  error_ = error;
  return error;
}

long ReplyReader::Fill() {
  if (closed_) return 0;
  if (buffer_.empty()) buffer_.resize(kReceiveBlock);
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  long n = stream_.Receive(buffer_.data() + end_, buffer_.size() - end_);
  if (n < 0) {
    if (stream_.FailedInTls()) {
      tlsReason_ = stream_.TlsFailureReason();
      Fail(kTlsFailure);
    } else {
      Fail(stream_.LastError() != 0 ? stream_.LastError() : net::kWsaEconnaborted);
    }
    return -1;
  }
  if (n == 0) {
    closed_ = true;
    return 0;
  }
  end_ += static_cast<std::size_t>(n);
  ++receives_;
  return n;
}

// Reads one line up to and including its LF into line. False on a receive failure, on a
// close before the LF (line then holds what arrived) or past limit; Error() tells which.
bool ReplyReader::ReadLine(std::string& line, std::size_t limit) {
  line.clear();
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = begin_ < end_ ? std::memchr(start, '\n', end_ - begin_) : nullptr;
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1
                          : end_ - begin_;
    if (line.size() + take > limit) {
      Fail(net::kWsaEconnaborted);
      return false;
    }
    line.append(start, take);
    begin_ += take;
    if (lf) return true;
    long n = Fill();
    if (n < 0) return false;
    if (n == 0) {
      Fail(net::kWsaEconnaborted);
      return false;
    }
  }
}

StatusLineVerdict CheckStatusLine(std::string_view bytes, int& status) {
  // "HTTP/" digit "." digit " " digit digit digit, then a blank or the line end.
  static constexpr std::string_view kForm = "HTTP/9.9 999";
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (i >= bytes.size()) return StatusLineVerdict::NeedMore;
    const char c = bytes[i];
    const bool ok = kForm[i] == '9' ? c >= '0' && c <= '9' : c == kForm[i];
    if (!ok) return StatusLineVerdict::Invalid;
  }
  const int number = (bytes[9] - '0') * 100 + (bytes[10] - '0') * 10 + (bytes[11] - '0');
  if (number < 100 || number > 599) return StatusLineVerdict::Invalid;
  std::string_view after = bytes.substr(kForm.size());
  if (after.empty() || after == "\r") return StatusLineVerdict::NeedMore;
  if (after[0] != ' ' && after[0] != '\n' && after.substr(0, 2) != "\r\n") {
    return StatusLineVerdict::Invalid;
  }
  status = number;
  return StatusLineVerdict::Valid;
}

// Takes the empty lines before a status line (into RawHead) and waits until the bytes after
// them tell whether a status line begins there.
int ReplyReader::SkipToStatusLine() {
  for (;;) {
    std::string_view at(buffer_.data() + begin_, end_ - begin_);
    std::size_t empty = 0;
    if (!at.empty() && at[0] == '\n') {
      empty = 1;
    } else if (at.size() >= 2 && at[0] == '\r' && at[1] == '\n') {
      empty = 2;
    }
    if (empty > 0) {
      rawHead_.append(at.data(), empty);
      begin_ += empty;
      continue;
    }
    int status = 0;
    // A lone CR may still become an empty line.
    const StatusLineVerdict verdict =
        at == "\r" ? StatusLineVerdict::NeedMore : CheckStatusLine(at, status);
    if (verdict == StatusLineVerdict::Valid) {
      hasStatusLine_ = true;
      status_ = status;
      return 0;
    }
    if (verdict == StatusLineVerdict::Invalid || rawHead_.size() > kMaxHeadSize) {
      return Fail(kNotHttp);
    }
    // A close before the bytes could be told from a status line leaves no reply.
    if (closed_) return Fail(net::kWsaEconnaborted);
    if (Fill() < 0) return error_;
  }
}

int ReplyReader::ReadHead() {
  if (buffer_.empty()) buffer_.resize(kReceiveBlock);
  std::string line;
  for (;;) {
    // One response per pass: the interim ones, then the final one.
    head_.clear();
    headComplete_ = false;
    if (int err = SkipToStatusLine(); err != 0) return err;
    for (;;) {
      std::size_t room = kMaxHeadSize > rawHead_.size() + head_.size()
                             ? kMaxHeadSize - rawHead_.size() - head_.size()
                             : 0;
      bool ok = ReadLine(line, std::min(room, kMaxLineSize));
      head_ += line;
      if (!ok) return error_;
      // The status line is never empty: the first empty line ends the block.
      if (IsEmptyLine(line)) break;
    }
    headComplete_ = true;
    ParseHeadFields();
    rawHead_ += head_;
    if (status_ < 100 || status_ > 199) break;
  }
  return 0;
}

void ReplyReader::ParseHeadFields() {
  std::string_view head = head_;
  std::size_t eol = head.find('\n');

  std::vector<std::string_view> codings;
  contentCodings_.clear();
  contentType_.clear();
  bool hasContentType = false;
  bool hasLength = false;
  bool lengthInvalid = false;
  std::int64_t length = -1;
  std::string_view fieldLines =
      eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
  // Folded lines are unfolded before any field is read.
  const std::vector<HeaderField> fields = ParseHeaderFields(fieldLines);
  for (const HeaderField& field : fields) {
    std::string_view value = field.value;
    if (FieldNameEquals(field.name, "Transfer-Encoding")) {
      // Every line adds to one list.
      codings.push_back(value);
    } else if (FieldNameEquals(field.name, "Content-Encoding")) {
      contentCodings_.push_back(field.value);
    } else if (FieldNameEquals(field.name, "Content-Type") && !hasContentType) {
      hasContentType = true;
      contentType_ = field.value;
    } else if (FieldNameEquals(field.name, "Content-Length")) {
      std::int64_t n = -1;
      if (!ParseContentLength(value, n) || (hasLength && n != length)) lengthInvalid = true;
      hasLength = true;
      length = n;
    }
  }

  if (status_ >= 100 && status_ <= 199) return;
  codings_ = ParseTransferCodings(codings);
  if (headRequest_ || status_ == 204 || status_ == 304) {
    mode_ = Mode::None;
  } else if (codings_.present) {
    if (!codings_.refused.empty()) {
      mode_ = Mode::Refused;
      return;
    }
    mode_ = codings_.chunked ? Mode::Chunked : Mode::UntilClose;
    for (std::size_t i = 0; i < codings_.decode.size(); ++i) {
      AddStage(codings_.decode[i], codings_.names[i]);
    }
  } else if (lengthInvalid) {
    // The header block stands (its status counts); only a body cannot be delimited.
    mode_ = Mode::Invalid;
  } else if (hasLength) {
    mode_ = Mode::Length;
    contentLength_ = length;
    remaining_ = length;
  } else {
    mode_ = Mode::UntilClose;
  }
}

void ReplyReader::AddStage(TransferCoding coding, std::string name) {
  BodySource& input = stages_.empty() ? static_cast<BodySource&>(framed_) : *stages_.back();
  stages_.push_back(std::make_unique<InflateStage>(input, coding));
  stageNames_.push_back(std::move(name));
}

void ReplyReader::DecodeContent() {
  if (error_ != 0 || contentStages_ != 0 || !refusedContent_.empty()) return;
  // No body, one the framing cannot give, or an empty one: nothing to decode.
  if (mode_ == Mode::None || mode_ == Mode::Invalid || mode_ == Mode::Refused ||
      (mode_ == Mode::Length && contentLength_ == 0)) {
    return;
  }
  std::vector<std::string_view> values(contentCodings_.begin(), contentCodings_.end());
  const TransferCodingList list = ParseContentCodings(values);
  if (!list.refused.empty()) {
    refusedContent_ = list.refused;
    return;
  }
  for (std::size_t i = 0; i < list.decode.size(); ++i) {
    AddStage(list.decode[i], list.names[i]);
    ++contentStages_;
  }
}

namespace {

// The host of server ("host", "host:port", "[v6]:port") without its port.
std::string_view HostOf(std::string_view server) {
  const std::size_t colon = server.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == server.size()) return server;
  if (server.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) return server;
  const std::string_view host = server.substr(0, colon);
  // A bare IPv6 literal has colons of its own; a bracketed one ends in "]".
  if (host.find(':') != std::string_view::npos && host.back() != ']') return server;
  return host;
}

}  // namespace

std::string ReplyReader::FaultText(std::string_view server) const {
  if (error_ == kTlsFailure) {
    return FormatTexts(kSecureConnectionFailedText, HostOf(server), tlsReason_);
  }
  if (error_ == kUndecodableCoding) {
    return FormatTexts(contentFault_ ? kUndecodableContentText : kUndecodableCodingText, server,
                       undecodable_);
  }
  return FormatTexts(kNotHttpText, server, {});
}

int ReplyReader::ReportFault(int error, std::string_view server, std::string& errorText) const {
  if (!IsFault(error)) return -1;
  errorText = FaultText(server);
  return FaultCode(error);
}

long ReplyReader::Available(const char*& data) {
  if (error_ != 0) return -1;
  if (!refusedContent_.empty()) {
    undecodable_ = refusedContent_;
    contentFault_ = true;
    Fail(kUndecodableCoding);
    return -1;
  }
  if (stages_.empty()) return FramedAvailable(data);
  const long n = stages_.back()->Available(data);
  if (n < 0 && error_ == 0) {
    // Not the framing's failure: a stage found its coded bytes corrupt or cut short.
    for (std::size_t i = 0; i < stages_.size(); ++i) {
      if (stages_[i]->Corrupt()) {
        undecodable_ = stageNames_[i];
        contentFault_ = i + contentStages_ >= stages_.size();
        break;
      }
    }
    Fail(kUndecodableCoding);
  }
  return n;
}

void ReplyReader::Consume(std::size_t n) {
  if (stages_.empty()) {
    FramedConsume(n);
  } else {
    stages_.back()->Consume(n);
  }
}

// Makes the body bytes as their framing gives them available at the front of the buffer.
// Returns their count (> 0), 0 at the end of the body, -1 on failure.
long ReplyReader::FramedAvailable(const char*& data) {
  if (error_ != 0) return -1;
  for (;;) {
    switch (mode_) {
      case Mode::None:
        bodyDone_ = true;
        return 0;
      case Mode::Invalid:
        Fail(net::kWsaEconnaborted);
        return -1;
      case Mode::Refused:
        undecodable_ = codings_.refused;
        Fail(kUndecodableCoding);
        return -1;
      case Mode::UntilClose:
        if (begin_ == end_) {
          long n = Fill();
          if (n < 0) return -1;
          if (n == 0) {
            bodyDone_ = true;
            return 0;
          }
        }
        data = buffer_.data() + begin_;
        return static_cast<long>(end_ - begin_);
      case Mode::Length:
        if (remaining_ == 0) {
          bodyDone_ = true;
          return 0;
        }
        return Delimited(data);
      case Mode::Chunked: {
        if (remaining_ > 0) return Delimited(data);
        std::string line;
        if (chunkDataPending_) {
          if (!ReadLine(line, kMaxLineSize)) return -1;
          if (!IsEmptyLine(line)) {
            Fail(net::kWsaEconnaborted);
            return -1;
          }
          chunkDataPending_ = false;
        }
        if (!ReadLine(line, kMaxLineSize)) return -1;
        std::int64_t size = 0;
        std::size_t digits = 0;
        int significant = 0;  // leading zeros do not count towards the size limit
        for (char c : line) {
          int v;
          if (c >= '0' && c <= '9') v = c - '0';
          else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
          else break;
          ++digits;
          if ((size != 0 || v != 0) && ++significant > 15) {
            Fail(net::kWsaEconnaborted);
            return -1;
          }
          size = size * 16 + v;
        }
        std::string_view after = std::string_view(line).substr(digits);
        if (digits == 0 || !(after.empty() || after[0] == ';' || after[0] == ' ' ||
                             after[0] == '\t' || after[0] == '\r' || after[0] == '\n')) {
          Fail(net::kWsaEconnaborted);
          return -1;
        }
        if (size == 0) {
          // Trailer fields up to the empty line end the chunked body.
          std::size_t trailerBytes = 0;
          do {
            if (!ReadLine(line, kMaxLineSize)) return -1;
            trailerBytes += line.size();
            if (trailerBytes > kMaxHeadSize) {
              Fail(net::kWsaEconnaborted);
              return -1;
            }
          } while (!IsEmptyLine(line));
          mode_ = Mode::None;
          bodyDone_ = true;
          return 0;
        }
        remaining_ = size;
        chunkDataPending_ = true;
        continue;
      }
    }
  }
}

// The next bytes of a body part whose length is known (remaining_ > 0): a close before they
// arrive is a failed receive.
long ReplyReader::Delimited(const char*& data) {
  if (begin_ == end_) {
    long n = Fill();
    if (n < 0) return -1;
    if (n == 0) {
      Fail(net::kWsaEconnaborted);
      return -1;
    }
  }
  data = buffer_.data() + begin_;
  return static_cast<long>(std::min<std::int64_t>(end_ - begin_, remaining_));
}

void ReplyReader::FramedConsume(std::size_t n) {
  begin_ += n;
  if (mode_ == Mode::Length || mode_ == Mode::Chunked) remaining_ -= static_cast<std::int64_t>(n);
}

bool ReplyReader::NextChunk(std::string_view& chunk) {
  chunk = {};
  // A stage may fail after the framing ended: the failure stands.
  if (error_ != 0) return false;
  if (bodyDone_) return true;
  std::size_t have = 0;
  while (have < kChunkSize) {
    const char* data = nullptr;
    long n = Available(data);
    if (n < 0) {
      // Bytes that arrived before the failure are handed out first; the next call fails.
      if (have == 0) return false;
      break;
    }
    if (n == 0) break;
    std::size_t take = std::min(static_cast<std::size_t>(n), kChunkSize - have);
    if (have == 0 && take == kChunkSize) {
      // A whole chunk lies in the buffer: hand it out without a copy.
      chunk = std::string_view(data, take);
      Consume(take);
      return true;
    }
    std::memcpy(stage_ + have, data, take);
    have += take;
    Consume(take);
  }
  chunk = std::string_view(stage_, have);
  return true;
}

int ReplyReader::ReadBodyInto(BodySink& sink) {
  // The bytes are received into the buffer and copied out in spans as large as it holds:
  // receiving straight into the caller's cold storage measured slower on loopback than this
  // copy out of a block that stays in the cache.
  for (;;) {
    const char* data = nullptr;
    long n = Available(data);
    if (n < 0) return error_;
    if (n == 0) return 0;
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      std::span<char> room = sink.Room(left);
      if (room.empty()) return kSinkStopped;
      const std::size_t take = std::min(room.size(), left);
      std::memcpy(room.data(), data, take);
      Consume(take);
      data += take;
      left -= take;
      if (!sink.Filled(take)) return kSinkStopped;
    }
  }
}

namespace {

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when one of the comma-separated tokens of value is token (lower case), letter case
// ignored.
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(),
                   [](char a, char b) { return LowerLetter(a) == b; })) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool ReplyReader::KeepsConnection() const {
  if (error_ != 0 || !headComplete_ || !hasStatusLine_ || begin_ != end_) return false;
  const bool ended = mode_ == Mode::None ||
                     ((mode_ == Mode::Length || mode_ == Mode::Chunked) && bodyDone_) ||
                     (mode_ == Mode::Length && contentLength_ == 0 && stages_.empty());
  if (!ended) return false;
  const std::string_view head = head_;
  // "HTTP/1.1" and later keep the connection unless told otherwise; HTTP/1.0 only when told.
  const bool persistentVersion = head.size() >= 8 && (head[5] > '1' || (head[5] == '1' && head[7] >= '1'));
  bool close = false;
  bool keepAlive = false;
  for (const HeaderField& field : ParseHeaderFields(head.substr(head.find('\n') + 1))) {
    if (!FieldNameEquals(field.name, "Connection")) continue;
    close = close || HasToken(field.value, "close");
    keepAlive = keepAlive || HasToken(field.value, "keep-alive");
  }
  return !close && (persistentVersion || keepAlive);
}

FinalReply FinalReplyOf(const ReplyReader& reader, int sendError, int headError,
                        std::string_view server) {
  FinalReply reply;
  reply.sendError = sendError;
  if (ReplyReader::IsFault(headError)) {
    reply.faultText = reader.FaultText(server);
    reply.faultCode = ReplyReader::FaultCode(headError);
  } else {
    reply.receiveError = headError;
  }
  if (headError == 0) reply.status = reader.Status();
  reply.nothingArrived = headError != 0 && reader.Receives() == 0;
  reply.keepsConnection = headError == 0 && reader.KeepsConnection();
  return reply;
}

FinalReply ReadFinalReply(net::ByteStream& stream, int sendError, std::string_view server) {
  ReplyReader reader(stream, false);
  const int err = reader.ReadHead();
  return FinalReplyOf(reader, sendError, err, server);
}

}  // namespace tarnwick
