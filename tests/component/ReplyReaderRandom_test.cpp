// The reply reader over generated replies: any split of a chunked body into receives decodes
// to the same bytes in logical 512-byte chunks, a framed reply cut off anywhere before its end
// is a failed receive, and arbitrary bytes after a header end in a body, a failed receive or
// (where a status line is due) no HTTP reply, never a hang or a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "component/http/ReplyReader.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"

namespace tarnwick {
namespace {

using test::Script;

struct Read {
  int error = 0;
  std::string body;
  bool chunksWhole = true;  // every chunk but the last holds 512 bytes
};

Read ReadAll(const Script& script) {
  // Each piece of the script reaches the reader in receives of its own.
  test::ScriptedStream stream(script);
  Read out;
  ReplyReader reader(stream, false);
  out.error = reader.ReadHead();
  bool shortSeen = false;
  if (out.error == 0) {
    out.error = reader.ReadBody([&](std::string_view chunk) {
      if (shortSeen) out.chunksWhole = false;
      if (chunk.size() < ReplyReader::kChunkSize) shortSeen = true;
      out.body.append(chunk);
      return true;
    });
  }
  return out;
}

std::string RandomBytes(std::mt19937& random, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(random));
  return s;
}

TEST(ReplyReaderGenerated, AnySplitOfAChunkedBodyDecodesToTheSameBytes) {
  std::mt19937 random(4242);
  for (int round = 0; round < 40; ++round) {
    std::string body = RandomBytes(random, std::uniform_int_distribution<std::size_t>(0, 5000)(random));
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t pos = 0; pos < body.size();) {
      std::size_t n = std::min(body.size() - pos,
                               std::uniform_int_distribution<std::size_t>(1, 1500)(random));
      char size[32];
      std::snprintf(size, sizeof size, "%zX\r\n", n);
      reply += size + body.substr(pos, n) + "\r\n";
      pos += n;
    }
    reply += "0\r\n\r\n";
    Script script;
    for (std::size_t pos = 0; pos < reply.size();) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, 700)(random);
      script.Send(reply.substr(pos, n), std::chrono::milliseconds(pos % 3 == 0 ? 1 : 0));
      pos += n;
    }
    script.ThenKeepOpen(std::chrono::seconds(5));
    Read out = ReadAll(script);
    ASSERT_EQ(out.error, 0) << "round " << round;
    ASSERT_EQ(out.body, body) << "round " << round;
    ASSERT_TRUE(out.chunksWhole) << "round " << round;
  }
}

TEST(ReplyReaderGenerated, AReplyCutOffAnywhereBeforeItsEndIsAFailedReceive) {
  struct Reply {
    const char* name;
    std::string bytes;
    std::string body;
  };
  const Reply replies[] = {
      {"empty lines, interim response, folded Content-Length",
       "\r\n\nHTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length:\r\n "
       "\t5 \r\n\r\nhello",
       "hello"},
      {"folded Transfer-Encoding, extensions, trailer",
       "HTTP/1.0 201 Created\nTransfer-Encoding:\n\tchunked\n\n"
       "0003;q=\";=\"\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
       "abcde"},
  };
  std::mt19937 random(7);
  for (const Reply& reply : replies) {
    for (std::size_t cut = 0; cut <= reply.bytes.size(); ++cut) {
      // The bytes that arrive go out in random pieces.
      Script script;
      for (std::size_t pos = 0; pos < cut;) {
        std::size_t n = std::uniform_int_distribution<std::size_t>(1, 9)(random);
        script.Send(reply.bytes.substr(pos, std::min(n, cut - pos)),
                    std::chrono::milliseconds(n % 4 == 0 ? 1 : 0));
        pos += n;
      }
      Read out = ReadAll(script);
      if (cut < reply.bytes.size()) {
        EXPECT_EQ(out.error, 10053) << reply.name << ", cut after " << cut << " bytes";
      } else {
        EXPECT_EQ(out.error, 0) << reply.name;
        EXPECT_EQ(out.body, reply.body) << reply.name;
      }
    }
  }
}

TEST(ReplyReaderGenerated, ArbitraryBytesAfterAHeaderEndInABodyOrAFailure) {
  std::mt19937 random(99);
  const char* heads[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n",
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 100 Continue\r\n\r\n",
      "",
  };
  for (int round = 0; round < 60; ++round) {
    std::string reply = heads[round % std::size(heads)];
    reply += RandomBytes(random, std::uniform_int_distribution<std::size_t>(0, 2000)(random));
    Read out = ReadAll(Script().Send(reply));
    // Where a status line is due (after an interim response, at the start) random bytes are
    // no HTTP reply.
    const bool statusLineDue = round % std::size(heads) >= 3;
    EXPECT_TRUE(out.error == 0 || out.error == 10053 ||
                (statusLineDue && out.error == ReplyReader::kNotHttp))
        << "round " << round << ": " << out.error;
  }
}

}  // namespace
}  // namespace tarnwick
