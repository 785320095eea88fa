// dorvilta_screenshot: draws the real Dorvilta window in the middle of a download into a PNG file,
// for the README. scripts/screenshot.sh builds and runs it against nginx serving a rate-limited
// file; it is no test and is not installed.
//
//   dorvilta_screenshot HOST SOURCE DESTINATION OUTPUT.png
//
// The window binds the registered component as the program does (TARNWICK_REGISTRY names the
// registry), gets HOST, SOURCE and DESTINATION typed into its boxes and GetFile clicked, answers
// No to the question, and once the progress bar stands at a third or more, with the rate shown
// beside it, grabs itself (QWidget::grab) into OUTPUT.png. Then it clicks Cancel and waits for the
// call to end (the whole download, with a component that has no Abort). Qt's offscreen platform
// is used unless QT_QPA_PLATFORM names another. Exit status 0, or 1 with a message on stderr.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>

#include "sample/DorviltaDlg/DorviltaWindow.h"
#include "sample/tarnwickhttp/HttpCompDriver.h"
#include "tests/sample/ModalAnswerer.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "dorvilta_screenshot: %s\n", message.c_str());
  return 1;
}

int Run(const std::string& host, const std::string& source, const std::string& destination,
        const QString& output) {
  using dorvilta::test::ModalAnswerer;
  using dorvilta::test::RunEventsUntil;
  dorvilta::AutomationComponentAccess access;
  dorvilta::DorviltaWindow window(access);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return Fail("the window did not show");
  window.SetBoxText(dorvilta::kHostAddressBox, host);
  window.SetBoxText(dorvilta::kSourcePathBox, source);
  window.SetBoxText(dorvilta::kDestinationPathBox, destination);
  auto* bar = window.findChild<QProgressBar*>(QString::number(dorvilta::kProgressBar));
  auto* text = window.findChild<QLabel*>(QString::number(dorvilta::kProgressText));
  auto* cancel = window.findChild<QPushButton*>(QString::number(dorvilta::kCancelButton));
  auto* getFile = window.findChild<QPushButton*>(QString::number(dorvilta::kGetFileButton));
  if (!bar || !text || !cancel || !getFile) return Fail("the window lacks its progress strip");

  // No to the question (the file alone, no mirror), then OK to the outcome.
  ModalAnswerer answerer(&window, {QMessageBox::No, QMessageBox::Ok});
  QTest::mouseClick(getFile, Qt::LeftButton);
  bool midway = RunEventsUntil(
      [&] {
        return !window.Logic().OperationRunning() ||
               (bar->isVisible() && bar->maximum() > 0 && bar->value() * 3 >= bar->maximum() &&
                text->text().contains(QStringLiteral("/s")));
      },
      120000);
  if (!midway || !window.Logic().OperationRunning()) {
    std::string seen = answerer.Seen().empty() ? "nothing" : answerer.Seen().back().Text;
    RunEventsUntil([&] { return !window.Logic().OperationRunning(); });
    return Fail("the download did not show its progress (last box: " + seen + ")");
  }
  // Let the bar and text paint what they hold now.
  QTest::qWait(50);
  if (!window.grab().save(output, "PNG")) return Fail("cannot write " + output.toStdString());
  QTest::mouseClick(cancel, Qt::LeftButton);
  if (!RunEventsUntil([&] { return !window.Logic().OperationRunning(); }, 300000)) {
    return Fail("the download did not end");
  }
  std::printf("%s\n", output.toLocal8Bit().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dorvilta"));
  QApplication::setWindowIcon(dorvilta::ApplicationIcon());
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST SOURCE DESTINATION OUTPUT.png\n", argv[0]);
    return 2;
  }
  return Run(argv[1], argv[2], argv[3], QString::fromLocal8Bit(argv[4]));
}
