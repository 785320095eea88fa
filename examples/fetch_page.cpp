// fetch-page [--port N] [--offline] HOST PATH DESTINATION
// Downloads one resource with GetHttpFile (mirroring it for offline reading with --offline)
// and prints the result code and ShowErrorMessage. Exit 0 when the result code is 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "component/HttpComp.h"

int main(int argc, char** argv) {
  tarnwick::HttpComp comp;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--offline") == 0) {
      comp.PutMakeOffLine(1);
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      comp.PutPort(std::atoi(argv[++i]));
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: fetch-page [--port N] [--offline] HOST PATH DESTINATION\n");
    return 2;
  }
  int result = comp.GetHttpFile(args[0], args[1], args[2], "", "");
  std::printf("GetHttpFile result: %d\n", result);
  std::printf("ShowErrorMessage: %s\n", comp.GetShowErrorMessage().c_str());
  return result == 0 ? 0 : 1;
}
