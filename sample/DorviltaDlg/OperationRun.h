// The link between the Dorvilta dialog on its window's thread and the one operation that runs on
// a worker thread of its own: the question the worker asks through the window, the progress it
// reports, the cancel request it honours and the completion it hands back. Free of any toolkit:
// everything that reaches the window goes through DorviltaView::PostToWindow.
//
// Progress and cancelling are where the component's Progress event and its Abort method plug in:
// the dialog forwards the bound object's Progress events to ReportProgress and hands a canceller
// that calls the object's Abort to SetCanceller while the button's steps run. An object without
// Abort gets no canceller: a cancel request is then honoured only at the dialog's own steps,
// before the question and before the member call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sample/DorviltaDlg/DorviltaView.h"

namespace dorvilta {

class OperationRun : public std::enable_shared_from_this<OperationRun> {
 public:
  // view must stay until Close has been called on the window's thread. Make it with
  // std::make_shared: the tasks it posts keep it alive.
  explicit OperationRun(DorviltaView& view);
  OperationRun(const OperationRun&) = delete;
  OperationRun& operator=(const OperationRun&) = delete;

  // --- The worker thread ---

  // Asks the question in an owned box on the window's thread and waits for the answer (true for
  // Yes). Nothing, without asking or without waiting any longer, once cancelling was requested.
  std::optional<bool> AskYesNo(const std::string& text, const std::string& title);

  // The progress of the member call that runs: bytes received (sent, for an upload) and the
  // total, -1 when unknown. The view's ShowProgress gets it on the window's thread; reports that
  // come faster than the window takes them are merged, so the window sees the latest one. Reports
  // after Finish are dropped. The dialog forwards the component's Progress event here.
  void ReportProgress(double done, double total);

  // What RequestCancel calls (on the window's thread) while the member call runs: the bound
  // object's Abort, say. It is called at most once, and at once when cancelling was requested
  // already. An empty function takes it away; that call waits while the old one runs, so that
  // the object it uses may be released right after. The dialog sets one around the button's
  // steps when the bound object has Abort.
  void SetCanceller(std::function<void()> canceller);

  // True once cancelling was requested. Any thread.
  bool CancelRequested() const;

  // Hands done to the window's thread, where it runs unless the window closed meanwhile (Closed).
  // The worker's last call.
  void Finish(std::function<void()> done);

  // --- The window's thread ---

  // Asks the operation to stop: a question it waits for is given up, the steps it has not begun
  // are left out and the canceller, when one is set at the request, is called (before the
  // worker can take it away).
  void RequestCancel();

  // The window is going: cancels as RequestCancel does, and from now on nothing more reaches the
  // view; tasks already posted do nothing when they run.
  void Close();
  bool Closed() const;
  // Waits until the worker has made its last call (Finish), at most limit: true when it has. Any
  // thread but the worker's.
  bool WaitFinished(std::chrono::milliseconds limit);

 private:
  // Hands task to the window unless closed. Needs mutex_ held.
  void PostLocked(std::function<void()> task);

  DorviltaView& view_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool cancelRequested_ = false;
  bool finished_ = false;
  // The question the worker waits for.
  std::optional<bool> answer_;
  // The latest progress report and whether a task to show it is on its way.
  double progressDone_ = 0;
  double progressTotal_ = -1;
  bool progressPosted_ = false;

  // Held while the canceller is changed or called, and by RequestCancel from before it sets
  // cancelRequested_ (taken before mutex_ wherever both are held).
  std::mutex cancellerMutex_;
  std::function<void()> canceller_;
  bool cancellerCalled_ = false;
};

}  // namespace dorvilta
