// The Dorvilta application object: start-up and the modal run of the main dialog.
#pragma once

namespace dorvilta {

class DorviltaApp {
 public:
  // Creates the Qt application, shows the main dialog modally and returns 0 when it closes by the
  // usual means (Close, Escape); Enter in an edit box does not close it. Exit ends the process
  // itself with 1. Call once, from main's thread.
  int Run(int argc, char** argv);
};

}  // namespace dorvilta
