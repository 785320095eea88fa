// Runs the built tools as child processes with a registry of their own, capturing what they
// print.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

class TempDir;

struct ToolRun {
  int Status = -1;  // the exit status, or -1 when the program did not exit normally
  int Signal = 0;   // the signal that ended it, 0 when it exited
  std::string Out;
  std::string Err;
};

// Runs program with arguments; TARNWICK_REGISTRY is registry for the child, or unset when
// registry is empty; each "NAME=value" of environment is set too (the parent's environment is
// otherwise inherited). unprivileged: where the tests run as root, the child runs as nobody, so
// that permission bits hold for it. Waits for it to end.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& registry, const std::vector<std::string>& environment = {},
                bool unprivileged = false);

// A tool started and left running, for a test that acts while it runs: stdout goes into a file;
// stderr into a file, or with stderrOnTerminal onto a terminal of its own (a pseudo-terminal in
// raw mode: isatty(2) holds for the tool and its bytes arrive as they are written). Both can be
// read while it runs. The environment is made as RunTool makes it.
class RunningTool {
 public:
  RunningTool(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& registry, const std::vector<std::string>& environment = {},
              bool stderrOnTerminal = false);
  // A tool still running is killed and reaped.
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // False when it could not be started (Wait() then says why in Err).
  bool Started() const { return pid_ > 0; }
  // What it has written on stderr so far.
  std::string Err() const;
  // Waits until seen(Err()) holds, checking every 20 ms; false when limit passed first or the
  // tool ended without it.
  bool WaitForErr(const std::function<bool(const std::string&)>& seen,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends signal to the tool.
  void Send(int signal) const;
  // Waits for it to end: how it ended and everything it wrote. Once only.
  ToolRun Wait();

 private:
  bool Ended();

  std::unique_ptr<TempDir> capture_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string startError_;
  int terminal_ = -1;  // the pseudo-terminal's master side
  mutable std::mutex terminalMutex_;
  std::string terminalText_;
  std::thread terminalReader_;
};

// The progress meter in what tarnwick wrote on stderr: each line drawn after a carriage return,
// without the blanks that cover a longer one before it. *rest gets what is not the meter's: the
// text before the first carriage return and after the newline that ends the meter's line (all of
// err when there is no meter; "" when the line is ended and nothing follows), and *ended whether
// that newline came.
std::vector<std::string> MeterUpdates(const std::string& err, std::string* rest, bool* ended);

const char* TarnwickPath();
const char* RegisterToolPath();
const char* ComponentPath();
const char* RuntimePath();

}  // namespace tarnwick::test
