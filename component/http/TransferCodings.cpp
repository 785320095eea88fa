#include "component/http/TransferCodings.h"

#include <algorithm>
#include <new>

#include "component/http/RequestText.h"

namespace tarnwick {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A server's element as a failure text shows it.
std::string Shown(std::string_view element) {
  std::string out(element.substr(0, kMaxShownName));
  for (char& c : out) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return out;
}

// Whether the first two bytes of a deflate body are a zlib header (RFC 1950: method 8, a
// window of at most 32 KiB, the check bits right).
bool IsZlibHeader(const unsigned char* b) {
  return (b[0] & 0x0F) == 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 == 0;
}

// The list the values make. With chunkedLast, "chunked" is the framing when it comes last;
// otherwise it is a coding like any other that cannot be decoded.
TransferCodingList ParseCodings(std::span<const std::string_view> values, bool chunkedLast) {
  TransferCodingList list;
  std::vector<std::string_view> elements;
  for (std::string_view value : values) {
    for (;;) {
      const std::size_t comma = value.find(',');
      std::string_view element = TrimBlanks(value.substr(0, comma));
      // "identity" is no coding: "chunked, identity" ends in chunked.
      if (!element.empty() && Lower(element) != "identity") elements.push_back(element);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  list.present = !elements.empty();
  std::vector<TransferCoding> applied;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string name = Lower(elements[i]);
    const bool decodable = name == "gzip" || name == "x-gzip" || name == "deflate";
    if (chunkedLast && name == "chunked" && i + 1 == elements.size()) {
      list.chunked = true;
    } else if (decodable && applied.size() < kMaxDecodedCodings) {
      applied.push_back(name == "deflate" ? TransferCoding::Deflate : TransferCoding::Gzip);
      names.push_back(name);
    } else {
      // Another coding, "chunked" before the end, or one coding too many.
      list.refused = Shown(elements[i]);
      return list;
    }
  }
  list.decode.assign(applied.rbegin(), applied.rend());
  list.names.assign(names.rbegin(), names.rend());
  return list;
}

// The q value of an Accept-Encoding element's parameters is 0 ("q=0", "q=0.000").
bool WeightIsZero(std::string_view parameters) {
  for (;;) {
    const std::size_t semicolon = parameters.find(';');
    std::string_view parameter = TrimBlanks(parameters.substr(0, semicolon));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q')) {
      std::string_view value = TrimBlanks(parameter.substr(1));
      if (!value.empty() && value.front() == '=') {
        value = TrimBlanks(value.substr(1));
        return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos &&
               value.front() == '0';
      }
    }
    if (semicolon == std::string_view::npos) return false;
    parameters.remove_prefix(semicolon + 1);
  }
}

}  // namespace

TransferCodingList ParseTransferCodings(std::span<const std::string_view> values) {
  return ParseCodings(values, true);
}

TransferCodingList ParseContentCodings(std::span<const std::string_view> values) {
  return ParseCodings(values, false);
}

bool AsksForDecodedContent(std::string_view acceptEncoding) {
  // A line the request does not carry asks for nothing.
  if (!IsCompleteHeaderLine(acceptEncoding)) return false;
  const std::size_t colon = acceptEncoding.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view value = acceptEncoding.substr(colon + 1);
  value.remove_suffix(2);  // its CR LF
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view element = value.substr(0, comma);
    const std::size_t semicolon = element.find(';');
    const std::string name = Lower(TrimBlanks(element.substr(0, semicolon)));
    const bool decodable = name == "gzip" || name == "x-gzip" || name == "deflate" || name == "*";
    if (decodable &&
        (semicolon == std::string_view::npos || !WeightIsZero(element.substr(semicolon + 1)))) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

InflateStage::InflateStage(BodySource& input, TransferCoding coding) : input_(input) {
  // Gzip knows its kind at once (zlib tells a gzip from a zlib header itself).
  if (coding == TransferCoding::Gzip) Start(MAX_WBITS + 32);
}

InflateStage::~InflateStage() {
  if (started_) inflateEnd(&zlib_);
}

void InflateStage::Start(int windowBits) {
  zlib_ = z_stream{};
  // With a valid window size zlib fails here only for lack of memory.
  if (inflateInit2(&zlib_, windowBits) != Z_OK) throw std::bad_alloc();
  started_ = true;
}

long InflateStage::Fail() {
  corrupt_ = true;
  return -1;
}

long InflateStage::Inflate(const char* in, std::size_t n) {
  static const char kNothing = 0;
  zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in != nullptr ? in : &kNothing));
  zlib_.avail_in = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
  zlib_.next_out = reinterpret_cast<Bytef*>(output_ + outputEnd_);
  zlib_.avail_out = static_cast<uInt>(kOutputSize - outputEnd_);
  const uInt inBefore = zlib_.avail_in;
  const uInt outBefore = zlib_.avail_out;
  const int rc = inflate(&zlib_, Z_NO_FLUSH);
  const std::size_t taken = inBefore - zlib_.avail_in;
  outputEnd_ += outBefore - zlib_.avail_out;
  if (rc == Z_STREAM_END) {
    finished_ = true;
    return static_cast<long>(taken);
  }
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  // Z_DATA_ERROR, Z_NEED_DICT (a preset dictionary no reply can name), Z_STREAM_ERROR; and a
  // call that took nothing and gave nothing although both sides had room (cannot go on).
  if (rc != Z_OK || (taken == 0 && outBefore == zlib_.avail_out)) return -1;
  return static_cast<long>(taken);
}

long InflateStage::Available(const char*& data) {
  if (outputBegin_ == outputEnd_) {
    outputBegin_ = outputEnd_ = 0;
    if (corrupt_) return -1;
    // Decodes until some output is there: input that gives none (a header, an empty block)
    // is taken and the next asked for.
    while (outputEnd_ == 0) {
      const char* in = nullptr;
      const long n = input_.Available(in);
      if (n < 0) return -1;
      if (finished_) {
        // Bytes after the end of the coded stream are no part of it.
        return n == 0 ? 0 : Fail();
      }
      if (n == 0) {
        // The input ended: what zlib still holds comes out (it may have stopped at a full
        // output buffer), and the coded stream must end with it; else the body was cut short.
        if (!started_ || Inflate(nullptr, 0) < 0) return Fail();
        continue;
      }
      auto size = static_cast<std::size_t>(n);
      if (!started_) {
        // Deflate: the first two bytes tell a zlib stream from raw deflate data.
        std::size_t take = 0;
        while (take < size && headerBytes_ < sizeof header_) {
          header_[headerBytes_++] = static_cast<unsigned char>(in[take++]);
        }
        input_.Consume(take);
        if (headerBytes_ < sizeof header_) continue;
        Start(IsZlibHeader(header_) ? MAX_WBITS : -MAX_WBITS);
        if (Inflate(reinterpret_cast<const char*>(header_), sizeof header_) !=
            static_cast<long>(sizeof header_)) {
          return Fail();
        }
        continue;
      }
      const long taken = Inflate(in, size);
      if (taken < 0) return Fail();
      input_.Consume(static_cast<std::size_t>(taken));
    }
  }
  data = output_ + outputBegin_;
  return static_cast<long>(outputEnd_ - outputBegin_);
}

void InflateStage::Consume(std::size_t n) { outputBegin_ += n; }

}  // namespace tarnwick
