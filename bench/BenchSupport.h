// What the benchmark programs share: test data files, the measurement of one client in a child
// process of its own, the rotating rounds, their statistics, and nginx serving a folder.
// Everything here is for one thread (the parent of the measured children).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test {
class NginxPeer;
class TempDir;
}  // namespace tarnwick::test

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;
inline constexpr std::size_t kMiB = 1 << 20;

// Seconds from since until now.
double Seconds(Clock::time_point since);

// Walks the command line: "--verbose" sets *verbose; every other option takes the next argument
// as its value and goes to option(name, value), which returns false for a name it does not
// know. usage, which must not return, runs for an unknown option or a missing value.
void ParseArguments(
    int argc, char** argv, bool* verbose, void (*usage)(),
    const std::function<bool(const std::string& name, const std::string& value)>& option);

// A program's Options (with a bool field verbose), from the command line as ParseArguments
// walks it: apply takes one option into them and returns false for a name it does not know.
template <class Options>
Options ParseOptions(int argc, char** argv, void (*usage)(),
                     bool (*apply)(Options&, const std::string& name, const std::string& value)) {
  Options options;
  ParseArguments(argc, argv, &options.verbose, usage,
                 [&](const std::string& name, const std::string& value) {
                   return apply(options, name, value);
                 });
  return options;
}

// The comma-separated items of value, empty ones included ("a,,b" gives three).
std::vector<std::string> SplitList(const std::string& value);
// True when items holds item (a part a program's --only list asks for).
bool Listed(const std::vector<std::string>& items, const char* item);

// Writes size pseudo-random bytes (xorshift from state) to path in blocks, so that the caller
// stays small; nonZero replaces every zero byte by 1, which text mode would otherwise cut at;
// printable maps every byte into printable ASCII, text that any charset decoding keeps as it
// is. False when the file cannot be written completely.
bool WriteBody(const std::string& path, std::size_t size, std::uint64_t state, bool nonZero,
               bool printable = false);

// True when the two files hold the same bytes (false when either cannot be opened).
bool SameBytes(const std::string& a, const std::string& b);
// True when the memory holds exactly the file's bytes.
bool SameBytes(const std::uint8_t* data, std::size_t size, const std::string& file);

// The size of the file at path; the largest value when there is none.
std::uintmax_t SizeOf(const std::string& path);

// A page for the mirror benchmarks: folder/page.htm naming images img/i000.png ... (each of
// imageBytes pseudo-random bytes, written into folder/img). False when a file cannot be written.
bool WriteMirrorPage(const std::string& folder, int images, std::size_t imageBytes);
// "i007.png": the name of image i of that page.
std::string MirrorImageName(int i);
// Checks a saved copy of that page: page (the saved page) must name every image as
// prefix + name, and imageFolder hold each image with its size (full: its bytes, against
// sourceFolder/img). Empty when right, else what is wrong.
std::string CheckMirror(const std::string& page, const std::string& prefix,
                        const std::string& imageFolder, const std::string& sourceFolder,
                        int images, std::size_t imageBytes, bool full);

// The median of v (the mean of the middle two for an even count); v must not be empty.
double Median(std::vector<double> v);

// One client as the measurement runs it: either work done in the forked child that returns its
// own seconds (< 0 on failure), or, when program is not empty, a program (found in PATH) whose
// standard output is its own time in seconds (timeFromOutput: the sum of the numbers it prints,
// one per transfer for curl -w with several URLs) or whose wall time counts.
struct Client {
  std::string name;
  std::function<double()> run;
  std::vector<std::string> program;
  bool timeFromOutput = false;
};

struct Outcome {
  bool ok = false;
  double seconds = 0;  // the client's own time, or the process's wall time
  double wallSeconds = 0;  // the process's wall time, from fork to exit
  double cpuSeconds = 0;   // the child's user and system time (ru_utime + ru_stime from wait4)
  long maxRssKiB = 0;  // the child's peak resident size (ru_maxrss from wait4)
  std::string failure;
};

// Runs client in a child process of its own, so that the peak resident size belongs to that one
// run; the child's standard output (a pipe) carries its time back. Never throws for a failed
// client: the outcome says why.
Outcome Measure(const Client& client);

// Runs round -1 (an uncounted warm-up) and rounds 0 .. reps-1; in each round every one of count
// clients has one turn, in an order that rotates by one each round. turn(round, client index).
void RunRounds(int reps, std::size_t count,
               const std::function<void(int round, std::size_t client)>& turn);

// The counted rounds' values of each client and the largest peak resident size seen.
class Samples {
 public:
  void Add(const std::string& client, double value, long maxRssKiB);
  // The values of client; empty when it has none.
  const std::vector<double>& Of(const std::string& client);
  // The median of client's values; 0 when it has none.
  double MedianOf(const std::string& client);
  long MaxRssKiB(const std::string& client);

 private:
  std::map<std::string, std::vector<double>> values_;
  std::map<std::string, long> maxRssKiB_;
};

// A benchmark's folder and nginx serving its docroot on 127.0.0.1, over plain HTTP or TLS.
class BenchSite {
 public:
  // dir: the folder to work in; empty for a temporary one, removed with the site.
  explicit BenchSite(const std::string& dir);
  ~BenchSite();
  BenchSite(const BenchSite&) = delete;
  BenchSite& operator=(const BenchSite&) = delete;

  // Makes nginx speak TLS from the next Start on, with a test authority and a server
  // certificate for 127.0.0.1, ::1 and localhost made then into Dir()/tls (removed with the
  // site's own temporary folder; in a folder given by the caller they stay).
  void UseTls() { tls_ = true; }

  // Creates Docroot() (and folder below it when not empty) and starts nginx there. False, having
  // printed "program: why" on standard error, when the certificates cannot be made or nginx
  // does not start.
  bool Start(const char* program, const std::string& folder = {});
  void Stop();

  const std::string& Dir() const { return dir_; }
  const std::string& Docroot() const { return docroot_; }
  std::uint16_t Port() const;
  bool Tls() const { return tls_; }
  // The test authority's certificate file (PEM) to trust; empty without TLS or before Start.
  const std::string& AuthorityFile() const { return authorityFile_; }
  // "http://127.0.0.1:PORT", or "https://127.0.0.1:PORT" with TLS.
  std::string Origin() const;
  // Origin() followed by path (which begins with a slash).
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<test::TempDir> ownDir_;
  std::string dir_;
  std::string docroot_;
  bool tls_ = false;
  std::string authorityFile_;
  std::unique_ptr<test::NginxPeer> nginx_;  // declared last: stops before the folder goes
};

}  // namespace tarnwick::bench
