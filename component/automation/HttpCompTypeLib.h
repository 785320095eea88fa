// The type-library description of TarnwickHTTP: library TARNWICKHTTPLib 1.0, the class HttpComp
// and its dual interface IHttpComp with its 45 members in vtable order. Constant data that lives
// as long as the process; any thread.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick::adapter {

// The whole library, as the exported TarnwickGetTypeLibDescription hands it out.
const TarnwickTypeLibDescription& HttpCompTypeLib();

// The interface description (the library's only interface).
const TarnwickInterfaceDescription& IHttpCompDescription();

}  // namespace tarnwick::adapter
