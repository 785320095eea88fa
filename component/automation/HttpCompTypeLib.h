// The type-library description of TarnwickHTTP: library TARNWICKHTTPLib 1.0, the class HttpComp
// (default interface IHttpComp2, also implementing IHttpComp, default source interface
// _IHttpCompEvents), its dual interfaces: IHttpComp with its 45 members, and IHttpComp2, derived
// from it, with those 45 and its own 12, in vtable order, and its outgoing dispatch interface
// _IHttpCompEvents with Progress. Constant data that lives as long as the process; any thread.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick::adapter {

// The whole library, as the exported TarnwickGetTypeLibDescription hands it out.
const TarnwickTypeLibDescription& HttpCompTypeLib();

// The interface descriptions: IHttpComp, and IHttpComp2 (whose Base is IHttpComp).
const TarnwickInterfaceDescription& IHttpCompDescription();
const TarnwickInterfaceDescription& IHttpComp2Description();
const TarnwickInterfaceDescription& IHttpCompEventsDescription();

}  // namespace tarnwick::adapter
