// Throughput and peak memory of FetchToFile against curl, in the same run, from nginx on
// loopback.
//
//   fetch_bench [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients NAME,...] [--sink file|null|both] [--verbose]
//
// For each size it writes one file of pseudo-random non-zero bytes (so that text mode keeps
// every byte) into nginx's document root, then downloads it with each client, each run in a
// child process of its own so that the peak resident size (ru_maxrss from wait4) belongs to
// that one download:
//   curl          the curl program, "curl -s -o FILE URL"; its time is curl's own time_total,
//                 without process start-up
//   libcurl       the easy API writing to a FILE* with the default write callback
//   binary        HttpComp::FetchToFile with TextMode 0
//   text          HttpComp::FetchToFile with TextMode 1 (the body is kept as text first)
// Every saved file is checked against the source (size each time, bytes in the warm-up round).
// Each client saves into a file (sink "file") and into /dev/null (sink "null", which leaves
// out the file system and shows the client's own cost). Clients run in a rotating order after
// one uncounted warm-up round; the table shows the median and the best of the rounds, the
// median's ratio to curl and to libcurl, and the largest peak RSS seen.
//
// On a virtual machine that hands freed memory back to its host (virtio free page reporting)
// a run that lands on such pages pays for host faults in its page-cache writes; those runs show
// up as outliers in --verbose, which is why the table uses the median.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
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

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

struct Options {
  std::vector<std::size_t> sizesMiB{1, 100, 1024};
  int reps = 5;
  std::string dir;
  bool verbose = false;
  std::vector<std::string> only;  // client names to run; empty for all
  std::vector<std::string> sinks{"file", "null"};
};

struct Outcome {
  bool ok = false;
  double seconds = 0;
  long maxRssKiB = 0;
  std::string failure;
};

struct Client {
  std::string name;
  // Runs in the child: downloads url into file; returns the seconds it took, < 0 on failure.
  std::function<double(const std::string& url, const std::string& path, const std::string& file)> run;
  bool external = false;  // runs a program and reports its own time
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: fetch_bench [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients NAME,...] [--sink file|null|both] [--verbose]\n");
  std::exit(2);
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
    if (arg == "--sizes") {
      options.sizesMiB.clear();
      std::size_t pos = 0;
      while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        std::string item = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long n = std::strtol(item.c_str(), nullptr, 10);
        if (n <= 0) Usage();
        options.sizesMiB.push_back(static_cast<std::size_t>(n));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (arg == "--reps") {
      options.reps = std::atoi(value.c_str());
      if (options.reps <= 0) Usage();
    } else if (arg == "--clients") {
      std::size_t pos = 0;
      for (;;) {
        std::size_t comma = value.find(',', pos);
        options.only.push_back(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (arg == "--sink") {
      if (value == "both") options.sinks = {"file", "null"};
      else if (value == "file" || value == "null") options.sinks = {value};
      else Usage();
    } else if (arg == "--dir") {
      options.dir = value;
    } else {
      Usage();
    }
  }
  return options;
}

// Writes size pseudo-random non-zero bytes in blocks, so the parent stays small.
bool WriteBody(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ size;
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::uint64_t w = state;
      // Any zero byte becomes 1: text mode would cut its chunk there.
      for (int b = 0; b < 8; ++b) {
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

// True when the two files hold the same bytes.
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

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double RunFetchToFile(std::int32_t textMode, std::uint16_t port, const std::string& path,
                      const std::string& file) {
  tarnwick::HttpComp comp;
  comp.PutPort(port);
  comp.TextMode = textMode;
  comp.KeepInMemory = 0;
  Clock::time_point start = Clock::now();
  int result = comp.FetchToFile("127.0.0.1", path, file, "", "");
  double seconds = Seconds(start);
  if (result != 0) {
    std::fprintf(stderr, "FetchToFile: %d %s\n", result, comp.GetShowErrorMessage().c_str());
    return -1;
  }
  return seconds;
}

double RunLibcurl(const std::string& url, const std::string& file) {
  Clock::time_point start = Clock::now();
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return -1;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  bool closed = std::fclose(out) == 0;
  double seconds = Seconds(start);
  return code == CURLE_OK && closed ? seconds : -1;
}

// Runs the client in a child process; the pipe carries the child's own time back.
Outcome Measure(const Client& client, const std::string& url, const std::string& path,
                const std::string& file) {
  Outcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.failure = "pipe";
    return outcome;
  }
  std::fflush(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    outcome.failure = "fork";
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (client.external) {
      ::dup2(fds[1], 1);
      ::execlp("curl", "curl", "-s", "-o", file.c_str(), "-w", "%{time_total}", url.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    double seconds = client.run(url, path, file);
    ssize_t written = ::write(fds[1], &seconds, sizeof seconds);
    ::_exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
  }
  ::close(fds[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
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
  if (client.external) {
    outcome.seconds = std::strtod(reply.c_str(), nullptr);
    if (outcome.seconds <= 0) outcome.seconds = wall;
  } else if (reply.size() == sizeof(double)) {
    std::memcpy(&outcome.seconds, reply.data(), sizeof(double));
  } else {
    outcome.failure = "no time reported";
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
  std::string docroot = dir + "/docroot";
  std::filesystem::create_directories(docroot);

  tarnwick::test::NginxPeer nginx(docroot);
  if (!nginx.Start()) {
    std::fprintf(stderr, "fetch_bench: %s\n", nginx.Error().c_str());
    return 1;
  }
  const std::uint16_t port = nginx.Port();

  std::vector<Client> clients = {
      {"curl", {}, true},
      {"libcurl", [](const std::string& url, const std::string&, const std::string& file) {
         return RunLibcurl(url, file);
       }},
      {"binary", [port](const std::string&, const std::string& path, const std::string& file) {
         return RunFetchToFile(0, port, path, file);
       }},
      {"text", [port](const std::string&, const std::string& path, const std::string& file) {
         return RunFetchToFile(1, port, path, file);
       }},
  };

  if (!options.only.empty()) {
    std::erase_if(clients, [&](const Client& c) {
      return std::find(options.only.begin(), options.only.end(), c.name) == options.only.end();
    });
    if (clients.empty()) Usage();
  }

  std::printf("fetch_bench: nginx on 127.0.0.1:%u, %d rounds after a warm-up round, MB = 10^6 bytes\n",
              static_cast<unsigned>(port), options.reps);
  std::printf("%-9s %-5s %-8s %10s %10s %7s %9s %11s %9s\n", "size", "sink", "client", "MB/s med",
              "MB/s best", "x curl", "x libcurl", "peak RSS", "RSS/body");
  bool allOk = true;
  for (std::size_t sizeMiB : options.sizesMiB) {
    std::size_t size = sizeMiB * kMiB;
    std::string name = "body-" + std::to_string(sizeMiB) + ".bin";
    std::string source = docroot + "/" + name;
    if (!WriteBody(source, size)) {
      std::fprintf(stderr, "fetch_bench: cannot write %s\n", source.c_str());
      return 1;
    }
    // The source's own write-back must not run into the first round.
    ::sync();
    std::string path = "/" + name;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;

    for (const std::string& sink : options.sinks) {
      const bool toFile = sink == "file";
      const std::string out = toFile ? dir + "/saved.bin" : "/dev/null";
      std::map<std::string, std::vector<double>> rates;
      std::map<std::string, long> rss;
      // Round -1 warms up nginx, the page cache and the guest memory; it is not counted.
      for (int round = -1; round < options.reps; ++round) {
        for (std::size_t k = 0; k < clients.size(); ++k) {
          std::size_t turn = (k + static_cast<std::size_t>(round + 1)) % clients.size();
          const Client& client = clients[turn];
          Outcome o = Measure(client, url, path, out);
          if (toFile) {
            struct stat st{};
            bool sizeOk =
                ::stat(out.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
            if (o.ok && (!sizeOk || (round == -1 && !SameBytes(out, source)))) {
              o.ok = false;
              o.failure = "saved file differs from the source";
            }
            ::unlink(out.c_str());
            // Freeing the saved file's blocks (and their discard) must not slow the next client.
            ::sync();
          }
          if (!o.ok) {
            std::fprintf(stderr, "fetch_bench: %s, %zu MiB, %s: %s\n", client.name.c_str(),
                         sizeMiB, sink.c_str(), o.failure.c_str());
            allOk = false;
            continue;
          }
          double rate = static_cast<double>(size) / 1e6 / o.seconds;
          if (options.verbose) {
            std::printf("  %s round %2d %-8s %8.3f s %8.0f MB/s %8.1f MiB\n", sink.c_str(), round,
                        client.name.c_str(), o.seconds, rate,
                        static_cast<double>(o.maxRssKiB) / 1024.0);
          }
          if (round < 0) continue;
          rates[client.name].push_back(rate);
          rss[client.name] = std::max(rss[client.name], o.maxRssKiB);
        }
      }
      double curlRate = rates["curl"].empty() ? 0 : Median(rates["curl"]);
      double libcurlRate = rates["libcurl"].empty() ? 0 : Median(rates["libcurl"]);
      for (const Client& client : clients) {
        const std::vector<double>& r = rates[client.name];
        if (r.empty()) continue;
        double median = Median(r);
        double best = *std::max_element(r.begin(), r.end());
        std::printf("%5zu MiB %-5s %-8s %10.0f %10.0f %7.2f %9.2f %7.1f MiB %9.3f\n", sizeMiB,
                    sink.c_str(), client.name.c_str(), median, best,
                    curlRate > 0 ? median / curlRate : 0, libcurlRate > 0 ? median / libcurlRate : 0,
                    static_cast<double>(rss[client.name]) / 1024.0,
                    static_cast<double>(rss[client.name]) * 1024.0 / static_cast<double>(size));
      }
      std::fflush(stdout);
    }
    ::unlink(source.c_str());
  }
  nginx.Stop();
  curl_global_cleanup();
  return allOk ? 0 : 1;
}
