/*
 * Starts a program as a child process and turns its ending and output into a ToolRun. RunTool does
 * so in one blocking call; RunningTool splits it up: the constructor starts the child, WaitForErr
 * and Send act on it while it runs, and Wait collects the result. Both build the environment with
 * ChildEnvironment and capture into temporary files, except that a pseudo-terminal's stderr is
 * gathered by a reader thread under a mutex. Once reaped_ is set, the pid is neither waited for
 * nor signalled again. MeterUpdates only takes apart text already captured.
 */
#include "tests/tools/ToolRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/Unprivileged.h"

extern char** environ;

namespace tarnwick::test {

const char* TarnwickPath() {
  return TARNWICK_TOOL_PATH;
}
const char* RegisterToolPath() {
  return TARNWICK_REGISTER_TOOL_PATH;
}
const char* ComponentPath() {
  return TARNWICK_HTTP_LIBRARY_PATH;
}
const char* RuntimePath() {
  return TARNWICK_RUNTIME_PATH;
}

namespace {

// The child's environment: the parent's, without TARNWICK_REGISTRY and the names that settings
// sets, then those.
std::vector<std::string> ChildEnvironment(const std::string& registry,
                                          const std::vector<std::string>& settings) {
  // Names keep their '=', so "PATH=" matches "PATH=/bin" but not "PATHS=1". Each setting must
  // contain one: without it npos + 1 wraps to 0, and the empty name matches every inherited entry.
  std::vector<std::string> names{"TARNWICK_REGISTRY="};
  for (const std::string& setting : settings) names.push_back(setting.substr(0, setting.find('=') + 1));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& name : names) replaced |= text.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  if (!registry.empty()) environment.push_back("TARNWICK_REGISTRY=" + registry);
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// Forks, becomes nobody and runs program with its output into the two files; the child's pid, or
// -1.
pid_t SpawnUnprivileged(const std::string& program, char* const* argv, char* const* envp,
                        const std::string& outFile, const std::string& errFile) {
  // Opened before the fork, while still root, because nobody may not be allowed to create them.
  // dup2 clears O_CLOEXEC on 1 and 2, so the program inherits just those copies.
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = out >= 0 && err >= 0 ? ::fork() : -1;
  if (pid == 0) {
    // Privileges go last, after the redirection. _exit keeps the child from flushing stdio buffers
    // copied from the parent. The caller sees 126 (setup) or 127 (exec) as an ordinary exit
    // status, since the fork itself worked.
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || !BecomeUnprivileged()) ::_exit(126);
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  return pid;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& registry, const std::vector<std::string>& settings,
                bool unprivileged) {
  TempDir capture;
  const std::string outFile = capture.File("stdout"), errFile = capture.File("stderr");
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into words, which must stay unchanged until the child is started; the same
  // holds for envp and environment.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = ChildEnvironment(registry, settings);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ToolRun run;
  pid_t pid = -1;
  // posix_spawn has no step that could call BecomeUnprivileged in the child, hence the fork for
  // this case.
  if (unprivileged && RunningAsRoot()) {
    pid = SpawnUnprivileged(program, argv.data(), envp.data(), outFile, errFile);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (pid < 0) {
    run.Err = "cannot start " + program;
    return run;
  }
  int status = 0;
  // A normal exit fills Status; death by a signal fills Signal and leaves Status at -1, so SIGKILL
  // gives -1 and 9.
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  }
  run.Out = ReadFile(outFile);
  run.Err = ReadFile(errFile);
  return run;
}

// For "a\r10%  \r5%  \nb" the updates are "10%" and "5%", *rest is "ab" and *ended is true.
std::vector<std::string> MeterUpdates(const std::string& err, std::string* rest, bool* ended) {
  std::vector<std::string> updates;
  *ended = false;
  const std::size_t first = err.find('\r');
  if (first == std::string::npos) {
    *rest = err;
    return updates;
  }
  *rest = err.substr(0, first);
  // Searched from the first carriage return, so a newline in earlier text does not end the meter.
  std::size_t end = err.find('\n', first);
  if (end != std::string::npos) {
    *ended = true;
    *rest += err.substr(end + 1);
  } else {
    end = err.size();
  }
  for (std::size_t at = first; at < end;) {
    std::size_t next = err.find('\r', at + 1);
    if (next == std::string::npos || next > end) next = end;
    std::string line = err.substr(at + 1, next - at - 1);
    // On a line of blanks alone npos + 1 is 0, which erases it all; the empty update is still
    // recorded.
    line.erase(line.find_last_not_of(' ') + 1);
    updates.push_back(line);
    at = next;
  }
  return updates;
}

// Failures do not throw: pid_ stays -1 and startError_ keeps the reason for Wait.
RunningTool::RunningTool(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& registry, const std::vector<std::string>& settings,
                         bool stderrOnTerminal)
    : capture_(std::make_unique<TempDir>()) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(registry, settings);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int slave = -1;
  if (stderrOnTerminal) {
    // O_NOCTTY keeps this from becoming the test's controlling terminal. grantpt and unlockpt must
    // precede opening the other side.
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) {
      startError_ = "cannot make a pseudo-terminal";
      return;
    }
    const char* name = ::ptsname(terminal_);
    slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    // Without raw mode the terminal would turn "\n" into "\r\n", and MeterUpdates would count the
    // extra carriage return as an update.
    termios mode{};
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0) {
      startError_ = "cannot open the pseudo-terminal";
      if (slave >= 0) ::close(slave);
      return;
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, capture_->File("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (slave >= 0) {
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, capture_->File("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
    startError_ = "cannot start " + program;
  }
  posix_spawn_file_actions_destroy(&actions);
  pid_ = pid;
  if (slave >= 0) {
    ::close(slave);  // the tool holds the only other end: reading ends when it is gone
    if (pid_ > 0) {
      terminalReader_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
          // On Linux this fails with EIO once the tool's side is closed, which ends the loop like
          // an end of file. The lock is taken after the read, so Err() never waits for the tool to
          // write.
          const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) break;
          std::lock_guard<std::mutex> guard(terminalMutex_);
          terminalText_.append(buffer, static_cast<std::size_t>(got));
        }
      });
    }
  }
}

// The order matters: the reader ends only when the tool is gone, and it uses terminal_ until it is
// joined.
RunningTool::~RunningTool() {
  if (!Ended()) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (terminalReader_.joinable()) terminalReader_.join();
  if (terminal_ >= 0) ::close(terminal_);
}

std::string RunningTool::Err() const {
  if (terminal_ >= 0) {
    std::lock_guard<std::mutex> guard(terminalMutex_);
    return terminalText_;
  }
  return ReadFile(capture_->File("stderr"));
}

bool RunningTool::Ended() {
  // Also keeps -1 from waitpid, which would reap any child, and from the destructor's kill, which
  // would signal every process it may.
  if (pid_ <= 0) return true;
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

bool RunningTool::WaitForErr(const std::function<bool(const std::string&)>& seen,
                             std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Sampled before Err() is read: a tool that writes and exits in between gets another look,
    // where the reverse order could miss its last words.
    const bool ended = Ended();
    if (seen(Err())) return true;
    if (ended || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunningTool::Send(int signal) const {
  // A reaped pid may already belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

ToolRun RunningTool::Wait() {
  ToolRun run;
  if (pid_ <= 0) {
    run.Err = startError_;
    return run;
  }
  // Skipped when Ended() has already reaped the tool; status_ then holds the result, and another
  // waitpid would fail.
  while (!reaped_) {
    if (::waitpid(pid_, &status_, 0) == pid_) {
      reaped_ = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  if (reaped_ && WIFEXITED(status_)) run.Status = WEXITSTATUS(status_);
  if (reaped_ && WIFSIGNALED(status_)) run.Signal = WTERMSIG(status_);
  // Joined before Err() is read, so that the last bytes from the terminal are in the result.
  if (terminalReader_.joinable()) terminalReader_.join();
  run.Out = ReadFile(capture_->File("stdout"));
  run.Err = Err();
  return run;
}

}  // namespace tarnwick::test
