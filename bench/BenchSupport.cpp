#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::bench {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void ParseArguments(
    int argc, char** argv, bool* verbose, void (*usage)(),
    const std::function<bool(const std::string& name, const std::string& value)>& option) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--verbose") {
      *verbose = true;
      continue;
    }
    // usage has to end the process: if it returned, the next line would build a string from the
    // null argv[argc].
    if (i + 1 >= argc) usage();
    // The next argument is taken whatever it looks like, so "--dir --verbose" makes "--verbose"
    // the folder.
    std::string value = argv[++i];
    if (!option(arg, value)) usage();
  }
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  for (;;) {
    // For "a,,b" pos goes 0, 2, 3 and yields "a", "" and "b". An empty value still gives one empty
    // item, and a trailing comma adds one.
    std::size_t comma = value.find(',', pos);
    items.push_back(
        value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return items;
    pos = comma + 1;
  }
}

bool Listed(const std::vector<std::string>& items, const char* item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool WriteBody(const std::string& path, std::size_t size, std::uint64_t state, bool nonZero,
               bool printable) {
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
      if (printable) {
        // Each byte into ' ' ... '~'.
        std::uint64_t p = 0;
        for (int b = 0; b < 8; ++b) p |= std::uint64_t{0x20 + ((w >> (8 * b)) & 0xFF) % 95} << (8 * b);
        w = p;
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
    // Lengths are compared first, so memcmp sees only bytes that both reads delivered.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

bool SameBytes(const std::uint8_t* data, std::size_t size, const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<std::uint8_t> block(kMiB);
  std::size_t offset = 0;
  bool same = true;
  for (std::size_t n; same && (n = std::fread(block.data(), 1, block.size(), f)) > 0; offset += n) {
    // The bound is tested before memcmp, so a file longer than the memory never causes a read past
    // its end.
    same = offset + n <= size && std::memcmp(block.data(), data + offset, n) == 0;
  }
  std::fclose(f);
  // Catches a file that ended early.
  return same && offset == size;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The error_code overload does not throw, and the largest value cannot match an expected size,
  // so a missing file fails the caller's comparison.
  return ec ? static_cast<std::uintmax_t>(-1) : size;
}

bool WriteMirrorPage(const std::string& folder, int images, std::size_t imageBytes) {
  std::filesystem::create_directories(folder + "/img");
  std::string page = "<html>\n<head><title>Mirror benchmark</title></head>\n<body>\n";
  for (int i = 0; i < images; ++i) {
    const std::string name = MirrorImageName(i);
    if (!WriteBody(folder + "/img/" + name, imageBytes,
                   0x94D049BB133111EBull + static_cast<unsigned>(i), false)) {
      return false;
    }
    page += "<p>Image " + std::to_string(i) + ": <img src=\"img/" + name + "\" alt=\"\"></p>\n";
  }
  page += "</body>\n</html>\n";
  FILE* f = std::fopen((folder + "/page.htm").c_str(), "wb");
  if (!f) return false;
  bool written = std::fwrite(page.data(), 1, page.size(), f) == page.size();
  return std::fclose(f) == 0 && written;
}

std::string MirrorImageName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "i%03d.png", i);
  return name;
}

std::string CheckMirror(const std::string& page, const std::string& prefix,
                        const std::string& imageFolder, const std::string& sourceFolder,
                        int images, std::size_t imageBytes, bool full) {
  std::string text;
  if (FILE* f = std::fopen(page.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  for (int i = 0; i < images; ++i) {
    const std::string name = MirrorImageName(i);
    const std::string saved = imageFolder + "/" + name;
    if (SizeOf(saved) != imageBytes) return "image " + name + " is missing";
    if (full && !SameBytes(saved, sourceFolder + "/img/" + name)) return name + " differs";
    // The saved page must name the local copy, not the server.
    const std::string local = prefix + name + "\"";
    if (text.find("src=\"" + local) == std::string::npos) return "the page does not name " + local;
  }
  return {};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  // {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Outcome Measure(const Client& client) {
  Outcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.failure = "pipe";
    return outcome;
  }
  // The argument vector is built before the fork: the child only execs.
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
  outcome.wallSeconds = wall;
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    outcome.seconds = 0;
    const char* at = reply.c_str();
    for (char* end = nullptr;; at = end) {
      double value = std::strtod(at, &end);
      if (end == at) break;
      outcome.seconds += value;
    }
    // A program that printed no time still took its wall time.
    if (outcome.seconds <= 0) outcome.seconds = wall;
  } else {
    outcome.seconds = wall;
  }
  outcome.ok = true;
  return outcome;
}

void RunRounds(int reps, std::size_t count,
               const std::function<void(int round, std::size_t client)>& turn) {
  for (int round = -1; round < reps; ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      // With three clients, round -1 runs 0, 1, 2 and round 0 runs 1, 2, 0. Adding 1 keeps the
      // warm-up's index from going negative before the cast.
      turn(round, (k + static_cast<std::size_t>(round + 1)) % count);
    }
  }
}

void Samples::Add(const std::string& client, double value, long maxRssKiB) {
  values_[client].push_back(value);
  maxRssKiB_[client] = std::max(maxRssKiB_[client], maxRssKiB);
}

const std::vector<double>& Samples::Of(const std::string& client) {
  // operator[] adds an empty entry for an unknown name, which is why the readers are not const.
  return values_[client];
}

double Samples::MedianOf(const std::string& client) {
  const std::vector<double>& values = values_[client];
  return values.empty() ? 0 : Median(values);
}

long Samples::MaxRssKiB(const std::string& client) {
  return maxRssKiB_[client];
}

BenchSite::BenchSite(const std::string& dir) : dir_(dir) {
  if (dir_.empty()) {
    ownDir_ = std::make_unique<test::TempDir>();
    dir_ = ownDir_->Path();
  }
  docroot_ = dir_ + "/docroot";
}

// Defined here because unique_ptr needs the complete TempDir and NginxPeer types to delete them.
BenchSite::~BenchSite() = default;

bool BenchSite::Start(const char* program, const std::string& folder) {
  std::filesystem::create_directories(folder.empty() ? docroot_ : docroot_ + "/" + folder);
  nginx_ = std::make_unique<test::NginxPeer>(docroot_);
  if (tls_) {
    std::string folderOfCertificates = dir_;
    folderOfCertificates += "/tls";
    std::filesystem::create_directories(folderOfCertificates);
    test::TestCertificates certificates;
    std::string error;
    if (!certificates.Make(folderOfCertificates, error)) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      return false;
    }
    authorityFile_ = certificates.authorityFile;
    nginx_->SetTls(certificates.server.certificate, certificates.server.key);
  }
  if (!nginx_->Start()) {
    std::fprintf(stderr, "%s: %s\n", program, nginx_->Error().c_str());
    return false;
  }
  return true;
}

void BenchSite::Stop() {
  if (nginx_) nginx_->Stop();
}

std::uint16_t BenchSite::Port() const {
  return nginx_ ? nginx_->Port() : 0;
}

std::string BenchSite::Origin() const {
  std::string origin = tls_ ? "https" : "http";
  origin += "://127.0.0.1:";
  origin += std::to_string(Port());
  return origin;
}

std::string BenchSite::Url(const std::string& path) const {
  std::string url = Origin();
  url += path;
  return url;
}

}  // namespace tarnwick::bench
