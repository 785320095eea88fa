// The sample's words for the component's result codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvilta {

// The title of the sample's message boxes (it ends in one space).
inline constexpr std::string_view kSampleTitle = "Tarnwick HTTP sample ";

struct ResultMessage {
  std::string_view Text;
  std::string_view Title;
};

// The box text and title for a result code from 0 to 44; nothing for any other code. The texts
// are static. Pure; any thread.
std::optional<ResultMessage> ResultMessageFor(int32_t code);

}  // namespace dorvilta
