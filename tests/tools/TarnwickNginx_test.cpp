// tarnwick driving every method of the component end to end against nginx (WebDAV under /dav/,
// POST echoed, a redirect), with the component registered by tarnwick-register in a registry of
// the test's own; --fail on nginx's answers, and the properties IHttpComp2 adds by name; the
// progress meter of a download nginx sends at a limited rate, and Ctrl-C during one.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/tools/ToolRunner.h"

namespace {

using namespace tarnwick::test;

// The "Name=value" lines of a run, in order.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    std::size_t equals = line.find('=');
    lines.emplace_back(line.substr(0, equals),
                       equals == std::string::npos ? "" : line.substr(equals + 1));
    at = end + 1;
  }
  return lines;
}

class TarnwickAgainstNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    WriteFile(docroot_->File("index.html"), kPage);
    WriteFile(docroot_->File("data.bin"), std::string("\0\x01\x02\xFF binary", 11));
    nginx_ = std::make_unique<NginxPeer>(docroot_->Path());
    WriteFile(docroot_->File("big.bin"), BigFile());
    // The same files at 200 KiB/s (a 1 MiB file in about 5 s) and at 20 KiB/s.
    nginx_->AddLocation("/slow/", "limit_rate 200k; alias " + docroot_->Path() + "/;");
    nginx_->AddLocation("/slower/", "limit_rate 20k; alias " + docroot_->Path() + "/;");
    nginx_->AddRedirect("/moved.html", 301, "/index.html");
    started_ = nginx_->Start();
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    docroot_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << nginx_->Error();
    ToolRun run = RunTool(RegisterToolPath(), {ComponentPath()}, Registry());
    ASSERT_EQ(run.Status, 0) << run.Err;
  }

  std::string Registry() const { return temp_.File("registry.reg"); }

  // tarnwick with the port set to nginx's.
  ToolRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--set", "Port=" + std::to_string(nginx_->Port())});
    return RunTool(TarnwickPath(), arguments, Registry());
  }
  // The same, and the call must have been made.
  std::vector<std::pair<std::string, std::string>> Tarnwick(std::vector<std::string> arguments) {
    ToolRun run = Run(std::move(arguments));
    EXPECT_EQ(run.Status, 0) << run.Err << "\n" << nginx_->Logs();
    return Lines(run.Out);
  }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(nginx_->Port()) + path;
  }

  using Lines_t = std::vector<std::pair<std::string, std::string>>;
  static Lines_t Expect(const std::string& type, const std::string& result,
                        const std::string& message, Lines_t gets = {}) {
    Lines_t lines{{"ResultType", type}, {"Result", result}, {"ShowErrorMessage", message}};
    lines.insert(lines.end(), gets.begin(), gets.end());
    return lines;
  }

  // 1 MiB of bytes that are not all alike.
  static std::string BigFile() {
    std::string bytes(1024 * 1024, '\0');
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      bytes[n] = static_cast<char>((n * 7 + n / 251) & 0xFF);
    }
    return bytes;
  }

  // Whether the registered class has a method named name, as tarnwick --help lists it.
  bool HasMethod(const std::string& name) {
    const std::string listing = RunTool(TarnwickPath(), {"--help"}, Registry()).Out;
    return listing.find("\n  method    " + name + "(") != std::string::npos;
  }

  // tarnwick started on a download of big.bin from /slower/ with the meter on a pipe, once the
  // meter shows bytes received (the call is under way then).
  std::unique_ptr<RunningTool> StartSlowDownload(const std::vector<std::string>& options,
                                                 const std::string& saved) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(),
                     {"--progress", "--set", "Port=" + std::to_string(nginx_->Port()),
                      "GetHttpFile", "127.0.0.1", "/slower/big.bin", saved, "", ""});
    auto tool = std::make_unique<RunningTool>(TarnwickPath(), arguments, Registry());
    const bool receiving = tool->WaitForErr([](const std::string& err) {
      std::string rest;
      bool ended = false;
      for (const std::string& update : MeterUpdates(err, &rest, &ended)) {
        if (update.rfind("  0 B ", 0) != 0) return true;
      }
      return false;
    });
    EXPECT_TRUE(receiving) << "no progress shown: " << tool->Err() << "\n" << nginx_->Logs();
    return tool;
  }

  static constexpr const char* kPage = "<html><body>Served by nginx</body></html>\n";
  static std::unique_ptr<TempDir> docroot_;
  static std::unique_ptr<NginxPeer> nginx_;
  static bool started_;
  TempDir temp_;
};

std::unique_ptr<TempDir> TarnwickAgainstNginx::docroot_;
std::unique_ptr<NginxPeer> TarnwickAgainstNginx::nginx_;
bool TarnwickAgainstNginx::started_ = false;

TEST_F(TarnwickAgainstNginx, DownloadsIntoAFileAStringAndAnArray) {
  const std::string saved = temp_.File("index.html");
  EXPECT_EQ(Tarnwick({"GetHttpFile", "127.0.0.1", "/index.html", saved, "", ""}),
            Expect("INT", "0", ""));
  EXPECT_EQ(ReadFile(saved), kPage);

  EXPECT_EQ(Tarnwick({"GetHttpFileIntoString", "127.0.0.1", "/index.html", "", ""}),
            Expect("BSTR", "<html><body>Served by nginx</body></html>\\n", ""));

  const std::string out = temp_.File("data.out");
  EXPECT_EQ(Tarnwick({"--out", out, "GetHttpFileIntoVar", "127.0.0.1", "/data.bin", "", ""}),
            Expect("ARRAY|UI1", "11", ""));
  EXPECT_EQ(ReadFile(out), ReadFile(docroot_->File("data.bin")));
}

TEST_F(TarnwickAgainstNginx, ReadsHeaders) {
  auto lines = Tarnwick({"GetHeaders", "127.0.0.1", "/index.html", "", "", "--get", "ContentLength",
                         "--get", "ContentType", "--get", "ServerType"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"ResultType", "INT"}));
  EXPECT_EQ(lines[1].second, "0");
  EXPECT_EQ(lines[2].second, "");
  EXPECT_EQ(lines[3], (std::pair<std::string, std::string>{
                          "ContentLength", std::to_string(std::string(kPage).size())}));
  EXPECT_EQ(lines[4], (std::pair<std::string, std::string>{"ContentType", "text/html"}));
  EXPECT_EQ(lines[5].second.rfind("nginx", 0), 0u) << lines[5].second;

  // A missing resource is not an error of GetHeaders.
  EXPECT_EQ(Tarnwick({"GetHeaders", "127.0.0.1", "/missing.html", "", ""}), Expect("INT", "0", ""));
}

TEST_F(TarnwickAgainstNginx, PutsPostsAndDeletes) {
  const std::string upload = temp_.File("upload.txt");
  WriteFile(upload, "uploaded by tarnwick\n");
  EXPECT_EQ(Tarnwick({"PutHttpFile", "127.0.0.1", upload, "/dav/up/upload.txt", "", ""}),
            Expect("INT", "0", ""));
  EXPECT_EQ(ReadFile(docroot_->File("dav/up/upload.txt")), "uploaded by tarnwick\n");

  const std::string reply = temp_.File("reply.txt");
  auto lines = Tarnwick({"PostHttpFile", "127.0.0.1", "", reply, "posted=1&who=tarnwick", "", ""});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, "INT");
  EXPECT_EQ(lines[1].second, "0");
  EXPECT_NE(ReadFile(reply).find("posted=1&who=tarnwick"), std::string::npos) << ReadFile(reply);

  EXPECT_EQ(Tarnwick({"DeleteFile", "127.0.0.1", "/dav/up/upload.txt", "", ""}),
            Expect("INT", "0", ""));
  EXPECT_FALSE(FileExists(docroot_->File("dav/up/upload.txt")));

  // Deleting it again is nginx's 404: result code 20, with a text that names the status.
  EXPECT_EQ(Tarnwick({"DeleteFile", "127.0.0.1", "/dav/up/upload.txt", "", ""}),
            Expect("INT", "20", "The web server answered with status 404."));
}

// --fail on what nginx answers: a page is 0, a 404 is a result code (or no string) and exit 6,
// and HttpStatus tells which answer came.
TEST_F(TarnwickAgainstNginx, FailExitsSixForWhatNginxDoesNotFind) {
  const std::string saved = temp_.File("saved.html");
  struct Row {
    const char* What;
    std::vector<std::string> Call;
    int Status;
    Lines_t Lines;
  };
  const std::string page = "<html><body>Served by nginx</body></html>\\n";
  const Row rows[] = {
      {"a page into a file",
       {"GetHttpFile", "127.0.0.1", "/index.html", saved, "", ""},
       0,
       Expect("INT", "0", "", {{"HttpStatus", "200"}})},
      {"a missing page into a file",
       {"GetHttpFile", "127.0.0.1", "/missing.html", saved, "", ""},
       6,
       Expect("INT", "20", "The web server answered with status 404.", {{"HttpStatus", "404"}})},
      {"a page into a string",
       {"GetHttpFileIntoString", "127.0.0.1", "/index.html", "", ""},
       0,
       Expect("BSTR", page, "", {{"HttpStatus", "200"}})},
      {"a missing page into a string",
       {"GetHttpFileIntoString", "127.0.0.1", "/missing.html", "", ""},
       6,
       Expect("NULL", "", "The web server answered with status 404.", {{"HttpStatus", "404"}})},
      {"a missing file deleted",
       {"DeleteFile", "127.0.0.1", "/dav/never-there.txt", "", ""},
       6,
       Expect("INT", "20", "The web server answered with status 404.", {{"HttpStatus", "404"}})},
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments{"--fail"};
    arguments.insert(arguments.end(), row.Call.begin(), row.Call.end());
    arguments.insert(arguments.end(), {"--get", "HttpStatus"});
    ToolRun run = Run(arguments);
    EXPECT_EQ(run.Status, row.Status) << row.What << ": " << run.Err;
    EXPECT_EQ(Lines(run.Out), row.Lines) << row.What;
    EXPECT_EQ(run.Err.find("tarnwick: " + row.Call[0] + " failed: ") == 0, row.Status == 6)
        << row.What << ": " << run.Err;
  }
}

// MaxRedirects, HttpStatus and FinalUrl by name around nginx's 301, with ConnectTimeout and
// ReceiveTimeout written too.
TEST_F(TarnwickAgainstNginx, FollowsARedirectWithinMaxRedirects) {
  const std::vector<std::string> limits{"--set", "ConnectTimeout=5000", "--set",
                                        "ReceiveTimeout=5000", "--fail"};
  auto call = [&](const std::string& maxRedirects, const std::string& file) {
    std::vector<std::string> arguments = limits;
    arguments.insert(
        arguments.end(),
        {"--set", "MaxRedirects=" + maxRedirects, "GetHttpFile", "127.0.0.1", "/moved.html", file,
         "", "", "--get", "HttpStatus", "--get", "FinalUrl", "--get", "ConnectTimeout"});
    return Run(arguments);
  };
  const std::string followed = temp_.File("followed.html");
  ToolRun run = call("1", followed);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Lines(run.Out), Expect("INT", "0", "",
                                   {{"HttpStatus", "200"},
                                    {"FinalUrl", Url("/index.html")},
                                    {"ConnectTimeout", "5000"}}));
  EXPECT_EQ(ReadFile(followed), kPage);

  run = call("0", temp_.File("stopped.html"));
  EXPECT_EQ(run.Status, 6) << run.Err;
  EXPECT_EQ(Lines(run.Out), Expect("INT", "47", "Too many redirects (more than 0).",
                                   {{"HttpStatus", "301"},
                                    {"FinalUrl", Url("/moved.html")},
                                    {"ConnectTimeout", "5000"}}));
  EXPECT_EQ(run.Err, "tarnwick: GetHttpFile failed: result code 47\ntarnwick: the status 301 from " +
                         Url("/moved.html") +
                         " asked for one redirect more than MaxRedirects (0) allows\n");
}

// --progress against a body nginx sends at 200 KiB/s: one line on stderr, drawn again in place,
// from nothing to the whole size and 100%, ended by a newline; stdout and the bytes are what the
// same download gives without the meter.
TEST_F(TarnwickAgainstNginx, ProgressMeterFollowsARateLimitedDownload) {
  const std::string metered = temp_.File("metered.bin"), plain = temp_.File("plain.bin");
  ToolRun withMeter = Run({"--progress", "--out", metered, "GetHttpFileIntoVar", "127.0.0.1",
                           "/slow/big.bin", "", ""});
  ToolRun without = Run({"--out", plain, "GetHttpFileIntoVar", "127.0.0.1", "/big.bin", "", ""});
  ASSERT_EQ(withMeter.Status, 0) << withMeter.Err;
  ASSERT_EQ(without.Status, 0) << without.Err;
  EXPECT_EQ(without.Err, "") << "no meter on a pipe without --progress";
  EXPECT_EQ(withMeter.Out, without.Out);
  EXPECT_EQ(Lines(withMeter.Out), Expect("ARRAY|UI1", "1048576", ""));
  EXPECT_EQ(ReadFile(metered), BigFile());
  EXPECT_EQ(ReadFile(plain), BigFile());

  std::string rest;
  bool ended = false;
  const std::vector<std::string> updates = MeterUpdates(withMeter.Err, &rest, &ended);
  EXPECT_EQ(rest, "") << "stderr holds the meter only: " << withMeter.Err;
  EXPECT_TRUE(ended);
  ASSERT_GE(updates.size(), 3u) << withMeter.Err;
  EXPECT_EQ(updates.front(), "  0 B / 1.0 MiB  0%  0 B/s  0:00 elapsed  --:-- left");
  EXPECT_EQ(updates.back().rfind("  1.0 MiB / 1.0 MiB  100%  ", 0), 0u) << updates.back();
  // The percent never goes back, and the body is seen on its way.
  int before = 0;
  bool between = false;
  for (const std::string& update : updates) {
    ASSERT_GE(update.size(), 2u);
    EXPECT_EQ(update.substr(update.size() - 5), " left") << "the time left ends the line: "
                                                          << update;
    const std::size_t sign = update.find('%');
    ASSERT_NE(sign, std::string::npos) << update;
    const int percent = std::atoi(update.c_str() + update.rfind(' ', sign) + 1);
    EXPECT_GE(percent, before) << update;
    between |= percent > 0 && percent < 100;
    before = percent;
  }
  EXPECT_TRUE(between) << "an update while the body arrives: " << withMeter.Err;
}

// SIGINT (Ctrl-C), SIGTERM and SIGHUP during a download from nginx: the object's Abort stops it,
// the usual lines follow (result 48 and its text), the file being made is gone, and tarnwick
// ends by the signal, so that the shell sees 130, 143 or 129 and a loop stops.
TEST_F(TarnwickAgainstNginx, SignalsCancelTheCall) {
  ASSERT_TRUE(HasMethod("Abort")) << "tarnwick --help lists the component's Abort method";
  const struct {
    const char* What;
    std::vector<std::string> Options;
    int Signal;
    const char* Err;
  } rows[] = {{"SIGINT", {}, SIGINT, ""},
              {"SIGINT with --fail", {"--fail"}, SIGINT,
               "tarnwick: GetHttpFile failed: result code 48\n"
               "tarnwick: the operation was cancelled\n"},
              {"SIGTERM", {}, SIGTERM, ""},
              {"SIGHUP", {}, SIGHUP, ""}};
  for (const auto& row : rows) {
    const std::string saved = temp_.File("cancelled.bin");
    std::unique_ptr<RunningTool> tool = StartSlowDownload(row.Options, saved);
    tool->Send(row.Signal);
    ToolRun run = tool->Wait();
    EXPECT_EQ(run.Signal, row.Signal) << row.What << ": " << run.Err;
    EXPECT_EQ(Lines(run.Out), Expect("INT", "48", "The operation was cancelled.")) << row.What;
    EXPECT_FALSE(FileExists(saved)) << row.What;
    std::string rest;
    bool ended = false;
    MeterUpdates(run.Err, &rest, &ended);
    EXPECT_TRUE(ended) << row.What << ": the meter's line is ended: " << run.Err;
    EXPECT_EQ(rest, row.Err) << row.What;
  }
}

}  // namespace
