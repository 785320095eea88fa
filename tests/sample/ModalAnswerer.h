// Answers the modal message boxes of a Qt test from a polling timer, in order, and records what
// each box showed. A watchdog closes any box left unanswered so that a test fails instead of
// hanging. Also: running the event loop until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace dorvilta::test {

// Runs the GUI thread's event loop until done() holds (checked every few milliseconds); false
// when it did not within limitMs, a guard against a hang, not a speed check.
inline bool RunEventsUntil(const std::function<bool()>& done, int limitMs = 60000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limitMs) return false;
    QTest::qWait(5);
  }
  return true;
}

struct SeenBox {
  std::string Title;
  std::string Text;
  // The informative text, beneath the text.
  std::string Detail;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  bool OwnedByWindow = false;
};

class ModalAnswerer {
 public:
  // owner: the window the boxes must belong to. answers: the button to press on each box.
  ModalAnswerer(QWidget* owner, std::vector<QMessageBox::StandardButton> answers)
      : owner_(owner), answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
    sinceLastAnswer_.start();
  }

  // Called with each box as it is recorded, before it is answered, while it is on the screen.
  void OnBox(std::function<void(const SeenBox&)> onBox) { onBox_ = std::move(onBox); }

  const std::vector<SeenBox>& Seen() const { return seen_; }
  // True when the watchdog had to close a box nobody was to answer, or one waited too long.
  bool WatchdogFired() const { return watchdogFired_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    if (seen_.size() >= answers_.size()) {
      // More boxes than the test expected: record it and get out of the nested loop.
      if (sinceLastAnswer_.elapsed() > kPatienceMs) {
        watchdogFired_ = true;
        Record(box);
        box->done(QMessageBox::Cancel);
      }
      return;
    }
    QMessageBox::StandardButton answer = answers_[seen_.size()];
    Record(box);
    sinceLastAnswer_.restart();
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      watchdogFired_ = true;
      box->done(answer);
    }
  }

  void Record(QMessageBox* box) {
    seen_.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                     box->informativeText().toStdString(), box->icon(),
                     box->standardButtons(), box->parentWidget() == owner_});
    if (onBox_) onBox_(seen_.back());
  }

  static constexpr qint64 kPatienceMs = 3000;
  QWidget* owner_;
  std::vector<QMessageBox::StandardButton> answers_;
  std::vector<SeenBox> seen_;
  QTimer timer_;
  QElapsedTimer sinceLastAnswer_;
  bool watchdogFired_ = false;
  std::function<void(const SeenBox&)> onBox_;
};

}  // namespace dorvilta::test
