// Checking a type-library description (TypeLib.h gives its rules) before anything uses it.
// Internal to the runtime; pure (it reads the description and sets no error information), so
// tests and fuzzers call it on its own.
#pragma once

#include <string>
#include <string_view>

#include "AutomationTypes.h"
#include "TypeLib.h"

namespace tarnwick::automation::internal {

// Empty when the description can be used; otherwise what is wrong with it, naming the interface,
// member or class. Besides the structure it checks that every name and help string is valid
// UTF-8. A description that passes can be dispatched through (DispatchCall.h) and documented;
// RegisterTypeLib checks the texts it writes to the registry once more (CheckRegistryText).
std::string CheckDescription(const TarnwickTypeLibDescription* lib);

// E_INVALIDARG unless text is valid UTF-8 that the registry file can hold (no CR, LF or NUL).
HRESULT CheckRegistryText(std::string_view text);

}  // namespace tarnwick::automation::internal
