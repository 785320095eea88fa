// The transfer codings of a reply (RFC 9112 6.1): the one list that its Transfer-Encoding
// lines make, and the stages that undo gzip, x-gzip and deflate while the body is read. The
// content codings of a reply that the request asked to have decoded (its Content-Encoding
// lines) make a list by the same rules and are undone by the same stages, above them.
//
// Every Transfer-Encoding line is joined into one comma-separated list; blanks and tabs
// around an element and empty elements are dropped, names compare without regard to letter
// case, and "identity" is no coding. "chunked" must be the last element when it is there (the
// reply reader removes its framing); "gzip", "x-gzip" and "deflate" are undone through zlib,
// the one applied last first. Any other element (a coding with parameters included), "chunked"
// anywhere but last, or more codings than kMaxDecodedCodings cannot be decoded.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class TransferCoding { Gzip, Deflate };

struct TransferCodingList {
  // At least one element other than "identity" (an empty list frames the body as if no
  // Transfer-Encoding line had been sent).
  bool present = false;
  // The last element is "chunked".
  bool chunked = false;
  // The codings to undo below the chunked framing, in the order they are undone (the list's
  // order reversed), and their names as the list spells them in lower case.
  std::vector<TransferCoding> decode;
  std::vector<std::string> names;
  // Not empty: the first element that cannot be decoded, as a failure text may show it
  // (bytes other than printable ASCII as "?", at most kMaxShownName bytes).
  std::string refused;
};

// More codings than this on one body are refused (each one costs a zlib state and its window).
inline constexpr std::size_t kMaxDecodedCodings = 5;
inline constexpr std::size_t kMaxShownName = 64;

// Reads the values of a reply's Transfer-Encoding lines, in the order the lines came.
TransferCodingList ParseTransferCodings(std::span<const std::string_view> values);

// Reads the values of a reply's Content-Encoding lines the same way: the content codings the
// server applied, in order, undone last one first. There is no framing among them, so
// "chunked" there is a coding that cannot be decoded like any other; chunked stays false.
TransferCodingList ParseContentCodings(std::span<const std::string_view> values);

// True when a stored Accept-Encoding line ("Accept-Encoding: " value CR LF) that a request
// carries (IsCompleteHeaderLine: a bare value GetHeaders stored there is not sent) names a content
// coding that the reader can undo: gzip, x-gzip, deflate or "*", letter case ignored, not
// with the weight "q=0". Only then is a reply's Content-Encoding decoded, as curl's
// --compressed and every browser do; otherwise the body is the resource as the server sent it.
bool AsksForDecodedContent(std::string_view acceptEncoding);

// Bytes of a body as one layer below a decoding stage hands them out.
class BodySource {
 public:
  // Makes the next bytes available at data: their count (> 0), 0 at the end of the body, -1
  // on a failure.
  virtual long Available(const char*& data) = 0;
  // Takes the first n bytes of what Available made available.
  virtual void Consume(std::size_t n) = 0;

 protected:
  ~BodySource() = default;
};

// Undoes one gzip or deflate coding of the bytes input hands out. The decoded bytes come at
// most kOutputSize at a time, so a small body that inflates to a large one never lands in
// memory at once: the reader's caller takes each piece before the next is decoded. Gzip also
// takes a zlib stream (as curl does); deflate takes a zlib stream or, when the first two
// bytes are no zlib header, raw deflate data. A stream that ends before its end (the input
// ended first), that holds invalid data or a preset dictionary, or that is followed by more
// input is corrupt. Running out of memory throws std::bad_alloc.
class InflateStage final : public BodySource {
 public:
  static constexpr std::size_t kOutputSize = 512;

  InflateStage(BodySource& input, TransferCoding coding);
  ~InflateStage();
  InflateStage(const InflateStage&) = delete;
  InflateStage& operator=(const InflateStage&) = delete;

  long Available(const char*& data) override;
  void Consume(std::size_t n) override;

  // After Available gave -1: true when the coded bytes were at fault, false when the input
  // itself failed.
  bool Corrupt() const { return corrupt_; }

 private:
  // Starts zlib once the kind of stream is known.
  void Start(int windowBits);
  // Runs zlib over n bytes at in (none: only what zlib holds), the decoded bytes going to the
  // free part of output_. Returns the bytes taken, or -1 when the data is corrupt or zlib can
  // make no progress.
  long Inflate(const char* in, std::size_t n);
  long Fail();

  BodySource& input_;
  z_stream zlib_{};
  bool started_ = false;
  bool finished_ = false;  // the coded stream reached its end
  bool corrupt_ = false;
  // Deflate: the first bytes, kept until the kind of stream is known.
  unsigned char header_[2] = {0, 0};
  std::size_t headerBytes_ = 0;
  char output_[kOutputSize];
  std::size_t outputBegin_ = 0;
  std::size_t outputEnd_ = 0;
};

}  // namespace tarnwick
