// Replies that are no HTTP, and transfer codings, as every operation reports them: a reply
// without a valid status line is result 49 for every operation, a body whose codings cannot
// be decoded is 49 for every operation that reads a body, and no file is kept for either.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Compress.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::Script;
using test::TempDir;

constexpr char kNotHttp[] = "The reply from 127.0.0.1:18080 is not a valid HTTP response.";
const std::string kCannotDecode =
    "The reply from 127.0.0.1:18080 uses a transfer coding that cannot be decoded: ";

enum class Op { Get, GetBinary, Put, Post, Head, Delete, IntoString, IntoVar };

const char* Name(Op op) {
  switch (op) {
    case Op::Get: return "GetHttpFile";
    case Op::GetBinary: return "GetHttpFile (ImageToFile)";
    case Op::Put: return "PutHttpFile";
    case Op::Post: return "PostHttpFile";
    case Op::Head: return "GetHeaders";
    case Op::Delete: return "DeleteFile";
    case Op::IntoString: return "GetHttpFileIntoString";
    case Op::IntoVar: return "GetHttpFileIntoVar";
  }
  return "";
}

constexpr Op kOps[] = {Op::Get,  Op::GetBinary, Op::Put,        Op::Post,
                       Op::Head, Op::Delete,    Op::IntoString, Op::IntoVar};

// What one operation gave: its result (for the downloads into memory 0 when they handed out
// data, -1 when not), its text, the data, and the file it writes (the download's destination,
// the reply file of POST), which held "earlier" before the call.
struct Outcome {
  int result = 0;
  std::string text;
  std::string data;
  std::string file;
  std::size_t files = 0;  // files in the folder afterwards: no temporary is left behind
};

Outcome RunOp(Op op, const Script& script) {
  TempDir dir;
  const std::string file = dir.File("out.txt");
  test::WriteFile(file, "earlier");
  test::WriteFile(dir.File("local.txt"), "content");
  HttpComp comp;
  test::ScriptedConnections server(comp, script);
  comp.PutPort(server.Port());
  test::Peer(comp).ErrorText = "before";
  Outcome out;
  auto fromMemory = [&](bool ok, std::string data) {
    out.result = ok ? 0 : -1;
    out.data = std::move(data);
  };
  switch (op) {
    case Op::Get:
    case Op::GetBinary:
      comp.PutImageToFile(op == Op::GetBinary ? 1 : 0);
      out.result = comp.GetHttpFile("127.0.0.1", "/r.txt", file, "", "");
      break;
    case Op::Put:
      out.result = comp.PutHttpFile("127.0.0.1", dir.File("local.txt"), "r.txt", "", "");
      break;
    case Op::Post:
      out.result = comp.PostHttpFile("127.0.0.1", "", file, "data", "", "");
      break;
    case Op::Head:
      out.result = comp.GetHeaders("127.0.0.1", "/r.txt", "", "");
      break;
    case Op::Delete:
      out.result = comp.DeleteFile("127.0.0.1", "r.txt", "", "");
      break;
    case Op::IntoString: {
      std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/r.txt", "", "");
      fromMemory(text.has_value(), text.value_or(""));
      break;
    }
    case Op::IntoVar: {
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/r.txt", "", "");
      fromMemory(bytes.has_value(),
                 bytes ? std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size())
                       : std::string());
      break;
    }
  }
  out.text = comp.GetShowErrorMessage();
  out.file = test::ReadFile(file);
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++out.files;
  }
  return out;
}

bool ReadsABody(Op op) { return op != Op::Put && op != Op::Head && op != Op::Delete; }

TEST(InvalidReplies, AReplyWithoutAValidStatusLineIsResult49ForEveryOperation) {
  const std::string ok = "\r\nContent-Length: 2\r\n\r\nok";
  const std::string replies[] = {
      "HTTP/1.1 4040 Not Found" + ok,
      "HTTP/1.1 40 Not Found" + ok,
      "HTTP/1.1\t404 Not Found" + ok,
      "HTTP/1.1200 OK" + ok,
      "HTTP/1.1 2000 OK" + ok,
      "HTTP/1.1 099 X" + ok,
      "ICY 200 OK" + ok,
      "SSH-2.0-OpenSSH_9.2p1\r\n",
      "http/1.1 200 OK" + ok,
      " HTTP/1.1 200 OK" + ok,
      "HTTP/1.1 100 Continue\r\n\r\nXYZ 200 OK" + ok,
      "<html>an HTTP/0.9 body</html>",
  };
  for (const std::string& reply : replies) {
    for (Op op : kOps) {
      const std::string name = std::string(Name(op)) + ": " + ::testing::PrintToString(reply);
      // The server keeps the connection open: the refusal does not wait for its close.
      const Outcome out = RunOp(op, Script().Send(reply).ThenKeepOpen(10s));
      EXPECT_EQ(out.result, op == Op::IntoString || op == Op::IntoVar ? -1 : 49) << name;
      EXPECT_EQ(out.text, kNotHttp) << name;
      EXPECT_EQ(out.file, "earlier") << name;
      EXPECT_EQ(out.files, 2u) << name;
      EXPECT_EQ(out.data, "") << name;
    }
  }
}

TEST(InvalidReplies, TransferCodingsAreDecodedOrRefusedByEveryOperationThatReadsABody) {
  const std::string body = "<html><body>" + std::string(3000, 'z') + "</body></html>";
  const std::string gz = test::Gzip(body);
  auto reply = [](const std::string& codings, const std::string& coded) {
    return Script()
        .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: " + codings + "\r\n\r\n" + coded)
        .ThenKeepOpen(10s);
  };
  struct Row {
    const char* name;
    Script script;
    std::string refused;  // empty: the body decodes to body
  };
  const Row rows[] = {
      {"gzip, chunked", reply("gzip, chunked", Chunked(gz, 500)), ""},
      {"chunked, (a list ending in a comma) over gzip", reply("gzip, chunked,", Chunked(gz, 77)), ""},
      {"deflate to the close", Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate\r\n\r\n" +
                                             test::Compress(body, test::Wrap::Raw)),
       ""},
      {"xchunked", reply("xchunked", Chunked(body, 500)), "xchunked"},
      {"chunked, gzip", reply("chunked, gzip", Chunked(gz, 500)), "chunked"},
      {"gzip cut short", reply("gzip, chunked", Chunked(gz.substr(0, gz.size() / 2), 500)), "gzip"},
  };
  for (const Row& row : rows) {
    for (Op op : kOps) {
      const std::string name = std::string(Name(op)) + ": " + row.name;
      const Outcome out = RunOp(op, row.script);
      const bool fails = ReadsABody(op) && !row.refused.empty();
      if (fails) {
        EXPECT_EQ(out.result, op == Op::IntoString || op == Op::IntoVar ? -1 : 49) << name;
        EXPECT_EQ(out.text, kCannotDecode + row.refused + ".") << name;
        EXPECT_EQ(out.file, "earlier") << name;
        EXPECT_EQ(out.files, 2u) << name;
        continue;
      }
      EXPECT_EQ(out.result, 0) << name << ": " << out.text;
      // PUT, HEAD and DELETE read no body: its codings do not matter to them.
      if (!ReadsABody(op)) continue;
      if (op == Op::Post) {
        EXPECT_EQ(out.file.substr(out.file.find("\r\n\r\n") + 4), body) << name;
      } else if (op == Op::IntoString || op == Op::IntoVar) {
        EXPECT_EQ(out.data, body) << name;
      } else {
        EXPECT_EQ(out.file, body) << name;
      }
    }
  }
}

// Over a real socket the text names the server's port.
TEST(InvalidReplies, TheTextNamesTheServerAndItsPort) {
  test::ScriptedServer server(Script().Send("ICY 200 OK\r\n\r\n").ThenKeepOpen(10s));
  HttpComp comp;
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.DeleteFile("127.0.0.1", "r.txt", "", ""), 49);
  EXPECT_EQ(comp.GetShowErrorMessage(), "The reply from 127.0.0.1:" +
                                            std::to_string(server.Port()) +
                                            " is not a valid HTTP response.");
}

}  // namespace
}  // namespace tarnwick
