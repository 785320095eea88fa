// dorvilta_exit_child: the real Dorvilta window, Exit clicked in the middle of a download. The
// window test against nginx runs it as a child process, since Exit ends the process; it is no
// test of its own and is not installed.
//
//   dorvilta_exit_child HOST SOURCE DESTINATION
//
// The window binds the registered component as the program does (TARNWICK_REGISTRY names the
// registry), gets HOST, SOURCE and DESTINATION typed into its boxes and GetFile clicked, answers
// No to the question and, once the bar shows bytes received and the destination's folder holds
// the download's partial file, prints "partial: NAME" on stdout and clicks Exit. Exit ends the
// process (with 1); the exit statuses of this program's own are 2 when the download showed no
// progress or left no partial file to see, and 3 when the click on Exit returned.
#include <dirent.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>

#include "sample/DorviltaDlg/DorviltaWindow.h"
#include "sample/tarnwickhttp/HttpCompDriver.h"
#include "tests/sample/ModalAnswerer.h"

namespace {

// A name in folder other than "." and "..", or "" when there is none.
std::string AnyEntry(const std::string& folder) {
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") found = name;
    }
    ::closedir(dir);
  }
  return found;
}

int Run(const std::string& host, const std::string& source, const std::string& destination) {
  using dorvilta::test::ModalAnswerer;
  using dorvilta::test::RunEventsUntil;
  dorvilta::AutomationComponentAccess access;
  dorvilta::DorviltaWindow window(access);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 2;
  window.SetBoxText(dorvilta::kHostAddressBox, host);
  window.SetBoxText(dorvilta::kSourcePathBox, source);
  window.SetBoxText(dorvilta::kDestinationPathBox, destination);
  auto* bar = window.findChild<QProgressBar*>(QString::number(dorvilta::kProgressBar));
  auto* getFile = window.findChild<QPushButton*>(QString::number(dorvilta::kGetFileButton));
  auto* exitButton = window.findChild<QPushButton*>(QString::number(dorvilta::kExitButton));
  if (!bar || !getFile || !exitButton) return 2;
  const std::string folder = destination.substr(0, destination.rfind('/'));

  ModalAnswerer answerer(&window, {QMessageBox::No});
  QTest::mouseClick(getFile, Qt::LeftButton);
  std::string partial;
  bool midway = RunEventsUntil(
      [&] {
        if (!window.Logic().OperationRunning()) return true;
        partial = AnyEntry(folder);
        return bar->maximum() > 0 && bar->value() > 0 && !partial.empty();
      },
      60000);
  if (!midway || !window.Logic().OperationRunning()) {
    std::fprintf(stderr, "dorvilta_exit_child: the download showed no progress or no file\n");
    return 2;
  }
  std::printf("partial: %s\n", partial.c_str());
  std::fflush(stdout);
  QTest::mouseClick(exitButton, Qt::LeftButton);
  std::fprintf(stderr, "dorvilta_exit_child: the click on Exit returned\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  return Run(argv[1], argv[2], argv[3]);
}
