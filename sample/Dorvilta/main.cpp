/*
 * Passes the command line on; Run's result becomes the exit status.
 */
#include "sample/Dorvilta/DorviltaApp.h"

int main(int argc, char** argv) {
  dorvilta::DorviltaApp application;
  return application.Run(argc, argv);
}
