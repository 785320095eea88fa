// tarnwick: a generic command-line automation host. It creates one object by ProgID, writes the
// --set properties, invokes MEMBER by name, reads ShowErrorMessage and the --get properties, and
// prints one "Name=value" line each. Everything goes through GetIDsOfNames and Invoke: the host
// knows no member of any interface itself.
//
// Exit status: 0 when the call was made (whatever its result code), 2 for a usage error, 3 when
// the object cannot be created, 4 for an automation error (nothing is printed on stdout then),
// 5 when --out cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "tools/HresultText.h"
#include "tools/tarnwick/CommandLine.h"
#include "tools/tarnwick/OutputText.h"

namespace {

using namespace tarnwick::tools;
using tarnwick::automation::CallArguments;
using tarnwick::automation::ExcepInfo;
using tarnwick::automation::Variant;

constexpr int kExitUsage = 2;
constexpr int kExitBinding = 3;
constexpr int kExitAutomation = 4;
constexpr int kExitOutFile = 5;

// A failure that ends the host: the exit status and the stderr line's parts.
struct HostFailure {
  int Status;
  std::string What;
  HRESULT Code;
  std::string Description;
};

// One late-bound object: a reference to its IDispatch.
class LateBoundObject {
 public:
  explicit LateBoundObject(IDispatch* dispatch) : dispatch_(dispatch) {}
  ~LateBoundObject() { dispatch_->Release(); }
  LateBoundObject(const LateBoundObject&) = delete;
  LateBoundObject& operator=(const LateBoundObject&) = delete;

  // The dispatch id of name; the failure's HRESULT and description otherwise.
  HRESULT IdOf(const std::string& name, DISPID* id, std::string* why) {
    SetErrorInfo(0, nullptr);
    HRESULT hr = tarnwick::automation::DispidOfName(dispatch_, name, id);
    if (FAILED(hr)) *why = DescribeFailure(hr);
    return hr;
  }

  // Invokes id with the arguments as strings (in their order); for a put, the one value.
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
    }
    return hr;
  }

 private:
  IDispatch* dispatch_;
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

int Run(const HostCommand& command) {
  CoInitialize(nullptr);
  IDispatch* dispatch = nullptr;
  SetErrorInfo(0, nullptr);
  HRESULT hr = TarnwickCreateObject(command.ProgId.c_str(), IID_IDispatch,
                                    reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || !dispatch) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    throw HostFailure{kExitBinding, "cannot create " + command.ProgId, hr, DescribeFailure(hr)};
  }
  LateBoundObject object(dispatch);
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
  hr = object.Call(memberId, flags, command.Arguments, result.Get(), &why);
  if (FAILED(hr)) Automation("cannot call " + command.Member, hr, why);
  const ResultText resultText = DescribeValue(*result.Get());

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

  int status = 0;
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
    if (command.Help) {
      std::fputs(HostUsage(), stdout);
      return 0;
    }
    int status = Run(command);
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
