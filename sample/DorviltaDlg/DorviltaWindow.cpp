/*
 * Builds the dialog from a fixed table of controls in dialog units, routes button clicks into the
 * dialog logic, and lets that logic read and write the widgets by numeric id. Construction runs in
 * a fixed order: size, controls, progress strip, and only then the logic's start-up, because that
 * start-up already works on the widgets. While an operation runs, its reports arrive as queued
 * calls, pass through the readout and end up in the strip. Resizing recomputes positions from the
 * template, so nothing drifts. Closing and destruction both shut the logic down.
 */
#include "sample/DorviltaDlg/DorviltaWindow.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace dorvilta {
namespace {

constexpr double kPixelsAcross = 2.0;
constexpr double kPixelsDown = 1.875;
constexpr int kDialogWidth = 382;
constexpr int kDialogHeight = 230;

// Selects the widget BuildControls creates. Edit and Password both become line edits and share the
// same id lookup; they differ only in echo mode.
enum class Kind { Edit, Password, Output, CheckBox, Button, Group, Label };

// One row of the template, with position and size in dialog units. Caption may be null for
// controls that show no fixed text; an ampersand in a button or check box caption marks its Alt
// shortcut.
struct Control {
  int Id;  // 0 for a control without an id
  Kind What;
  const char* Caption;
  int X, Y, Width, Height;
};

// The dialog template; the controls with an id come in tab order.
constexpr Control kControls[] = {
    {1000, Kind::Edit, nullptr, 102, 17, 94, 13},
    {1001, Kind::Edit, nullptr, 102, 36, 94, 12},
    {1002, Kind::Edit, nullptr, 102, 56, 94, 12},
    {1005, Kind::Edit, nullptr, 102, 75, 95, 12},
    {1017, Kind::CheckBox, "Co&nnect using proxy", 11, 97, 87, 8},
    {1015, Kind::Edit, nullptr, 36, 122, 53, 12},
    {1003, Kind::Edit, nullptr, 142, 122, 54, 12},
    {1016, Kind::Edit, nullptr, 36, 146, 53, 12},
    {1004, Kind::Password, nullptr, 142, 146, 54, 12},
    {1012, Kind::Button, "Get&File", 16, 164, 91, 13},
    {1007, Kind::Button, "&PutFile", 106, 164, 91, 13},
    {1013, Kind::Button, "GetFileInto&String", 16, 177, 91, 13},
    {1009, Kind::Button, "P&ost", 106, 177, 91, 13},
    {1010, Kind::Button, "&Head", 16, 190, 91, 13},
    {1011, Kind::Button, "&Delete", 106, 190, 91, 13},
    {1006, Kind::Button, "&Clear", 16, 203, 91, 13},
    {1008, Kind::Button, "E&xit", 106, 203, 91, 13},
    {1014, Kind::Output, nullptr, 207, 11, 168, 206},
    {0, Kind::Group, "Proxy Details", 9, 108, 195, 54},
    {0, Kind::Label, "Host Address            :", 16, 19, 79, 8},
    {0, Kind::Label, "Source FilePath         :", 15, 38, 77, 8},
    {0, Kind::Label, "Destination FilePath   :", 15, 57, 79, 8},
    {0, Kind::Label, "UserName :", 96, 122, 41, 8},
    {0, Kind::Label, "Password  :", 96, 146, 40, 8},
    {0, Kind::Label, "SourceData               :", 15, 77, 79, 8},
    {0, Kind::Group, "", 9, 7, 194, 87},
    {0, Kind::Label, "IP    :", 14, 122, 19, 8},
    {0, Kind::Label, "Port :", 14, 146, 21, 8},
};

// The progress strip in the template's bottom margin, below the buttons and the output box, in
// dialog units: the bar under the left-hand buttons, the Cancel button's right edge on the output
// box's, the text between them.
struct Place {
  int X, Y, Width, Height;
};
// The strip starts at 218, just below the output box, which ends at 11 + 206 = 217, and it ends at
// 229 of the 230 units available. Cancel's right edge is 322 + 53 = 375, the same as the output
// box's 207 + 168. Moving a template control may mean moving these too.
constexpr Place kProgressBarPlace = {9, 218, 110, 11};
constexpr Place kProgressTextPlace = {123, 218, 195, 11};
constexpr Place kCancelPlace = {322, 218, 53, 11};

// Halves round away from zero: a height of 12 units is 22.5 pixels and becomes 23, while 13 units
// is 24.375 and becomes 24.
int Round(double value) { return static_cast<int>(std::lround(value)); }

QRect GeometryOf(const Place& place) {
  return DialogUnitsToPixels(place.X, place.Y, place.Width, place.Height);
}

// The output box shows line ends as "\n"; the dialog logic and the component speak CR LF.
QString ToDisplayedText(const std::string& text) {
  // The length is passed explicitly, so a zero byte inside the text does not cut it short.
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

std::string FromDisplayedText(const QString& shown) {
  QString text = shown;
  // Every line end gets a CR, also one that was a lone "\n" when the text was set: "a\nb" written
  // to the box reads back as "a\r\nb".
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return text.toStdString();
}

// All coordinates and pen widths are fractions of size, so one drawing serves every icon size; the
// globe's outline is 2 pixels wide at 32 and 1 pixel at 16.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  double s = size;
  // A blue globe with a white meridian and equator, and a yellow arrow for the download.
  painter.setPen(QPen(QColor(0, 0, 128), s / 16.0));
  painter.setBrush(QColor(0, 96, 192));
  painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.76, s * 0.76));
  painter.setPen(QPen(Qt::white, s / 20.0));
  // Without a fill, the narrow ellipse leaves only its white outline; with the blue brush still
  // set it would paint over the globe.
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(s * 0.28, s * 0.06, s * 0.32, s * 0.76));
  painter.drawLine(QPointF(s * 0.06, s * 0.44), QPointF(s * 0.82, s * 0.44));
  // The arrow is painted last so that it covers the globe's lower right. Its shaft runs from 0.62
  // to 0.82 of the width, its head from 0.48 to 0.96, with the tip at 0.72 across and 0.96 down.
  QPainterPath arrow;
  arrow.moveTo(s * 0.62, s * 0.50);
  arrow.lineTo(s * 0.82, s * 0.50);
  arrow.lineTo(s * 0.82, s * 0.70);
  arrow.lineTo(s * 0.96, s * 0.70);
  arrow.lineTo(s * 0.72, s * 0.96);
  arrow.lineTo(s * 0.48, s * 0.70);
  arrow.lineTo(s * 0.62, s * 0.70);
  arrow.closeSubpath();
  painter.setPen(QPen(QColor(128, 64, 0), s / 32.0));
  painter.setBrush(QColor(255, 208, 0));
  painter.drawPath(arrow);
  return pixmap;
}

}  // namespace

QRect DialogUnitsToPixels(int x, int y, int width, int height) {
  // Position and size are rounded separately, not the far edges. The first edit box, 102, 17, 94,
  // 13, becomes 204, 32, 188, 24.
  return QRect(Round(x * kPixelsAcross), Round(y * kPixelsDown), Round(width * kPixelsAcross),
               Round(height * kPixelsDown));
}

// Looks the box up in the template, so a change to its row also reaches resizeEvent, which grows
// the box from this rectangle.
QRect OutputBoxGeometry() {
  for (const Control& control : kControls) {
    if (control.Id == kOutputBox) {
      return DialogUnitsToPixels(control.X, control.Y, control.Width, control.Height);
    }
  }
  // Without a row for the output box the result is an empty rectangle.
  return {};
}

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(32));
  icon.addPixmap(DrawIcon(16));
  return icon;
}

// The custom hints leave out a maximize button. logic_ is the first member, so it receives this
// view before the widget pointers and the map are initialised; it must not use a box until
// OnInitDialog.
DorviltaWindow::DorviltaWindow(ComponentAccess& access, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      logic_(*this, access) {
  setWindowTitle(QStringLiteral("Tarnwick HTTP Sample"));
  setFont(QFont(QStringLiteral("Arial"), 10));
  setWindowIcon(ApplicationIcon());
  // The template's size is the smallest the window gets; larger, the output box takes the room.
  QRect client = DialogUnitsToPixels(0, 0, kDialogWidth, kDialogHeight);
  // The template comes to 764 by 431 pixels (230 * 1.875 = 431.25, rounded down).
  setMinimumSize(client.size());
  resize(client.size());
  setSizeGripEnabled(true);
  BuildControls();
  // Must follow BuildControls, because the strip's Cancel button is chained behind output_ in the
  // tab order.
  BuildOperationStrip();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    // Uses the size set above. On a 1920 by 1040 area at the origin the centres are (959, 519) and
    // (381, 215), so the window goes to (578, 304).
    move(area.center() - rect().center());
  }
  // Last, because the start-up writes fields and disables boxes through this view.
  logic_.OnInitDialog();
}

// Runs in the destructor's body, while the members and child widgets still exist. After a normal
// close this is the second call to Shutdown, so Shutdown has to tolerate being repeated.
DorviltaWindow::~DorviltaWindow() { logic_.Shutdown(); }

// Accepting, rejecting and closing a QDialog all come through here. The base call hides the window
// first, so the wait for the worker does not leave a frozen dialog on the screen.
void DorviltaWindow::done(int result) {
  QDialog::done(result);
  // The window is gone from the screen; a running call still owns its worker until it returns.
  logic_.Shutdown();
}

void DorviltaWindow::PostToWindow(std::function<void()> task) {
  // Queued even when the caller is on the window's own thread. OperationRun posts while holding
  // its mutex and the tasks lock that same mutex, so running a task directly inside this call
  // would deadlock.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void DorviltaWindow::ShowOperationStrip(bool shown) {
  // ShowProgress tests this flag, so it has to follow the strip's visibility.
  stripShown_ = shown;
  if (shown) {
    // The readout and the clock restart together; otherwise the new operation's rate would be
    // measured from the previous one's bytes and time.
    readout_.Reset();
    sinceStart_.start();
    // A range of 0 to 0 makes Qt draw a busy bar, which stays until a report brings a known total.
    progressBar_->setRange(0, 0);
    progressText_->clear();
  }
  progressBar_->setVisible(shown);
  progressText_->setVisible(shown);
  cancel_->setVisible(shown);
}

void DorviltaWindow::ShowProgress(double done, double total) {
  // Reports are queued, so one can arrive after the strip was hidden; it is dropped.
  if (!stripShown_) return;
  readout_.Report(done, total, static_cast<double>(sinceStart_.nsecsElapsed()) / 1e9);
  int position = readout_.BarPosition();
  if (position < 0) {
    progressBar_->setRange(0, 0);
  } else {
    // The range is restored first, because the bar may still be in its busy state. 300 of 1200
    // bytes gives position 250 on the scale of 1000.
    progressBar_->setRange(0, ProgressReadout::kBarScale);
    progressBar_->setValue(position);
  }
  progressText_->setText(QString::fromStdString(readout_.Text()));
}

void DorviltaWindow::BuildOperationStrip() {
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QString::number(kProgressBar));
  progressBar_->setTextVisible(true);
  progressText_ = new QLabel(this);
  progressText_->setObjectName(QString::number(kProgressText));
  progressText_->setTextFormat(Qt::PlainText);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QString::number(kCancelButton));
  // QDialog makes its push buttons auto-default, which would let Enter in another control press
  // one of them. Both settings are switched off here and in BuildControls.
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { logic_.OnCancel(); });
  // Last in the tab order, after the output box, while it shows.
  setTabOrder(output_, cancel_);
  PlaceOperationStrip(size());
  // Children that are not hidden explicitly would appear together with the window; stripShown_
  // starts out false to match.
  progressBar_->hide();
  progressText_->hide();
  cancel_->hide();
}

void DorviltaWindow::PlaceOperationStrip(const QSize& size) {
  QRect client = DialogUnitsToPixels(0, 0, kDialogWidth, kDialogHeight);
  // The extra room beyond the template, never negative, so the strip cannot slide up over the
  // buttons. In a window of 864 by 531 both values are 100: the bar moves down, the text also
  // widens, and Cancel goes from (644, 409) to (744, 509).
  int down = std::max(0, size.height() - client.height());
  int across = std::max(0, size.width() - client.width());
  progressBar_->setGeometry(GeometryOf(kProgressBarPlace).translated(0, down));
  QRect text = GeometryOf(kProgressTextPlace).translated(0, down);
  text.setWidth(text.width() + across);
  progressText_->setGeometry(text);
  cancel_->setGeometry(GeometryOf(kCancelPlace).translated(across, down));
}

// Makes one pass over the template: each row's widget is created, placed and, if it has an id,
// named and added to the tab order. Stacking and tab order are settled after the loop, when all
// widgets exist.
void DorviltaWindow::BuildControls() {
  std::vector<QWidget*> tabOrder;
  std::vector<QWidget*> frames;
  for (const Control& control : kControls) {
    QWidget* widget = nullptr;
    QString caption = control.Caption ? QString::fromUtf8(control.Caption) : QString();
    switch (control.What) {
      case Kind::Edit:
      case Kind::Password: {
        auto* edit = new QLineEdit(this);
        if (control.What == Kind::Password) edit->setEchoMode(QLineEdit::Password);
        // BoxText, SetBoxText and SetBoxLimit find line edits through this map. The window owns
        // the widgets as their parent; the map only points at them.
        lineEdits_[control.Id] = edit;
        widget = edit;
        break;
      }
      case Kind::Output: {
        output_ = new QPlainTextEdit(this);
        // Lines wrap at the box's width, which is why the horizontal scroll bar can stay off.
        output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab moves on to the next control instead of being typed into the text, which would trap
        // the keyboard focus here.
        output_->setTabChangesFocus(true);
        widget = output_;
        break;
      }
      case Kind::CheckBox: {
        useProxy_ = new QCheckBox(caption, this);
        // clicked, not toggled: writing the fields sets the box without running the toggle.
        connect(useProxy_, &QCheckBox::clicked, this, [this] { logic_.OnProxyToggle(); });
        widget = useProxy_;
        break;
      }
      case Kind::Button: {
        auto* button = new QPushButton(caption, this);
        button->setAutoDefault(false);
        button->setDefault(false);
        // Stays null for an id the switch does not list, and such a button gets no connection. The
        // exit button is handled apart, below the switch.
        void (DorviltaDlg::*action)() = nullptr;
        switch (control.Id) {
          case kGetFileButton: action = &DorviltaDlg::OnGetFile; break;
          case kPutFileButton: action = &DorviltaDlg::OnPutFile; break;
          case kGetFileIntoStringButton: action = &DorviltaDlg::OnGetFileIntoString; break;
          case kPostButton: action = &DorviltaDlg::OnPost; break;
          case kHeadButton: action = &DorviltaDlg::OnHead; break;
          case kDeleteButton: action = &DorviltaDlg::OnDelete; break;
          case kClearButton: action = &DorviltaDlg::OnClear; break;
          default: break;
        }
        if (control.Id == kExitButton) {
          connect(button, &QPushButton::clicked, this, [this] { logic_.OnExit(); });
        } else if (action != nullptr) {
          // action is captured by value, since the local variable is gone by the time the button
          // is clicked.
          connect(button, &QPushButton::clicked, this, [this, action] { (logic_.*action)(); });
        }
        widget = button;
        break;
      }
      case Kind::Group: {
        auto* group = new QGroupBox(caption, this);
        group->setFocusPolicy(Qt::NoFocus);
        // Later siblings stack above earlier ones and the groups come after the edit boxes in the
        // table, so they are collected here to be lowered once everything exists.
        frames.push_back(group);
        widget = group;
        break;
      }
      case Kind::Label: {
        auto* label = new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
    }
    widget->setGeometry(DialogUnitsToPixels(control.X, control.Y, control.Width, control.Height));
    // Id 0 is shared by the frames and labels, so it can serve neither as a name nor as a tab
    // stop.
    if (control.Id != 0) {
      widget->setObjectName(QString::number(control.Id));
      tabOrder.push_back(widget);
    }
  }
  // The frames lie under the controls they surround.
  for (QWidget* frame : frames) frame->lower();
  // Each call links one neighbouring pair, and the pairs must go front to back for the chain to
  // hold.
  for (size_t i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

std::string DorviltaWindow::BoxText(int id) const {
  // The output box is not in lineEdits_, so it is handled first, with its line ends converted.
  if (id == kOutputBox) return FromDisplayedText(output_->toPlainText());
  auto found = lineEdits_.find(id);
  return found == lineEdits_.end() ? std::string() : found->second->text().toStdString();
}

void DorviltaWindow::SetBoxText(int id, const std::string& text) {
  if (id == kOutputBox) {
    output_->setPlainText(ToDisplayedText(text));
    return;
  }
  auto found = lineEdits_.find(id);
  if (found != lineEdits_.end()) {
    found->second->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
}

bool DorviltaWindow::IsChecked(int id) const {
  // The id is compared first: any id but the proxy box's reads as unchecked.
  return id == kUseProxyBox && useProxy_->isChecked();
}

void DorviltaWindow::SetChecked(int id, bool checked) {
  if (id == kUseProxyBox) useProxy_->setChecked(checked);
}

void DorviltaWindow::EnableBox(int id, bool enabled) {
  // Searches by object name rather than in lineEdits_, so it also reaches buttons, the check box,
  // the output box and the strip.
  if (QWidget* widget = findChild<QWidget*>(QString::number(id))) widget->setEnabled(enabled);
}

void DorviltaWindow::SetBoxLimit(int id, std::size_t characters) {
  auto found = lineEdits_.find(id);
  if (found == lineEdits_.end()) return;
  // setMaxLength takes an int; a limit such as 3000000000 would not fit, so it is capped. Qt cuts
  // text already in the box down to the new limit.
  found->second->setMaxLength(characters > INT_MAX ? INT_MAX : static_cast<int>(characters));
}

void DorviltaWindow::ShowMessage(const std::string& text, const std::string& title,
                                 MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                  QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  this);
  box.setTextFormat(Qt::PlainText);
  // exec runs a nested event loop, so queued tasks still run on this window while the box is open.
  box.exec();
}

bool DorviltaWindow::AskYesNo(const std::string& text, const std::string& title) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  // Only the Yes button counts as agreement; any other way out of the box returns false.
  return box.exec() == QMessageBox::Yes;
}

void DorviltaWindow::keyPressEvent(QKeyEvent* event) {
  bool isEnter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the numeric keypad carries the keypad modifier, which is masked out so that both
  // Enter keys act alike. With Shift, Ctrl or Alt the key goes to QDialog, as Escape does.
  if (isEnter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    QWidget* focused = focusWidget();
    // Enter in an edit box does nothing: closing the dialog there ended the program and lost
    // every field typed so far. On a push button it presses that button.
    if (qobject_cast<QLineEdit*>(focused) != nullptr) {
      event->accept();
      return;
    }
    if (auto* button = qobject_cast<QPushButton*>(focused)) {
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void DorviltaWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The constructor sets the size before the controls exist, and the strip comes later still,
  // hence the two null checks.
  if (output_ == nullptr) return;
  QRect client = DialogUnitsToPixels(0, 0, kDialogWidth, kDialogHeight);
  QRect box = OutputBoxGeometry();
  // Starts from the template's rectangle each time, not from the current one, so repeated resizing
  // does not add up. In a window of 864 by 531 the box grows from 336 by 386 to 436 by 486.
  box.setWidth(box.width() + std::max(0, width() - client.width()));
  box.setHeight(box.height() + std::max(0, height() - client.height()));
  output_->setGeometry(box);
  if (progressBar_ != nullptr) PlaceOperationStrip(size());
}

}  // namespace dorvilta
