// The Dorvilta window on the offscreen platform: its controls, geometry and tab order, and clicks
// that run through the dialog logic with a recording fake component.
#include "sample/DorviltaDlg/DorviltaWindow.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/automation/ScopeGuard.h"
#include "tests/sample/FakeComponent.h"
#include "tests/sample/ModalAnswerer.h"

#ifdef DORVILTA_FAKE_SERVER_PATH
#include <stdlib.h>

#include "platform/automation/Automation.h"
#include "sample/tarnwickhttp/HttpCompDriver.h"
#include "tests/fixtures/TempDir.h"
#endif

namespace dorvilta::test {
namespace {

using Log = std::vector<std::string>;
using tarnwick::automation::ScopeGuard;

// Name is the control's Qt object name, which is its numeric id as text. The four numbers are
// dialog units, not pixels, and ExpectNear does the conversion.
struct Expected {
  const char* Name;
  int X, Y, Width, Height;
};

// The dialog template in dialog units, in tab order.
const Expected kIdControls[] = {
    {"1000", 102, 17, 94, 13},  {"1001", 102, 36, 94, 12},  {"1002", 102, 56, 94, 12},
    {"1005", 102, 75, 95, 12},  {"1017", 11, 97, 87, 8},    {"1015", 36, 122, 53, 12},
    {"1003", 142, 122, 54, 12}, {"1016", 36, 146, 53, 12},  {"1004", 142, 146, 54, 12},
    {"1012", 16, 164, 91, 13},  {"1007", 106, 164, 91, 13}, {"1013", 16, 177, 91, 13},
    {"1009", 106, 177, 91, 13}, {"1010", 16, 190, 91, 13},  {"1011", 106, 190, 91, 13},
    {"1006", 16, 203, 91, 13},  {"1008", 106, 203, 91, 13}, {"1014", 207, 11, 168, 206},
};

// One dialog unit is 2 pixels across and 1.875 pixels down. The tolerance of one pixel lets the
// layout round either way: a top edge at 17 units is 31.875 pixels, so 31 and 32 both pass and 33
// does not. The exact rounding is pinned by DialogUnitsToPixelsTest.
void ExpectNear(const QRect& actual, const Expected& du, const std::string& what) {
  EXPECT_LE(std::abs(actual.x() - du.X * 2.0), 1.0) << what;
  EXPECT_LE(std::abs(actual.y() - du.Y * 1.875), 1.0) << what;
  EXPECT_LE(std::abs(actual.width() - du.Width * 2.0), 1.0) << what;
  EXPECT_LE(std::abs(actual.height() - du.Height * 1.875), 1.0) << what;
}

// Each test gets its own log, fake and window, so nothing typed or recorded carries over to the
// next test.
class DorviltaWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.show();
    // Focus and key input need a window that is really on screen. A fatal failure in SetUp makes
    // the test body be skipped, so the tests can rely on an exposed window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  template <class Widget>
  Widget* Find(const char* name) {
    // The lookup needs both the object name and the widget type to match, so a control of the
    // wrong class is reported just like a missing one.
    Widget* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    // This failure is not fatal and null is still returned, so a caller that wants to go on past a
    // missing control has to test the pointer.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  void Type(const char* box, const QString& text) {
    QLineEdit* edit = Find<QLineEdit>(box);
    edit->setFocus();
    // Selecting everything first makes the first key replace the old text, so Type sets the box's
    // content and does not append to it. An empty text would send no key and leave the old content
    // selected.
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }

  // Clicks and waits until the click's operation has ended and its outcome has been shown.
  void Click(const char* button) {
    // The click only starts the operation; its work is done by a worker, which needs this thread's
    // event loop for its questions. A test that expects message boxes therefore builds its
    // ModalAnswerer before it calls Click.
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    EXPECT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }))
        << button << ": the operation did not end";
  }

  // The window's focus is on widget, and so is the application's once the window is active again
  // (the offscreen platform, unlike a window manager, leaves no window active when a box closes).
  void ExpectFocusOn(QWidget* widget) {
    // The window remembers its own focus widget even while it is inactive, so this check needs no
    // activation. QApplication::focusWidget() below does, since it is null while no window of the
    // program is active.
    EXPECT_EQ(window.focusWidget(), widget)
        << "the window's focus is on "
        << (window.focusWidget() ? window.focusWidget()->objectName().toStdString() : "nothing");
    window.activateWindow();
    EXPECT_TRUE(RunEventsUntil([&] { return QApplication::focusWidget() == widget; }, 5000));
  }

  // The order of these three members matters. The fake holds on to the log and the window to the
  // fake, and members are destroyed in reverse, so the window goes first, while both are still
  // there.
  Log log;
  FakeComponent component{log};
  DorviltaWindow window{component};
};

TEST_F(DorviltaWindowTest, ControlsSitWhereTheDialogUnitsSayInTabOrder) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tarnwick HTTP Sample"));
  // 382 by 230 units come to 764 by 431.25 pixels.
  ExpectNear(window.rect(), {"dialog", 0, 0, 382, 230}, "dialog");
  EXPECT_EQ(window.minimumSize(), window.size()) << "the template's size is the smallest";
  EXPECT_GT(window.maximumWidth(), window.width()) << "the dialog can be made wider";
  EXPECT_GT(window.maximumHeight(), window.height()) << "the dialog can be made taller";
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  for (const Expected& control : kIdControls) {
    QWidget* widget = Find<QWidget>(control.Name);
    // Find has already recorded a missing control, so the loop skips it and still checks the
    // others.
    if (widget != nullptr) ExpectNear(widget->geometry(), control, control.Name);
  }

  // Tab walks the controls in template order once the proxy boxes are enabled.
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  // The walk starts at the first control of the template, so that the recorded names line up with
  // kIdControls from index 0.
  Find<QLineEdit>("1000")->setFocus();
  std::vector<std::string> order;
  for (size_t i = 0; i < std::size(kIdControls); ++i) {
    // The name is taken before Tab is pressed. With 18 controls the last name recorded is the
    // output box, and where the final Tab leads is not checked. The Cancel button of the progress
    // strip is hidden here and so takes no part in the walk.
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  std::vector<std::string> expected;
  for (const Expected& control : kIdControls) expected.push_back(control.Name);
  EXPECT_EQ(order, expected);
}

TEST_F(DorviltaWindowTest, BoxesButtonsLabelsAndIcon) {
  EXPECT_EQ(Find<QLineEdit>("1004")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Find<QLineEdit>("1005")->maxLength(), 94967293);
  QPlainTextEdit* output = Find<QPlainTextEdit>("1014");
  EXPECT_EQ(output->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(output->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The output box is also an input: Post sends what it holds, so the user must be able to edit
  // it.
  EXPECT_FALSE(output->isReadOnly());
  EXPECT_EQ(Find<QCheckBox>("1017")->text(), QStringLiteral("Co&nnect using proxy"));

  const std::pair<const char*, const char*> captions[] = {
      {"1012", "Get&File"}, {"1007", "&PutFile"}, {"1013", "GetFileInto&String"}, {"1009", "P&ost"},
      {"1010", "&Head"},    {"1011", "&Delete"},  {"1006", "&Clear"},             {"1008", "E&xit"}};
  // The ampersand marks the letter that works as the button's keyboard shortcut, so moving it
  // changes which Alt combination presses the button.
  for (const auto& [name, caption] : captions) {
    QPushButton* button = Find<QPushButton>(name);
    if (button == nullptr) continue;
    EXPECT_EQ(button->text(), QString::fromLatin1(caption)) << name;
    // In a QDialog, Enter in an edit box presses the default button, and an autoDefault button can
    // become that one. With both properties off, Enter in a field starts nothing, which
    // EnterInAnEditBoxKeepsTheDialogAndItsFields relies on.
    EXPECT_FALSE(button->autoDefault()) << name;
    EXPECT_FALSE(button->isDefault()) << name;
  }

  std::vector<std::string> labels;
  // Labels are compared by their exact text, padding spaces included. The list also holds the text
  // label of the progress strip, so the test looks for the texts it needs and does not compare
  // whole lists.
  for (QLabel* label : window.findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
  for (const char* text : {"Host Address            :", "Source FilePath         :",
                           "Destination FilePath   :", "UserName :", "Password  :",
                           "SourceData               :", "IP    :", "Port :"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
  }
  std::vector<std::string> groups;
  for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
    groups.push_back(group->title().toStdString());
  }
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_NE(std::find(groups.begin(), groups.end(), "Proxy Details"), groups.end());

  // Both sizes must be present in the icon itself; a single size that Qt scales would not be
  // listed here.
  QList<QSize> sizes = window.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));

  // Start-up: port 0, proxy boxes disabled.
  EXPECT_EQ(Find<QLineEdit>("1016")->text(), QStringLiteral("0"));
  for (const char* name : {"1015", "1016", "1003", "1004"}) {
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  }

  // The output directory is a string literal supplied by the build and joined to the file name at
  // compile time. The saved picture is for people to look at; the test only checks that it could
  // be written, so the directory has to exist.
  QString shot = QStringLiteral(DORVILTA_TEST_OUTPUT_DIR "/dorvilta-window.png");
  EXPECT_TRUE(window.grab().save(shot, "PNG")) << shot.toStdString();
}

TEST_F(DorviltaWindowTest, GetFileAsksThenShowsTheResult) {
  Type("1000", QStringLiteral("127.0.0.1:8080"));
  Type("1001", QStringLiteral("/index.html"));
  Type("1002", QStringLiteral("/tmp/index.html"));
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  // Ticking the proxy check box does more than enable the four boxes: the port goes from its start
  // value 0 to 80. That 80 is what turns up in SetProxyDetails below, as the test never types a
  // port.
  EXPECT_EQ(Find<QLineEdit>("1016")->text(), QStringLiteral("80"));
  Type("1015", QStringLiteral("10.0.0.1"));
  Type("1003", QStringLiteral("me"));
  Type("1004", QStringLiteral("secret"));
  // Dropping what was logged so far lets the comparison at the end cover the click alone.
  log.clear();

  // The answers are used up in the order the boxes appear: Yes for the offline question, then Ok
  // for the result.
  ModalAnswerer answerer(&window, {QMessageBox::Yes, QMessageBox::Ok});
  Click("1012");
  EXPECT_FALSE(answerer.WatchdogFired());
  // This has to be fatal, because the entries are read by index right after it.
  ASSERT_EQ(answerer.Seen().size(), 2u);
  const SeenBox& question = answerer.Seen()[0];
  EXPECT_EQ(question.Title, "Tarnwick HTTP sample: SetMakeOffLine");
  EXPECT_EQ(question.Text, "Do you want to make SetMakeOffLine (Yes/No)");
  EXPECT_EQ(question.Icon, QMessageBox::Information);
  EXPECT_EQ(question.Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(question.OwnedByWindow);
  const SeenBox& result = answerer.Seen()[1];
  // The trailing space belongs to the title and is compared as it stands. The question box has a
  // different title.
  EXPECT_EQ(result.Title, "Tarnwick HTTP sample ");
  EXPECT_EQ(result.Text, "GetFile SuccessFul");
  EXPECT_EQ(result.Icon, QMessageBox::Information);
  EXPECT_EQ(result.Buttons, QMessageBox::Ok);
  EXPECT_TRUE(result.OwnedByWindow);
  // The whole sequence is fixed. The runtime is set up before the driver is made and taken down
  // after the driver is destroyed, and the object is released in between. Yes shows up as
  // SetMakeOffLine(1), the proxy address and port are joined with a colon, and user name and
  // password travel with GetHttpFile itself.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      R"(SetProxyDetails("10.0.0.1:80"))", "SetMakeOffLine(1)",
                      R"(GetHttpFile("127.0.0.1:8080", "/index.html", "/tmp/index.html", "me", "secret"))",
                      "Release", "~Driver", "UninitializeRuntime"}));
}

TEST_F(DorviltaWindowTest, OutputBoxShowsLinesAndGivesBackCrLf) {
  // The fake answers by method name, so Head gets values for two of its texts. The expiry date is
  // left out and comes back empty, which the first post shows.
  component.Texts = {{"GetDate", "today"}, {"GetServerType", "nginx"}};
  // A successful Head writes to the output box and shows no message box, so no ModalAnswerer is
  // needed yet.
  Click("1010");
  QString shown = Find<QPlainTextEdit>("1014")->toPlainText();
  // Inside the widget, lines end in a bare LF. The CR is added only when the text is read back for
  // sending.
  EXPECT_FALSE(shown.contains(QChar('\r')));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Date:today\n\nServer:nginx\n\n")));

  // Both posts end with their success box.
  ModalAnswerer answerer(&window, {QMessageBox::Ok, QMessageBox::Ok});
  // With the Head call's entries gone, the indexes below count from the start of the post:
  // InitializeRuntime, NewDriver and Bind take 0 to 2, so log[3] is the post call with its
  // arguments.
  log.clear();
  Click("1009");
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(log[3].find("\"Date:today\r\n\r\nServer:nginx\r\n\r\nExpired Date:\r\n\r\n") !=
              std::string::npos)
      << log[3];
  // Two line ends in CR LF form never put two LFs side by side, so a bare pair would show that a
  // line end was sent without its CR.
  EXPECT_EQ(log[3].find("\n\n"), std::string::npos) << "every line end goes out as CR LF";

  // Lines the user types go out with CR LF as well.
  QPlainTextEdit* output = Find<QPlainTextEdit>("1014");
  output->clear();
  output->setFocus();
  QTest::keyClicks(output, QStringLiteral("one"));
  QTest::keyClick(output, Qt::Key_Return);
  QTest::keyClicks(output, QStringLiteral("two"));
  // The log is cleared again so that log[3] is the second post and not the first.
  log.clear();
  Click("1009");
  ASSERT_GE(log.size(), 4u);
  // The quotation marks on both sides are part of the match: the argument is exactly the two typed
  // lines, with no line end added after the last.
  EXPECT_NE(log[3].find("\"one\r\ntwo\""), std::string::npos) << log[3];
  EXPECT_FALSE(answerer.WatchdogFired());
  EXPECT_EQ(answerer.Seen().size(), 2u);
}

TEST_F(DorviltaWindowTest, BindingFailureAndAutomationErrorBoxes) {
  component.BindSucceeds = false;
  {
    // The inner scope ends this answerer before the second one is made, so that each answers and
    // records only the boxes of its own click.
    ModalAnswerer answerer(&window, {QMessageBox::Ok});
    Click("1012");
    // GetFile normally begins with the offline question. Binding comes before it, so a failed
    // binding leaves just the one box.
    ASSERT_EQ(answerer.Seen().size(), 1u) << "no question after a failed binding";
    EXPECT_EQ(answerer.Seen()[0].Text, "Registration of component Failed");
    EXPECT_EQ(answerer.Seen()[0].Title, "Tarnwick HTTP sample ");
    EXPECT_FALSE(answerer.WatchdogFired());
  }
  component.BindSucceeds = true;
  // Binding works again, so this failure comes from the method call itself: the fake raises the
  // stored error when PutHttpFile is called. The box then shows the error's message followed by
  // its code in hexadecimal.
  component.Failures.emplace("PutHttpFile",
                             AutomationError(static_cast<HRESULT>(0x80020003u), "Member not found."));
  ModalAnswerer answerer(&window, {QMessageBox::Ok});
  Click("1007");
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].Text, "The operation failed: Member not found. (0x80020003).");
  EXPECT_EQ(answerer.Seen()[0].Icon, QMessageBox::Warning);
  EXPECT_TRUE(window.isVisible()) << "the program goes on after an automation error";
}

TEST_F(DorviltaWindowTest, FailureBoxesHaveTheWarningIconAndTheErrorDetailBeneathTheirText) {
  // One row sets up the fake, names the button to press and gives the box expected at the end.
  // Integers holds the status a method returns and Texts the strings, both by method name.
  struct Row {
    const char* Name;
    const char* Button;
    std::map<std::string, int32_t> Integers;
    std::map<std::string, std::string> Texts;
    // An absent value and an empty string are different cases for the fake, yet both must end in a
    // box with no detail, as the first and third rows show.
    std::optional<std::string> ErrorDetail;  // nothing: the object has no such property
    const char* Text;
    const char* Detail;
    QMessageBox::Icon Icon;
  };
  // The same string serves as both the component's message and its ErrorDetail in one row. As the
  // message is already part of the box's text, the detail beneath must stay empty.
  const std::string opened = "Failed to open file(/tmp/x/y), Error code 2 occured.";
  // Status 19 gives "Forbidden.", 12 the rejected connection and 40 the file that cannot be
  // opened, which also takes in the component's own message. The download into the output box has
  // no status: it returns no text, and the component's message becomes the box's text. Status 48
  // means cancelled, so its box has the information icon and leaves the ErrorDetail out.
  const Row rows[] = {
      {"a status, no ErrorDetail", "1007", {{"PutHttpFile", 19}}, {}, std::nullopt, "Forbidden.",
       "", QMessageBox::Warning},
      {"a status, with ErrorDetail", "1007", {{"PutHttpFile", 19}}, {},
       "The status 403 from http://host/src.", "Forbidden.", "The status 403 from http://host/src.",
       QMessageBox::Warning},
      {"an empty ErrorDetail", "1011", {{"DeleteFile", 12}}, {}, "",
       "The attempt to connect was rejected.", "", QMessageBox::Warning},
      {"an ErrorDetail the text holds already is not repeated", "1012", {{"GetHttpFile", 40}},
       {{"GetShowErrorMessage", opened}}, opened,
       "Cannot Open File.\nFailed to open file(/tmp/x/y), Error code 2 occured.", "",
       QMessageBox::Warning},
      {"an empty download into the output box", "1013", {},
       {{"GetShowErrorMessage", "Failed to connect."}},
       "Connecting to 127.0.0.1:80 failed: Connection refused.", "Failed to connect.",
       "Connecting to 127.0.0.1:80 failed: Connection refused.", QMessageBox::Warning},
      {"a cancelled call is no failure", "1010", {{"GetHeaders", 48}},
       {{"GetShowErrorMessage", "The operation was cancelled."}}, "Cancelled by the user.",
       "The operation was cancelled.", "", QMessageBox::Information},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // All three settings are replaced on each pass, so a row never sees a status, text or detail
    // left by the row before it.
    component.Integers = row.Integers;
    component.Texts = row.Texts;
    component.ErrorDetail = row.ErrorDetail;
    bool getFile = std::string(row.Button) == "1012";
    // GetFile asks its offline question first and so needs one more answer; No is as good as Yes
    // here. The other buttons in the table show just their outcome.
    ModalAnswerer answerer(&window, getFile ? std::vector<QMessageBox::StandardButton>{
                                                  QMessageBox::No, QMessageBox::Ok}
                                            : std::vector<QMessageBox::StandardButton>{
                                                  QMessageBox::Ok});
    Click(row.Button);
    EXPECT_FALSE(answerer.WatchdogFired());
    ASSERT_EQ(answerer.Seen().size(), getFile ? 2u : 1u);
    // The outcome is the last box whether or not a question came before it, so back() fits both
    // cases.
    const SeenBox& box = answerer.Seen().back();
    EXPECT_EQ(box.Text, row.Text);
    EXPECT_EQ(box.Detail, row.Detail);
    EXPECT_EQ(box.Icon, row.Icon);
    EXPECT_EQ(box.Title, "Tarnwick HTTP sample ");
  }
}

TEST_F(DorviltaWindowTest, EnterInAnEditBoxKeepsTheDialogAndItsFields) {
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);  // the proxy boxes take input too
  // The log must be empty here, because the test ends by checking that it still is.
  log.clear();
  for (const char* name : {"1000", "1001", "1002", "1005", "1015", "1003", "1016", "1004"}) {
    // The main Return key and the keypad's Enter are separate keys in Qt, and the keypad one
    // carries its own modifier below. Eight boxes with two keys make sixteen rounds.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(std::string(name) + (key == Qt::Key_Return ? " Return" : " Enter"));
      QString typed = QStringLiteral("typed ") + QString::fromLatin1(name);
      Type(name, typed);
      QLineEdit* edit = Find<QLineEdit>(name);
      QTest::keyClick(edit, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_TRUE(window.isVisible());
      // The text holds letters even in the port box, so this also shows that the port box takes
      // more than digits and that Enter does not tidy up what was typed.
      EXPECT_EQ(edit->text(), typed);
      EXPECT_EQ(QApplication::focusWidget(), edit);
    }
  }
  EXPECT_TRUE(log.empty()) << "Enter runs no operation";
}

// The operation buttons, disabled while an operation runs.
const char* const kOperationButtons[] = {"1012", "1007", "1013", "1009", "1010", "1011"};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the window sees the events sent to the window itself. Paint events of its child
    // controls go to those children and are not counted.
    if (event->type() == QEvent::Paint) ++Paints;
    // Passing the event on to the base class, which does not consume it, lets the widget still
    // paint. Returning true would swallow the paint.
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(DorviltaWindowTest, WhileAnOperationRunsTheWindowWorksAndItsButtonsWait) {
  // The gate is declared before the guard and the hook that refer to it. The guard, being declared
  // later, runs first when the test leaves, also when an ASSERT returns early.
  CallGate gate;
  // Opened when the test leaves, so that no worker stays held past the window's end.
  const ScopeGuard openAtEnd([&gate] { gate.Open(); });
  component.OnCall = [&](const std::string& name) {
    // Only the download is held. The setup calls and the question before it run through, so the
    // test meets the operation in the middle of its main call.
    if (name == "GetHttpFile") gate.Hold();
  };
  Type("1000", QStringLiteral("host"));
  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  // The buttons' state is sampled while the result box is up, since checking after the test has
  // regained control could not tell which came first, the enabling or the box.
  std::vector<std::string> enabledAtResult;
  answerer.OnBox([&](const SeenBox& box) {
    // The hook also runs for the offline question, when the buttons are still disabled, so that
    // box is skipped.
    if (box.Text != "GetFile SuccessFul") return;
    for (const char* name : kOperationButtons) {
      if (Find<QPushButton>(name)->isEnabled()) enabledAtResult.push_back(name);
    }
  });
  // A plain mouse click is used instead of Click, which waits for the operation to end. The gate
  // is still closed, so that wait could not succeed.
  QTest::mouseClick(Find<QPushButton>("1012"), Qt::LeftButton);
  // The worker asks its question through the window and then waits inside the call.
  ASSERT_TRUE(RunEventsUntil([&] { return gate.Entered(); }));
  // One box so far: the question has been answered with No and the call has not yet given a
  // result.
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].Text, "Do you want to make SetMakeOffLine (Yes/No)");
  EXPECT_TRUE(answerer.Seen()[0].OwnedByWindow);
  EXPECT_TRUE(window.Logic().OperationRunning());
  for (const char* name : kOperationButtons) {
    EXPECT_FALSE(Find<QPushButton>(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(Find<QPushButton>("1006")->isEnabled()) << "Clear";
  EXPECT_TRUE(Find<QPushButton>("1008")->isEnabled()) << "Exit";

  // The GUI thread goes on: its timers fire, the window repaints, moves and takes typing (Enter
  // included), and a click on a disabled button does nothing.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  // Five ticks of a 5 ms timer can only arrive if the event loop keeps turning while the worker is
  // held.
  EXPECT_TRUE(RunEventsUntil([&] { return ticks >= 5; }));
  PaintCounter paints;
  // The filter goes in before update(), which only schedules a repaint; the paint comes once
  // events are run. It is taken out again as soon as the count is reached.
  window.installEventFilter(&paints);
  window.update();
  EXPECT_TRUE(RunEventsUntil([&] { return paints.Paints > 0; }));
  window.removeEventFilter(&paints);
  const QPoint moved = window.pos() + QPoint(30, 20);
  window.move(moved);
  EXPECT_TRUE(RunEventsUntil([&] { return window.pos() == moved; }));
  // This box was empty when the click started the download. The call logged at the end still has
  // an empty source path, which shows that the fields were read before this typing and are not
  // read again.
  Type("1001", QStringLiteral("/typed-while-it-runs"));
  QTest::keyClick(Find<QLineEdit>("1001"), Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  QTest::mouseClick(Find<QPushButton>("1010"), Qt::LeftButton);
  // Each operation makes its own driver, so counting NewDriver counts the operations started.
  EXPECT_EQ(std::count(log.begin(), log.end(), "NewDriver"), 1) << "no second operation";
  EXPECT_EQ(answerer.Seen().size(), 1u) << "no outcome before the call has returned";

  // From here the worker can finish. The wait that follows runs the event loop, which the outcome
  // box needs in order to appear.
  gate.Open();
  ASSERT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }));
  ASSERT_EQ(answerer.Seen().size(), 2u);
  EXPECT_EQ(answerer.Seen()[1].Text, "GetFile SuccessFul");
  EXPECT_TRUE(answerer.Seen()[1].OwnedByWindow);
  // All six buttons must have been enabled when the result box came up, so the window leaves its
  // running state first and shows the outcome afterwards.
  EXPECT_EQ(enabledAtResult.size(), std::size(kOperationButtons))
      << "the outcome comes once the operation has ended";
  for (const char* name : kOperationButtons) {
    EXPECT_TRUE(Find<QPushButton>(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(answerer.WatchdogFired());
  EXPECT_EQ(Find<QLineEdit>("1001")->text(), QStringLiteral("/typed-while-it-runs"));
  EXPECT_EQ(window.focusWidget(), Find<QLineEdit>("1001"))
      << "the focus the user put on a box while the call ran stays there";
  EXPECT_EQ(window.pos(), moved);
  // The proxy box was never ticked, so there is no SetProxyDetails call, and the answer No is
  // passed as 0.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      "SetMakeOffLine(0)", R"(GetHttpFile("host", "", "", "", ""))", "Release",
                      "~Driver", "UninitializeRuntime"}));
}

TEST_F(DorviltaWindowTest, TheProgressStripShowsWhileACallRunsAndItsCancelStopsTheCall) {
  auto* bar = Find<QProgressBar>("1019");
  auto* text = Find<QLabel>("1020");
  auto* cancel = Find<QPushButton>("1018");
  // The three pointers are dereferenced all through the test, so a missing control has to end it
  // here.
  ASSERT_TRUE(bar && text && cancel);
  // Below the template's controls, in its bottom margin; hidden between operations.
  ExpectNear(bar->geometry(), {"1019", 9, 218, 110, 11}, "bar");
  // The strip leaves gaps of 4 units: the bar ends at 119 and the text starts at 123, the text
  // ends at 318 and Cancel starts at 322. Cancel ends at 375, level with the right edge of the
  // output box, and the row ends at 229 of the dialog's 230 units.
  ExpectNear(text->geometry(), {"1020", 123, 218, 195, 11}, "text");
  ExpectNear(cancel->geometry(), {"1018", 322, 218, 53, 11}, "Cancel");
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(cancel->autoDefault());
  // The element type is spelled out because the three pointers have different types, and a plain
  // braced list could not find a common one.
  for (QWidget* widget : std::initializer_list<QWidget*>{bar, text, cancel}) {
    EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
  }

  const std::string cancelled = "The operation was cancelled.";
  // The fake can be aborted, reports 0 and then 512 of 2048 bytes, and then stays inside
  // GetHttpFile until Abort is called. That keeps the strip in a steady state the test can look
  // at.
  component.Abortable = true;
  component.WaitForAbort = {"GetHttpFile"};
  component.Progress = {{"GetHttpFile", {{0, 2048}, {512, 2048}}}};
  component.Texts = {{"GetShowErrorMessage", cancelled}};
  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  // Each of these starts with the value that fails its check later. If the hook never ran for a
  // box, the test would fail and not pass by default.
  bool busyAtQuestion = false;
  bool stripAtOutcome = true;
  int enabledAtOutcome = -1;
  answerer.OnBox([&](const SeenBox& box) {
    if (box.Text == "Do you want to make SetMakeOffLine (Yes/No)") {
      // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator. That is the
      // state before the first report, when no total is known.
      busyAtQuestion = bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0 &&
                       text->text().isEmpty() && cancel->isVisible() && cancel->isEnabled();
    } else if (box.Text == cancelled) {
      // The strip counts as still shown if even one of its three controls is visible.
      stripAtOutcome = bar->isVisible() || text->isVisible() || cancel->isVisible();
      enabledAtOutcome = 0;
      for (const char* name : kOperationButtons) {
        enabledAtOutcome += Find<QPushButton>(name)->isEnabled() ? 1 : 0;
      }
    }
  });
  QTest::mouseClick(Find<QPushButton>("1012"), Qt::LeftButton);
  // The bar runs from 0 to 1000 whatever the size of the transfer: 512 of 2048 is a quarter, so
  // its value is 250. Waiting for the second report also makes sure that the busy state is over.
  ASSERT_TRUE(RunEventsUntil([&] { return bar->maximum() == 1000 && bar->value() == 250; }))
      << "the bar shows 512 of 2048 bytes";
  EXPECT_TRUE(busyAtQuestion) << "a busy bar, no text and Cancel from the click on";
  EXPECT_TRUE(text->isVisible());
  // Each amount gets its own unit: 512 stays in bytes and 2048 becomes 2.0 KiB. Only the start is
  // compared, so text after the amounts is left open.
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("512 B / 2.0 KiB"))) << text->text().toStdString();
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_TRUE(cancel->isEnabled());
  for (const char* name : kOperationButtons) {
    EXPECT_FALSE(Find<QPushButton>(name)->isEnabled()) << name;
  }
  // The worker must have reached its wait before Cancel is clicked, so that the abort meets a call
  // in progress and the count of 0 below is taken at a settled point.
  ASSERT_TRUE(component.WaitUntilWaitingForAbort());
  EXPECT_EQ(component.Aborts(), 0);

  QTest::mouseClick(cancel, Qt::LeftButton);
  // The count is read before any further events are run, so the click itself has to make the Abort
  // call on this thread while the worker is still in GetHttpFile.
  EXPECT_EQ(component.Aborts(), 1) << "the click calls Abort";
  // A disabled button takes no second click, so one operation gets one Abort from the user.
  EXPECT_FALSE(cancel->isEnabled()) << "and takes the button";
  ASSERT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }));
  EXPECT_FALSE(answerer.WatchdogFired());
  ASSERT_EQ(answerer.Seen().size(), 2u);
  EXPECT_EQ(answerer.Seen()[1].Text, cancelled) << "the outcome of 48: the component's text";
  EXPECT_EQ(answerer.Seen()[1].Title, "Tarnwick HTTP sample ");
  EXPECT_FALSE(stripAtOutcome) << "the strip is gone when the outcome shows";
  EXPECT_EQ(enabledAtOutcome, static_cast<int>(std::size(kOperationButtons)));
  for (QWidget* widget : std::initializer_list<QWidget*>{bar, text, cancel}) {
    EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
  }
  // Abort comes from the GUI thread while the worker owns the object's lifetime. The count shows
  // that no Abort reached the object after the worker had released it.
  EXPECT_EQ(component.AbortsAfterRelease(), 0);
  EXPECT_EQ(window.focusWidget(), Find<QPushButton>("1012"))
      << "Cancel, taken, moved the focus on; it comes back to the button all the same";
  // The component's message is fetched before Release, while the object still exists, though the
  // box that shows it comes after the operation has ended.
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))",
                      "SetMakeOffLine(0)", R"(GetHttpFile("", "", "", "", ""))",
                      "GetShowErrorMessage()", "Release", "~Driver", "UninitializeRuntime"}));
}

TEST_F(DorviltaWindowTest, ClosingWhileAnOperationRunsWaitsForTheCallAndShowsNoOutcome) {
  CallGate gate;
  // Opened when the test leaves, so that no worker stays held past the window's end.
  const ScopeGuard openAtEnd([&gate] { gate.Open(); });
  component.OnCall = [&](const std::string& name) {
    // Delete asks no question, so the worker goes straight to the held call and no box is open
    // when the window closes.
    if (name == "DeleteFile") gate.Hold();
  };
  QTest::mouseClick(Find<QPushButton>("1011"), Qt::LeftButton);
  ASSERT_TRUE(RunEventsUntil([&] { return gate.Entered(); }));
  // The call returns while the window closes, before or after Escape: either way the close
  // waits for the worker and its outcome is dropped.
  std::thread opener([&] { gate.Open(); });
  // Escape is sent to an edit box, as a user would press it. The box does not use the key, so it
  // goes on to the dialog.
  Find<QLineEdit>("1000")->setFocus();
  QTest::keyClick(Find<QLineEdit>("1000"), Qt::Key_Escape);
  // The thread is joined before anything that could leave the test, as destroying a std::thread
  // that is still joinable ends the program. No fatal assertion stands between its start and this
  // line.
  opener.join();
  EXPECT_FALSE(window.isVisible());
  // The state is read with no event loop run after Escape, so the close itself must have waited
  // for the worker.
  EXPECT_FALSE(window.Logic().OperationRunning());
  // The last entry is the end of the teardown: the worker finished its whole sequence and was not
  // cut off in the middle of it.
  EXPECT_EQ(log.back(), "UninitializeRuntime");
  ModalAnswerer answerer(&window, {});
  // If an outcome were still queued for the window, delivering the posted events now would open
  // its box, and the answerer, which expects none, would record it.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(answerer.Seen().empty()) << "no box for the dropped outcome";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Every box's text and the check box's state.
std::map<int, std::string> FieldsOf(DorviltaWindow& window) {
  std::map<int, std::string> fields;
  for (int id : {kHostAddressBox, kSourcePathBox, kDestinationPathBox, kUserNameBox, kPasswordBox,
                 kSourceDataBox, kOutputBox, kProxyIpBox, kProxyPortBox}) {
    // The text is read through the window's own accessor, the one that gives the output box's line
    // ends as CR LF, and stored under the control's id.
    fields[id] = window.BoxText(id);
  }
  fields[kUseProxyBox] = window.IsChecked(kUseProxyBox) ? "checked" : "unchecked";
  return fields;
}

TEST_F(DorviltaWindowTest, TheFocusReturnsToTheButtonSoEnterAndSpaceRepeatTheCallAndKeepTheFields) {
  struct Row {
    const char* Button;
    // An empty list stands for a run that shows no box, as when Head or GetFileInto String
    // succeeds and the result goes to the output box.
    std::vector<QMessageBox::StandardButton> Answers;  // the boxes of one run
    std::map<std::string, int32_t> Integers;
  };
  const Row rows[] = {
      {"1012", {QMessageBox::No, QMessageBox::Ok}, {}},
      {"1007", {QMessageBox::Ok}, {}},
      {"1007", {QMessageBox::Ok}, {{"PutHttpFile", 19}}},  // a failure box
      {"1013", {}, {}},
      {"1009", {QMessageBox::Ok}, {}},
      {"1010", {}, {}},
      {"1011", {QMessageBox::Ok}, {{"DeleteFile", 12}}},
  };
  // The download needs some text here, because an empty one counts as a failure and would bring up
  // a box its row has no answer for.
  component.Texts = {{"GetHttpFileIntoString", "<html>page</html>"}, {"GetDate", "today"}};
  // With the proxy ticked, its four boxes are enabled and can be filled, so that the comparison
  // covers them as well.
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  Type("1000", QStringLiteral("127.0.0.1:8080"));
  Type("1001", QStringLiteral("/a/long/source/path.html"));
  Type("1002", QStringLiteral("/tmp/destination.html"));
  Type("1005", QStringLiteral("data"));
  Type("1015", QStringLiteral("10.0.0.1"));
  Type("1003", QStringLiteral("me"));
  Type("1004", QStringLiteral("secret"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Button);
    component.Integers = row.Integers;
    QPushButton* button = Find<QPushButton>(row.Button);
    // The click, then Enter and Space on whatever has the focus: each runs the button again.
    std::vector<QMessageBox::StandardButton> answers;
    for (int run = 0; run < 3; ++run) {
      // The answers of one run are laid end to end three times: GetFile's No and Ok become six
      // answers for its three runs.
      answers.insert(answers.end(), row.Answers.begin(), row.Answers.end());
    }
    ModalAnswerer answerer(&window, answers);
    int calls = 0;
    // One NewDriver marks one operation, so this counts how often the button really ran.
    component.OnCall = [&](const std::string& name) { calls += name == "NewDriver" ? 1 : 0; };
    Click(row.Button);
    // The snapshot is taken after the first run, since that run may itself fill the output box.
    // The repeats must then leave every field the same, so a repeated result has to replace the
    // output and not be added to it.
    const std::map<int, std::string> fields = FieldsOf(window);
    // This also makes the window active again, without which the key presses below would have no
    // focus widget to go to.
    ExpectFocusOn(button);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
      SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Space");
      QTest::keyClick(QApplication::focusWidget(), key);
      EXPECT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }));
      ExpectFocusOn(button);
      EXPECT_EQ(FieldsOf(window), fields);
    }
    EXPECT_EQ(calls, 3) << "the click, Enter and Space each ran the button";
    EXPECT_EQ(answerer.Seen().size(), answers.size());
    EXPECT_FALSE(answerer.WatchdogFired());
    // The hook refers to calls, which ends with this pass of the loop, so it is removed before the
    // variable goes.
    component.OnCall = nullptr;
  }
}

TEST_F(DorviltaWindowTest, EachLabelIsItsFieldsBuddyAndNamesItForScreenReaders) {
  const std::pair<const char*, const char*> buddies[] = {
      {"Host Address            :", "1000"}, {"Source FilePath         :", "1001"},
      {"Destination FilePath   :", "1002"},  {"SourceData               :", "1005"},
      {"IP    :", "1015"},                   {"Port :", "1016"},
      {"UserName :", "1003"},                {"Password  :", "1004"}};
  for (const auto& [text, field] : buddies) {
    SCOPED_TRACE(text);
    QLabel* label = nullptr;
    for (QLabel* candidate : window.findChildren<QLabel*>()) {
      // The labels are found by their exact text, so a changed caption shows up as a missing
      // label.
      if (candidate->text() == QString::fromLatin1(text)) label = candidate;
    }
    ASSERT_NE(label, nullptr);
    QLineEdit* edit = Find<QLineEdit>(field);
    // The buddy link is what ties a label to its field, and
    // ResizingWidensTheFieldsAndGrowsTheOutputBox uses it too, to tell these eight labels from the
    // strip's text.
    EXPECT_EQ(label->buddy(), edit);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(accessible, nullptr);
    // The edit box carries the label's text as its accessible name, padding included, so a screen
    // reader can announce the field.
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(text));
  }
}

TEST_F(DorviltaWindowTest, EscapeClosesTheDialog) {
  Find<QLineEdit>("1000")->setFocus();
  // No operation is running here, so the close has nothing to wait for and takes effect before
  // keyClick returns.
  QTest::keyClick(Find<QLineEdit>("1000"), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

// How a control moves and grows when the window is made wider by 4 W and taller by H: its
// left edge moves by Shift W and its width grows by Widen W; Down and Taller count H likewise.
struct Growth {
  const char* Name;
  // The factors count quarters of the extra width. For a window 200 wider and 150 taller, W is 50
  // and H is 150: the output box (2, 2, 0, 1) moves right by 100, grows 100 wider and 150 taller,
  // while box 1003 (1, 1, 0, 0) moves right by 50 and grows by 50.
  int Shift, Widen, Down, Taller;
};
// Half the extra width goes to the fields, half to the output box; the proxy boxes and the
// buttons share their half in two columns.
const Growth kGrowth[] = {
    {"1000", 0, 2, 0, 0}, {"1001", 0, 2, 0, 0}, {"1002", 0, 2, 0, 0}, {"1005", 0, 2, 0, 0},
    {"1017", 0, 0, 0, 0}, {"1015", 0, 1, 0, 0}, {"1003", 1, 1, 0, 0}, {"1016", 0, 1, 0, 0},
    {"1004", 1, 1, 0, 0}, {"1012", 0, 1, 0, 0}, {"1007", 1, 1, 0, 0}, {"1013", 0, 1, 0, 0},
    {"1009", 1, 1, 0, 0}, {"1010", 0, 1, 0, 0}, {"1011", 1, 1, 0, 0}, {"1006", 0, 1, 0, 0},
    {"1008", 1, 1, 0, 0}, {"1014", 2, 2, 0, 1},
    // The progress strip keeps to the bottom edge; its text takes the extra width and Cancel
    // keeps to the right edge.
    {"1019", 0, 0, 1, 0}, {"1020", 0, 4, 1, 0}, {"1018", 4, 0, 1, 0},
};

TEST_F(DorviltaWindowTest, ResizingWidensTheFieldsAndGrowsTheOutputBox) {
  std::map<std::string, QRect> before;
  for (const Growth& control : kGrowth) {
    // The starting places are measured and not computed from the template, so the checks below can
    // be exact to the pixel.
    if (QWidget* widget = Find<QWidget>(control.Name)) before[control.Name] = widget->geometry();
  }
  // The labels and the frames, by their texts.
  std::map<std::string, QRect> labels;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // The label in the progress strip has no buddy and is left out: it follows the bottom edge and
    // is covered by its row in kGrowth.
    if (label->buddy() != nullptr) labels[label->text().toStdString()] = label->geometry();
  }
  // The map is keyed by text, so eight entries also mean that no two labels share one. A shared
  // text would overwrite a place and spoil the comparisons below.
  ASSERT_EQ(labels.size(), 8u);
  std::map<std::string, QRect> frames;
  for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
    frames[group->title().toStdString()] = group->geometry();
  }
  ASSERT_EQ(frames.size(), 2u);
  // This ties the function to the place the box really has in a window of the starting size.
  EXPECT_EQ(before["1014"], OutputBoxGeometry());
  const QSize start = window.size();
  // Each step is measured from the starting size, not from the step before it. The widths are
  // multiples of 4, so a quarter is a whole number of pixels, and the last step goes back to the
  // start to show that no error has built up.
  const QSize steps[] = {{200, 150}, {40, 0}, {0, 300}, {400, 0}, {0, 0}};
  for (const QSize& grow : steps) {
    SCOPED_TRACE("grown by " + std::to_string(grow.width()) + "x" + std::to_string(grow.height()));
    window.resize(start + grow);
    // The resize has to be processed before the controls' places are read.
    QCoreApplication::processEvents();
    ASSERT_EQ(window.size(), start + grow);
    const int quarter = grow.width() / 4;
    for (const Growth& control : kGrowth) {
      QRect expected = before[control.Name];
      expected.translate(control.Shift * quarter, control.Down * grow.height());
      // QRect::setWidth keeps the left edge and moves the right one, so the shift and the growth
      // can be applied one after the other.
      expected.setWidth(expected.width() + control.Widen * quarter);
      expected.setHeight(expected.height() + control.Taller * grow.height());
      EXPECT_EQ(Find<QWidget>(control.Name)->geometry(), expected) << control.Name;
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (label->buddy() == nullptr) continue;
      // The labels of the proxy boxes on the right move with their boxes.
      std::string buddy = label->buddy()->objectName().toStdString();
      // Only the labels of 1003 and 1004 stand in the right-hand proxy column, which moves by one
      // quarter. The others stay put, and none moves down when the window gets taller.
      int shift = buddy == "1003" || buddy == "1004" ? quarter : 0;
      EXPECT_EQ(label->geometry(), labels[label->text().toStdString()].translated(shift, 0))
          << label->text().toStdString();
    }
    for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
      QRect expected = frames[group->title().toStdString()];
      // The frames take the full half of the extra width that goes to the fields, two quarters,
      // and keep their left edge and height.
      expected.setWidth(expected.width() + 2 * quarter);
      EXPECT_EQ(group->geometry(), expected) << "frame \"" << group->title().toStdString() << "\"";
    }
  }
  // Smaller than the template it does not get, and every control is back in its place.
  window.resize(start - QSize(100, 100));
  QCoreApplication::processEvents();
  // The request for 100 less in each direction is held at the minimum size, which equals the
  // starting size.
  EXPECT_EQ(window.size(), start);
  for (const Growth& control : kGrowth) {
    EXPECT_EQ(Find<QWidget>(control.Name)->geometry(), before[control.Name]) << control.Name;
  }
}

TEST_F(DorviltaWindowTest, EnterInTheOutputBoxStartsANewLine) {
  QPlainTextEdit* output = Find<QPlainTextEdit>("1014");
  output->setFocus();
  QTest::keyClicks(output, QStringLiteral("a"));
  QTest::keyClick(output, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  // Return adds an empty second line, so the text ends in a line end, and BoxText gives it as CR
  // LF though the widget stores a bare LF.
  EXPECT_EQ(window.BoxText(kOutputBox), "a\r\n");
}

#ifdef DORVILTA_FAKE_SERVER_PATH
// The window with the real runtime and a temporary registry: first nothing is registered under
// the ProgID, then a fake server library whose DeleteFile raises an error.
TEST(DorviltaWindowRuntimeTest, BindingFailureThenAutomationError) {
  tarnwick::test::TempDir folder;
  // The variable is set before the component access and the window are made, so that the runtime
  // reads the temporary registry and not the user's own. The 1 replaces a value that is already
  // set.
  setenv("TARNWICK_REGISTRY", folder.File("registry.reg").c_str(), 1);
  // The access object is declared before the window that uses it, so it is destroyed after it.
  AutomationComponentAccess access;
  DorviltaWindow window(access);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  {
    ModalAnswerer answerer(&window, {QMessageBox::Ok});
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("1012")), Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([&] { return !window.Logic().OperationRunning(); }));
    ASSERT_EQ(answerer.Seen().size(), 1u) << "no question after a failed binding";
    EXPECT_EQ(answerer.Seen()[0].Text, "Registration of component Failed");
    EXPECT_EQ(answerer.Seen()[0].Icon, QMessageBox::Warning);
    EXPECT_FALSE(answerer.WatchdogFired());
  }
  const char* clsid = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E01}";
  // Two entries lead from the name to the code: the ProgID gives the CLSID, and the CLSID gives
  // the path of the server library. They are written while the window is already open and has
  // failed to bind once, so the next click shows that each operation looks the component up again.
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP.1\\CLSID", nullptr, clsid), S_OK);
  ASSERT_EQ(TarnwickRegSetValue((std::string("CLSID\\") + clsid + "\\InprocServer32").c_str(),
                                nullptr, DORVILTA_FAKE_SERVER_PATH),
            S_OK);
  ModalAnswerer answerer(&window, {QMessageBox::Ok});
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("1011")), Qt::LeftButton);
  ASSERT_TRUE(RunEventsUntil([&] { return !window.Logic().OperationRunning(); }));
  ASSERT_EQ(answerer.Seen().size(), 1u);
  // The text is the message raised by the fake server, followed by its code, so the error has come
  // whole from the library through the runtime to the box.
  EXPECT_EQ(answerer.Seen()[0].Text, "The operation failed: Delete refused by the fake. (0x80004005).");
  EXPECT_EQ(answerer.Seen()[0].Title, "Tarnwick HTTP sample ");
  EXPECT_EQ(answerer.Seen()[0].Icon, QMessageBox::Warning);
  EXPECT_TRUE(window.isVisible());
  unsetenv("TARNWICK_REGISTRY");
}

// A failure box of an object that has ErrorDetail (the fake server's events class, whose
// GetHttpFile of "/refused" answers 12): the warning icon, the fixed text with the object's
// ShowErrorMessage, and beneath them its ErrorDetail.
TEST(DorviltaWindowRuntimeTest, AFailureBoxHasTheWarningIconAndTheErrorDetailBeneath) {
  tarnwick::test::TempDir folder;
  setenv("TARNWICK_REGISTRY", folder.File("registry.reg").c_str(), 1);
  // This CLSID differs from the one in the test above in its last digit, and that selects the
  // other class in the same library.
  const char* clsid = "{6F1D3A52-0D6B-4E39-9A57-1F0C5A2B7E04}";
  ASSERT_EQ(TarnwickRegSetValue("Tarnwick.HTTP.1\\CLSID", nullptr, clsid), S_OK);
  ASSERT_EQ(TarnwickRegSetValue((std::string("CLSID\\") + clsid + "\\InprocServer32").c_str(),
                                nullptr, DORVILTA_FAKE_SERVER_PATH),
            S_OK);
  AutomationComponentAccess access;
  DorviltaWindow window(access);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The fields are set directly by id and not through key events, as this test is about the
  // failure box and not about typing.
  window.SetBoxText(kHostAddressBox, "host");
  window.SetBoxText(kSourcePathBox, "/refused");
  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("1012")), Qt::LeftButton);
  ASSERT_TRUE(RunEventsUntil([&] { return !window.Logic().OperationRunning(); }));
  EXPECT_FALSE(answerer.WatchdogFired());
  ASSERT_EQ(answerer.Seen().size(), 2u);
  // The first box is the offline question, answered with No; the failure is the second.
  const SeenBox& failure = answerer.Seen()[1];
  EXPECT_EQ(failure.Text,
            "The attempt to connect was rejected.\n"
            "Failed to connect to the remote server, Error code 12 occured.");
  // The detail is a different sentence from the message in the text, so it is kept and shown on
  // its own.
  EXPECT_EQ(failure.Detail, "Connecting to 127.0.0.1:9 failed: Connection refused.");
  EXPECT_EQ(failure.Icon, QMessageBox::Warning);
  EXPECT_EQ(failure.Title, "Tarnwick HTTP sample ");
  EXPECT_TRUE(failure.OwnedByWindow);
  unsetenv("TARNWICK_REGISTRY");
}
#endif

TEST(DialogUnitsToPixelsTest, RoundsToTheNearestPixel) {
  // The height is 230 times 1.875, which is 431.25, and goes down to 431.
  EXPECT_EQ(DialogUnitsToPixels(0, 0, 382, 230), QRect(0, 0, 764, 431));
  // Rounding goes both ways in one control: the top is 31.875 and becomes 32, the height is 24.375
  // and becomes 24.
  EXPECT_EQ(DialogUnitsToPixels(102, 17, 94, 13), QRect(204, 32, 188, 24));
  // The 22.5 is the telling case: rounding halves to the nearest even number would give 22, while
  // 7.5 would give 8 under either rule.
  EXPECT_EQ(DialogUnitsToPixels(1, 4, 3, 12), QRect(2, 8, 6, 23));  // 7.5 rounds up, 22.5 too
}

}  // namespace
}  // namespace dorvilta::test

// The program has its own main because a QApplication must exist before the first widget, and the
// fixture builds its window anew for each test. The platform is chosen before that object is made,
// since it is read during its construction; a value already set by the caller is kept.
int main(int argc, char** argv) {
  // The widgets need no X server.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt takes its own options out of the argument list first, and GoogleTest then reads what is
  // left. The object lives until main returns, so it outlasts the windows of all tests.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
