// Throughput and peak memory of the page download (HttpComp::DownloadPage) against curl, in
// the same run, from nginx on loopback, over plain HTTP or (--tls) over TLS.
//
//   fetch_bench [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients NAME,...]
//               [--sink file|null|both] [--tls] [--verbose]
//
// For each size it writes one file of pseudo-random non-zero bytes (so that text mode keeps
// every byte) into nginx's document root, then downloads it with each client, each run in a
// child process of its own so that the peak resident size (ru_maxrss from wait4) belongs to
// that one download:
//   curl          the curl program, "curl -s -o FILE URL"; its time is curl's own time_total,
//                 without process start-up
//   libcurl       the easy API writing to a FILE* with the default write callback
//   binary        the page download in binary mode
//   text          the page download in text mode
// Every saved file is checked against the source (size each time, bytes in the warm-up round).
// Each client saves into a file (sink "file") and into /dev/null (sink "null", which leaves
// out the file system and shows the client's own cost). Clients run in a rotating order after
// one uncounted warm-up round; the table shows the median and the best of the rounds, the
// median's ratio to curl and to libcurl, and the largest peak RSS seen.
//
// With --tls nginx speaks TLS on 127.0.0.1 with a server certificate for 127.0.0.1, ::1 and
// localhost signed by a test authority, both made at start in the working folder. Every client
// trusts that authority and checks the certificate: curl with --cacert, libcurl with
// CURLOPT_CAINFO, the component with CertificateAuthorityFile and a request for TLS (what the
// operations make of "https://127.0.0.1:PORT"). Without --clients the text client is left out
// there.
//
// On a virtual machine that hands freed memory back to its host (virtio free page reporting)
// a run that lands on such pages pays for host faults in its page-cache writes; those runs show
// up as outliers in --verbose, which is why the table uses the median.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/mirror/MirrorCall.h"
#include "component/operations/HttpComp.h"

namespace {

using namespace tarnwick::bench;

struct Options {
  std::vector<std::size_t> sizesMiB{1, 100, 1024};
  int reps = 5;
  std::string dir;
  bool verbose = false;
  std::vector<std::string> only;  // client names to run; empty for all
  std::vector<std::string> sinks{"file", "null"};
};

struct Downloader {
  std::string name;
  // Runs in the child: downloads url into file; returns the seconds it took, < 0 on failure.
  std::function<double(const std::string& url, const std::string& path, const std::string& file)>
      run;
  bool external = false;  // runs the curl program, which reports its own time
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: fetch_bench [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients "
               "NAME,...] [--sink file|null|both] [--tls] [--verbose]\n");
  std::exit(2);
}

// Takes one option of the command line into options; false for a name it does not know.
bool ApplyOption(Options& options, const std::string& arg, const std::string& value) {
  if (arg == "--sizes") {
    options.sizesMiB.clear();
    for (const std::string& item : SplitList(value)) {
      long n = std::strtol(item.c_str(), nullptr, 10);
      if (n <= 0) Usage();
      options.sizesMiB.push_back(static_cast<std::size_t>(n));
    }
  } else if (arg == "--reps") {
    options.reps = std::atoi(value.c_str());
    if (options.reps <= 0) Usage();
  } else if (arg == "--clients") {
    for (std::string& name : SplitList(value)) options.only.push_back(std::move(name));
  } else if (arg == "--sink") {
    if (value == "both") {
      options.sinks = {"file", "null"};
    } else if (value == "file" || value == "null") {
      options.sinks = {value};
    } else {
      Usage();
    }
  } else if (arg == "--dir") {
    options.dir = value;
  } else {
    return false;
  }
  return true;
}

// --tls takes no value, which ParseArguments expects of every option but --verbose: it is
// taken out of the command line first. True when it was there.
bool TakeFlag(int& argc, char** argv, const char* flag) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return found;
}

// Where the component connects: 127.0.0.1 at port, over TLS when secure, trusting
// authorityFile.
struct Server {
  std::uint16_t port = 0;
  bool secure = false;
  std::string authorityFile;
};

// The page routine's download into file in mode, over TLS when the server is secure, as
// GetHttpFile asks for an "https://" address.
double RunDownloadPage(tarnwick::TransferMode mode, const Server& server, const std::string& path,
                      const std::string& file) {
  tarnwick::HttpComp comp;
  comp.PutPort(server.port);
  comp.PutCertificateAuthorityFile(server.authorityFile);
  tarnwick::MirrorCall call;
  call.mirroring = false;
  Clock::time_point start = Clock::now();
  const tarnwick::DownloadResult result =
      comp.DownloadPage(call, "127.0.0.1", path, file, mode, 0, server.secure);
  double seconds = Seconds(start);
  if (result.code != 0) {
    std::fprintf(stderr, "DownloadPage: %d %s\n", result.code, result.errorText.c_str());
    return -1;
  }
  return seconds;
}

// authorityFile: the certificate authority to trust for an https url; empty for plain HTTP.
double RunLibcurl(const std::string& url, const std::string& file,
                  const std::string& authorityFile) {
  Clock::time_point start = Clock::now();
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return -1;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!authorityFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, authorityFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  bool closed = std::fclose(out) == 0;
  double seconds = Seconds(start);
  return code == CURLE_OK && closed ? seconds : -1;
}

// One download of url (path on the server) into file by downloader, in a child process;
// authorityFile as for RunLibcurl.
Outcome MeasureDownload(const Downloader& downloader, const std::string& url,
                        const std::string& path, const std::string& file,
                        const std::string& authorityFile) {
  Client client;
  client.name = downloader.name;
  if (downloader.external) {
    client.program = {"curl", "-s", "-o", file, "-w", "%{time_total}"};
    if (!authorityFile.empty()) {
      client.program.push_back("--cacert");
      client.program.push_back(authorityFile);
    }
    client.program.push_back(url);
    client.timeFromOutput = true;
  } else {
    client.run = [&] { return downloader.run(url, path, file); };
  }
  return Measure(client);
}

}  // namespace

int main(int argc, char** argv) {
  const bool tls = TakeFlag(argc, argv, "--tls");
  Options options = ParseOptions(argc, argv, Usage, ApplyOption);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  BenchSite site(options.dir);
  if (tls) site.UseTls();
  if (!site.Start("fetch_bench")) return 1;
  const std::string& dir = site.Dir();
  const std::string& docroot = site.Docroot();
  const std::uint16_t port = site.Port();
  const std::string& authorityFile = site.AuthorityFile();

  Server server;
  server.port = port;
  server.secure = tls;
  server.authorityFile = authorityFile;
  std::vector<Downloader> clients = {
      {"curl", {}, true},
      {"libcurl", [&authorityFile](const std::string& url, const std::string&,
                                   const std::string& file) {
         return RunLibcurl(url, file, authorityFile);
       }},
      {"binary", [&server](const std::string&, const std::string& path,
                           const std::string& file) {
         return RunDownloadPage(tarnwick::TransferMode::Binary, server, path, file);
       }},
      {"text", [&server](const std::string&, const std::string& path,
                         const std::string& file) {
         return RunDownloadPage(tarnwick::TransferMode::Text, server, path, file);
       }},
  };

  if (tls && options.only.empty()) {
    std::erase_if(clients, [](const Downloader& c) { return c.name == "text"; });
  }
  if (!options.only.empty()) {
    std::erase_if(clients, [&](const Downloader& c) {
      return std::find(options.only.begin(), options.only.end(), c.name) == options.only.end();
    });
    if (clients.empty()) Usage();
  }

  std::printf("fetch_bench: nginx on 127.0.0.1:%u%s, %d rounds after a warm-up round, MB = 10^6 "
              "bytes\n",
              static_cast<unsigned>(port),
              tls ? " over TLS (certificate checked against a test authority)" : "",
              options.reps);
  std::printf("%-9s %-5s %-8s %10s %10s %7s %9s %11s %9s\n", "size", "sink", "client", "MB/s med",
              "MB/s best", "x curl", "x libcurl", "peak RSS", "RSS/body");
  bool allOk = true;
  for (std::size_t sizeMiB : options.sizesMiB) {
    std::size_t size = sizeMiB * kMiB;
    std::string name = "body-" + std::to_string(sizeMiB) + ".bin";
    std::string source = docroot + "/" + name;
    // Non-zero bytes, so that text mode keeps every byte.
    if (!WriteBody(source, size, 0x9E3779B97F4A7C15ull ^ size, true)) {
      std::fprintf(stderr, "fetch_bench: cannot write %s\n", source.c_str());
      return 1;
    }
    // The source's own write-back must not run into the first round.
    ::sync();
    std::string path = "/" + name;
    std::string url = site.Url(path);

    for (const std::string& sink : options.sinks) {
      const bool toFile = sink == "file";
      const std::string out = toFile ? dir + "/saved.bin" : "/dev/null";
      Samples rates;
      // The warm-up round also warms up nginx, the page cache and the guest memory.
      RunRounds(options.reps, clients.size(), [&](int round, std::size_t turn) {
        const Downloader& client = clients[turn];
        Outcome o = MeasureDownload(client, url, path, out, authorityFile);
        if (toFile) {
          bool sizeOk = SizeOf(out) == size;
          if (o.ok && (!sizeOk || (round == -1 && !SameBytes(out, source)))) {
            o.ok = false;
            o.failure = "saved file differs from the source";
          }
          ::unlink(out.c_str());
          // Freeing the saved file's blocks (and their discard) must not slow the next client.
          ::sync();
        }
        if (!o.ok) {
          std::fprintf(stderr, "fetch_bench: %s, %zu MiB, %s: %s\n", client.name.c_str(), sizeMiB,
                       sink.c_str(), o.failure.c_str());
          allOk = false;
          return;
        }
        double rate = static_cast<double>(size) / 1e6 / o.seconds;
        if (options.verbose) {
          std::printf("  %s round %2d %-8s %8.3f s %8.0f MB/s %8.1f MiB\n", sink.c_str(), round,
                      client.name.c_str(), o.seconds, rate,
                      static_cast<double>(o.maxRssKiB) / 1024.0);
        }
        if (round >= 0) rates.Add(client.name, rate, o.maxRssKiB);
      });
      double curlRate = rates.MedianOf("curl");
      double libcurlRate = rates.MedianOf("libcurl");
      for (const Downloader& client : clients) {
        const std::vector<double>& r = rates.Of(client.name);
        if (r.empty()) continue;
        double median = Median(r);
        double best = *std::max_element(r.begin(), r.end());
        const double rssKiB = static_cast<double>(rates.MaxRssKiB(client.name));
        std::printf("%5zu MiB %-5s %-8s %10.0f %10.0f %7.2f %9.2f %7.1f MiB %9.3f\n", sizeMiB,
                    sink.c_str(), client.name.c_str(), median, best,
                    curlRate > 0 ? median / curlRate : 0,
                    libcurlRate > 0 ? median / libcurlRate : 0, rssKiB / 1024.0,
                    rssKiB * 1024.0 / static_cast<double>(size));
      }
      std::fflush(stdout);
    }
    ::unlink(source.c_str());
  }
  site.Stop();
  curl_global_cleanup();
  return allOk ? 0 : 1;
}
