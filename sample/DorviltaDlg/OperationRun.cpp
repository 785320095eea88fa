#include "sample/DorviltaDlg/OperationRun.h"

#include <utility>

namespace dorvilta {

OperationRun::OperationRun(DorviltaView& view) : view_(view) {}

void OperationRun::PostLocked(std::function<void()> task) {
  if (closed_) return;
  view_.PostToWindow(std::move(task));
}

std::optional<bool> OperationRun::AskYesNo(const std::string& text, const std::string& title) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (cancelRequested_) return std::nullopt;
  answer_.reset();
  PostLocked([self = shared_from_this(), text, title] {
    // A question given up meanwhile is not asked any more.
    if (self->Closed() || self->CancelRequested()) return;
    bool answer = self->view_.AskYesNo(text, title);
    std::lock_guard<std::mutex> answered(self->mutex_);
    self->answer_ = answer;
    self->changed_.notify_all();
  });
  // Waiting releases the mutex, which the posted task needs to store its answer. A cancel request
  // ends the wait too, and wins over an answer that is already there.
  changed_.wait(lock, [this] { return answer_.has_value() || cancelRequested_; });
  if (cancelRequested_) return std::nullopt;
  return answer_;
}

void OperationRun::ReportProgress(double done, double total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  progressDone_ = done;
  progressTotal_ = total;
  // With a task on its way only the figures change: reports of 100, 200 and 300 bytes before it
  // runs show just 300.
  if (progressPosted_ || closed_) return;
  progressPosted_ = true;
  PostLocked([self = shared_from_this()] {
    double shownDone = 0;
    double shownTotal = -1;
    {
      std::lock_guard<std::mutex> taken(self->mutex_);
      self->progressPosted_ = false;
      if (self->closed_) return;
      shownDone = self->progressDone_;
      shownTotal = self->progressTotal_;
    }
    // Called without the lock, so the worker can go on reporting while the window redraws.
    self->view_.ShowProgress(shownDone, shownTotal);
  });
}

void OperationRun::SetCanceller(std::function<void()> canceller) {
  std::lock_guard<std::mutex> lock(cancellerMutex_);
  canceller_ = std::move(canceller);
  cancellerCalled_ = false;
  if (canceller_ && CancelRequested()) {
    cancellerCalled_ = true;
    canceller_();
  }
}

bool OperationRun::CancelRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelRequested_;
}

void OperationRun::Finish(std::function<void()> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
  PostLocked([self = shared_from_this(), done = std::move(done)] {
    if (!self->Closed()) done();
  });
}

void OperationRun::RequestCancel() {
  // The canceller is held from before the request is seen: a worker that the request wakes
  // (from its question, say) cannot take the canceller away before it has been called.
  std::lock_guard<std::mutex> held(cancellerMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelRequested_) return;
    cancelRequested_ = true;
    changed_.notify_all();
  }
  if (canceller_ && !cancellerCalled_) {
    cancellerCalled_ = true;
    canceller_();
  }
}

void OperationRun::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before cancelling, so whatever the woken worker posts is dropped. The lock is released
    // first because RequestCancel takes mutex_ itself, after cancellerMutex_.
    closed_ = true;
  }
  RequestCancel();
}

bool OperationRun::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

bool OperationRun::WaitFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return finished_; });
}

}  // namespace dorvilta
