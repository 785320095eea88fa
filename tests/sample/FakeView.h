// A recording fake of the dialog window: boxes held in maps, message boxes written into the
// shared log as "Box[TEXT|TITLE]" (or "Warning[...]") with the detail beneath each box's text in
// Details, questions as "Ask[TEXT|TITLE]" and answered from a scripted queue. The buttons the
// focus was given back to are listed in FocusReturns. The progress strip is a flag, the progress
// shown on it a list of its own ("DONE/TOTAL"), kept out of the shared log, which the worker
// writes meanwhile.
// Tasks posted to the window wait in a queue until the test runs them (RunPostedUntil), as the
// window's event loop would: the thread that runs them is the fake's window thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sample/DorviltaDlg/DorviltaView.h"

namespace dorvilta::test {

class FakeView : public DorviltaView {
 public:
  explicit FakeView(std::vector<std::string>& log) : log_(log) {}

  std::string BoxText(int id) const override {
    auto found = Texts.find(id);
    return found == Texts.end() ? std::string() : found->second;
  }
  void SetBoxText(int id, const std::string& text) override { Texts[id] = text; }
  bool IsChecked(int id) const override { return id == kUseProxyBox && Checked; }
  void SetChecked(int id, bool checked) override {
    if (id == kUseProxyBox) Checked = checked;
  }
  void EnableBox(int id, bool enabled) override { Enabled[id] = enabled; }
  void SetBoxLimit(int id, std::size_t characters) override { Limits[id] = characters; }
  void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon,
                   const std::string& detail) override {
    log_.push_back((icon == MessageIcon::Warning ? "Warning[" : "Box[") + text + "|" + title + "]");
    Details.push_back(detail);
  }
  void ReturnFocusTo(int id) override { FocusReturns.push_back(id); }
  bool AskYesNo(const std::string& text, const std::string& title) override {
    log_.push_back("Ask[" + text + "|" + title + "]");
    if (Answers.empty()) {
      log_.push_back("unanswered question");
      return false;
    }
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  void PostToWindow(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(task));
    postedArrived_.notify_all();
  }
  void ShowOperationStrip(bool shown) override {
    StripShown = shown;
    ++StripChanges;
  }
  void ShowProgress(double done, double total) override {
    std::string shown = std::to_string(static_cast<long long>(done));
    shown += "/";
    shown += std::to_string(static_cast<long long>(total));
    Progress.push_back(shown);
  }

  // The window's event loop: runs the posted tasks in order on the calling thread, waiting for
  // more, until done() holds (checked before the first and after each task). False when it did
  // not hold within limit, a guard against a hang, not a speed check.
  bool RunPostedUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(postedMutex_);
        if (!postedArrived_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
          return false;
        }
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs the tasks posted so far and answers how many ran.
  size_t RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  // Waits, without running anything, until a task is waiting to run; false when none came
  // within limit (a hang guard).
  bool WaitPosted(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(postedMutex_);
    return postedArrived_.wait_for(lock, limit, [this] { return !posted_.empty(); });
  }

  // True when the box is enabled (boxes never touched count as enabled).
  bool IsEnabled(int id) const {
    auto found = Enabled.find(id);
    return found == Enabled.end() || found->second;
  }

  std::map<int, std::string> Texts;
  std::map<int, bool> Enabled;
  std::map<int, std::size_t> Limits;
  bool Checked = false;
  std::deque<bool> Answers;
  bool StripShown = false;
  int StripChanges = 0;
  std::vector<std::string> Progress;
  // One entry per box shown: its detail, "" for none.
  std::vector<std::string> Details;
  std::vector<int> FocusReturns;

 private:
  std::vector<std::string>& log_;
  std::mutex postedMutex_;
  std::condition_variable postedArrived_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace dorvilta::test
