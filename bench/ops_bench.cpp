// Uploads, downloads into memory and page mirroring against curl, libcurl and wget, in the
// same run, with nginx on loopback.
//
//   ops_bench [--only put,intovar,mirror,progress,tool] [--put-sizes MIB,...] [--var-size MIB]
//             [--images N] [--image-size KIB] [--progress-size MIB] [--tool-size MIB]
//             [--reps N] [--dir FOLDER] [--verbose]
//
// put      PutHttpFile of each size (default 100 MiB and 1 GiB) into nginx's WebDAV folder
//          against "curl -T FILE URL". Time: curl's own time_total, the component's call.
//          The peak resident size (ru_maxrss) of each upload's process shows whether memory
//          stays constant in the file size.
// intovar  GetHttpFileIntoVar of a file (default 100 MiB) against libcurl collecting the body
//          into a std::vector through its write callback (the usual into-memory use) and
//          "curl -o /dev/null" (curl's own time_total): the core's call, the same call made
//          late-bound through the automation runtime (an object created by ProgID from the
//          built libTarnwickHTTP.so, registered in a temporary registry, IDispatch::Invoke
//          returning the VT_ARRAY|VT_UI1 variant), and GetHttpFileIntoString for comparison.
//          Time: the call, in the client's process. A summary line per client gives its
//          speed against each peer and its peak RSS against the body's size.
// mirror   GetHttpFile with MakeOffLine 1 of a page naming N images (default 100 of 16 KiB)
//          against "wget -q -p -k -nH -e robots=off" on the same page: both fetch the page and
//          its images and rewrite the page for offline reading. Time: the whole client
//          process, from fork to exit, for both (wget cannot report its own time).
// progress What listening to the progress costs, on a download into memory (default 256 MiB):
//          the late-bound GetHttpFileIntoVar of the automation host with a sink advised on the
//          object's _IHttpCompEvents point against none, and the core's call with its
//          OnProgress hook set against it empty. A sink must hear the body's end. The summary
//          lines give each listening client's median time against the silent one's (its cost).
// tool     The command-line host: "tarnwick --quiet --out FILE GetHttpFileIntoVar" of a file
//          (default 256 MiB) against "curl -s -o FILE" on the same URL. Time: the whole process,
//          from fork to exit, for both. The summary line gives tarnwick's speed against curl's
//          (goal: at least 1.0x) and its peak RSS against the body (goal: at most 1.1x the body
//          plus 16 MiB: the array is written from its own memory, never copied).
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
#include "bench/HostSupport.h"
#include "component/operations/HttpComp.h"
#include "component/automation/IHttpComp.h"
#include "platform/automation/Automation.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::bench;

struct Options {
  std::vector<std::string> only{"put", "intovar", "mirror", "progress", "tool"};
  std::vector<std::size_t> putSizesMiB{100, 1024};
  std::size_t varSizeMiB = 100;
  int images = 100;
  std::size_t imageKiB = 16;
  std::size_t progressSizeMiB = 256;
  std::size_t toolSizeMiB = 256;
  int reps = 5;
  std::string dir;
  bool verbose = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: ops_bench [--only put,intovar,mirror,progress,tool] [--put-sizes MIB,...]"
               " [--var-size MIB] [--images N] [--image-size KIB] [--progress-size MIB]"
               " [--tool-size MIB] [--reps N] [--dir FOLDER] [--verbose]\n");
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
      if (part != "put" && part != "intovar" && part != "mirror" && part != "progress" &&
          part != "tool") {
        Usage();
      }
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
  } else if (arg == "--progress-size") {
    options.progressSizeMiB = static_cast<std::size_t>(Positive(value));
  } else if (arg == "--tool-size") {
    options.toolSizeMiB = static_cast<std::size_t>(Positive(value));
  } else if (arg == "--reps") {
    options.reps = static_cast<int>(Positive(value));
  } else if (arg == "--dir") {
    options.dir = value;
  } else {
    return false;
  }
  return true;
}

// What one benchmark needs besides its clients: a check of each round's result (full when
// the round is the warm-up) and a clean-up after it.
struct Bench {
  std::string title;  // the first column, e.g. "PUT 100 MiB"
  double bytes = 0;   // for MB/s; 0 prints seconds only
  std::string peer;   // the client the ratio is taken against
  // More peers for the summary lines (speed against each peer, peak RSS against bytes);
  // empty: no summary.
  std::vector<std::string> summaryPeers;
  std::vector<Client> clients;
  // Costs for the summary: (client, base) pairs, each printed as the client's median time
  // against the base's.
  std::vector<std::pair<std::string, std::string>> costs;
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
  for (const Client& client : bench.clients) {
    if (bench.summaryPeers.empty() || bench.bytes <= 0) break;
    const bool isPeer = std::find(bench.summaryPeers.begin(), bench.summaryPeers.end(),
                                  client.name) != bench.summaryPeers.end();
    if (isPeer || times.Of(client.name).empty()) continue;
    const double median = times.MedianOf(client.name);
    std::string line = bench.title + ", " + client.name + ":";
    for (const std::string& peer : bench.summaryPeers) {
      char part[96];
      std::snprintf(part, sizeof part, " %.2fx %s's speed,", times.MedianOf(peer) / median,
                    peer.c_str());
      line += part;
    }
    const double rssBytes = static_cast<double>(times.MaxRssKiB(client.name)) * 1024.0;
    char part[96];
    std::snprintf(part, sizeof part, " peak RSS %.3fx the body (body %+.1f MiB)",
                  rssBytes / bench.bytes, (rssBytes - bench.bytes) / static_cast<double>(kMiB));
    std::printf("%s%s\n", line.c_str(), part);
  }
  for (const auto& [client, base] : bench.costs) {
    const double time = times.MedianOf(client);
    const double baseTime = times.MedianOf(base);
    if (time <= 0 || baseTime <= 0) continue;
    std::printf("%s, %s against %s: %.4fx the time (%+.2f%%)\n", bench.title.c_str(),
                client.c_str(), base.c_str(), time / baseTime, (time / baseTime - 1) * 100);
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

// The bytes of a download into memory, whichever container holds them.
std::pair<const std::uint8_t*, std::size_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::pair<const std::uint8_t*, std::size_t> BytesOf(const tarnwick::ByteBuffer& bytes) {
  return {bytes.Data(), bytes.Size()};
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
  if (!body || BytesOf(*body).second != SizeOf(source)) {
    std::fprintf(stderr, "%s: %s\n", what, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  auto [data, size] = BytesOf(*body);
  return SameBytes(data, size, source) ? seconds : -1;
}

// ---- The automation host's client: the object by ProgID, called late-bound.

// A host's sink for _IHttpCompEvents, IDispatch alone: keeps the last Progress it heard.
class ProgressSink final : public IDispatch {
 public:
  double received = -1;
  double total = -1;
  long calls = 0;

  HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // Lives on the stack of the measured call; the object's point only borrows it.
  ULONG AddRef() noexcept override { return 2; }
  ULONG Release() noexcept override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    if (id != tarnwick::kDispidProgress || params->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
    received = params->rgvarg[1].dblVal;
    total = params->rgvarg[0].dblVal;
    ++calls;
    return S_OK;
  }
};

// Advises sink on object's _IHttpCompEvents point; the point (one reference) for Unadvise, or
// null.
IConnectionPoint* AdviseProgress(IDispatch* object, IDispatch* sink, DWORD& cookie) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container)))) {
    return nullptr;
  }
  IConnectionPoint* point = nullptr;
  HRESULT hr = container->FindConnectionPoint(tarnwick::kIidIHttpCompEvents, &point);
  container->Release();
  if (FAILED(hr)) return nullptr;
  if (FAILED(point->Advise(sink, &cookie))) {
    point->Release();
    return nullptr;
  }
  return point;
}

// Creates the object by ProgID, sets Port, then times one late-bound GetHttpFileIntoVar, as a
// scripting host makes it, and checks the array's bytes after the clock stopped. listen: a
// sink is advised on the object's events point first, and must have heard the body's end.
double HostIntoVar(std::uint16_t port, const std::string& path, const std::string& source,
                   bool listen = false) {
  using tarnwick::automation::Variant;
  IDispatch* object = CreateHostObject(port);
  if (!object) return -1;
  HRESULT hr = S_OK;
  ProgressSink sink;
  DWORD cookie = 0;
  IConnectionPoint* point = nullptr;
  if (listen) {
    point = AdviseProgress(object, &sink, cookie);
    if (!point) {
      std::fprintf(stderr, "IntoVar host: no sink could be advised\n");
      hr = E_FAIL;
    }
  }
  Variant result;
  const DISPID intoVar = IdOf(object, "GetHttpFileIntoVar");
  double seconds = -1;
  if (SUCCEEDED(hr)) {
    Clock::time_point start = Clock::now();
    hr = InvokeIntoVar(object, intoVar, path, result.Get());
    seconds = Seconds(start);
  }
  const SAFEARRAY* array = result->vt == (VT_ARRAY | VT_UI1) ? result->parray : nullptr;
  bool same = SUCCEEDED(hr) && array && array->rgsabound[0].cElements == SizeOf(source) &&
              SameBytes(static_cast<const std::uint8_t*>(array->pvData),
                        array->rgsabound[0].cElements, source);
  if (!same) std::fprintf(stderr, "IntoVar host: 0x%08X, no array of the file's bytes\n", hr);
  if (point) {
    const double size = static_cast<double>(SizeOf(source));
    if (sink.received != size || sink.total != size) {
      std::fprintf(stderr, "IntoVar host: the sink heard (%.0f, %.0f) last, not the body's end\n",
                   sink.received, sink.total);
      same = false;
    }
    point->Unadvise(cookie);
    point->Release();
  }
  VariantClear(result.Get());
  object->Release();
  CoUninitialize();
  return same ? seconds : -1;
}

// hook: OnProgress is set (keeping the last count, which must be the body's size).
double ComponentIntoVar(std::uint16_t port, const std::string& path, const std::string& source,
                        bool hook = false) {
  double last = -1;
  double seconds =
      ComponentIntoMemory("GetHttpFileIntoVar", port, source, [&](tarnwick::HttpComp& comp) {
        if (hook) comp.SetProgressHook([&last](double received, double) { last = received; });
        return comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
      });
  if (hook && seconds >= 0 && last != static_cast<double>(SizeOf(source))) {
    std::fprintf(stderr, "GetHttpFileIntoVar: the hook heard %.0f last\n", last);
    return -1;
  }
  return seconds;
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
  // Printable ASCII, so that the text download (its text decoded by its charset: none
  // declared, and valid UTF-8) keeps every byte too.
  if (!WriteBody(source, size, 0x9E3779B97F4A7C15ull ^ size, true, true)) {
    std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
    return false;
  }
  ::sync();
  const std::string path = "/" + name;
  const std::string url = site.Url(path);
  // The host's client creates its object by ProgID from a registry of this run's own.
  if (!RegisterServerLibrary("ops_bench", TARNWICK_HTTP_LIBRARY_PATH,
                             site.Dir() + "/registry.reg")) {
    ::unlink(source.c_str());
    return false;
  }
  Bench bench;
  bench.title = "IntoVar " + std::to_string(options.varSizeMiB) + " MiB";
  bench.bytes = static_cast<double>(size);
  bench.peer = "libcurl mem";
  bench.summaryPeers = {"libcurl mem", "curl"};
  bench.clients = {
      {"libcurl mem", [url, source] { return LibcurlIntoMemory(url, source); }, {}, false},
      {"curl", {}, {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url}, true},
      {"IntoVar", [port, path, source] { return ComponentIntoVar(port, path, source); }, {}, false},
      {"IntoVar host",
       [port, path, source] { return HostIntoVar(port, path, source); },
       {},
       false},
      {"IntoString",
       [port, path, source] { return ComponentIntoString(port, path, source); },
       {},
       false},
  };
  bool ok = RunBench(bench, options.reps, options.verbose);
  ::unlink(source.c_str());
  return ok;
}

// What listening to the progress costs: the same download into memory with and without a
// listener, through the automation host and through the core.
bool ProgressBench(const Options& options, const BenchSite& site) {
  const std::uint16_t port = site.Port();
  const std::size_t size = options.progressSizeMiB * kMiB;
  const std::string name = "progress-" + std::to_string(options.progressSizeMiB) + ".bin";
  const std::string source = site.Docroot() + "/" + name;
  if (!WriteBody(source, size, 0xBF58476D1CE4E5B9ull ^ size, false)) {
    std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
    return false;
  }
  ::sync();
  const std::string path = "/" + name;
  if (!RegisterServerLibrary("ops_bench", TARNWICK_HTTP_LIBRARY_PATH,
                             site.Dir() + "/registry.reg")) {
    ::unlink(source.c_str());
    return false;
  }
  Bench bench;
  bench.title = "Progress " + std::to_string(options.progressSizeMiB) + " MiB";
  bench.bytes = static_cast<double>(size);
  bench.peer = "host";
  bench.clients = {
      {"host", [port, path, source] { return HostIntoVar(port, path, source); }, {}, false},
      {"host+sink", [port, path, source] { return HostIntoVar(port, path, source, true); }, {},
       false},
      {"core", [port, path, source] { return ComponentIntoVar(port, path, source); }, {}, false},
      {"core+hook", [port, path, source] { return ComponentIntoVar(port, path, source, true); },
       {}, false},
  };
  bench.costs = {{"host+sink", "host"}, {"core+hook", "core"}};
  bool ok = RunBench(bench, options.reps, options.verbose);
  ::unlink(source.c_str());
  return ok;
}

bool MirrorBench(const Options& options, const BenchSite& site) {
  const std::string& dir = site.Dir();
  const std::uint16_t port = site.Port();
  const std::string mirror = site.Docroot() + "/mirror";
  if (!WriteMirrorPage(mirror, options.images, options.imageKiB * 1024)) {
    std::fprintf(stderr, "ops_bench: cannot write the page and its images into %s\n",
                 mirror.c_str());
    return false;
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
    if (client.rfind("wget", 0) == 0) {
      return CheckMirror(outWget + "/mirror/page.htm", "img/", outWget + "/mirror/img", mirror,
                         options.images, options.imageKiB * 1024, full);
    }
    return CheckMirror(outComp + "/page.htm", "page_Figs/", outComp + "/page_Figs", mirror,
                       options.images, options.imageKiB * 1024, full);
  };
  bench.cleanUp = freshFolders;
  bool ok = RunBench(bench, options.reps, options.verbose);
  fs::remove_all(outComp);
  fs::remove_all(outWget);
  fs::remove_all(mirror);
  return ok;
}

// tarnwick --out FILE GetHttpFileIntoVar against curl -o FILE, each a process of its own.
bool ToolBench(const Options& options, const BenchSite& site) {
  const std::size_t size = options.toolSizeMiB * kMiB;
  const std::string name = "tool-" + std::to_string(options.toolSizeMiB) + ".bin";
  const std::string source = site.Docroot() + "/" + name;
  if (!WriteBody(source, size, 0x2545F4914F6CDD1Dull ^ size, false)) {
    std::fprintf(stderr, "ops_bench: cannot write %s\n", source.c_str());
    return false;
  }
  ::sync();
  if (!RegisterServerLibrary("ops_bench", TARNWICK_HTTP_LIBRARY_PATH,
                             site.Dir() + "/registry.reg")) {
    ::unlink(source.c_str());
    return false;
  }
  const std::string outCurl = site.Dir() + "/tool-curl.bin";
  const std::string outTool = site.Dir() + "/tool-tarnwick.bin";
  Bench bench;
  bench.title = "tool " + std::to_string(options.toolSizeMiB) + " MiB";
  bench.bytes = static_cast<double>(size);
  bench.peer = "curl -o";
  bench.summaryPeers = {"curl -o"};
  bench.clients = {
      {"curl -o", {}, {"curl", "-s", "-o", outCurl, site.Url("/" + name)}, false},
      {"tarnwick",
       {},
       {TARNWICK_TOOL_PATH, "--quiet", "--fail", "--set", "Port=" + std::to_string(site.Port()),
        "--out", outTool, "GetHttpFileIntoVar", "127.0.0.1", "/" + name, "", ""},
       false},
  };
  bench.check = [&](const std::string& client, bool full) -> std::string {
    const std::string& out = client == "tarnwick" ? outTool : outCurl;
    if (SizeOf(out) != size) return out + " has the wrong size";
    if (full && !SameBytes(out, source)) return out + " differs from the source";
    return {};
  };
  bench.cleanUp = [&] {
    ::unlink(outCurl.c_str());
    ::unlink(outTool.c_str());
  };
  bool ok = RunBench(bench, options.reps, options.verbose);
  ::unlink(source.c_str());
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
  if (Listed(options.only, "put")) allOk = PutBenches(options, site) && allOk;
  if (Listed(options.only, "intovar")) allOk = IntoVarBench(options, site) && allOk;
  if (Listed(options.only, "mirror")) allOk = MirrorBench(options, site) && allOk;
  if (Listed(options.only, "progress")) allOk = ProgressBench(options, site) && allOk;
  if (Listed(options.only, "tool")) allOk = ToolBench(options, site) && allOk;
  site.Stop();
  curl_global_cleanup();
  return allOk ? 0 : 1;
}
