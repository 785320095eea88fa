// What the client core's connections cost, against curl and wget in the same run: many small
// downloads on one object and a mirror, over a 20 ms round trip (the delay relay) and on
// loopback, with the TCP connections each client opened.
//
//   core_bench [--only relay,seq,cpu,mirror] [--requests N] [--cpu-requests N] [--images N]
//              [--image-size KIB] [--delay MS] [--connections N] [--reps N] [--dir FOLDER]
//              [--verbose]
//
// nginx serves the files on 127.0.0.1 (keep-alive on, 1000 requests a connection); the delay
// relay (bench/DelayRelay.h) sits in front of it and holds each chunk --delay ms (default 10)
// in each direction, so a round trip costs 20 ms, a request on a fresh connection two round
// trips and one on a kept-alive connection one. The relay counts the connections it accepts:
// every connection a client opens through it. It ends with the program (after an hour at the
// latest).
//
// relay   The relay's own check: a small GET on a fresh connection, the median of requests on
//         that connection kept alive (the round trip the bound below uses), and --connections
//         fresh connections at once (each must pay its own delay, not wait behind the others).
// seq     --requests (100) sequential downloads of different 1 KiB files over the relay: the
//         core's GetHttpFileIntoVar, --requests calls on ONE HttpComp object, and the same calls
//         made late-bound on ONE automation object (created by ProgID from the built
//         libTarnwickHTTP.so, registered in a temporary registry), against ONE curl
//         process given the same URLs ("curl -s -f -o /dev/null URL ...", which keeps its
//         connection) and one wget process ("wget -q -O /dev/null URL ..."). Time: curl's own
//         time_total summed over its transfers, the component's loop, wget's whole process.
//         The ratio is curl's time over the component's (goal: at least 0.95).
// cpu     --cpu-requests (1000) of the same downloads straight from nginx on loopback: user and
//         system time of the client's process (wait4's rusage) for the component (the core
//         and the automation object) and for curl;
//         the same with one download shows each process's start-up cost, and the difference
//         what the downloads themselves cost. The ratio is the component's CPU over curl's
//         (goal: at most 1).
// mirror  GetHttpFile with MakeOffLine 1 and MirrorConnections --connections (6) of a page
//         naming --images (200) images of --image-size KiB (10) over the relay, against
//         "wget -p -k" of the same page (whole process) and one curl process fetching the page
//         and its images one after another (curl's own time, no rewriting: the time of one
//         kept-alive connection). The bound for --connections (6) kept-alive connections:
//         RTT x (2 + 1 + ceil(images / N)), the page on a fresh connection (2 round trips), the
//         handshake of the other connections opened at once (1), then one request per
//         connection per round trip; RTT is the relay check's kept-alive request. Ratios:
//         wget's time over the component's (goal: at least 4) and the component's time over
//         the bound (goal: at most 1.2).
// Every client runs in a child process of its own, in rotating order, after one uncounted
// warm-up round; the component's downloads are checked against the files in every round, the
// mirrors in full in the warm-up round and by size later. Tables: medians of the counted
// rounds (own time, wall time, CPU, connections, the most connections open at once) and the
// median's ratio to the row's peer. Nothing here asserts a time: the figures are printed.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/DelayRelay.h"
#include "bench/HostSupport.h"
#include "component/operations/HttpComp.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::bench;

struct Options {
  std::vector<std::string> only{"relay", "seq", "cpu", "mirror"};
  int requests = 100;
  int cpuRequests = 1000;
  int images = 200;
  std::size_t imageKiB = 10;
  int delayMs = 10;
  int connections = 6;
  int reps = 5;
  std::string dir;
  bool verbose = false;
};

constexpr std::size_t kSmall = 1024;
constexpr int kRelayLifetimeSeconds = 3600;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: core_bench [--only relay,seq,cpu,mirror] [--requests N] [--cpu-requests N]"
               " [--images N] [--image-size KIB] [--delay MS] [--connections N] [--reps N]"
               " [--dir FOLDER] [--verbose]\n");
  std::exit(2);
}

long Positive(const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (n <= 0 || n > 100000 || *end != '\0') Usage();
  return n;
}

bool ApplyOption(Options& options, const std::string& arg, const std::string& value) {
  if (arg == "--only") {
    options.only = SplitList(value);
    for (const std::string& part : options.only) {
      if (part != "relay" && part != "seq" && part != "cpu" && part != "mirror") Usage();
    }
  } else if (arg == "--requests") {
    options.requests = static_cast<int>(Positive(value));
  } else if (arg == "--cpu-requests") {
    options.cpuRequests = static_cast<int>(Positive(value));
  } else if (arg == "--images") {
    options.images = static_cast<int>(Positive(value));
  } else if (arg == "--image-size") {
    options.imageKiB = static_cast<std::size_t>(Positive(value));
  } else if (arg == "--delay") {
    options.delayMs = static_cast<int>(Positive(value));
  } else if (arg == "--connections") {
    options.connections = static_cast<int>(Positive(value));
  } else if (arg == "--reps") {
    options.reps = static_cast<int>(Positive(value));
  } else if (arg == "--dir") {
    options.dir = value;
  } else {
    return false;
  }
  return true;
}

// ---- The small files and the component's downloads of them.

std::string SmallPath(int i) {
  char path[32];
  std::snprintf(path, sizeof path, "/small/s%04d.bin", i);
  return path;
}

// The bytes of every small file, read before any client forks: the children compare against
// them without reading a file inside the measured time.
std::vector<std::string> smallBodies;

bool WriteSmallFiles(const std::string& docroot, int count) {
  fs::create_directories(docroot + "/small");
  for (int i = 0; i < count; ++i) {
    const std::string file = docroot + SmallPath(i);
    if (!WriteBody(file, kSmall, 0xA0761D6478BD642Full + static_cast<unsigned>(i), false)) {
      return false;
    }
    std::string body(kSmall, '\0');
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    bool read = std::fread(body.data(), 1, body.size(), f) == body.size();
    std::fclose(f);
    if (!read) return false;
    smallBodies.push_back(std::move(body));
  }
  return true;
}

// count GetHttpFileIntoVar calls on one object, files 0 .. count-1 from 127.0.0.1:port, each
// body checked; the loop's seconds, < 0 on failure.
double ComponentSmallDownloads(std::uint16_t port, int count) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto body = comp.GetHttpFileIntoVar("127.0.0.1", SmallPath(i), "", "");
    const std::string& expected = smallBodies[static_cast<std::size_t>(i)];
    if (!body || body->Size() != expected.size() ||
        std::memcmp(body->Data(), expected.data(), expected.size()) != 0) {
      std::fprintf(stderr, "GetHttpFileIntoVar %s: %s\n", SmallPath(i).c_str(),
                   comp.GetShowErrorMessage().c_str());
      return -1;
    }
  }
  return Seconds(start);
}

// The same through the automation runtime: the object by ProgID, count late-bound calls.
double HostSmallDownloads(std::uint16_t port, int count) {
  IDispatch* object = CreateHostObject(port);
  if (!object) return -1;
  const DISPID intoVar = IdOf(object, "GetHttpFileIntoVar");
  Clock::time_point start = Clock::now();
  bool same = true;
  for (int i = 0; i < count && same; ++i) {
    tarnwick::automation::Variant result;
    HRESULT hr = InvokeIntoVar(object, intoVar, SmallPath(i), result.Get());
    const std::string& expected = smallBodies[static_cast<std::size_t>(i)];
    const SAFEARRAY* array = result->vt == (VT_ARRAY | VT_UI1) ? result->parray : nullptr;
    same = SUCCEEDED(hr) && array && array->rgsabound[0].cElements == expected.size() &&
           std::memcmp(array->pvData, expected.data(), expected.size()) == 0;
    if (!same) {
      std::fprintf(stderr, "IntoVar host %s: 0x%08X, no array of the file's bytes\n",
                   SmallPath(i).c_str(), static_cast<unsigned>(hr));
    }
  }
  double seconds = Seconds(start);
  object->Release();
  CoUninitialize();
  return same ? seconds : -1;
}

// One curl process fetching files 0 .. count-1 from origin, printing each transfer's time.
std::vector<std::string> CurlSmallDownloads(const std::string& origin, int count) {
  std::vector<std::string> program = {"curl", "-s", "-f", "-w", "%{time_total}\n"};
  for (int i = 0; i < count; ++i) {
    program.insert(program.end(), {"-o", "/dev/null", origin + SmallPath(i)});
  }
  return program;
}

std::vector<std::string> WgetSmallDownloads(const std::string& origin, int count) {
  std::vector<std::string> program = {"wget", "-q", "-O", "/dev/null"};
  for (int i = 0; i < count; ++i) program.push_back(origin + SmallPath(i));
  return program;
}

// ---- One row: its clients measured in rounds, with the relay's counts of each turn.

struct Row {
  std::string title;
  std::string peer;  // the client the ratio is taken against
  // peer's time over the client's (a speed: above 1 the client is faster), or, when
  // ratioOfCpu, the client's CPU over the peer's (above 1 the client spends more)
  bool ratioOfCpu = false;
  std::vector<Client> clients;
  DelayRelay* relay = nullptr;  // counts connections when set
  std::function<std::string(const std::string& client, bool full)> check;
  std::function<void()> cleanUp;
};

struct RowFigures {
  bool ok = true;
  Samples own, wall, cpu, connections, peak;
};

RowFigures RunRow(const Row& row, int reps, bool verbose) {
  RowFigures figures;
  RunRounds(reps, row.clients.size(), [&](int round, std::size_t turn) {
    const Client& client = row.clients[turn];
    // The last client's connections are gone before this one's are counted.
    if (row.relay) row.relay->WaitIdle(2000);
    Outcome o = Measure(client);
    DelayRelay::Counts counts = row.relay ? row.relay->Take() : DelayRelay::Counts{};
    if (o.ok && row.check) {
      std::string wrong = row.check(client.name, round == -1);
      if (!wrong.empty()) {
        o.ok = false;
        o.failure = wrong;
      }
    }
    if (row.cleanUp) row.cleanUp();
    if (!o.ok) {
      std::fprintf(stderr, "core_bench: %s, %s: %s\n", row.title.c_str(), client.name.c_str(),
                   o.failure.c_str());
      figures.ok = false;
      return;
    }
    if (verbose) {
      std::printf("  %s round %2d %-12s %8.3f s own %8.3f s wall %7.3f s CPU %5ld conns\n",
                  row.title.c_str(), round, client.name.c_str(), o.seconds, o.wallSeconds,
                  o.cpuSeconds, counts.accepted);
    }
    if (round < 0) return;
    figures.own.Add(client.name, o.seconds, o.maxRssKiB);
    figures.wall.Add(client.name, o.wallSeconds, 0);
    figures.cpu.Add(client.name, o.cpuSeconds, 0);
    if (row.relay) {
      figures.connections.Add(client.name, static_cast<double>(counts.accepted), 0);
      figures.peak.Add(client.name, static_cast<double>(counts.peak), 0);
    }
  });
  const double peerTime = figures.own.MedianOf(row.peer);
  const double peerCpu = figures.cpu.MedianOf(row.peer);
  for (const Client& client : row.clients) {
    if (figures.own.Of(client.name).empty()) continue;
    const double own = figures.own.MedianOf(client.name);
    const double cpu = figures.cpu.MedianOf(client.name);
    const double ratio =
        row.ratioOfCpu ? (peerCpu > 0 ? cpu / peerCpu : 0) : (own > 0 ? peerTime / own : 0);
    char connections[32] = "-";
    char peak[32] = "-";
    if (row.relay) {
      std::snprintf(connections, sizeof connections, "%.0f",
                    figures.connections.MedianOf(client.name));
      std::snprintf(peak, sizeof peak, "%.0f", figures.peak.MedianOf(client.name));
    }
    std::printf("%-26s %-12s %9.3f %9.3f %9.3f %7s %5s %8.2f\n", row.title.c_str(),
                client.name.c_str(), own, figures.wall.MedianOf(client.name), cpu, connections,
                peak, ratio);
  }
  std::fflush(stdout);
  return figures;
}

void PrintTableHead(const char* ratio) {
  std::printf("%-26s %-12s %9s %9s %9s %7s %5s %8s\n", "row", "client", "s own", "s wall",
              "s CPU", "conns", "peak", ratio);
}

// ---- The rows.

// Median round trip of a kept-alive request through the relay (for the bound); 0 on failure.
double RelayRow(const Options& options, DelayRelay& relay) {
  RelayCheck check = CheckRelay(relay.Port(), SmallPath(0), options.connections);
  relay.Take();
  if (!check.ok) {
    std::fprintf(stderr, "core_bench: the relay: %s\n", check.failure.c_str());
    return 0;
  }
  std::printf(
      "relay check (%d ms each way, a round trip %d ms): a 1 KiB GET on a fresh connection "
      "%.1f ms (2 round trips expected), kept alive %.1f ms (1), %d fresh connections at once "
      "%.1f ms (2: none waits for another)\n",
      relay.OneWayMs(), 2 * relay.OneWayMs(), check.freshSeconds * 1e3,
      check.keptAliveSeconds * 1e3, check.parallel, check.parallelSeconds * 1e3);
  std::fflush(stdout);
  return check.keptAliveSeconds;
}

bool SequentialRow(const Options& options, DelayRelay& relay) {
  const std::uint16_t port = relay.Port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const int n = options.requests;
  Row row;
  row.title = std::to_string(n) + " x 1 KiB, " + std::to_string(2 * options.delayMs) + " ms RTT";
  row.peer = "curl";
  row.relay = &relay;
  row.clients = {
      {"curl", {}, CurlSmallDownloads(origin, n), true},
      {"wget", {}, WgetSmallDownloads(origin, n), false},
      {"IntoVar", [port, n] { return ComponentSmallDownloads(port, n); }, {}, false},
      {"IntoVar host", [port, n] { return HostSmallDownloads(port, n); }, {}, false},
  };
  std::printf("\nseq: %d sequential downloads of 1 KiB files: IntoVar = the core's "
              "GetHttpFileIntoVar, %d calls on one HttpComp; IntoVar host = the same calls "
              "late-bound on one automation object; curl and wget one process each\n",
              n, n);
  PrintTableHead("x curl");
  RowFigures figures = RunRow(row, options.reps, options.verbose);
  const double component = figures.own.MedianOf("IntoVar");
  if (component > 0) {
    const double host = figures.own.MedianOf("IntoVar host");
    std::printf("seq: IntoVar %.3f s, curl %.3f s: %.2fx curl's speed (goal: at least 0.95x; "
                "the host's %.2fx); connections: IntoVar %.0f, host %.0f, curl %.0f, wget %.0f\n",
                component, figures.own.MedianOf("curl"),
                figures.own.MedianOf("curl") / component,
                host > 0 ? figures.own.MedianOf("curl") / host : 0,
                figures.connections.MedianOf("IntoVar"),
                figures.connections.MedianOf("IntoVar host"), figures.connections.MedianOf("curl"),
                figures.connections.MedianOf("wget"));
  }
  return figures.ok;
}

bool CpuRow(const Options& options, std::uint16_t nginxPort) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(nginxPort);
  const int n = options.cpuRequests;
  const std::string many = std::to_string(n);
  Row row;
  row.title = many + " x 1 KiB, loopback";
  row.peer = "curl";
  row.ratioOfCpu = true;
  row.clients = {
      {"curl", {}, CurlSmallDownloads(origin, n), true},
      {"IntoVar", [nginxPort, n] { return ComponentSmallDownloads(nginxPort, n); }, {}, false},
      {"IntoVar host", [nginxPort, n] { return HostSmallDownloads(nginxPort, n); }, {}, false},
      {"curl 1", {}, CurlSmallDownloads(origin, 1), true},
      {"IntoVar 1", [nginxPort] { return ComponentSmallDownloads(nginxPort, 1); }, {}, false},
      {"host 1", [nginxPort] { return HostSmallDownloads(nginxPort, 1); }, {}, false},
  };
  std::printf("\ncpu: %d downloads of 1 KiB files straight from nginx: CPU = user + system "
              "time of the client's process; \"1\": the same process with one download\n",
              n);
  PrintTableHead("CPU/curl");
  RowFigures figures = RunRow(row, options.reps, options.verbose);
  const double component = figures.cpu.MedianOf("IntoVar");
  const double curl = figures.cpu.MedianOf("curl");
  if (component > 0 && curl > 0) {
    const double perComponent = (component - figures.cpu.MedianOf("IntoVar 1")) / (n - 1);
    const double perCurl = (curl - figures.cpu.MedianOf("curl 1")) / (n - 1);
    const double host = figures.cpu.MedianOf("IntoVar host");
    const double perHost = (host - figures.cpu.MedianOf("host 1")) / (n - 1);
    std::printf("cpu: IntoVar %.3f s, curl %.3f s of CPU: %.2fx curl's (goal: at most 1x; the "
                "host's %.2fx); per download after start-up: IntoVar %.1f us, host %.1f us, "
                "curl %.1f us (%.2fx, host %.2fx)\n",
                component, curl, component / curl, host / curl, perComponent * 1e6,
                perHost * 1e6, perCurl * 1e6, perCurl > 0 ? perComponent / perCurl : 0,
                perCurl > 0 ? perHost / perCurl : 0);
  }
  return figures.ok;
}

double ComponentMirror(std::uint16_t port, const std::string& out, int connections) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(connections);
  Clock::time_point start = Clock::now();
  int result = comp.GetHttpFile("127.0.0.1", "/mirror/page.htm", out + "/page.htm", "", "");
  double seconds = Seconds(start);
  if (result != 0 || !comp.GetShowErrorMessage().empty()) {
    std::fprintf(stderr, "GetHttpFile: %d %s\n", result, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return seconds;
}

bool MirrorRow(const Options& options, const BenchSite& site, DelayRelay& relay, double rtt) {
  const std::uint16_t port = relay.Port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string mirror = site.Docroot() + "/mirror";
  const std::size_t imageBytes = options.imageKiB * 1024;
  if (!WriteMirrorPage(mirror, options.images, imageBytes)) {
    std::fprintf(stderr, "core_bench: cannot write the page and its images into %s\n",
                 mirror.c_str());
    return false;
  }
  ::sync();
  const std::string outComp = site.Dir() + "/mirror-component";
  const std::string outWget = site.Dir() + "/mirror-wget";
  const std::string outCurl = site.Dir() + "/mirror-curl";
  auto freshFolders = [&] {
    for (const std::string& out : {outComp, outWget, outCurl}) {
      fs::remove_all(out);
      fs::create_directories(out);
    }
  };
  freshFolders();
  std::vector<std::string> curl = {"curl", "-s", "-f", "-w", "%{time_total}\n",
                                   "-o", outCurl + "/page.htm", origin + "/mirror/page.htm"};
  fs::create_directories(outCurl + "/img");
  for (int i = 0; i < options.images; ++i) {
    curl.insert(curl.end(), {"--create-dirs", "-o", outCurl + "/img/" + MirrorImageName(i),
                             origin + "/mirror/img/" + MirrorImageName(i)});
  }
  Row row;
  row.title = std::to_string(options.images) + " x " + std::to_string(options.imageKiB) +
              " KiB mirror, " + std::to_string(2 * options.delayMs) + " ms";
  row.peer = "wget -p -k";
  row.relay = &relay;
  row.clients = {
      {"wget -p -k",
       {},
       {"wget", "-q", "-p", "-k", "-nH", "-e", "robots=off", "-P", outWget,
        origin + "/mirror/page.htm"},
       false},
      {"GetHttpFile",
       [port, outComp, connections = options.connections] {
         return ComponentMirror(port, outComp, connections);
       },
       {},
       false},
      {"curl", {}, curl, true},
  };
  row.check = [&](const std::string& client, bool full) -> std::string {
    if (client == "curl") {
      return CheckMirror(outCurl + "/page.htm", "img/", outCurl + "/img", mirror, options.images,
                         imageBytes, full);
    }
    if (client == "wget -p -k") {
      return CheckMirror(outWget + "/mirror/page.htm", "img/", outWget + "/mirror/img", mirror,
                         options.images, imageBytes, full);
    }
    return CheckMirror(outComp + "/page.htm", "page_Figs/", outComp + "/page_Figs", mirror,
                       options.images, imageBytes, full);
  };
  row.cleanUp = freshFolders;
  std::printf(
      "\nmirror: a page naming %d images of %zu KiB: GetHttpFile with MakeOffLine 1 and "
      "MirrorConnections %d, "
      "wget -p -k, and curl fetching the page and the images in one process (no "
      "rewriting)\n",
      options.images, options.imageKiB, options.connections);
  PrintTableHead("x wget");
  RowFigures figures = RunRow(row, options.reps, options.verbose);
  const double component = figures.own.MedianOf("GetHttpFile");
  const int rounds =
      (options.images + options.connections - 1) / options.connections;  // ceil(images / N)
  const double bound = rtt * (2 + 1 + rounds);
  if (component > 0 && rtt > 0) {
    std::printf("mirror: bound for %d kept-alive connections = RTT %.1f ms x (2 + 1 + "
                "ceil(%d/%d) = %d) = %.3f s\n",
                options.connections, rtt * 1e3, options.images, options.connections, rounds,
                bound);
    std::printf("mirror: GetHttpFile %.3f s, wget -p -k %.3f s: %.2fx wget's speed (goal: at "
                "least 4x), %.2fx the bound (goal: at most 1.2x); connections: GetHttpFile "
                "%.0f, wget %.0f, curl %.0f\n",
                component, figures.own.MedianOf("wget -p -k"),
                figures.own.MedianOf("wget -p -k") / component, component / bound,
                figures.connections.MedianOf("GetHttpFile"),
                figures.connections.MedianOf("wget -p -k"), figures.connections.MedianOf("curl"));
  }
  fs::remove_all(outComp);
  fs::remove_all(outWget);
  fs::remove_all(outCurl);
  fs::remove_all(mirror);
  return figures.ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, Usage, ApplyOption);
  BenchSite site(options.dir);
  if (!site.Start("core_bench", "small")) return 1;
  const int files = std::max({options.requests, options.cpuRequests, 1});
  if (!WriteSmallFiles(site.Docroot(), files)) {
    std::fprintf(stderr, "core_bench: cannot write the small files\n");
    return 1;
  }
  ::sync();
  // The host's clients create their objects by ProgID from a registry of this run's own.
  if ((Listed(options.only, "seq") || Listed(options.only, "cpu")) &&
      !RegisterServerLibrary("core_bench", TARNWICK_HTTP_LIBRARY_PATH,
                             site.Dir() + "/registry.reg")) {
    return 1;
  }
  DelayRelay relay;
  std::string error;
  if (!relay.Start(site.Port(), options.delayMs, kRelayLifetimeSeconds, error)) {
    std::fprintf(stderr, "core_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("core_bench: nginx on 127.0.0.1:%u, the delay relay on 127.0.0.1:%u in front of "
              "it; %d rounds after a warm-up round, medians;\n"
              "s own = the client's own time (curl: its time_total summed; wget: its process), "
              "conns = TCP connections the client opened through the relay, peak = most open there at "
              "once (a closed one stays open until its close has crossed the relay)\n",
              static_cast<unsigned>(site.Port()), static_cast<unsigned>(relay.Port()),
              options.reps);
  bool allOk = true;
  double rtt = 0;
  // The bound of the mirror needs the relay's round trip.
  if (Listed(options.only, "relay") || Listed(options.only, "mirror")) {
    rtt = RelayRow(options, relay);
    allOk = rtt > 0;
  }
  if (Listed(options.only, "seq")) allOk = SequentialRow(options, relay) && allOk;
  if (Listed(options.only, "cpu")) allOk = CpuRow(options, site.Port()) && allOk;
  if (Listed(options.only, "mirror")) allOk = MirrorRow(options, site, relay, rtt) && allOk;
  std::printf("\nthe relay's own CPU for the whole run: %.2f s\n", relay.CpuSeconds());
  relay.Stop();
  site.Stop();
  return allOk ? 0 : 1;
}
