// The result code of a call, as --fail tests it: what a member's result says about the call's
// success, judged by the type the member is declared to return (HostHelp in CommandLine.cpp says
// the same to the user).
#pragma once

#include <optional>
#include <string>

#include "platform/automation/Automation.h"
#include "tools/tarnwick/MemberTable.h"

namespace tarnwick::tools {

// Empty when the result code of calling member with result is 0; otherwise why it is not,
// for stderr ("result code 20", "no string came back (ResultType NULL)"). member is the member
// called, none when the object gives no type information:
// - a method declared to return a number (I4, INT, UI1): that number; a result that is no number
//   is not 0 either;
// - a method returning a string (BSTR): 0 when a string came back, an empty one too;
// - a method returning a VARIANT (or any other type): 0 when the result holds data (an array, a
//   string, an object); EMPTY, NULL, ERROR and a bare number (the UI1 0 of a failed
//   GetHttpFileIntoVar) are not;
// - a property read, or a method without a result: 0;
// - without type information: a number is the result code; EMPTY, NULL, ERROR and a null string
//   are not 0, anything else is.
// Throws std::bad_alloc only.
std::string ResultCodeFailure(const std::optional<Member>& member, const VARIANT& result);

}  // namespace tarnwick::tools
