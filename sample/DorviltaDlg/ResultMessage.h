// The sample's words for the component's result codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvilta {

// The title of the sample's message boxes (it ends in one space).
inline constexpr std::string_view kSampleTitle = "Tarnwick HTTP sample ";

// The codes after the fixed table: the secure connection could not be set up, the server's
// certificate was not accepted, more redirects than allowed, the call was cancelled. They have
// no fixed text; their box shows the component's own text, which names the server and the reason.
inline constexpr int32_t kSecureConnectionFailedCode = 45;
inline constexpr int32_t kCertificateRejectedCode = 46;
inline constexpr int32_t kTooManyRedirectsCode = 47;
inline constexpr int32_t kOperationCancelledCode = 48;

struct ResultMessage {
  std::string_view Text;
  std::string_view Title;
};

// The box text and title for a result code from 0 to 44; nothing for any other code. The texts
// are static. Pure; any thread.
std::optional<ResultMessage> ResultMessageFor(int32_t code);

// What the box for a result code shows.
struct ResultBox {
  std::string Text;
  std::string Title;
};

// The box for a result code and the component's failure text (its ShowErrorMessage) of the call
// that gave it. Codes 0-44: the fixed text and title, followed by "\n" and componentText when
// that is not empty. Any other code (45-48, raw socket numbers, unlisted statuses): componentText
// alone, or "Result code N." when it is empty, under the sample's title. Pure; any thread.
ResultBox ResultBoxFor(int32_t code, std::string_view componentText);

}  // namespace dorvilta
