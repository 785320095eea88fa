#include "sample/DorviltaDlg/DorviltaDlg.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/automation/ScopeGuard.h"
#include "sample/DorviltaDlg/ResultMessage.h"

namespace dorvilta {
namespace {

using tarnwick::automation::ScopeGuard;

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

namespace {

OperationOutcome::Box InformationBox(std::string text, std::string title = kTitle) {
  return {std::move(text), std::move(title), MessageIcon::Information, {}};
}

// A failure box: the warning icon, and beneath the text the object's ErrorDetail when it has one
// that the text does not hold already.
OperationOutcome::Box FailureBox(HttpCompDriverBase& driver, std::string text,
                                 std::string title = kTitle) {
  std::string detail = driver.GetErrorDetail().value_or(std::string());
  if (!detail.empty() && text.find(detail) != std::string::npos) detail.clear();
  return {std::move(text), std::move(title), MessageIcon::Warning, std::move(detail)};
}

// The outcome of a member that returns a result code: the button's success box for 0, else the
// box for the code with the component's text of the call.
OperationOutcome ResultOutcome(HttpCompDriverBase& driver, int32_t code, std::string_view success) {
  OperationOutcome outcome;
  if (code == 0) {
    outcome.Boxes.push_back(InformationBox(std::string(success)));
    return outcome;
  }
  // Every failure box carries the component's own text as well: the fixed texts name the kind
  // of failure, the component's text the file, server or number; the codes without a fixed
  // text are explained by it alone.
  ResultBox box = ResultBoxFor(code, driver.GetShowErrorMessage());
  if (code == kOperationCancelledCode) {
    // What the user asked for with Cancel: no failure.
    outcome.Boxes.push_back(InformationBox(std::move(box.Text), std::move(box.Title)));
  } else {
    outcome.Boxes.push_back(FailureBox(driver, std::move(box.Text), std::move(box.Title)));
  }
  return outcome;
}

OperationOutcome GetFileSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                              OperationRun& run) {
  std::optional<bool> offLine = run.AskYesNo("Do you want to make SetMakeOffLine (Yes/No)",
                                             "Tarnwick HTTP sample: SetMakeOffLine");
  if (!offLine) return {};
  driver.SetMakeOffLine(*offLine ? 1 : 0);
  if (run.CancelRequested()) return {};
  int32_t code = driver.GetHttpFile(fields.HostAddress, fields.SourcePath, fields.DestinationPath,
                                    fields.UserName, fields.Password);
  return ResultOutcome(driver, code, "GetFile SuccessFul");
}

OperationOutcome PutFileSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                              OperationRun&) {
  int32_t code = driver.PutHttpFile(fields.HostAddress, fields.SourcePath, fields.DestinationPath,
                                    fields.UserName, fields.Password);
  return ResultOutcome(driver, code, "PutFile SuccessFul");
}

OperationOutcome PostSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                           OperationRun&) {
  int32_t code = driver.PostHttpFile(fields.HostAddress, fields.SourcePath, fields.DestinationPath,
                                     fields.Output, fields.UserName, fields.Password);
  return ResultOutcome(driver, code, "PostFile SuccessFul");
}

OperationOutcome DeleteSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                             OperationRun&) {
  int32_t code =
      driver.DeleteFile(fields.HostAddress, fields.SourcePath, fields.UserName, fields.Password);
  return ResultOutcome(driver, code, "DeleteFile SuccessFul");
}

OperationOutcome HeadSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                           OperationRun&) {
  int32_t code =
      driver.GetHeaders(fields.HostAddress, fields.SourcePath, fields.UserName, fields.Password);
  if (code != 0) return ResultOutcome(driver, code, {});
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
  OperationOutcome outcome;
  outcome.Output = std::move(text);
  return outcome;
}

OperationOutcome GetFileIntoStringSteps(HttpCompDriverBase& driver, const DorviltaFields& fields,
                                        OperationRun& run) {
  OperationOutcome outcome;
  outcome.Output = driver.GetHttpFileIntoString(fields.HostAddress, fields.SourcePath,
                                                fields.UserName, fields.Password);
  if (!outcome.Output->empty()) return outcome;
  std::string text = driver.GetShowErrorMessage();
  // Empty after Cancel: what the user asked for, no failure.
  outcome.Boxes.push_back(run.CancelRequested() ? InformationBox(std::move(text))
                                                : FailureBox(driver, std::move(text)));
  return outcome;
}

constexpr int kOperationButtons[] = {kGetFileButton, kPutFileButton, kGetFileIntoStringButton,
                                     kPostButton,    kHeadButton,    kDeleteButton};

}  // namespace

DorviltaDlg::~DorviltaDlg() { Shutdown(); }

void DorviltaDlg::EnableOperations(bool enabled) {
  for (int id : kOperationButtons) view_.EnableBox(id, enabled);
}

void DorviltaDlg::RunOperation(Steps steps, int button) {
  if (run_) return;
  if (!ReadFields()) return;
  runButton_ = button;
  std::shared_ptr<OperationRun> run;
  EnableOperations(false);
  view_.EnableBox(kCancelButton, true);
  view_.ShowOperationStrip(true);
  try {
    run = std::make_shared<OperationRun>(view_);
    worker_ = std::thread([this, run, steps, fields = fields_, &access = access_] {
      OperationOutcome outcome = RunOnWorker(access, fields, *run, steps);
      // The dialog is reached only from the window's thread, and only while the run is open.
      run->Finish([this, run, outcome = std::move(outcome)] { Complete(run, outcome); });
    });
  } catch (const std::exception& error) {
    EnableOperations(true);
    view_.ShowOperationStrip(false);
    view_.ShowMessage(AutomationFailureText(static_cast<HRESULT>(0x80004005u), error.what()),
                      kTitle, MessageIcon::Warning);
    return;
  }
  run_ = std::move(run);
}

OperationOutcome DorviltaDlg::RunOnWorker(ComponentAccess& access, const DorviltaFields& fields,
                                          OperationRun& run, Steps steps) {
  std::optional<std::string> failure;
  OperationOutcome outcome;
  {
    // Undone on every way out of the click.
    access.InitializeRuntime();
    const ScopeGuard uninitialize([&access] { access.UninitializeRuntime(); });
    try {
      // Declared inside the try block so that the wrapper, and with it the component object, is
      // gone before a failure is shown.
      std::unique_ptr<HttpCompDriverBase> driver = access.NewDriver();
      if (!driver->Bind(std::string(kProgId))) {
        outcome.Boxes.push_back(
            {"Registration of component Failed", kTitle, MessageIcon::Warning, {}});
        return outcome;
      }
      // The object's Progress events go to the window; an object that fires none shows none.
      driver->ListenToProgress(
          [&run](double done, double total) { run.ReportProgress(done, total); });
      if (fields.UseProxy != 0) {
        // The port is unsigned, so it is written as such: a large number must not turn negative.
        driver->SetProxyDetails(fields.ProxyIp + ":" + std::to_string(fields.ProxyPort));
      }
      if (!run.CancelRequested()) {
        // While the steps run, a cancel request calls the object's Abort (when it has one)
        // from the window's thread. A request between the steps' last look and the start of
        // the member call finds no call to stop: Abort does nothing between calls.
        // The canceller is the run's for the steps' span, and taken away again before the
        // wrapper releases its object, on every way out of them.
        std::function<void()> canceller = driver->MakeCanceller();
        const bool cancellable = static_cast<bool>(canceller);
        if (cancellable) run.SetCanceller(std::move(canceller));
        const ScopeGuard uncancellable([&run, cancellable] {
          if (cancellable) run.SetCanceller({});
        });
        outcome = steps(*driver, fields, run);
      }
      driver->Release();
    } catch (const AutomationError& error) {
      failure = AutomationFailureText(error.Code(), error.Description());
    } catch (const std::bad_alloc&) {
      failure = AutomationFailureText(static_cast<HRESULT>(0x8007000Eu), "Out of memory.");
    } catch (const std::exception& error) {
      failure = AutomationFailureText(static_cast<HRESULT>(0x80004005u), error.what());
    }
  }
  // A failed call shows its failure alone: what the steps had gathered before it is dropped, so
  // that the output box stays as it was.
  if (failure) {
    outcome = OperationOutcome{};
    outcome.Boxes.push_back({*failure, kTitle, MessageIcon::Warning, {}});
  }
  return outcome;
}

void DorviltaDlg::Complete(const std::shared_ptr<OperationRun>& run,
                           const OperationOutcome& outcome) {
  if (run != run_) return;
  if (worker_.joinable()) worker_.join();
  run_.reset();
  EnableOperations(true);
  // Before the boxes: closing them gives the focus back to where the window had it.
  view_.ReturnFocusTo(runButton_);
  view_.ShowOperationStrip(false);
  for (const OperationOutcome::Box& box : outcome.Boxes) {
    view_.ShowMessage(box.Text, box.Title, box.Icon, box.Detail);
  }
  // Only the output box is written: the other boxes may hold what the user typed while the
  // operation ran, and the fields read at the click must not overwrite it.
  if (outcome.Output) {
    fields_.Output = *outcome.Output;
    view_.SetBoxText(kOutputBox, fields_.Output);
  }
}

void DorviltaDlg::OnCancel() {
  if (!run_) return;
  // Taken: the button waits for the next operation.
  view_.EnableBox(kCancelButton, false);
  run_->RequestCancel();
}

void DorviltaDlg::Shutdown() {
  if (!run_) return;
  run_->Close();
  if (worker_.joinable()) worker_.join();
  run_.reset();
}

void DorviltaDlg::ShowResultMessage(int32_t code, std::string_view componentText) {
  ResultBox box = ResultBoxFor(code, componentText);
  view_.ShowMessage(box.Text, box.Title);
}

void DorviltaDlg::OnGetFile() { RunOperation(&GetFileSteps, kGetFileButton); }
void DorviltaDlg::OnPutFile() { RunOperation(&PutFileSteps, kPutFileButton); }
void DorviltaDlg::OnPost() { RunOperation(&PostSteps, kPostButton); }
void DorviltaDlg::OnDelete() { RunOperation(&DeleteSteps, kDeleteButton); }
void DorviltaDlg::OnHead() { RunOperation(&HeadSteps, kHeadButton); }
void DorviltaDlg::OnGetFileIntoString() {
  RunOperation(&GetFileIntoStringSteps, kGetFileIntoStringButton);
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

void DorviltaDlg::OnExit() {
  if (run_) {
    // The object's Abort stops the call and removes the file it was creating; the worker then
    // releases the object and ends.
    run_->Close();
    // One that does not end in time may be inside the component, the runtime or the TLS
    // library, whose static state std::exit would tear down under it.
    if (!run_->WaitFinished(kExitWait)) std::_Exit(1);
    if (worker_.joinable()) worker_.join();
    run_.reset();
  }
  std::exit(1);
}

void DorviltaDlg::OnProxyToggle() {
  // A failed read has shown its message; the toggle goes on with the fields it has.
  ReadFields();
  fields_.ProxyPort = kDefaultProxyPort;
  for (int id : kProxyBoxes) view_.EnableBox(id, fields_.UseProxy != 0);
  WriteFields();
}

}  // namespace dorvilta
