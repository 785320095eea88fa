// A recording fake of the dialog window: boxes held in maps, message boxes written into the
// shared log as "Box[TEXT|TITLE]" (or "Warning[...]"), questions as "Ask[TEXT|TITLE]" and
// answered from a scripted queue.
#pragma once

#include <deque>
#include <map>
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
  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon) override {
    log_.push_back((icon == MessageIcon::Warning ? "Warning[" : "Box[") + text + "|" + title + "]");
  }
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

 private:
  std::vector<std::string>& log_;
};

}  // namespace dorvilta::test
