// Base64 (RFC 4648 section 4, standard alphabet, "=" padding) for the Authorization line.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Encodes the bytes of input. Empty input gives the empty string. Never fails (beyond
// std::bad_alloc).
std::string EncodeBase64(std::string_view input);

}  // namespace tarnwick
