// A model of the transfer coding rule for the fuzz targets, written apart from the
// component's own code: the list that Transfer-Encoding values make, and the decoding of a
// whole coded body at once (zlib's one-shot use over buffers, where the component streams).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fuzz {

struct CodingListModel {
  enum Verdict { None, Decodable, Refused } verdict = None;
  bool chunked = false;
  // The codings as listed (applied first to last), lower case, "chunked" and "identity" left
  // out.
  std::vector<std::string> codings;
  std::string refused;  // the element refused, as sent
};

inline std::string ModelLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// values: the Transfer-Encoding values in order. maxCodings: how many gzip/deflate codings
// one body may carry.
inline CodingListModel ModelCodingList(const std::vector<std::string>& values,
                                       std::size_t maxCodings) {
  std::vector<std::string> elements;
  for (const std::string& value : values) {
    std::string element;
    auto flush = [&] {
      std::size_t b = element.find_first_not_of(" \t");
      std::size_t e = element.find_last_not_of(" \t");
      if (b != std::string::npos) elements.push_back(element.substr(b, e - b + 1));
      element.clear();
    };
    for (char c : value) {
      if (c == ',') {
        flush();
      } else {
        element += c;
      }
    }
    flush();
  }
  CodingListModel m;
  std::vector<std::string> kept;
  for (const std::string& e : elements) {
    if (ModelLower(e) != "identity") kept.push_back(e);
  }
  if (kept.empty()) return m;
  m.verdict = CodingListModel::Decodable;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string name = ModelLower(kept[i]);
    const bool last = i + 1 == kept.size();
    if (name == "chunked" && last) {
      m.chunked = true;
    } else if ((name == "gzip" || name == "x-gzip" || name == "deflate") &&
               m.codings.size() < maxCodings) {
      m.codings.push_back(name);
    } else {
      m.verdict = CodingListModel::Refused;
      m.refused = kept[i];
      m.chunked = false;
      m.codings.clear();
      return m;
    }
  }
  return m;
}

// One coding undone over the whole of coded: the decoded bytes, or nullopt when coded is no
// complete stream of that coding with nothing after it. More than limit decoded bytes: sets
// overLimit (the result is then unknown).
inline std::optional<std::string> ModelUndo(const std::string& coding, const std::string& coded,
                                            std::size_t limit, bool& overLimit) {
  int bits = MAX_WBITS + 32;
  if (coding == "deflate") {
    if (coded.size() < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(coded[0]);
    const auto b1 = static_cast<unsigned char>(coded[1]);
    const bool zlibHeader = (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
    bits = zlibHeader ? MAX_WBITS : -MAX_WBITS;
  }
  z_stream z{};
  if (inflateInit2(&z, bits) != Z_OK) return std::nullopt;
  std::string out(limit + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  const bool complete = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (produced > limit) {
    overLimit = true;
    return std::nullopt;
  }
  if (!complete) return std::nullopt;
  out.resize(produced);
  return out;
}

// The list's codings undone, the one applied last first; nullopt when one of them cannot be.
inline std::optional<std::string> ModelDecode(const std::vector<std::string>& codings,
                                              std::string body, std::size_t limit,
                                              bool& overLimit, std::size_t* failedAt = nullptr) {
  for (std::size_t i = codings.size(); i-- > 0;) {
    std::optional<std::string> undone = ModelUndo(codings[i], body, limit, overLimit);
    if (!undone) {
      if (failedAt) *failedAt = i;
      return std::nullopt;
    }
    body = std::move(*undone);
  }
  return body;
}

// coded made with zlib in the coding's own form (gzip for gzip and x-gzip; for deflate a
// zlib stream, or raw deflate data when raw).
inline std::string ModelCompress(const std::string& coding, std::string_view data, bool raw,
                                 int level) {
  const int bits = coding == "deflate" ? (raw ? -MAX_WBITS : MAX_WBITS) : MAX_WBITS + 16;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tarnwick::fuzz
