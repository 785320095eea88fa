// The Dorvilta dialog window on Qt 6 Widgets: the controls of the dialog template, the view the
// dialog logic talks to, and the wiring of every button to that logic.
//
// Geometry comes from dialog units of Arial 10 pt: 2 px across and 1.875 px down, each position
// and size rounded to the nearest pixel. Every control's object name is its id ("1000" ...).
// The window opens at the template's size, which is also its smallest; when it is made larger
// the output box grows with it (right and down) and every other control stays where it is.
// Create and use it on the GUI thread only; the operations' workers reach it only through
// PostToWindow.
#pragma once

#include <QDialog>
#include <QRect>
#include <map>

#include "sample/DorviltaDlg/DorviltaDlg.h"
#include "sample/DorviltaDlg/DorviltaView.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace dorvilta {

// A rectangle in dialog units converted to pixels. Pure.
QRect DialogUnitsToPixels(int x, int y, int width, int height);

// Where the output box (1014) sits in a window of the template's size, in pixels. Pure.
QRect OutputBoxGeometry();

// The application icon (32x32 and 16x16), drawn for this program.
QIcon ApplicationIcon();

class DorviltaWindow final : public QDialog, public DorviltaView {
 public:
  // access must outlive the window. The dialog logic's start-up (fields written, proxy boxes
  // disabled) has run when the constructor returns.
  explicit DorviltaWindow(ComponentAccess& access, QWidget* parent = nullptr);
  // Waits for a running operation's worker (DorviltaDlg::Shutdown).
  ~DorviltaWindow() override;

  // DorviltaView. An unknown id is ignored (empty text, unchecked).
  std::string BoxText(int id) const override;
  void SetBoxText(int id, const std::string& text) override;
  bool IsChecked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void EnableBox(int id, bool enabled) override;
  void SetBoxLimit(int id, std::size_t characters) override;
  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon = MessageIcon::Information) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  // A queued call on this window (QMetaObject::invokeMethod, Qt::QueuedConnection): calls still
  // queued when the window is destroyed are dropped with it.
  void PostToWindow(std::function<void()> task) override;
  // Nothing to show yet (no progress reaches it; see DorviltaView).
  void ShowProgress(double done, double total) override;

  // Closing the dialog (Escape, Close) while an operation runs waits until its worker has ended.
  void done(int result) override;

  DorviltaDlg& Logic() { return logic_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();

  DorviltaDlg logic_;
  std::map<int, QLineEdit*> lineEdits_;
  QPlainTextEdit* output_ = nullptr;
  QCheckBox* useProxy_ = nullptr;
};

}  // namespace dorvilta
