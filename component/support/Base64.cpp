/*
 * Encodes bytes in one pass: each whole group of three becomes four characters, then a tail of one
 * or two bytes is padded to a full group.
 */
#include "component/support/Base64.h"

namespace tarnwick {

std::string EncodeBase64(std::string_view input) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups, so 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, the exact final
  // length.
  out.reserve((input.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= input.size(); i += 3) {
    // Without the unsigned casts, a byte from 0x80 up could sign-extend over its neighbours' bits.
    unsigned v = (static_cast<unsigned char>(input[i]) << 16) |
                 (static_cast<unsigned char>(input[i + 1]) << 8) |
                 static_cast<unsigned char>(input[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = input.size() - i;
  if (rest == 1) {
    // The low four bits of the second character are zero: "M" (0x4D) gives indexes 19 and 16, so
    // "TQ==".
    unsigned v = static_cast<unsigned char>(input[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(input[i]) << 16) |
                 (static_cast<unsigned char>(input[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tarnwick
