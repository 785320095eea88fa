// tarnwick: a generic command-line automation host. It creates one object by ProgID, writes the
// --set properties, invokes MEMBER by name, reads ShowErrorMessage and the --get properties, and
// prints one "Name=value" line each. Everything goes through GetIDsOfNames and Invoke: the host
// knows no member of any interface itself.
//
// --help lists the members of the object's default interface from its type information;
// the same information names what a member takes when a call does not fit it, and tells --fail
// what the call's result code is (ResultCode.h).
//
// While the call runs, a progress meter on stderr (ProgressLine.h) follows the object's Progress
// events, found from its type information (ProgressEvents.h), and Ctrl-C calls its Abort member
// by name (Interrupt.h).
//
// Exit status (HostExit): 0 when the call was made (whatever its result code), 2 for a usage
// error, 3 when the object cannot be created, 4 for an automation error (nothing is printed on
// stdout then), 5 when --out cannot be written, 6 with --fail when the result code is not 0.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "tools/HresultText.h"
#include "tools/tarnwick/CommandLine.h"
#include "tools/tarnwick/Interrupt.h"
#include "tools/tarnwick/MemberTable.h"
#include "tools/tarnwick/OutputText.h"
#include "tools/tarnwick/ProgressEvents.h"
#include "tools/tarnwick/ProgressLine.h"
#include "tools/tarnwick/ResultCode.h"

namespace {

using namespace tarnwick::tools;
using tarnwick::automation::CallArguments;
using tarnwick::automation::ExcepInfo;
using tarnwick::automation::Variant;

// A failure that ends the host: the exit status and the stderr line's parts.
struct HostFailure {
  int Status;
  std::string What;
  HRESULT Code;
  std::string Description;
};

// One late-bound object: a reference to its IDispatch, and its members as its type information
// describes them, read when first needed.
class LateBoundObject {
 public:
  explicit LateBoundObject(IDispatch* dispatch) : dispatch_(dispatch) {}
  ~LateBoundObject() { dispatch_->Release(); }
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  IDispatch* Dispatch() const { return dispatch_; }

  // The dispatch id of name; the failure's HRESULT and description otherwise.
  HRESULT IdOf(const std::string& name, DISPID* id, std::string* why) {
    SetErrorInfo(0, nullptr);
    HRESULT hr = tarnwick::automation::DispidOfName(dispatch_, name, id);
    if (FAILED(hr)) *why = DescribeFailure(hr);
    return hr;
  }

  // Invokes id with the arguments as strings (in their order); for a put, the one value. When
  // the call does not fit the member (its kind or its argument count), the description says
  // what the member takes.
  HRESULT Call(DISPID id, WORD flags, const std::vector<std::string>& arguments, VARIANT* result,
               std::string* why) {
    CallArguments values(arguments);
    ExcepInfo exception;
    UINT argErr = 0;
    SetErrorInfo(0, nullptr);
    HRESULT hr = tarnwick::automation::InvokeByDispid(dispatch_, id, flags, values, result,
                                                      exception.Get(), &argErr);
    if (hr == DISP_E_EXCEPTION) {
      *why = tarnwick::automation::Utf8FromBstr(exception->bstrDescription);
      if (why->empty()) *why = KnownStatusText(exception->scode);
    } else if (FAILED(hr)) {
      *why = DescribeFailure(hr);
      if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) {
        *why += " (argument " + std::to_string(arguments.size() - argErr) + ")";
      }
      if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_MEMBERNOTFOUND ||
          hr == DISP_E_PARAMNOTOPTIONAL) {
        const std::optional<Member> member = Find(id);
        const std::string takes =
            member ? WhatMemberTakes(*member, flags, arguments.size()) : std::string();
        if (!takes.empty()) *why += ": " + takes;
      }
    }
    return hr;
  }

  // The member with dispatch id id from the type information; none without it.
  std::optional<Member> Find(DISPID id) {
    if (!Members()) return std::nullopt;
    return members_.Find(id);
  }

  // The members (null without type information); *hr gets the failure of reading them.
  const MemberTable* Members(HRESULT* hr = nullptr) {
    if (!membersRead_) {
      membersRead_ = true;
      SetErrorInfo(0, nullptr);
      membersStatus_ = ReadObjectMembers(dispatch_, &members_);
      // What went wrong is the status; the description, if any, goes with this read.
      if (FAILED(membersStatus_)) membersWhy_ = DescribeFailure(membersStatus_);
    }
    if (hr) *hr = membersStatus_;
    return SUCCEEDED(membersStatus_) ? &members_ : nullptr;
  }
  const std::string& MembersWhy() const { return membersWhy_; }

 private:
  IDispatch* dispatch_;
  bool membersRead_ = false;
  HRESULT membersStatus_ = S_OK;
  std::string membersWhy_;
  MemberTable members_;
};

void Automation(const std::string& what, HRESULT hr, const std::string& why) {
  throw HostFailure{kExitAutomation, what, hr, why};
}

// Reads property name; DISP_E_UNKNOWNNAME is reported as such (the caller decides).
HRESULT GetProperty(LateBoundObject& object, const std::string& name, VARIANT* value,
                    std::string* why) {
  DISPID id = 0;
  HRESULT hr = object.IdOf(name, &id, why);
  if (FAILED(hr)) return hr;
  return object.Call(id, DISPATCH_PROPERTYGET, {}, value, why);
}

// The object command.ProgId names, or the binding failure.
IDispatch* CreateObject(const HostCommand& command) {
  IDispatch* dispatch = nullptr;
  SetErrorInfo(0, nullptr);
  HRESULT hr = TarnwickCreateObject(command.ProgId.c_str(), IID_IDispatch,
                                    reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || !dispatch) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    throw HostFailure{kExitBinding, "cannot create " + command.ProgId, hr, DescribeFailure(hr)};
  }
  return dispatch;
}

// The progress meter of one call on stderr, while it lives (the line ends when it goes): the
// object's Progress events drawn as they come, when the command asks for the meter and the
// object has such events; nothing otherwise.
class CallMeter {
 public:
  CallMeter(const HostCommand& command, IDispatch* object) {
    if (!ShowsProgress(command, ::isatty(2) == 1)) return;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(tarnwick::automation::Bstr(command.ProgId).Get(), &clsid))) return;
    display_ = std::make_unique<ProgressDisplay>(
        [](const std::string& text) {
          std::fwrite(text.data(), 1, text.size(), stderr);
          std::fflush(stderr);
        },
        [] {
          return std::chrono::duration<double>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
        });
    ProgressDisplay* display = display_.get();
    events_ = std::make_unique<ProgressEvents>(
        object, clsid, [display](double received, double total) {
          display->Update(received, total);
        });
  }
  ~CallMeter() {
    events_.reset();
    if (display_) display_->Finish();
  }
  CallMeter(const CallMeter&) = delete;
  CallMeter& operator=(const CallMeter&) = delete;

 private:
  std::unique_ptr<ProgressDisplay> display_;
  std::unique_ptr<ProgressEvents> events_;
};

// --help: the usage and the members of the object's interface, all on stdout or (when the
// object cannot be created or described) nothing there: the usage goes to stderr before the
// failure line.
int Help(const HostCommand& command) {
  const std::string usage = HostHelp();
  std::string listing;
  try {
    LateBoundObject object(CreateObject(command));
    HRESULT hr = S_OK;
    const MemberTable* members = object.Members(&hr);
    if (!members) {
      throw HostFailure{kExitAutomation, "cannot read the members of " + command.ProgId, hr,
                        object.MembersWhy()};
    }
    listing = MemberListing(*members);
  } catch (const HostFailure&) {
    std::fputs(usage.c_str(), stderr);
    throw;
  }
  std::string out = usage + "\nMembers of " + command.ProgId +
                    " (from its type library; types as ResultType names them):\n" + listing;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitCalled;
}

int Run(const HostCommand& command) {
  LateBoundObject object(CreateObject(command));
  HRESULT hr = S_OK;
  std::string why;

  for (const auto& [name, value] : command.Sets) {
    DISPID id = 0;
    if (FAILED(hr = object.IdOf(name, &id, &why))) Automation("cannot find " + name, hr, why);
    hr = object.Call(id, DISPATCH_PROPERTYPUT, {value}, nullptr, &why);
    if (FAILED(hr)) Automation("cannot set " + name, hr, why);
  }

  DISPID memberId = 0;
  if (FAILED(hr = object.IdOf(command.Member, &memberId, &why))) {
    Automation("cannot find " + command.Member, hr, why);
  }
  // With no arguments the member may be a method or a property to read.
  const WORD flags = command.Arguments.empty()
                         ? static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
                         : static_cast<WORD>(DISPATCH_METHOD);
  Variant result;
  {
    CallMeter meter(command, object.Dispatch());
    CancelOnInterrupt cancel(object.Dispatch(), "Abort");
    hr = object.Call(memberId, flags, command.Arguments, result.Get(), &why);
  }
  if (FAILED(hr)) Automation("cannot call " + command.Member, hr, why);
  const ResultText resultText = DescribeValue(*result.Get());
  // With --fail: what the result says about the call (ResultCode.h).
  const std::string failure =
      command.Fail ? ResultCodeFailure(object.Find(memberId), *result.Get()) : std::string();

  std::string out = "ResultType=" + resultText.TypeName + "\n";
  out += "Result=" + EscapeValue(resultText.Value) + "\n";
  {
    Variant message;
    hr = GetProperty(object, "ShowErrorMessage", message.Get(), &why);
    // An object without the property still gets its line, empty.
    if (FAILED(hr) && hr != DISP_E_UNKNOWNNAME) Automation("cannot read ShowErrorMessage", hr, why);
    out += "ShowErrorMessage=" +
           (SUCCEEDED(hr) ? EscapeValue(DescribeValue(*message.Get()).Value) : "") + "\n";
  }
  for (const std::string& name : command.Gets) {
    Variant value;
    if (FAILED(hr = GetProperty(object, name, value.Get(), &why))) {
      Automation("cannot read " + name, hr, why);
    }
    out += name + "=" + EscapeValue(DescribeValue(*value.Get()).Value) + "\n";
  }

  int status = kExitCalled;
  if (command.OutFile) {
    std::FILE* file = std::fopen(command.OutFile->c_str(), "wb");
    bool written = file != nullptr;
    if (file) {
      const std::string& raw = resultText.Raw;
      written = std::fwrite(raw.data(), 1, raw.size(), file) == raw.size();
      written = (std::fclose(file) == 0) && written;
    }
    if (!written) {
      std::fprintf(stderr, "tarnwick: cannot write %s: %s\n", command.OutFile->c_str(),
                   std::strerror(errno));
      status = kExitOutFile;
    }
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "tarnwick: %s failed: %s\n", command.Member.c_str(), failure.c_str());
    if (status == kExitCalled) status = kExitResultCode;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    HostCommand command;
    const std::string problem =
        ParseHostCommand(std::vector<std::string>(argv + 1, argv + argc), &command);
    if (!problem.empty()) {
      std::fprintf(stderr, "tarnwick: %s\n%s", problem.c_str(), HostUsage());
      return kExitUsage;
    }
    CoInitialize(nullptr);
    int status = command.Help ? Help(command) : Run(command);
    CoUninitialize();
    return status;
  } catch (const HostFailure& failure) {
    std::fprintf(stderr, "tarnwick: %s: %s %s\n", failure.What.c_str(),
                 HresultHex(failure.Code).c_str(), failure.Description.c_str());
    return failure.Status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick: %s\n", error.what());
    return kExitAutomation;
  }
}
