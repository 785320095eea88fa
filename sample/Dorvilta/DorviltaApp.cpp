/*
 * Sets up Qt and runs the main dialog modally on the calling thread, returning 0 whatever the
 * dialog's result.
 */
#include "sample/Dorvilta/DorviltaApp.h"

#include <QApplication>

#include "sample/DorviltaDlg/DorviltaWindow.h"
#include "sample/tarnwickhttp/HttpCompDriver.h"

namespace dorvilta {

int DorviltaApp::Run(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dorvilta"));
  QApplication::setWindowIcon(ApplicationIcon());
  // Declared before window so that it is destroyed after it.
  AutomationComponentAccess access;
  DorviltaWindow window(access);
  window.exec();
  return 0;
}

}  // namespace dorvilta
