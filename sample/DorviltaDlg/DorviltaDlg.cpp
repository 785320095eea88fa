#include "sample/DorviltaDlg/DorviltaDlg.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "sample/DorviltaDlg/ResultMessage.h"

namespace dorvilta {
namespace {

const std::string kTitle(kSampleTitle);
constexpr uint32_t kDefaultProxyPort = 80;
constexpr int kProxyBoxes[] = {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string AutomationFailureText(HRESULT code, const std::string& description) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(code)));
  std::string text = "The operation failed: ";
  text += description.empty() ? std::string("no description was given") : description;
  text += " (";
  text += number;
  text += ").";
  return text;
}

// Undoes the runtime initialisation of a click on every way out of it.
class RuntimeScope {
 public:
  explicit RuntimeScope(ComponentAccess& access) : access_(access) { access_.InitializeRuntime(); }
  ~RuntimeScope() { access_.UninitializeRuntime(); }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  ComponentAccess& access_;
};

struct HeaderEntry {
  const char* Label;
  std::string (HttpCompDriverBase::*Reader)();
};

}  // namespace

bool ParsePortText(std::string_view text, uint32_t& port) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  size_t digitsFrom = at;
  uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return false;
    ++at;
  }
  if (at == digitsFrom) return false;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at != text.size()) return false;
  port = static_cast<uint32_t>(value);
  return true;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

DorviltaDlg::DorviltaDlg(DorviltaView& view, ComponentAccess& access)
    : view_(view), access_(access) {}

void DorviltaDlg::OnInitDialog() {
  WriteFields();
  for (int id : kProxyBoxes) view_.EnableBox(id, false);
}

bool DorviltaDlg::ReadFields() {
  fields_.DestinationPath = view_.BoxText(kDestinationPathBox);
  fields_.HostAddress = view_.BoxText(kHostAddressBox);
  fields_.Password = view_.BoxText(kPasswordBox);
  fields_.UserName = view_.BoxText(kUserNameBox);
  fields_.SourcePath = view_.BoxText(kSourcePathBox);
  std::string sourceData = view_.BoxText(kSourceDataBox);
  view_.SetBoxLimit(kSourceDataBox, kSourceDataLimit);
  if (CharacterCount(sourceData) > kSourceDataLimit) {
    view_.ShowMessage("Please enter no more than " + std::to_string(kSourceDataLimit) + " characters.",
                      kTitle);
    return false;
  }
  fields_.SourceData = std::move(sourceData);
  fields_.Output = view_.BoxText(kOutputBox);
  fields_.UseProxy = view_.IsChecked(kUseProxyBox) ? 1 : 0;
  uint32_t port = 0;
  if (!ParsePortText(view_.BoxText(kProxyPortBox), port)) {
    view_.ShowMessage("Please enter a positive integer.", kTitle);
    return false;
  }
  fields_.ProxyPort = port;
  fields_.ProxyIp = view_.BoxText(kProxyIpBox);
  return true;
}

void DorviltaDlg::WriteFields() {
  view_.SetBoxText(kDestinationPathBox, fields_.DestinationPath);
  view_.SetBoxText(kHostAddressBox, fields_.HostAddress);
  view_.SetBoxText(kPasswordBox, fields_.Password);
  view_.SetBoxText(kUserNameBox, fields_.UserName);
  view_.SetBoxText(kSourcePathBox, fields_.SourcePath);
  view_.SetBoxText(kSourceDataBox, fields_.SourceData);
  view_.SetBoxLimit(kSourceDataBox, kSourceDataLimit);
  view_.SetBoxText(kOutputBox, fields_.Output);
  view_.SetChecked(kUseProxyBox, fields_.UseProxy != 0);
  view_.SetBoxText(kProxyPortBox, std::to_string(fields_.ProxyPort));
  view_.SetBoxText(kProxyIpBox, fields_.ProxyIp);
}

template <class Steps>
void DorviltaDlg::RunOperation(Steps steps) {
  std::optional<std::string> failure;
  {
    RuntimeScope runtime(access_);
    if (!ReadFields()) return;
    try {
      // Declared inside the try block so that the wrapper, and with it the component object, is
      // gone before a failure is shown.
      std::unique_ptr<HttpCompDriverBase> driver = access_.NewDriver();
      if (!driver->Bind(std::string(kProgId))) {
        view_.ShowMessage("Registration of component Failed", kTitle);
        return;
      }
      if (fields_.UseProxy != 0) {
        // The port is unsigned, so it is written as such: a large number must not turn negative.
        driver->SetProxyDetails(fields_.ProxyIp + ":" + std::to_string(fields_.ProxyPort));
      }
      steps(*driver);
      driver->Release();
    } catch (const AutomationError& error) {
      failure = AutomationFailureText(error.Code(), error.Description());
    } catch (const std::bad_alloc&) {
      failure = AutomationFailureText(static_cast<HRESULT>(0x8007000Eu), "Out of memory.");
    } catch (const std::exception& error) {
      failure = AutomationFailureText(static_cast<HRESULT>(0x80004005u), error.what());
    }
  }
  if (failure) view_.ShowMessage(*failure, kTitle, MessageIcon::Warning);
}

void DorviltaDlg::ShowOperationResult(HttpCompDriverBase& driver, int32_t code,
                                      std::string_view success) {
  if (code == 0) {
    view_.ShowMessage(std::string(success), kTitle);
  } else {
    // Every failure box carries the component's own text as well: the fixed texts name the kind
    // of failure, the component's text the file, server or number; the codes without a fixed
    // text are explained by it alone.
    ShowResultMessage(code, driver.GetShowErrorMessage());
  }
}

void DorviltaDlg::ShowResultMessage(int32_t code, std::string_view componentText) {
  ResultBox box = ResultBoxFor(code, componentText);
  view_.ShowMessage(box.Text, box.Title);
}

void DorviltaDlg::OnGetFile() {
  RunOperation([this](HttpCompDriverBase& driver) {
    bool offLine = view_.AskYesNo("Do you want to make SetMakeOffLine (Yes/No)",
                                  "Tarnwick HTTP sample: SetMakeOffLine");
    driver.SetMakeOffLine(offLine ? 1 : 0);
    int32_t code = driver.GetHttpFile(fields_.HostAddress, fields_.SourcePath,
                                      fields_.DestinationPath, fields_.UserName, fields_.Password);
    ShowOperationResult(driver, code, "GetFile SuccessFul");
  });
}

void DorviltaDlg::OnPutFile() {
  RunOperation([this](HttpCompDriverBase& driver) {
    int32_t code = driver.PutHttpFile(fields_.HostAddress, fields_.SourcePath,
                                      fields_.DestinationPath, fields_.UserName, fields_.Password);
    ShowOperationResult(driver, code, "PutFile SuccessFul");
  });
}

void DorviltaDlg::OnPost() {
  RunOperation([this](HttpCompDriverBase& driver) {
    int32_t code =
        driver.PostHttpFile(fields_.HostAddress, fields_.SourcePath, fields_.DestinationPath,
                            fields_.Output, fields_.UserName, fields_.Password);
    ShowOperationResult(driver, code, "PostFile SuccessFul");
  });
}

void DorviltaDlg::OnDelete() {
  RunOperation([this](HttpCompDriverBase& driver) {
    int32_t code = driver.DeleteFile(fields_.HostAddress, fields_.SourcePath, fields_.UserName,
                                     fields_.Password);
    ShowOperationResult(driver, code, "DeleteFile SuccessFul");
  });
}

void DorviltaDlg::OnHead() {
  RunOperation([this](HttpCompDriverBase& driver) {
    int32_t code = driver.GetHeaders(fields_.HostAddress, fields_.SourcePath, fields_.UserName,
                                     fields_.Password);
    if (code != 0) {
      ShowOperationResult(driver, code, {});
      return;
    }
    static const HeaderEntry kBeforeLength[] = {
        {"Date:", &HttpCompDriverBase::GetDate},
        {"Server:", &HttpCompDriverBase::GetServerType},
        {"Expired Date:", &HttpCompDriverBase::GetExpires},
        {"Version:", &HttpCompDriverBase::GetHttpVersion},
        {"Allows:", &HttpCompDriverBase::GetAllow},
        {"Connection:", &HttpCompDriverBase::GetConnection},
    };
    static const HeaderEntry kAfterLength[] = {
        {"Keep-Alive:", &HttpCompDriverBase::GetKeepAlive},
        {"Transfer Encoding:", &HttpCompDriverBase::GetTransferEncoding},
        {"Content Type:", &HttpCompDriverBase::GetContentType},
        {"Pragma:", &HttpCompDriverBase::GetPragma},
    };
    std::string text;
    for (const HeaderEntry& entry : kBeforeLength) {
      text += entry.Label + (driver.*entry.Reader)() + "\r\n\r\n";
    }
    text += "Content Length:" + std::to_string(driver.GetContentLength()) + "\r\n\r\n";
    for (const HeaderEntry& entry : kAfterLength) {
      text += entry.Label + (driver.*entry.Reader)() + "\r\n\r\n";
    }
    fields_.Output = std::move(text);
    WriteFields();
  });
}

void DorviltaDlg::OnGetFileIntoString() {
  RunOperation([this](HttpCompDriverBase& driver) {
    fields_.Output = driver.GetHttpFileIntoString(fields_.HostAddress, fields_.SourcePath,
                                                  fields_.UserName, fields_.Password);
    if (fields_.Output.empty()) view_.ShowMessage(driver.GetShowErrorMessage(), kTitle);
    WriteFields();
  });
}

void DorviltaDlg::OnClear() {
  fields_.DestinationPath.clear();
  fields_.HostAddress.clear();
  fields_.Password.clear();
  fields_.UserName.clear();
  fields_.SourcePath.clear();
  fields_.SourceData.clear();
  fields_.Output.clear();
  fields_.ProxyIp.clear();
  fields_.ProxyPort = kDefaultProxyPort;
  fields_.UseProxy = 0;
  WriteFields();
}

void DorviltaDlg::OnExit() { std::exit(1); }

void DorviltaDlg::OnProxyToggle() {
  // A failed read has shown its message; the toggle goes on with the fields it has.
  ReadFields();
  fields_.ProxyPort = kDefaultProxyPort;
  for (int id : kProxyBoxes) view_.EnableBox(id, fields_.UseProxy != 0);
  WriteFields();
}

}  // namespace dorvilta
