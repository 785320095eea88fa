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
// Every name on the line is looked up before anything is set or called; an unknown one is a
// usage error that names the nearest name of the type information.
//
// Exit status (HostExit): 0 when the call was made (whatever its result code), 2 for a usage
// error, 3 when the object cannot be created, 4 for an automation error (nothing is printed on
// stdout then), 5 when --out cannot be written, 6 with --fail when the result code is not 0 or
// HttpStatus is 400 or more. A SIGINT, SIGTERM or SIGHUP during the call cancels it; the lines
// are printed and tarnwick ends by that signal (the shell sees 130, 143, 129).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
using tarnwick::automation::ComPtr;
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
  explicit LateBoundObject(ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  IDispatch* Dispatch() const { return dispatch_.Get(); }

  // The dispatch id of name; the failure's HRESULT and description otherwise.
  HRESULT IdOf(const std::string& name, DISPID* id, std::string* why) {
    SetErrorInfo(0, nullptr);
    HRESULT hr = tarnwick::automation::DispidOfName(dispatch_.Get(), name, id);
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
    HRESULT hr = tarnwick::automation::InvokeByDispid(dispatch_.Get(), id, flags, values, result,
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
      membersStatus_ = ReadObjectMembers(dispatch_.Get(), &members_);
      // What went wrong is the status; the description, if any, goes with this read.
      if (FAILED(membersStatus_)) membersWhy_ = DescribeFailure(membersStatus_);
    }
    if (hr) *hr = membersStatus_;
    return SUCCEEDED(membersStatus_) ? &members_ : nullptr;
  }
  const std::string& MembersWhy() const { return membersWhy_; }

 private:
  ComPtr<IDispatch> dispatch_;
  bool membersRead_ = false;
  HRESULT membersStatus_ = S_OK;
  std::string membersWhy_;
  MemberTable members_;
};

void Automation(const std::string& what, HRESULT hr, const std::string& why) {
  throw HostFailure{kExitAutomation, what, hr, why};
}

// A command line that names what the object does not have: exit 2, "tarnwick: MESSAGE".
struct UsageFailure {
  std::string Message;
};

// Reads property name; DISP_E_UNKNOWNNAME is reported as such (the caller decides).
HRESULT GetProperty(LateBoundObject& object, const std::string& name, VARIANT* value,
                    std::string* why) {
  DISPID id = 0;
  HRESULT hr = object.IdOf(name, &id, why);
  if (FAILED(hr)) return hr;
  return object.Call(id, DISPATCH_PROPERTYGET, {}, value, why);
}

// The text of property name when the object has it and it reads as a non-empty text; empty
// otherwise (an object without it is not an error).
std::string OptionalText(LateBoundObject& object, const std::string& name) {
  Variant value;
  std::string why;
  if (FAILED(GetProperty(object, name, value.Get(), &why))) return {};
  return DescribeValue(*value.Get()).Value;
}

// The dispatch id of name, looked up before anything is set or called. A name the object does
// not know is a usage error naming the nearest one of the kinds a use takes (0: any member),
// from the type information; other failures are automation errors.
DISPID Resolve(LateBoundObject& object, const HostCommand& command, const std::string& name,
               const char* use, WORD kinds) {
  DISPID id = 0;
  std::string why;
  const HRESULT hr = object.IdOf(name, &id, &why);
  if (SUCCEEDED(hr)) return id;
  if (hr != DISP_E_UNKNOWNNAME) Automation("cannot find " + name, hr, why);
  std::string message = command.ProgId + " has no " + (kinds ? "property " : "member ") + name;
  if (use) message += std::string(" to ") + use;
  const MemberTable* members = object.Members();
  const std::string nearest = members ? NearestName(name, MemberNames(*members, kinds)) : "";
  message += nearest.empty() ? " (tarnwick --help lists the members)"
                             : "; did you mean " + nearest + "?";
  throw UsageFailure{message};
}

// The object command.ProgId names, or the binding failure.
ComPtr<IDispatch> CreateObject(const HostCommand& command) {
  ComPtr<IDispatch> dispatch;
  SetErrorInfo(0, nullptr);
  HRESULT hr = TarnwickCreateObject(command.ProgId.c_str(), IID_IDispatch, dispatch.PutVoid());
  if (FAILED(hr) || !dispatch) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    throw HostFailure{kExitBinding, "cannot create " + command.ProgId, hr, DescribeFailure(hr)};
  }
  return dispatch;
}

// Whether path names an existing file.
bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// After a class could not be created: the registry files the lookup read, and the command that
// registers the component (the library beside an installed tarnwick, or in its build tree, when
// it is there).
std::string RegistryHint() {
  std::vector<std::string> files;
  auto add = [&files](HRESULT (*get)(char**)) {
    char* path = nullptr;
    if (SUCCEEDED(get(&path)) && path) files.emplace_back(path);
    TarnwickFreeText(path);
  };
  add(TarnwickRegistryPath);
  const char* own = std::getenv("TARNWICK_REGISTRY");
  if (!own || !*own) add(TarnwickSystemRegistryPath);
  std::string text = "tarnwick: registry files read:";
  for (std::size_t n = 0; n < files.size(); ++n) {
    text += (n == 0 ? " " : ", ") + files[n] + (Exists(files[n]) ? "" : " (no such file)");
  }
  if (files.empty()) text += " none (no home folder)";
  text += "\n";

  std::string folder;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    folder.assign(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
  }
  std::string registrar = "tarnwick-register";
  if (!folder.empty() && Exists(folder + registrar)) registrar = folder + registrar;
  std::string library = "LIBRARY (the path of libTarnwickHTTP.so)";
  for (const std::string& candidate :
       {folder + "../" TARNWICK_INSTALL_LIBDIR "/libTarnwickHTTP.so",
        folder + "../component/automation/libTarnwickHTTP.so"}) {
    char* resolved = folder.empty() ? nullptr : ::realpath(candidate.c_str(), nullptr);
    if (resolved) {
      library = resolved;
      std::free(resolved);
      break;
    }
  }
  return text + "tarnwick: to register the component: " + registrar + " " + library + "\n";
}

void PrintFailure(const HostFailure& failure) {
  std::fprintf(stderr, "tarnwick: %s: %s %s\n", failure.What.c_str(),
               HresultHex(failure.Code).c_str(), failure.Description.c_str());
  if (failure.Status == kExitBinding) std::fputs(RegistryHint().c_str(), stderr);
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

// --help: the usage and the members of the object's interface on stdout. When the object cannot
// be created or described, the usage alone goes to stdout and stderr says why (for a class that
// is not registered: which registry files were read and how to register it); the exit status is
// 0 either way.
int Help(const HostCommand& command) {
  std::string out = HostHelp();
  try {
    LateBoundObject object(CreateObject(command));
    HRESULT hr = S_OK;
    const MemberTable* members = object.Members(&hr);
    if (!members) {
      throw HostFailure{kExitAutomation, "cannot read the members of " + command.ProgId, hr,
                        object.MembersWhy()};
    }
    out += "\nMembers of " + command.ProgId +
           " (from its type library; types as ResultType names them):\n" + MemberListing(*members);
  } catch (const HostFailure& failure) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    PrintFailure(failure);
    return kExitCalled;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitCalled;
}

// The HttpStatus the object reads back after a method, when it has such a property; 0 otherwise.
LONG HttpStatusOf(LateBoundObject& object) {
  Variant value;
  std::string why;
  if (FAILED(GetProperty(object, "HttpStatus", value.Get(), &why))) return 0;
  const VARIANT& status = *value.Get();
  return status.vt == VT_I4 ? status.lVal : status.vt == VT_INT ? status.intVal : 0;
}

// Writes bytes to file, whole; false with errno otherwise.
bool WriteAll(std::FILE* file, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

int Run(const HostCommand& command) {
  LateBoundObject object(CreateObject(command));
  HRESULT hr = S_OK;
  std::string why;

  // Every name first: nothing is set or called when one is wrong.
  std::vector<DISPID> setIds;
  for (const auto& [name, value] : command.Sets) {
    setIds.push_back(Resolve(object, command, name, "--set", TARNWICK_MEMBER_PROPERTYPUT));
  }
  const DISPID memberId = Resolve(object, command, command.Member, nullptr, 0);
  std::vector<DISPID> getIds;
  for (const std::string& name : command.Gets) {
    const DISPID id = Resolve(object, command, name, "--get", TARNWICK_MEMBER_PROPERTYGET);
    // A --get that cannot be read (a method, a write-only property) fails before the call too.
    if (const std::optional<Member> member = object.Find(id)) {
      const std::string takes = WhatMemberTakes(*member, DISPATCH_PROPERTYGET, 0);
      if (!takes.empty()) {
        Automation("cannot read " + name, DISP_E_MEMBERNOTFOUND,
                   DescribeFailure(DISP_E_MEMBERNOTFOUND) + ": " + takes);
      }
    }
    getIds.push_back(id);
  }

  for (std::size_t n = 0; n < command.Sets.size(); ++n) {
    const auto& [name, value] = command.Sets[n];
    hr = object.Call(setIds[n], DISPATCH_PROPERTYPUT, {value}, nullptr, &why);
    if (FAILED(hr)) Automation("cannot set " + name, hr, why);
  }

  // With no arguments the member may be a method or a property to read.
  const WORD flags = command.Arguments.empty()
                         ? static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
                         : static_cast<WORD>(DISPATCH_METHOD);
  Variant result;
  // Lives until the output is written: a signal then still ends tarnwick by the signal.
  CancelOnInterrupt cancel(object.Dispatch(), "Abort");
  {
    CallMeter meter(command, object.Dispatch());
    hr = object.Call(memberId, flags, command.Arguments, result.Get(), &why);
  }
  if (FAILED(hr)) {
    if (const int signal = cancel.Received()) {
      PrintFailure({kExitAutomation, "cannot call " + command.Member, hr, why});
      EndBySignal(signal);
    }
    Automation("cannot call " + command.Member, hr, why);
  }
  const ResultText resultText = DescribeValue(*result.Get());
  const std::optional<Member> called = object.Find(memberId);
  // With --fail: what the result says about the call (ResultCode.h), then, after a method, an
  // HTTP status of 400 or more as curl --fail reads it.
  std::string failure;
  if (command.Fail) {
    failure = ResultCodeFailure(called, *result.Get());
    const bool method = called ? called->IsMethod() : !command.Arguments.empty();
    if (failure.empty() && method) {
      const LONG status = HttpStatusOf(object);
      if (status >= 400) failure = "HTTP status " + std::to_string(status);
    }
    if (!failure.empty()) {
      const std::string detail = OptionalText(object, "ErrorDetail");
      if (!detail.empty()) failure += "\ntarnwick: " + EscapeValue(detail);
    }
  }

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
  for (std::size_t n = 0; n < command.Gets.size(); ++n) {
    Variant value;
    hr = object.Call(getIds[n], DISPATCH_PROPERTYGET, {}, value.Get(), &why);
    if (FAILED(hr)) Automation("cannot read " + command.Gets[n], hr, why);
    out += command.Gets[n] + "=" + EscapeValue(DescribeValue(*value.Get()).Value) + "\n";
  }

  // --out - puts the raw result alone on stdout and the lines on stderr, as curl -o - does. A
  // call that a signal cancelled writes no --out.
  const bool rawOnStdout = command.OutFile && *command.OutFile == kOutToStdout;
  std::FILE* lines = rawOnStdout ? stderr : stdout;
  int status = kExitCalled;
  if (command.OutFile && !cancel.Received()) {
    const std::string_view raw = RawBytes(*result.Get(), resultText);
    std::FILE* file = rawOnStdout ? stdout : std::fopen(command.OutFile->c_str(), "wb");
    bool written = file != nullptr && WriteAll(file, raw);
    if (file) written = (rawOnStdout ? std::fflush(file) : std::fclose(file)) == 0 && written;
    if (!written) {
      std::fprintf(stderr, "tarnwick: cannot write %s: %s\n",
                   rawOnStdout ? "stdout" : command.OutFile->c_str(), std::strerror(errno));
      status = kExitOutFile;
    }
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "tarnwick: %s failed: %s\n", command.Member.c_str(), failure.c_str());
    if (status == kExitCalled) status = kExitResultCode;
  }
  std::fwrite(out.data(), 1, out.size(), lines);
  std::fflush(lines);
  if (const int signal = cancel.Received()) EndBySignal(signal);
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
    if (command.Version) {
      std::fputs(HostVersion().c_str(), stdout);
      return std::fflush(stdout) == 0 ? kExitCalled : kExitOutFile;
    }
    CoInitialize(nullptr);
    int status = command.Help ? Help(command) : Run(command);
    CoUninitialize();
    return status;
  } catch (const UsageFailure& failure) {
    std::fprintf(stderr, "tarnwick: %s\n", failure.Message.c_str());
    return kExitUsage;
  } catch (const HostFailure& failure) {
    PrintFailure(failure);
    return failure.Status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick: %s\n", error.what());
    return kExitAutomation;
  }
}
