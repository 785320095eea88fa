// The Dorvilta dialog window on Qt 6 Widgets: the controls of the dialog template, the view the
// dialog logic talks to, and the wiring of every button to that logic.
//
// Geometry comes from dialog units of Arial 10 pt: 2 px across and 1.875 px down, each position
// and size rounded to the nearest pixel. Every control's object name is its id ("1000" ...).
// Grid layouts cut at the controls' own edges place every control exactly where the template
// puts it at the template's size, at which the window opens and which is also its smallest;
// made larger, the fields widen with it and the output box grows right and down (the growth
// points of DorviltaWindow.cpp say how the extra room is shared). Each label is its field's
// buddy. Below the template's controls, in the margin at the bottom, lies the progress strip: a
// progress bar (1019), the counts and rate beside it (1020) and a Cancel button (1018), shown
// only while an operation runs; it keeps to the bottom edge, its text and button to the right
// edge as well.
// Create and use it on the GUI thread only; the operations' workers reach it only through
// PostToWindow.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <map>
#include <utility>
#include <vector>

#include "sample/DorviltaDlg/DorviltaDlg.h"
#include "sample/DorviltaDlg/DorviltaView.h"
#include "sample/DorviltaDlg/ProgressReadout.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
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
  // The detail as the box's informative text, beneath the text.
  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon = MessageIcon::Information,
                   const std::string& detail = {}) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  // A queued call on this window (QMetaObject::invokeMethod, Qt::QueuedConnection): calls still
  // queued when the window is destroyed are dropped with it.
  void PostToWindow(std::function<void()> task) override;
  // The strip: shown with a busy bar, no text and the Cancel button; hidden.
  void ShowOperationStrip(bool shown) override;
  // The bar's position (busy while the total is unknown) and "received / total, rate" beside
  // it, the rate measured on the window's clock. Nothing while the strip is hidden.
  void ShowProgress(double done, double total) override;
  // The button gets the focus unless the window's focus is on an enabled control that the user
  // put it on: one that disabling the focused control (EnableBox) did not move it to.
  void ReturnFocusTo(int id) override;

  // Closing the dialog (Escape, Close) while an operation runs waits until its worker has ended.
  void done(int result) override;

  DorviltaDlg& Logic() { return logic_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void BuildOperationStrip();
  // The window's layout: grids over the controls' template places (placed_).
  void BuildLayout();

  DorviltaDlg logic_;
  std::map<int, QLineEdit*> lineEdits_;
  QPlainTextEdit* output_ = nullptr;
  QCheckBox* useProxy_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressText_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool stripShown_ = false;
  // The template's controls and their places at the template's size, in pixels.
  std::vector<std::pair<QWidget*, QRect>> placed_;
  // Where disabling the focused control last moved the focus to.
  QPointer<QWidget> movedFocus_;
  ProgressReadout readout_;
  QElapsedTimer sinceStart_;
};

}  // namespace dorvilta
