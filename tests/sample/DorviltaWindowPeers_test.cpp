// The Dorvilta window on the offscreen platform with the real TarnwickHTTP component (registered
// in a temporary registry, bound through the runtime) against nginx with WebDAV and the POST echo.
//
// The sample never sets Port, so the component would connect to port 80; the test ticks "Connect
// using proxy" and names nginx (127.0.0.1 and its port) as the proxy instead. The component then
// sends absolute-form requests (http://localhost/...), which nginx answers itself as the origin.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sample/DorviltaDlg/DorviltaWindow.h"
#include "sample/tarnwickhttp/HttpCompDriver.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/sample/ModalAnswerer.h"
#include "tests/sample/RealComponent.h"

namespace dorvilta::test {
namespace {

using tarnwick::test::FileExists;
using tarnwick::test::NginxPeer;
using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

const std::string kTitle = "Tarnwick HTTP sample ";
const std::string kIndex = "<html><body>index</body></html>\r\n";
const std::string kPage =
    "<html><head><title>page</title></head>\r\n<body>\r\n<img "
    "src=\"pic.png\">\r\n</body></html>\r\n";
const std::string kMirroredPage =
    "<html><head><title>page</title></head>\r\n<body>\r\n<img src=\"page_Figs/pic.png\">\r\n"
    "</body></html>\r\n";
const std::string kPicture = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\x01\x02\x03", 19);
const std::string kUpload = "uploaded by Dorvilta\r\n";

// Stops the peer when a click's operation has not ended within the limit, so that the call ends
// with the server's close instead of hanging the suite. Not a speed check: the limit is far
// above any real run.
class HangGuard {
 public:
  explicit HangGuard(std::function<void()> onHang,
                     std::chrono::seconds limit = std::chrono::seconds(30))
      : thread_([this, onHang = std::move(onHang), limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            onHang();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The body of a reply file: everything after its header block (the file holds the body with
// its transfer coding removed).
std::string ReplyBody(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  return reply.substr(end + 4);
}

// True when every LF of text follows a CR.
bool EveryLineEndIsCrLf(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

class DorviltaWindowNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(component.Registered()) << component.Failure();
    WriteFile(site.File("index.html"), kIndex);
    WriteFile(site.File("page.html"), kPage);
    WriteFile(site.File("pic.png"), kPicture);
    ASSERT_EQ(::mkdir(site.File("dav").c_str(), 0777), 0);
    WriteFile(work.File("upload.txt"), kUpload);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  template <class Widget>
  Widget* Find(const char* name) {
    Widget* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Replaces the text of an edit box by typing, as the user does.
  void Type(const char* box, const std::string& text) {
    QLineEdit* edit = Find<QLineEdit>(box);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
    EXPECT_EQ(edit->text().toStdString(), text) << box;
  }

  // Clicks a button while answering its boxes; fails when a box was left unanswered or the
  // component's call had to be ended by stopping nginx.
  std::vector<SeenBox> Click(const char* button, std::vector<QMessageBox::StandardButton> answers) {
    ModalAnswerer answerer(&window, std::move(answers));
    HangGuard guard([this] { nginx.Stop(); });
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    EXPECT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }))
        << button << ": the operation did not end";
    EXPECT_FALSE(guard.Fired()) << button << ": the call did not return; nginx was stopped";
    EXPECT_FALSE(answerer.WatchdogFired()) << button << ": a box nobody expected";
    return answerer.Seen();
  }

  static void ExpectBox(const std::vector<SeenBox>& seen, size_t index, const std::string& text,
                        QMessageBox::Icon icon = QMessageBox::Information) {
    ASSERT_GT(seen.size(), index);
    EXPECT_EQ(seen[index].Text, text);
    EXPECT_EQ(seen[index].Title, kTitle);
    EXPECT_EQ(seen[index].Icon, icon);
    EXPECT_EQ(seen[index].Buttons, QMessageBox::Ok);
    EXPECT_TRUE(seen[index].OwnedByWindow);
  }

  RegisteredComponent component;
  TempDir site;
  TempDir work;
  NginxPeer nginx{site.Path()};
  AutomationComponentAccess access;
  DorviltaWindow window{access};
};

TEST_F(DorviltaWindowNginxTest, EveryButtonAgainstNginx) {
  Type("1000", "localhost");
  Type("1001", "/page.html");
  Type("1002", work.File("page.html"));
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  ASSERT_TRUE(Find<QLineEdit>("1015")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>("1016")->text(), QStringLiteral("80"));
  Type("1015", "127.0.0.1");
  Type("1016", std::to_string(nginx.Port()));
  Type("1003", "me");
  Type("1004", "secret");

  // GetFile: Yes to the question, then the result; the page is rewritten and its picture is in
  // the mirror folder.
  {
    SCOPED_TRACE("GetFile");
    std::vector<SeenBox> seen = Click("1012", {QMessageBox::Yes, QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Text, "Do you want to make SetMakeOffLine (Yes/No)");
    EXPECT_EQ(seen[0].Title, "Tarnwick HTTP sample: SetMakeOffLine");
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    ExpectBox(seen, 1, "GetFile SuccessFul");
    EXPECT_EQ(ReadFile(work.File("page.html")), kMirroredPage);
    EXPECT_EQ(ReadFile(work.File("page_Figs/pic.png")), kPicture);
  }

  // Head: no box, the header values of /page.html in the output box.
  std::string headText;
  {
    SCOPED_TRACE("Head");
    std::vector<SeenBox> seen = Click("1010", {});
    EXPECT_TRUE(seen.empty()) << seen.front().Text;
    headText = window.BoxText(kOutputBox);
    EXPECT_EQ(headText.rfind("Date:", 0), 0u) << headText;
    for (const std::string& entry :
         {std::string("\r\n\r\nServer:nginx\r\n\r\n"),
          std::string("\r\n\r\nVersion:HTTP/1.1 \r\n\r\n"),
          "\r\n\r\nContent Length:" + std::to_string(kPage.size()) + "\r\n\r\n",
          std::string("\r\n\r\nContent Type:text/html\r\n\r\nPragma:Not Found\r\n\r\n")}) {
      EXPECT_NE(headText.find(entry), std::string::npos) << entry << " in " << headText;
    }
    QString shot = QStringLiteral(DORVILTA_TEST_OUTPUT_DIR "/dorvilta-window-nginx.png");
    EXPECT_TRUE(window.grab().save(shot, "PNG")) << shot.toStdString();
  }

  // Post: nginx echoes the posted bytes, which are the Head text with its CR LF.
  {
    SCOPED_TRACE("Post");
    Type("1002", work.File("reply.txt"));
    std::vector<SeenBox> seen = Click("1009", {QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen, 0, "PostFile SuccessFul");
    std::string reply = ReadFile(work.File("reply.txt"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    std::string posted = ReplyBody(reply);
    EXPECT_EQ(posted, headText);
    EXPECT_NE(posted.find("\r\n\r\nServer:nginx\r\n\r\n"), std::string::npos) << posted;
    EXPECT_TRUE(EveryLineEndIsCrLf(posted)) << posted;
  }

  // PutFile: the local file arrives in the DAV folder.
  {
    SCOPED_TRACE("PutFile");
    Type("1001", work.File("upload.txt"));
    Type("1002", "dav/up.txt");
    std::vector<SeenBox> seen = Click("1007", {QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen, 0, "PutFile SuccessFul");
    EXPECT_EQ(ReadFile(site.File("dav/up.txt")), kUpload);
  }

  // Delete: the file is gone again.
  {
    SCOPED_TRACE("Delete");
    Type("1001", "dav/up.txt");
    std::vector<SeenBox> seen = Click("1011", {QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen, 0, "DeleteFile SuccessFul");
    EXPECT_FALSE(FileExists(site.File("dav/up.txt")));
  }

  // GetFileIntoString: no box, the page in the output box.
  {
    SCOPED_TRACE("GetFileIntoString");
    Type("1001", "/page.html");
    std::vector<SeenBox> seen = Click("1013", {});
    EXPECT_TRUE(seen.empty()) << seen.front().Text;
    EXPECT_EQ(window.BoxText(kOutputBox), kPage);
  }

  // Enter in an edit box keeps the dialog and what was typed.
  QLineEdit* host = Find<QLineEdit>("1000");
  host->setFocus();
  QTest::keyClick(host, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(host->text(), QStringLiteral("localhost"));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(DorviltaWindowNginxTest, ASlowDownloadLeavesTheWindowResponsiveAndItsOutcomeComesAfter) {
  // 300 KiB at 100 KiB/s: the download takes seconds, a tick of the timer below milliseconds.
  std::string slow;
  for (int line = 0; slow.size() < 300 * 1024; ++line) {
    slow += "line " + std::to_string(line) + " of the slow file\r\n";
  }
  WriteFile(site.File("slow.txt"), slow);
  nginx.Stop();
  nginx.AddLocation("= /slow.txt", "limit_rate 100k;");
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  const std::string destination = work.File("slow.txt");
  Type("1000", "localhost");
  Type("1001", "/slow.txt");
  Type("1002", destination);
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  Type("1015", "127.0.0.1");
  Type("1016", std::to_string(nginx.Port()));
  const char* const operations[] = {"1012", "1007", "1013", "1009", "1010", "1011"};
  auto enabledOperations = [&] {
    int enabled = 0;
    for (const char* name : operations) enabled += Find<QPushButton>(name)->isEnabled() ? 1 : 0;
    return enabled;
  };

  QProgressBar* bar = Find<QProgressBar>("1019");
  ASSERT_NE(bar, nullptr);
  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  std::string fileAtResult = "(no result box)";
  int enabledAtResult = -1;
  bool barAtResult = true;
  answerer.OnBox([&](const SeenBox& box) {
    if (box.Text != "GetFile SuccessFul") return;
    fileAtResult = FileExists(destination) ? ReadFile(destination) : "(no file)";
    enabledAtResult = enabledOperations();
    barAtResult = bar->isVisible();
  });
  // The download runs from the answered question until the file is there (it is written under
  // another name and renamed at the end). Meanwhile, on the GUI thread: the timer ticks, the
  // window repaints and moves, no operation button is enabled, and the progress bar shows,
  // its value growing towards the file's size.
  int ticksWhileRunning = 0;
  int enabledWhileRunning = 0;
  int barHiddenWhileRunning = 0;
  std::vector<int> barValues;
  PaintCounter paints;
  QPoint moved;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (answerer.Seen().size() != 1 || FileExists(destination)) return;
    if (ticksWhileRunning++ == 0) {
      window.installEventFilter(&paints);
      moved = window.pos() + QPoint(40, 25);
      window.move(moved);
    }
    window.update();
    enabledWhileRunning += enabledOperations();
    if (!bar->isVisible()) ++barHiddenWhileRunning;
    if (bar->maximum() > 0 && (barValues.empty() || barValues.back() != bar->value())) {
      barValues.push_back(bar->value());
    }
  });
  timer.start(20);

  HangGuard guard([this] { nginx.Stop(); }, std::chrono::seconds(90));
  QTest::mouseClick(Find<QPushButton>("1012"), Qt::LeftButton);
  EXPECT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }, 120000));
  timer.stop();
  window.removeEventFilter(&paints);
  EXPECT_FALSE(guard.Fired()) << "the download did not end; nginx was stopped";
  EXPECT_FALSE(answerer.WatchdogFired());

  ASSERT_EQ(answerer.Seen().size(), 2u);
  EXPECT_EQ(answerer.Seen()[0].Text, "Do you want to make SetMakeOffLine (Yes/No)");
  ExpectBox(answerer.Seen(), 1, "GetFile SuccessFul");
  EXPECT_GE(ticksWhileRunning, 3) << "the GUI thread's timer fired while the download ran";
  EXPECT_GE(paints.Paints, 1) << "the window repainted while the download ran";
  EXPECT_EQ(enabledWhileRunning, 0) << "operation buttons enabled while the download ran";
  EXPECT_EQ(window.pos(), moved) << "the window moved while the download ran";
  EXPECT_TRUE(fileAtResult == slow) << "the outcome box came before the file was complete";
  EXPECT_EQ(enabledAtResult, 6) << "the outcome box comes after the operation has ended";
  EXPECT_EQ(enabledOperations(), 6);
  EXPECT_EQ(ReadFile(destination), slow);
  EXPECT_EQ(barHiddenWhileRunning, 0) << "the progress bar shows while the download runs";
  ASSERT_GE(barValues.size(), 2u) << "the bar's value changed while the timer ticked";
  EXPECT_TRUE(std::is_sorted(barValues.begin(), barValues.end())) << "one body: it only grows";
  EXPECT_LT(barValues.front(), barValues.back());
  EXPECT_FALSE(barAtResult) << "the bar is gone when the outcome shows";
  EXPECT_FALSE(bar->isVisible());
}

// The names in folder, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

TEST_F(DorviltaWindowNginxTest, CancelStopsASlowDownloadAndLeavesNoFile) {
  ASSERT_TRUE(ComponentHasMember("Abort")) << "the component's Abort stops a running call";
  // 1 MiB at 100 KiB/s: about ten seconds unless Cancel stops it.
  WriteFile(site.File("large.bin"), std::string(1024 * 1024, 'x'));
  nginx.Stop();
  nginx.AddLocation("= /large.bin", "limit_rate 100k;");
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  TempDir downloads;
  const std::string destination = downloads.File("large.bin");
  Type("1000", "127.0.0.1:" + std::to_string(nginx.Port()));
  Type("1001", "/large.bin");
  Type("1002", destination);
  QProgressBar* bar = Find<QProgressBar>("1019");
  QPushButton* cancel = Find<QPushButton>("1018");
  ASSERT_TRUE(bar && cancel);

  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  bool barAtResult = true;
  answerer.OnBox([&](const SeenBox&) {
    // The second box is the outcome.
    if (answerer.Seen().size() == 2) barAtResult = bar->isVisible();
  });
  HangGuard guard([this] { nginx.Stop(); }, std::chrono::seconds(60));
  QTest::mouseClick(Find<QPushButton>("1012"), Qt::LeftButton);
  // Part of the file has come: the bar knows the total and has moved.
  ASSERT_TRUE(RunEventsUntil([&] { return bar->maximum() > 0 && bar->value() > 0; }, 60000))
      << "no progress while the download ran";
  ASSERT_TRUE(window.Logic().OperationRunning());
  ASSERT_TRUE(cancel->isVisible() && cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_TRUE(RunEventsUntil([this] { return !window.Logic().OperationRunning(); }, 60000));
  EXPECT_FALSE(guard.Fired()) << "the download did not end; nginx was stopped";
  EXPECT_FALSE(answerer.WatchdogFired());
  ASSERT_EQ(answerer.Seen().size(), 2u);
  ExpectBox(answerer.Seen(), 1, "The operation was cancelled.");
  EXPECT_FALSE(barAtResult) << "the bar is gone when the outcome shows";
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_FALSE(FileExists(destination)) << "a cancelled new file is removed";
  EXPECT_EQ(FolderEntries(downloads.Path()), std::vector<std::string>{})
      << "nothing of the download is left";
  for (const char* name : {"1012", "1007", "1013", "1009", "1010", "1011"}) {
    EXPECT_TRUE(Find<QPushButton>(name)->isEnabled()) << name;
  }
}

// How a child process ended: its exit status (-1 when it did not exit) and its stdout.
struct ChildRun {
  int Status = -1;
  std::string Out;
};

// Runs program with arguments, this process's environment and stdout into a file of folder,
// and waits for it to end; one still running after limit is killed (its status then -1).
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const TempDir& folder, std::chrono::seconds limit) {
  ChildRun run;
  const std::string out = folder.File("child-stdout");
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return run;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " did not end; killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Out = ReadFile(out);
  return run;
}

TEST_F(DorviltaWindowNginxTest, ExitDuringADownloadAbortsItAndLeavesNoPartialFile) {
  ASSERT_TRUE(ComponentHasMember("Abort")) << "the component's Abort stops a running call";
  // 1 MiB at 100 KiB/s: about ten seconds unless Exit stops it.
  WriteFile(site.File("large.bin"), std::string(1024 * 1024, 'x'));
  nginx.Stop();
  nginx.AddLocation("= /large.bin", "limit_rate 100k;");
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  TempDir downloads;
  // The child binds the component registered for this test: TARNWICK_REGISTRY is inherited.
  ChildRun run = RunChild(DORVILTA_EXIT_CHILD_PATH,
                          {"127.0.0.1:" + std::to_string(nginx.Port()), "/large.bin",
                           downloads.File("large.bin")},
                          work, std::chrono::seconds(90));
  EXPECT_EQ(run.Status, 1) << "Exit ends the program with 1; the child's stdout: " << run.Out;
  EXPECT_EQ(run.Out.rfind("partial: ", 0), 0u) << "Exit came while the file was being written";
  EXPECT_EQ(FolderEntries(downloads.Path()), std::vector<std::string>{})
      << "nothing of the download is left";
}

// A port on 127.0.0.1 held bound without listening for as long as the object lives: a connect
// to it is refused, and no server started meanwhile by a test running beside this one can
// take it (a port merely freed could be).
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "RefusedPort: bind";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(DorviltaWindowNginxTest, AFailedDownloadIntoTheOutputBoxShowsTheComponentText) {
  window.SetBoxText(kOutputBox, "before\r\n");
  Type("1000", "localhost");
  Type("1001", "/page.html");
  QTest::mouseClick(Find<QCheckBox>("1017"), Qt::LeftButton);
  RefusedPort refused;  // the proxy connect is refused
  Type("1015", "127.0.0.1");
  Type("1016", std::to_string(refused.Port()));

  std::vector<SeenBox> seen = Click("1013", {QMessageBox::Ok});
  ASSERT_EQ(seen.size(), 1u);
  ExpectBox(seen, 0, "Failed to connect to the proxy server, Error code 12 occured.",
            QMessageBox::Warning);
  // Beneath it the component's ErrorDetail, once the component has that property.
  EXPECT_EQ(seen[0].Detail.empty(), !ComponentHasMember("ErrorDetail")) << seen[0].Detail;
  EXPECT_EQ(window.BoxText(kOutputBox), "");
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace dorvilta::test

int main(int argc, char** argv) {
  // The widgets need no X server.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
