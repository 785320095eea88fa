// Texts for the tools' failure messages: an HRESULT as 0xXXXXXXXX and a description of it.
#pragma once

#include <string>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

// "0x8002801D": eight upper-case hex digits.
std::string HresultHex(HRESULT hr);

// The description of the calling thread's error information (it is taken), or "" when there is
// none. Throws std::bad_alloc only.
std::string PendingErrorText();

// What hr means in words: the calling thread's error information when it has a description
// (it is taken), otherwise the name and meaning of a known status, otherwise "unknown error".
// Throws std::bad_alloc only.
std::string DescribeFailure(HRESULT hr);

// The name and meaning of a known status ("TYPE_E_LIBNOTREGISTERED (the type library is not
// registered)"), or "unknown error". Throws std::bad_alloc only.
std::string KnownStatusText(HRESULT hr);

}  // namespace tarnwick::tools
