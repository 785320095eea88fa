// Uploads, downloads into memory and page mirroring against curl, libcurl and wget, in the
// same run, with nginx on loopback.
//
//   ops_bench [--only put,intovar,mirror] [--put-sizes MIB,...] [--var-size MIB] [--images N]
//             [--image-size KIB] [--reps N] [--dir FOLDER] [--verbose]
//
// put      PutHttpFile of each size (default 100 MiB and 1 GiB) into nginx's WebDAV folder
//          against "curl -T FILE URL". Time: curl's own time_total, the component's call.
//          The peak resident size (ru_maxrss) of each upload's process shows whether memory
//          stays constant in the file size.
// intovar  GetHttpFileIntoVar of a file (default 100 MiB) against libcurl collecting the body
//          into a std::vector through its write callback (the usual into-memory use), and
//          GetHttpFileIntoString for comparison. Time: the call, in the client's process.
// mirror   GetHttpFile with MakeOffLine 1 of a page naming N images (default 100 of 16 KiB)
//          against "wget -q -p -k -nH -e robots=off" on the same page: both fetch the page and
//          its images and rewrite the page for offline reading. Time: the whole client
//          process, from fork to exit, for both (wget cannot report its own time).
// Every client runs in a child process of its own, in rotating order, after one uncounted
// warm-up round in which every result is compared byte for byte; later rounds check sizes.
// The table shows the median and the best round, the median's ratio to the peer (above 1:
// the component is faster) and the largest peak RSS seen.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

struct Options {
  std::vector<std::string> only{"put", "intovar", "mirror"};
  std::vector<std::size_t> putSizesMiB{100, 1024};
  std::size_t varSizeMiB = 100;
  int images = 100;
  std::size_t imageKiB = 16;
  int reps = 5;
  std::string dir;
  bool verbose = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: ops_bench [--only put,intovar,mirror] [--put-sizes MIB,...] [--var-size MIB]"
               " [--images N] [--image-size KIB] [--reps N] [--dir FOLDER] [--verbose]\n");
  std::exit(2);
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = value.find(',', pos);
    items.push_back(
        value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return items;
    pos = comma + 1;
  }
}

long Positive(const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (n <= 0 || *end != '\0') Usage();
  return n;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    std::string value = argv[++i];
    if (arg == "--only") {
      options.only = SplitList(value);
      for (const std::string& part : options.only) {
        if (part != "put" && part != "intovar" && part != "mirror") Usage();
      }
    } else if (arg == "--put-sizes") {
      options.putSizesMiB.clear();
      for (const std::string& item : SplitList(value)) {
        options.putSizesMiB.push_back(static_cast<std::size_t>(Positive(item)));
      }
    } else if (arg == "--var-size") {
      options.varSizeMiB = static_cast<std::size_t>(Positive(value));
    } else if (arg == "--images") {
      options.images = static_cast<int>(Positive(value));
    } else if (arg == "--image-size") {
      options.imageKiB = static_cast<std::size_t>(Positive(value));
    } else if (arg == "--reps") {
      options.reps = static_cast<int>(Positive(value));
    } else if (arg == "--dir") {
      options.dir = value;
    } else {
      Usage();
    }
  }
  return options;
}

bool Wanted(const Options& options, const char* part) {
  return std::find(options.only.begin(), options.only.end(), part) != options.only.end();
}

// Writes size pseudo-random bytes in blocks (so the parent stays small); nonZero replaces
// every zero byte by 1, which text mode would otherwise cut at.
bool WriteBody(const std::string& path, std::size_t size, std::uint64_t state, bool nonZero) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(kMiB / 8);
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::uint64_t w = state;
      for (int b = 0; nonZero && b < 8; ++b) {
        if (((w >> (8 * b)) & 0xFF) == 0) w |= std::uint64_t{1} << (8 * b);
      }
      word = w;
    }
    std::size_t n = std::min(kMiB, size - done);
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    done += n;
  }
  return ::close(fd) == 0 && ok;
}

bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(kMiB), bb(kMiB);
  while (same) {
    std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// True when the memory holds exactly the file's bytes.
bool SameBytes(const std::uint8_t* data, std::size_t size, const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<std::uint8_t> block(kMiB);
  std::size_t offset = 0;
  bool same = true;
  for (std::size_t n; same && (n = std::fread(block.data(), 1, block.size(), f)) > 0; offset += n) {
    same = offset + n <= size && std::memcmp(block.data(), data + offset, n) == 0;
  }
  std::fclose(f);
  return same && offset == size;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  return ec ? static_cast<std::uintmax_t>(-1) : size;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Outcome {
  bool ok = false;
  double seconds = 0;  // the client's own time, or the process's wall time
  long maxRssKiB = 0;
  std::string failure;
};

// One client: either work done in a forked child that returns its own seconds (< 0 on
// failure), or a program whose standard output is its own time in seconds (timeFromOutput)
// or whose wall time counts.
struct Client {
  std::string name;
  std::function<double()> run;
  std::vector<std::string> program;
  bool timeFromOutput = false;
};

Outcome Measure(const Client& client) {
  Outcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.failure = "pipe";
    return outcome;
  }
  std::vector<std::string> args = client.program;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    outcome.failure = "fork";
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (!client.program.empty()) {
      ::dup2(fds[1], 1);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    double seconds = client.run();
    ssize_t written = ::write(fds[1], &seconds, sizeof seconds);
    ::_exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
  }
  ::close(fds[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double wall = Seconds(start);
  outcome.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.failure = "client failed (status " + std::to_string(status) + ")";
    return outcome;
  }
  if (client.program.empty()) {
    if (reply.size() != sizeof(double)) {
      outcome.failure = "no time reported";
      return outcome;
    }
    std::memcpy(&outcome.seconds, reply.data(), sizeof(double));
  } else if (client.timeFromOutput) {
    outcome.seconds = std::strtod(reply.c_str(), nullptr);
    if (outcome.seconds <= 0) outcome.seconds = wall;
  } else {
    outcome.seconds = wall;
  }
  outcome.ok = true;
  return outcome;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What one benchmark needs besides its clients: a check of each round's result (full when
// the round is the warm-up) and a clean-up after it.
struct Bench {
  std::string title;  // the first column, e.g. "PUT 100 MiB"
  double bytes = 0;   // for MB/s; 0 prints seconds only
  std::string peer;   // the client the ratio is taken against
  std::vector<Client> clients;
  std::function<std::string(const std::string& client, bool full)> check;  // empty when right
  std::function<void()> cleanUp;
};

bool RunBench(const Bench& bench, int reps, bool verbose) {
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, long> rss;
  bool allOk = true;
  for (int round = -1; round < reps; ++round) {
    for (std::size_t k = 0; k < bench.clients.size(); ++k) {
      const Client& client =
          bench.clients[(k + static_cast<std::size_t>(round + 1)) % bench.clients.size()];
      Outcome o = Measure(client);
      if (o.ok && bench.check) {
        std::string wrong = bench.check(client.name, round == -1);
        if (!wrong.empty()) {
          o.ok = false;
          o.failure = wrong;
        }
      }
      if (bench.cleanUp) bench.cleanUp();
      if (!o.ok) {
        std::fprintf(stderr, "ops_bench: %s, %s: %s\n", bench.title.c_str(), client.name.c_str(),
                     o.failure.c_str());
        allOk = false;
        continue;
      }
      if (verbose) {
        std::printf("  %s round %2d %-12s %9.4f s %8.1f MiB\n", bench.title.c_str(), round,
                    client.name.c_str(), o.seconds, static_cast<double>(o.maxRssKiB) / 1024.0);
      }
      if (round < 0) continue;
      times[client.name].push_back(o.seconds);
      rss[client.name] = std::max(rss[client.name], o.maxRssKiB);
    }
  }
  double peerTime = times[bench.peer].empty() ? 0 : Median(times[bench.peer]);
  for (const Client& client : bench.clients) {
    const std::vector<double>& t = times[client.name];
    if (t.empty()) continue;
    double median = Median(t);
    double best = *std::min_element(t.begin(), t.end());
    std::printf(
        "%-16s %-12s %9.4f %9.4f %9s %8.2f %9.1f MiB\n", bench.title.c_str(), client.name.c_str(),
        median, best,
        bench.bytes > 0 ? std::to_string(static_cast<long>(bench.bytes / 1e6 / median)).c_str()
                        : "-",
        peerTime > 0 ? peerTime / median : 0, static_cast<double>(rss[client.name]) / 1024.0);
  }
  std::fflush(stdout);
  return allOk;
}

// ---- The component's clients, each run in the child.

double ComponentPut(std::uint16_t port, const std::string& source, const std::string& remote) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  Clock::time_point start = Clock::now();
  int result = comp.PutHttpFile("127.0.0.1", source, remote, "", "");
  double seconds = Seconds(start);
  if (result != 0) {
    std::fprintf(stderr, "PutHttpFile: %d %s\n", result, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return seconds;
}

double ComponentIntoVar(std::uint16_t port, const std::string& path, const std::string& source) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  Clock::time_point start = Clock::now();
  auto bytes = comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
  double seconds = Seconds(start);
  if (!bytes || bytes->size() != SizeOf(source)) {
    std::fprintf(stderr, "GetHttpFileIntoVar: %s\n", comp.GetShowErrorMessage().c_str());
    return -1;
  }
  // Checked after the clock stopped, in every round: the bytes exist only in this process.
  return SameBytes(bytes->data(), bytes->size(), source) ? seconds : -1;
}

double ComponentIntoString(std::uint16_t port, const std::string& path, const std::string& source) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  Clock::time_point start = Clock::now();
  auto text = comp.GetHttpFileIntoString("127.0.0.1", path, "", "");
  double seconds = Seconds(start);
  if (!text || text->size() != SizeOf(source)) {
    std::fprintf(stderr, "GetHttpFileIntoString: %s\n", comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return SameBytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), source)
             ? seconds
             : -1;
}

std::size_t CollectIntoVector(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::vector<std::uint8_t>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

double LibcurlIntoMemory(const std::string& url, const std::string& source) {
  Clock::time_point start = Clock::now();
  std::vector<std::uint8_t> body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectIntoVector);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  double seconds = Seconds(start);
  if (code != CURLE_OK) return -1;
  return SameBytes(body.data(), body.size(), source) ? seconds : -1;
}

double ComponentMirror(std::uint16_t port, const std::string& out) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  comp.PutMakeOffLine(1);
  Clock::time_point start = Clock::now();
  int result = comp.GetHttpFile("127.0.0.1", "/mirror/page.htm", out + "/page.htm", "", "");
  double seconds = Seconds(start);
  if (result != 0 || !comp.GetShowErrorMessage().empty()) {
    std::fprintf(stderr, "GetHttpFile: %d %s\n", result, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return seconds;
}

std::string ImageName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "i%03d.png", i);
  return name;
}

// ---- The three benchmarks.

bool PutBenches(const Options& options, const std::string& dir, const std::string& docroot,
                std::uint16_t port) {
  bool allOk = true;
  const std::string remote = "dav/put.bin";
  const std::string uploaded = docroot + "/" + remote;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + remote;
  for (std::size_t sizeMiB : options.putSizesMiB) {
    const std::size_t size = sizeMiB * kMiB;
    const std::string source = dir + "/put-source.bin";
    if (!WriteBody(source, size, 0xD1B54A32D192ED03ull ^ size, false)) {
      std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
      return false;
    }
    ::sync();
    Bench bench;
    bench.title = "PUT " + std::to_string(sizeMiB) + " MiB";
    bench.bytes = static_cast<double>(size);
    bench.peer = "curl -T";
    bench.clients = {
        {"curl -T",
         {},
         {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-T", source, url},
         true},
        {"PutHttpFile",
         [port, source, remote] { return ComponentPut(port, source, remote); },
         {},
         false},
    };
    bench.check = [&](const std::string&, bool full) -> std::string {
      if (SizeOf(uploaded) != size) return "the uploaded file has the wrong size";
      if (full && !SameBytes(uploaded, source)) return "the uploaded file differs from the source";
      return {};
    };
    // Every round creates the file anew (201), and its write-back does not reach the next.
    bench.cleanUp = [&] {
      ::unlink(uploaded.c_str());
      ::sync();
    };
    allOk = RunBench(bench, options.reps, options.verbose) && allOk;
    ::unlink(source.c_str());
  }
  return allOk;
}

bool IntoVarBench(const Options& options, const std::string& docroot, std::uint16_t port) {
  const std::size_t size = options.varSizeMiB * kMiB;
  const std::string name = "var-" + std::to_string(options.varSizeMiB) + ".bin";
  const std::string source = docroot + "/" + name;
  // Non-zero bytes, so that the text download keeps every byte too.
  if (!WriteBody(source, size, 0x9E3779B97F4A7C15ull ^ size, true)) {
    std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
    return false;
  }
  ::sync();
  const std::string path = "/" + name;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  Bench bench;
  bench.title = "IntoVar " + std::to_string(options.varSizeMiB) + " MiB";
  bench.bytes = static_cast<double>(size);
  bench.peer = "libcurl mem";
  bench.clients = {
      {"libcurl mem", [url, source] { return LibcurlIntoMemory(url, source); }, {}, false},
      {"IntoVar", [port, path, source] { return ComponentIntoVar(port, path, source); }, {}, false},
      {"IntoString",
       [port, path, source] { return ComponentIntoString(port, path, source); },
       {},
       false},
  };
  bool ok = RunBench(bench, options.reps, options.verbose);
  ::unlink(source.c_str());
  return ok;
}

bool MirrorBench(const Options& options, const std::string& dir, const std::string& docroot,
                 std::uint16_t port) {
  const std::string site = docroot + "/mirror";
  fs::create_directories(site + "/img");
  std::string page = "<html>\n<head><title>Mirror benchmark</title></head>\n<body>\n";
  for (int i = 0; i < options.images; ++i) {
    const std::string image = site + "/img/" + ImageName(i);
    if (!WriteBody(image, options.imageKiB * 1024, 0x94D049BB133111EBull + static_cast<unsigned>(i),
                   false)) {
      std::fprintf(stderr, "ops_bench: cannot write %s\n", image.c_str());
      return false;
    }
    page +=
        "<p>Image " + std::to_string(i) + ": <img src=\"img/" + ImageName(i) + "\" alt=\"\"></p>\n";
  }
  page += "</body>\n</html>\n";
  {
    FILE* f = std::fopen((site + "/page.htm").c_str(), "wb");
    if (!f || std::fwrite(page.data(), 1, page.size(), f) != page.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "ops_bench: cannot write the page\n");
      return false;
    }
  }
  ::sync();
  const std::string outComp = dir + "/mirror-component";
  const std::string outWget = dir + "/mirror-wget";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mirror/page.htm";
  auto freshFolders = [&] {
    fs::remove_all(outComp);
    fs::remove_all(outWget);
    fs::create_directories(outComp);
    fs::create_directories(outWget);
  };
  freshFolders();

  Bench bench;
  bench.title = std::to_string(options.images) + " images";
  bench.peer = "wget -p -k";
  bench.clients = {
      {"wget -p -k",
       {},
       {"wget", "-q", "-p", "-k", "-nH", "-e", "robots=off", "-P", outWget, url},
       false},
      {"GetHttpFile", [port, outComp] { return ComponentMirror(port, outComp); }, {}, false},
  };
  bench.check = [&](const std::string& client, bool full) -> std::string {
    // wget keeps the server's folders; the component puts every image into page_Figs.
    const bool isWget = client.rfind("wget", 0) == 0;
    const std::string folder = isWget ? outWget + "/mirror/img/" : outComp + "/page_Figs/";
    const std::string savedPage = isWget ? outWget + "/mirror/page.htm" : outComp + "/page.htm";
    std::string text;
    if (FILE* f = std::fopen(savedPage.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
      std::fclose(f);
    }
    for (int i = 0; i < options.images; ++i) {
      const std::string saved = folder + ImageName(i);
      if (SizeOf(saved) != options.imageKiB * 1024) return "image " + ImageName(i) + " is missing";
      if (full && !SameBytes(saved, site + "/img/" + ImageName(i)))
        return ImageName(i) + " differs";
      // The saved page must name the local copy, not the server.
      const std::string local = (isWget ? "img/" : "page_Figs/") + ImageName(i) + "\"";
      if (text.find("src=\"" + local) == std::string::npos)
        return "the page does not name " + local;
    }
    return {};
  };
  bench.cleanUp = freshFolders;
  bool ok = RunBench(bench, options.reps, options.verbose);
  fs::remove_all(outComp);
  fs::remove_all(outWget);
  fs::remove_all(site);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::unique_ptr<tarnwick::test::TempDir> ownDir;
  std::string dir = options.dir;
  if (dir.empty()) {
    ownDir = std::make_unique<tarnwick::test::TempDir>();
    dir = ownDir->Path();
  }
  const std::string docroot = dir + "/docroot";
  fs::create_directories(docroot + "/dav");

  tarnwick::test::NginxPeer nginx(docroot);
  if (!nginx.Start()) {
    std::fprintf(stderr, "ops_bench: %s\n", nginx.Error().c_str());
    return 1;
  }
  const std::uint16_t port = nginx.Port();
  std::printf(
      "ops_bench: nginx on 127.0.0.1:%u, %d rounds after a warm-up round, MB = 10^6 bytes;\n"
      "x peer = peer's median time / this client's (above 1: faster than the peer)\n",
      static_cast<unsigned>(port), options.reps);
  std::printf("%-16s %-12s %9s %9s %9s %8s %13s\n", "benchmark", "client", "s median", "s best",
              "MB/s med", "x peer", "peak RSS");
  bool allOk = true;
  if (Wanted(options, "put")) allOk = PutBenches(options, dir, docroot, port) && allOk;
  if (Wanted(options, "intovar")) allOk = IntoVarBench(options, docroot, port) && allOk;
  if (Wanted(options, "mirror")) allOk = MirrorBench(options, dir, docroot, port) && allOk;
  nginx.Stop();
  curl_global_cleanup();
  return allOk ? 0 : 1;
}
