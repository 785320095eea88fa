// What one of the operations PutHttpFile, PostHttpFile, GetHeaders and DeleteFile learnt, as
// one value: its work returns it, and the operation stores it into the host-visible properties
// at its end (component/operations/Operations.cpp), in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick {

struct OperationResult {
  int code = 0;             // the result code (0 success)
  // The final reply's status, or a proxy's that refused the tunnel; 0 when none came:
  // HttpStatus.
  std::int32_t status = 0;
  std::string finalUrl;  // the address the request went to, once it was made: FinalUrl
  // The failure text: ErrorText. A success leaves ErrorText as it was (GetHeaders' empties it).
  std::string errorText;
  std::string errorDetail;  // what was attempted and why it failed: ErrorDetail
  // GetHeaders: the reply's header block (status line, then the fields, each line ending in
  // CR LF) and its status line's length, spread over the header fields after a success.
  std::string headerBlock;
  std::size_t statusLineSize = 0;

  // The first reason found stands; an empty text does nothing.
  void NoteDetail(std::string detail) {
    if (errorDetail.empty()) errorDetail = std::move(detail);
  }
  // The result of work that ended with failure before it began, text saying why.
  static OperationResult Failure(int failure, std::string text) {
    OperationResult result;
    result.code = result.Fail(failure, std::move(text));
    return result;
  }
  // Ends the work with code and text: the code, to return from it.
  int Fail(int failure, std::string text) {
    errorText = std::move(text);
    return failure;
  }
};

}  // namespace tarnwick
