#include "component/ReplyReader.h"

#include <algorithm>
#include <cstring>

#include "component/HeaderFields.h"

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
    Fail(stream_.LastError() != 0 ? stream_.LastError() : net::kWsaEconnaborted);
    return -1;
  }
  if (n == 0) {
    closed_ = true;
    return 0;
  }
  if (rawObserver_) rawObserver_(std::string_view(buffer_.data() + end_, static_cast<std::size_t>(n)));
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

int ReplyReader::ReadHead() {
  if (buffer_.empty()) buffer_.resize(kReceiveBlock);
  // Looks at the first bytes without taking them: empty lines before a status line are
  // skipped, and enough bytes must arrive to tell a status line from an HTTP/0.9 body.
  static constexpr std::string_view kPrefix = "HTTP/";
  std::size_t skip = 0;  // bytes of empty lines at the front
  std::string_view at;
  bool undecided = true;
  for (;;) {
    at = std::string_view(buffer_.data() + begin_ + skip, end_ - begin_ - skip);
    if (!at.empty() && at[0] == '\n') {
      skip += 1;
      continue;
    }
    if (at.size() >= 2 && at[0] == '\r' && at[1] == '\n') {
      skip += 2;
      continue;
    }
    undecided = (at.size() < kPrefix.size() && kPrefix.substr(0, at.size()) == at) || at == "\r";
    // A buffer full of empty lines is no reply to wait for: it is taken as a body.
    if (!undecided || closed_ || end_ - begin_ == buffer_.size()) break;
    if (Fill() < 0) return error_;
  }
  if (at.substr(0, kPrefix.size()) != kPrefix) {
    // A close before the bytes could be told from a status line (nothing, "HTTP", empty
    // lines alone) leaves no reply.
    if (undecided && closed_) return Fail(net::kWsaEconnaborted);
    // All body from its first byte, the empty lines included.
    mode_ = Mode::UntilClose;
    return 0;
  }
  hasStatusLine_ = true;
  rawHead_.append(buffer_.data() + begin_, skip);
  begin_ += skip;

  std::string line;
  for (;;) {
    head_.clear();
    headComplete_ = false;
    bool first = true;
    for (;;) {
      std::size_t room = kMaxHeadSize > rawHead_.size() + head_.size()
                             ? kMaxHeadSize - rawHead_.size() - head_.size()
                             : 0;
      bool ok = ReadLine(line, std::min(room, kMaxLineSize));
      if (ok && first && IsEmptyLine(line)) {
        // An empty line before the status line of the next response is no part of it.
        rawHead_ += line;
        continue;
      }
      head_ += line;
      if (!ok) return error_;
      if (!first && IsEmptyLine(line)) break;
      first = false;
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
  std::string_view statusLine = head.substr(0, eol);
  status_ = 0;
  std::size_t blank = statusLine.find(' ');
  if (blank != std::string_view::npos) {
    std::size_t i = blank;
    while (i < statusLine.size() && statusLine[i] == ' ') ++i;
    auto digit = [&](std::size_t at) {
      return at < statusLine.size() && statusLine[at] >= '0' && statusLine[at] <= '9';
    };
    // A status is exactly three digits: "2000" is none, not 200.
    if (digit(i) && digit(i + 1) && digit(i + 2) && !digit(i + 3)) {
      status_ = (statusLine[i] - '0') * 100 + (statusLine[i + 1] - '0') * 10 +
                (statusLine[i + 2] - '0');
    }
  }

  bool chunked = false;
  bool hasTransferEncoding = false;
  bool hasLength = false;
  bool lengthInvalid = false;
  std::int64_t length = -1;
  std::string_view fieldLines =
      eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
  // Folded lines are unfolded before any field is read.
  for (const HeaderField& field : ParseHeaderFields(fieldLines)) {
    std::string_view value = field.value;
    if (FieldNameEquals(field.name, "Transfer-Encoding")) {
      hasTransferEncoding = true;
      // The last coding applied decides; earlier lines are overridden by later ones.
      std::size_t comma = value.rfind(',');
      std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
      chunked = FieldNameEquals(last, "chunked");
    } else if (FieldNameEquals(field.name, "Content-Length")) {
      std::int64_t n = -1;
      if (!ParseContentLength(value, n) || (hasLength && n != length)) lengthInvalid = true;
      hasLength = true;
      length = n;
    }
  }

  if (status_ >= 100 && status_ <= 199) return;
  if (headRequest_ || status_ == 204 || status_ == 304) {
    mode_ = Mode::None;
  } else if (hasTransferEncoding) {
    mode_ = chunked ? Mode::Chunked : Mode::UntilClose;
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

// Makes decoded body bytes available at the front of the buffer. Returns their count (> 0),
// 0 at the end of the body, -1 on failure.
long ReplyReader::Available(const char*& data) {
  if (error_ != 0) return -1;
  for (;;) {
    switch (mode_) {
      case Mode::None:
        bodyDone_ = true;
        return 0;
      case Mode::Invalid:
        Fail(net::kWsaEconnaborted);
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

void ReplyReader::Consume(std::size_t n) {
  begin_ += n;
  if (mode_ == Mode::Length || mode_ == Mode::Chunked) remaining_ -= static_cast<std::int64_t>(n);
}

bool ReplyReader::NextChunk(std::string_view& chunk) {
  chunk = {};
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

FinalReply ReadFinalReply(net::ByteStream& stream, int sendError) {
  ReplyReader reader(stream, false);
  FinalReply reply;
  reply.sendError = sendError;
  reply.receiveError = reader.ReadHead();
  if (reply.receiveError == 0) reply.status = reader.Status();
  return reply;
}

}  // namespace tarnwick
