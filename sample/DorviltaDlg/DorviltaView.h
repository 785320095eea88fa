// What the Dorvilta dialog logic needs from its window: box texts, the check box, enabling, input
// limits, owned modal message boxes, the progress of a running operation with its Cancel button,
// and a way from a worker thread back to the window's thread.
// The Qt dialog implements it; tests use a recording fake. Called from the window's thread only,
// except PostToWindow; no member raises.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dorvilta {

// The dialog's boxes by their control ids.
enum BoxId : int {
  kHostAddressBox = 1000,
  kSourcePathBox = 1001,
  kDestinationPathBox = 1002,
  kUserNameBox = 1003,
  kPasswordBox = 1004,
  kSourceDataBox = 1005,
  kClearButton = 1006,
  kPutFileButton = 1007,
  kExitButton = 1008,
  kPostButton = 1009,
  kHeadButton = 1010,
  kDeleteButton = 1011,
  kGetFileButton = 1012,
  kGetFileIntoStringButton = 1013,
  kOutputBox = 1014,
  kProxyIpBox = 1015,
  kProxyPortBox = 1016,
  kUseProxyBox = 1017,
  // The strip that shows while an operation runs (not in the dialog template): its Cancel
  // button, its progress bar and the text beside the bar.
  kCancelButton = 1018,
  kProgressBar = 1019,
  kProgressText = 1020,
};

enum class MessageIcon { Information, Warning };

class DorviltaView {
 public:
  virtual ~DorviltaView() = default;

  // The text of an edit box as UTF-8. The output box gives its line ends as CR LF.
  virtual std::string BoxText(int id) const = 0;
  // Replaces the text of an edit box (CR LF in the output box is shown as a line end).
  virtual void SetBoxText(int id, const std::string& text) = 0;
  virtual bool IsChecked(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void EnableBox(int id, bool enabled) = 0;
  // The most characters the user may type into an edit box.
  virtual void SetBoxLimit(int id, std::size_t characters) = 0;
  // An owned modal box with an OK button; returns when the user closed it. detail, when not
  // empty, is shown beneath the text (a failure's whole reason, say).
  virtual void ShowMessage(const std::string& text, const std::string& title,
                           MessageIcon icon = MessageIcon::Information,
                           const std::string& detail = {}) = 0;
  // An owned modal box with Yes and No buttons and the information icon; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;

  // Runs task later on the window's thread, from its event loop, in the order posted. Callable
  // from any thread; returns at once. Tasks still waiting when the window goes are dropped.
  virtual void PostToWindow(std::function<void()> task) = 0;
  // Shows the progress strip (a progress bar, the counts beside it and the Cancel button) when
  // an operation starts, true, and hides it when its outcome has come, false. Shown, the bar is
  // busy (no total known) and the counts are empty until ShowProgress tells more.
  virtual void ShowOperationStrip(bool shown) = 0;
  // The progress of the running operation's current body: bytes received (sent, for an upload)
  // so far and the total, -1 when unknown. Each body of a call starts again at 0.
  virtual void ShowProgress(double done, double total) = 0;
  // The operation that the button id started has ended (its buttons are enabled again): the
  // keyboard focus goes back to that button, unless the user has put it on another control while
  // the operation ran. Disabling the buttons had moved it on to the next enabled control (Clear),
  // where a stray Enter or Space would have wiped every field.
  virtual void ReturnFocusTo(int id) = 0;
};

}  // namespace dorvilta
