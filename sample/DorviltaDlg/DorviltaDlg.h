// The Dorvilta main dialog: its state and every button's logic, free of any toolkit.
//
// The dialog talks to its window only through DorviltaView and to the component only through
// HttpCompDriverBase wrappers that ComponentAccess hands out, one per operation click. Its members
// are called on the window's thread; no member raises (an automation error of a click is shown in
// a box).
//
// An operation click reads the fields on the window's thread, disables the operation buttons,
// shows the progress strip with its Cancel button and returns: the click's component work runs
// on a worker thread of its own (runtime initialised, wrapper made, bound, used, released and the
// runtime undone, all on that thread), which asks the GetFile question through the window,
// forwards the object's Progress events to the strip and hands its outcome back to the window's
// thread. There the buttons come back, the keyboard focus returns to the button that started the
// operation, the strip goes, the outcome boxes are shown and the output box is written. One
// operation runs at a time.
//
// Failure boxes (a result code other than 0 except a cancelled call's, an empty download into the
// output box, a failed binding, an automation error) carry the warning icon; beneath their text
// they show the object's ErrorDetail when it has that property and it is not empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sample/DorviltaDlg/DorviltaView.h"
#include "sample/DorviltaDlg/OperationRun.h"
#include "sample/tarnwickhttp/HttpCompDriverBase.h"

namespace dorvilta {

// The ProgID every click binds.
inline constexpr std::string_view kProgId = "Tarnwick.HTTP.1";
// The most characters the source data box takes.
inline constexpr std::size_t kSourceDataLimit = 94967293;

// The dialog's fields, in the order they are read and written.
struct DorviltaFields {
  std::string DestinationPath;
  std::string HostAddress;
  std::string Password;
  std::string UserName;
  std::string SourcePath;
  std::string SourceData;
  std::string Output;
  int32_t UseProxy = 0;
  uint32_t ProxyPort = 0;
  std::string ProxyIp;
};

// What an operation leaves for the window's thread: the boxes to show, in order, and the new
// text of the output field when the operation gives one.
struct OperationOutcome {
  struct Box {
    std::string Text;
    std::string Title;
    MessageIcon Icon = MessageIcon::Information;
    // Shown beneath the text when not empty.
    std::string Detail;
  };
  std::vector<Box> Boxes;
  std::optional<std::string> Output;
};

class DorviltaDlg {
 public:
  // view and access must outlive the dialog; access is used from the worker threads.
  DorviltaDlg(DorviltaView& view, ComponentAccess& access);
  // Shutdown.
  ~DorviltaDlg();
  DorviltaDlg(const DorviltaDlg&) = delete;
  DorviltaDlg& operator=(const DorviltaDlg&) = delete;

  // When the window opens: writes the fields into the boxes and disables the four proxy boxes.
  void OnInitDialog();

  // The operation buttons. Each click reads the fields (a failed read has shown its message and
  // the click ends), shows the progress strip and starts the worker, which initialises the
  // runtime, binds a fresh wrapper, listens to its Progress, writes the proxy details when the
  // proxy box is ticked, runs its member with the object's Abort as the run's canceller,
  // releases the wrapper and undoes the initialisation. Then, on the window's thread, the
  // operation buttons are enabled again, the strip is hidden and the outcome is shown as the
  // button's own steps say, the focus back on the button (DorviltaView::ReturnFocusTo). A click
  // while an operation runs does nothing (the buttons are disabled meanwhile).
  void OnGetFile();
  void OnPutFile();
  void OnGetFileIntoString();
  void OnPost();
  void OnHead();
  void OnDelete();
  // Empties every text field, puts 80 into the port and clears the proxy box; the enabling of
  // the proxy boxes stays as it was.
  void OnClear();
  // Ends the process with status 1. While an operation runs it is cancelled first, as OnCancel
  // does (the object's Abort, which removes a file the call was creating), and its worker is
  // waited for, up to kExitWait; its outcome is not shown. A worker that has not ended by then
  // (an object without Abort, a call that does not stop) is left running and the process ends
  // without running the static destructors, which the worker may still be using.
  [[noreturn]] void OnExit();
  static constexpr std::chrono::milliseconds kExitWait{5000};

  // The proxy box was clicked: reads the fields, puts 80 into the port, enables the four proxy
  // boxes when the box is ticked (disables them otherwise) and writes the fields.
  void OnProxyToggle();

  // The Cancel button: asks the running operation to stop (nothing when none runs) and disables
  // the button until the next operation. The steps not begun are left out (the GetFile question,
  // the member call), and the operation then shows no box; a member call that runs is stopped by
  // the object's Abort and shows the outcome of its code as ever (48, the component's text).
  // With an object that has no Abort a call that has begun runs to its end.
  void OnCancel();
  // True from an operation click that started its worker until its outcome has reached the
  // window's thread; there the buttons come back and the outcome boxes follow.
  bool OperationRunning() const { return run_ != nullptr; }
  // The window is closing: cancels the running operation as OnCancel does, waits until its
  // worker has ended and drops its outcome. Nothing when none runs; called again, nothing.
  void Shutdown();

  // Shows the box for a result code and the component's failure text of the call (ResultBoxFor):
  // the fixed text of codes 0-44 with componentText on a second line when it is not empty,
  // otherwise componentText alone or "Result code N." when that is empty.
  void ShowResultMessage(int32_t code, std::string_view componentText = {});

  // Copies the boxes into the fields in order; stops at the first field that fails validation,
  // after showing its message, and answers false (the later fields keep their values).
  bool ReadFields();
  // Copies the fields into the boxes in order.
  void WriteFields();

  const DorviltaFields& Fields() const { return fields_; }

 private:
  // A button's own steps, run on the worker with the bound wrapper and the fields read at the
  // click; they may ask through run. Raise AutomationError as the wrapper does.
  using Steps = OperationOutcome (*)(HttpCompDriverBase& driver, const DorviltaFields& fields,
                                     OperationRun& run);

  // button: the button that started the operation, which gets the focus back at its end.
  void RunOperation(Steps steps, int button);
  // The worker's part of a click: everything that touches the component.
  static OperationOutcome RunOnWorker(ComponentAccess& access, const DorviltaFields& fields,
                                      OperationRun& run, Steps steps);
  // On the window's thread, when the worker of run has handed back outcome.
  void Complete(const std::shared_ptr<OperationRun>& run, const OperationOutcome& outcome);
  void EnableOperations(bool enabled);

  DorviltaView& view_;
  ComponentAccess& access_;
  DorviltaFields fields_;
  // The running operation, while there is one.
  std::shared_ptr<OperationRun> run_;
  int runButton_ = 0;
  std::thread worker_;
};

// The proxy port box's text as a number: decimal digits with blanks around them, at most
// 4294967295. False for anything else, the empty text included. Pure.
bool ParsePortText(std::string_view text, uint32_t& port);

// The number of characters (code points) of UTF-8 text. Pure.
std::size_t CharacterCount(std::string_view text);

}  // namespace dorvilta
