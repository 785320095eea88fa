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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/HttpComp.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::bench;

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

long Positive(const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (n <= 0 || *end != '\0') Usage();
  return n;
}

// Takes one option of the command line into options; false for a name it does not know.
bool ApplyOption(Options& options, const std::string& arg, const std::string& value) {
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
    return false;
  }
  return true;
}

bool Wanted(const Options& options, const char* part) {
  return std::find(options.only.begin(), options.only.end(), part) != options.only.end();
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
  Samples times;
  bool allOk = true;
  RunRounds(reps, bench.clients.size(), [&](int round, std::size_t turn) {
    const Client& client = bench.clients[turn];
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
      return;
    }
    if (verbose) {
      std::printf("  %s round %2d %-12s %9.4f s %8.1f MiB\n", bench.title.c_str(), round,
                  client.name.c_str(), o.seconds, static_cast<double>(o.maxRssKiB) / 1024.0);
    }
    if (round >= 0) times.Add(client.name, o.seconds, o.maxRssKiB);
  });
  double peerTime = times.MedianOf(bench.peer);
  for (const Client& client : bench.clients) {
    const std::vector<double>& t = times.Of(client.name);
    if (t.empty()) continue;
    double median = Median(t);
    double best = *std::min_element(t.begin(), t.end());
    std::printf("%-16s %-12s %9.4f %9.4f %9s %8.2f %9.1f MiB\n", bench.title.c_str(),
                client.name.c_str(), median, best,
                bench.bytes > 0
                    ? std::to_string(static_cast<long>(bench.bytes / 1e6 / median)).c_str()
                    : "-",
                peerTime > 0 ? peerTime / median : 0,
                static_cast<double>(times.MaxRssKiB(client.name)) / 1024.0);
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

// Times fetch(comp), a download into memory named what, and checks the bytes it gives against
// source after the clock stopped, in every round: they exist only in this process.
template <class Fetch>
double ComponentIntoMemory(const char* what, std::uint16_t port, const std::string& source,
                           Fetch&& fetch) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  Clock::time_point start = Clock::now();
  auto body = fetch(comp);
  double seconds = Seconds(start);
  if (!body || body->size() != SizeOf(source)) {
    std::fprintf(stderr, "%s: %s\n", what, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return SameBytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size(), source)
             ? seconds
             : -1;
}

double ComponentIntoVar(std::uint16_t port, const std::string& path, const std::string& source) {
  return ComponentIntoMemory("GetHttpFileIntoVar", port, source, [&](tarnwick::HttpComp& comp) {
    return comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
  });
}

double ComponentIntoString(std::uint16_t port, const std::string& path, const std::string& source) {
  return ComponentIntoMemory("GetHttpFileIntoString", port, source, [&](tarnwick::HttpComp& comp) {
    return comp.GetHttpFileIntoString("127.0.0.1", path, "", "");
  });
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

bool PutBenches(const Options& options, const BenchSite& site) {
  const std::string& dir = site.Dir();
  const std::uint16_t port = site.Port();
  bool allOk = true;
  const std::string remote = "dav/put.bin";
  const std::string uploaded = site.Docroot() + "/" + remote;
  const std::string url = site.Url("/" + remote);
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

bool IntoVarBench(const Options& options, const BenchSite& site) {
  const std::uint16_t port = site.Port();
  const std::size_t size = options.varSizeMiB * kMiB;
  const std::string name = "var-" + std::to_string(options.varSizeMiB) + ".bin";
  const std::string source = site.Docroot() + "/" + name;
  // Non-zero bytes, so that the text download keeps every byte too.
  if (!WriteBody(source, size, 0x9E3779B97F4A7C15ull ^ size, true)) {
    std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
    return false;
  }
  ::sync();
  const std::string path = "/" + name;
  const std::string url = site.Url(path);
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

bool MirrorBench(const Options& options, const BenchSite& site) {
  const std::string& dir = site.Dir();
  const std::uint16_t port = site.Port();
  const std::string mirror = site.Docroot() + "/mirror";
  fs::create_directories(mirror + "/img");
  std::string page = "<html>\n<head><title>Mirror benchmark</title></head>\n<body>\n";
  for (int i = 0; i < options.images; ++i) {
    const std::string image = mirror + "/img/" + ImageName(i);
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
    FILE* f = std::fopen((mirror + "/page.htm").c_str(), "wb");
    if (!f || std::fwrite(page.data(), 1, page.size(), f) != page.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "ops_bench: cannot write the page\n");
      return false;
    }
  }
  ::sync();
  const std::string outComp = dir + "/mirror-component";
  const std::string outWget = dir + "/mirror-wget";
  const std::string url = site.Url("/mirror/page.htm");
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
      if (full && !SameBytes(saved, mirror + "/img/" + ImageName(i)))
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
  fs::remove_all(mirror);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, Usage, ApplyOption);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  BenchSite site(options.dir);
  if (!site.Start("ops_bench", "dav")) return 1;
  std::printf(
      "ops_bench: nginx on 127.0.0.1:%u, %d rounds after a warm-up round, MB = 10^6 bytes;\n"
      "x peer = peer's median time / this client's (above 1: faster than the peer)\n",
      static_cast<unsigned>(site.Port()), options.reps);
  std::printf("%-16s %-12s %9s %9s %9s %8s %13s\n", "benchmark", "client", "s median", "s best",
              "MB/s med", "x peer", "peak RSS");
  bool allOk = true;
  if (Wanted(options, "put")) allOk = PutBenches(options, site) && allOk;
  if (Wanted(options, "intovar")) allOk = IntoVarBench(options, site) && allOk;
  if (Wanted(options, "mirror")) allOk = MirrorBench(options, site) && allOk;
  site.Stop();
  curl_global_cleanup();
  return allOk ? 0 : 1;
}
