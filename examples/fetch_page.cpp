// fetch-page HOST PATH DESTINATION [--offline]
// Downloads one resource with GetHttpFile and prints the result code and ShowErrorMessage.
#include <cstdio>
#include <cstring>
#include <string>

#include "component/HttpComp.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fetch-page HOST PATH DESTINATION [--offline]\n");
    return 2;
  }
  tarnwick::HttpComp comp;
  if (argc > 4 && std::strcmp(argv[4], "--offline") == 0) comp.PutMakeOffLine(1);
  int result = comp.GetHttpFile(argv[1], argv[2], argv[3], "", "");
  std::printf("GetHttpFile result: %d\n", result);
  std::printf("ShowErrorMessage: %s\n", comp.GetShowErrorMessage().c_str());
  return result == 0 ? 0 : 1;
}
