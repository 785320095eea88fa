#include "sample/DorviltaDlg/DorviltaWindow.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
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
#include <QScreen>
#include <QScrollBar>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <map>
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

struct Control {
  int Id;  // 0 for a control without an id
  Kind What;
  const char* Caption;
  int X, Y, Width, Height;
  int Buddy = 0;  // a label's field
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
    {0, Kind::Label, "Host Address            :", 16, 19, 79, 8, 1000},
    {0, Kind::Label, "Source FilePath         :", 15, 38, 77, 8, 1001},
    {0, Kind::Label, "Destination FilePath   :", 15, 57, 79, 8, 1002},
    {0, Kind::Label, "UserName :", 96, 122, 41, 8, 1003},
    {0, Kind::Label, "Password  :", 96, 146, 40, 8, 1004},
    {0, Kind::Label, "SourceData               :", 15, 77, 79, 8, 1005},
    {0, Kind::Group, "", 9, 7, 194, 87},
    {0, Kind::Label, "IP    :", 14, 122, 19, 8, 1015},
    {0, Kind::Label, "Port :", 14, 146, 21, 8, 1016},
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

// How the window grows. The controls left of the output box lie in four bands, one above the
// other, each a grid of its own; when the window is wider than the template, half of the extra
// width goes to these bands and half to the output box, and each band gives its half to points
// inside its fields: the four boxes of the upper frame take all of it; the proxy boxes split it,
// IP and port a quarter of the extra width each, user name and password (moving right by as much)
// the other quarter; the two columns of buttons split it likewise. The check box's band keeps its
// control as it is. Extra height goes to the output box alone; the bands stay at the top and the
// progress strip at the bottom, its text taking all extra width and Cancel keeping to the right
// edge. Positions in dialog units: a band is [From, To) down, a growth point an x (or y) where a
// column (row) of no width that takes the extra room is put.
struct Band {
  int From, To;
  std::vector<int> GrowAt;
};
const Band kBands[] = {
    {0, 95, {150}},       // the upper frame: host address, source path, destination, source data
    {95, 106, {207}},     // the check box: its room is taken after it, at the panel's right edge
    {106, 163, {62, 169}},  // the proxy frame: IP and port, user name and password
    {163, 217, {61, 151}},  // the buttons, two columns
};
// The panel of the bands ends where the output box begins.
constexpr int kPanelWidth = 207;
constexpr int kPanelGrowAt = 206;
constexpr int kOutputGrowAt = 290;
constexpr int kGrowDownAt = 215;
constexpr int kStripGrowAt = 220;

// Halves round away from zero: a height of 12 units is 22.5 pixels and becomes 23, while 13 units
// is 24.375 and becomes 24.
int Round(double value) { return static_cast<int>(std::lround(value)); }

QRect GeometryOf(const Place& place) {
  return DialogUnitsToPixels(place.X, place.Y, place.Width, place.Height);
}

int AcrossToPixels(int units) { return Round(units * kPixelsAcross); }
int DownToPixels(int units) { return Round(units * kPixelsDown); }

// A control or a layout of them and where it sits in a window of the template's size, in pixels.
struct Placed {
  QWidget* Widget = nullptr;
  QLayout* Layout = nullptr;
  QRect Rect;
};

// One axis of a grid cut at the edges of what it holds: a column (row) of fixed size between each
// two neighbouring edges, and at each growth point a column of no size that takes the extra room.
class AxisCut {
 public:
  // [from, to): the grid's extent; spans: the [begin, end) of each item; growAt: the growth
  // points, each with the same share of the extra room.
  AxisCut(int from, int to, const std::vector<std::pair<int, int>>& spans,
          const std::vector<int>& growAt) {
    std::vector<int> edges = {from, to};
    for (const auto& [begin, end] : spans) edges.insert(edges.end(), {begin, end});
    edges.insert(edges.end(), growAt.begin(), growAt.end());
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (size_t i = 0; i < edges.size(); ++i) {
      int edge = edges[i];
      first_[edge] = static_cast<int>(sizes_.size());
      if (std::find(growAt.begin(), growAt.end(), edge) != growAt.end()) {
        sizes_.push_back(0);
        stretches_.push_back(1);
      }
      if (i + 1 == edges.size()) break;
      fixed_[edge] = static_cast<int>(sizes_.size());
      sizes_.push_back(edges[i + 1] - edge);
      stretches_.push_back(0);
    }
  }

  int Count() const { return static_cast<int>(sizes_.size()); }
  int Size(int index) const { return sizes_[static_cast<size_t>(index)]; }
  int Stretch(int index) const { return stretches_[static_cast<size_t>(index)]; }
  // The first column of an item that begins at begin, and how many it spans up to end: an item
  // that begins or ends at a growth point does not take its room; one around it does.
  int Start(int begin) const { return fixed_.at(begin); }
  int Span(int begin, int end) const { return first_.at(end) - fixed_.at(begin); }

 private:
  std::vector<int> sizes_;
  std::vector<int> stretches_;
  std::map<int, int> first_;
  std::map<int, int> fixed_;
};

// A grid over area (pixels) that puts every item where it is placed when it has the size of area,
// without spacing or margins; growX and growY are the growth points in pixels. The widgets' own
// size hints are ignored: the grid's cells alone give their sizes.
QGridLayout* CutGrid(const QRect& area, const std::vector<Placed>& items,
                     const std::vector<int>& growX, const std::vector<int>& growY) {
  std::vector<std::pair<int, int>> across;
  std::vector<std::pair<int, int>> down;
  for (const Placed& item : items) {
    across.emplace_back(item.Rect.left(), item.Rect.left() + item.Rect.width());
    down.emplace_back(item.Rect.top(), item.Rect.top() + item.Rect.height());
  }
  AxisCut columns(area.left(), area.left() + area.width(), across, growX);
  AxisCut rows(area.top(), area.top() + area.height(), down, growY);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  for (int i = 0; i < columns.Count(); ++i) {
    grid->setColumnMinimumWidth(i, columns.Size(i));
    grid->setColumnStretch(i, columns.Stretch(i));
  }
  for (int i = 0; i < rows.Count(); ++i) {
    grid->setRowMinimumHeight(i, rows.Size(i));
    grid->setRowStretch(i, rows.Stretch(i));
  }
  for (const Placed& item : items) {
    int left = item.Rect.left();
    int top = item.Rect.top();
    int right = left + item.Rect.width();
    int bottom = top + item.Rect.height();
    int row = rows.Start(top);
    int column = columns.Start(left);
    int rowSpan = rows.Span(top, bottom);
    int columnSpan = columns.Span(left, right);
    if (item.Widget != nullptr) {
      QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Ignored);
      policy.setRetainSizeWhenHidden(item.Widget->sizePolicy().retainSizeWhenHidden());
      item.Widget->setSizePolicy(policy);
      grid->addWidget(item.Widget, row, column, rowSpan, columnSpan);
    } else {
      grid->addLayout(item.Layout, row, column, rowSpan, columnSpan);
    }
  }
  return grid;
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

DorviltaWindow::DorviltaWindow(ComponentAccess& access, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      logic_(*this, access) {
  setWindowTitle(QStringLiteral("Tarnwick HTTP Sample"));
  setFont(QFont(QStringLiteral("Arial"), 10));
  setWindowIcon(ApplicationIcon());
  // The template's size is the smallest the window gets; larger, the fields and the output box
  // take the room (kBands).
  QRect client = DialogUnitsToPixels(0, 0, kDialogWidth, kDialogHeight);
  setMinimumSize(client.size());
  setSizeGripEnabled(true);
  BuildControls();
  BuildOperationStrip();
  BuildLayout();
  resize(client.size());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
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

void DorviltaWindow::ReturnFocusTo(int id) {
  QWidget* button = findChild<QWidget*>(QString::number(id));
  if (button == nullptr || !button->isEnabled()) return;
  // Where the focus is now: on the control that disabling a button moved it to, unless the user
  // has put it somewhere else since.
  QWidget* focused = focusWidget();
  QWidget* moved = movedFocus_;
  movedFocus_ = nullptr;
  if (focused != nullptr && focused != moved && focused->isEnabled()) return;
  button->setFocus(Qt::OtherFocusReason);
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
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { logic_.OnCancel(); });
  // Last in the tab order, after the output box, while it shows.
  setTabOrder(output_, cancel_);
  for (QWidget* widget : std::initializer_list<QWidget*>{progressBar_, progressText_, cancel_}) {
    // Hidden, they keep their room: the output box does not change when the strip shows.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    widget->hide();
  }
}

void DorviltaWindow::BuildLayout() {
  // The bands left of the output box, one above the other.
  auto* panel = new QVBoxLayout;
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);
  for (const Band& band : kBands) {
    std::vector<Placed> items;
    for (const auto& [widget, rect] : placed_) {
      if (widget == output_) continue;
      if (rect.top() < DownToPixels(band.From) || rect.top() >= DownToPixels(band.To)) continue;
      items.push_back({widget, nullptr, rect});
    }
    std::vector<int> growAt;
    for (int x : band.GrowAt) growAt.push_back(AcrossToPixels(x));
    QRect area(0, DownToPixels(band.From), AcrossToPixels(kPanelWidth),
               DownToPixels(band.To) - DownToPixels(band.From));
    panel->addLayout(CutGrid(area, items, growAt, {}));
  }
  panel->addStretch(1);

  QRect bar = GeometryOf(kProgressBarPlace);
  QRect client = DialogUnitsToPixels(0, 0, kDialogWidth, kDialogHeight);
  QRect stripArea(0, bar.top(), client.width(), bar.height());
  QGridLayout* strip = CutGrid(stripArea,
                               {{progressBar_, nullptr, bar},
                                {progressText_, nullptr, GeometryOf(kProgressTextPlace)},
                                {cancel_, nullptr, GeometryOf(kCancelPlace)}},
                               {AcrossToPixels(kStripGrowAt)}, {});

  QRect output = OutputBoxGeometry();
  QRect panelArea(0, 0, AcrossToPixels(kPanelWidth), output.top() + output.height());
  QGridLayout* window = CutGrid(client,
                                {{nullptr, panel, panelArea},
                                 {output_, nullptr, output},
                                 {nullptr, strip, stripArea}},
                                {AcrossToPixels(kPanelGrowAt), AcrossToPixels(kOutputGrowAt)},
                                {DownToPixels(kGrowDownAt)});
  setLayout(window);
}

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
        lineEdits_[control.Id] = edit;
        widget = edit;
        break;
      }
      case Kind::Output: {
        output_ = new QPlainTextEdit(this);
        output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
          connect(button, &QPushButton::clicked, this, [this, action] { (logic_.*action)(); });
        }
        widget = button;
        break;
      }
      case Kind::Group: {
        auto* group = new QGroupBox(caption, this);
        group->setFocusPolicy(Qt::NoFocus);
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
    placed_.emplace_back(widget,
                         DialogUnitsToPixels(control.X, control.Y, control.Width, control.Height));
    if (control.Id != 0) {
      widget->setObjectName(QString::number(control.Id));
      tabOrder.push_back(widget);
    }
  }
  // The frames lie under the controls they surround.
  for (QWidget* frame : frames) frame->lower();
  // Each label names its field (for screen readers, QAccessible's name of the field).
  for (const Control& control : kControls) {
    if (control.What != Kind::Label || control.Buddy == 0) continue;
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->text() == QString::fromUtf8(control.Caption)) {
        label->setBuddy(lineEdits_.at(control.Buddy));
      }
    }
  }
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
  QWidget* widget = findChild<QWidget*>(QString::number(id));
  if (widget == nullptr) return;
  bool focused = focusWidget() == widget;
  widget->setEnabled(enabled);
  // Disabling the focused control has moved the focus on to the next enabled one: no choice of
  // the user's (ReturnFocusTo).
  if (focused && !enabled) movedFocus_ = focusWidget();
}

void DorviltaWindow::SetBoxLimit(int id, std::size_t characters) {
  auto found = lineEdits_.find(id);
  if (found == lineEdits_.end()) return;
  // setMaxLength takes an int; a limit such as 3000000000 would not fit, so it is capped. Qt cuts
  // text already in the box down to the new limit.
  found->second->setMaxLength(characters > INT_MAX ? INT_MAX : static_cast<int>(characters));
}

void DorviltaWindow::ShowMessage(const std::string& text, const std::string& title,
                                 MessageIcon icon, const std::string& detail) {
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                  QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  this);
  box.setTextFormat(Qt::PlainText);
  if (!detail.empty()) {
    // Beneath the text; the informative text takes the box's text format, plain.
    box.setInformativeText(QString::fromStdString(detail));
  }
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

}  // namespace dorvilta
