// Bounds on what a download holds in memory: a server's announced length never commits memory
// the body does not fill, and a body kept in memory never grows past what one automation
// string or byte array can carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// The largest body an in-memory download (the text of GetHttpFileIntoString, the bytes of
// GetHttpFileIntoVar, the page a mirror scans) keeps: a BSTR's and a SAFEARRAY's lengths are
// 32-bit counts.
inline constexpr std::uint64_t kMaxBodyInMemory = 0x7FFFFFFFu;

// The failure text of a body that is larger than the host can hold.
inline constexpr char kBodyTooLarge[] = "The reply body was too large to hold in memory.";

}  // namespace tarnwick
