// The one reply reader: status lines, framing, interim responses, transfer codings and
// failures.
#include "component/http/ReplyReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/fixtures/Compress.h"
#include "tests/fixtures/PeakMemory.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::HttpReply;
using test::Script;
using test::ScriptedServer;
using test::ScriptedStream;

// ReadReply fills one of these for each reply, and the tests compare its fields. headError starts
// at -1, so an outcome that ReadHead never wrote cannot pass for a success. bodyError starts at 0
// and keeps that value when the head fails, so it tells something only where headError is 0.
struct ReadOutcome {
  int headError = -1;
  int bodyError = 0;
  bool hasStatusLine = false;
  int status = 0;
  std::string head;
  std::string body;
  // One entry for each non-empty chunk, in the order NextChunk handed them out. The empty chunk
  // that marks the end of the body is not recorded.
  std::vector<std::size_t> chunkSizes;
  // The text of a fault of the reader (no HTTP reply, a coding it cannot decode), naming
  // the server "example.org:8080".
  std::string faultText;
  // From memory only: every byte sent on the stream and the number of receives made.
  std::string sent;
  // Over loopback this stays 0 and sent stays empty, so a test may check the two only after a read
  // from memory.
  std::size_t receives = 0;
};

// Reads the reply script plays: from memory (a ScriptedStream, each piece of the script in
// receives of its own), or over loopback from a ScriptedServer.
enum class Transport { Memory, Loopback };

// The request ReadReply sends before it reads.
constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Plays the script, sends kRequest, reads the head and then the body chunk by chunk until the end
// or a failure. Failures come back in the outcome, while broken test plumbing, such as a failed
// connect, is reported here by the EXPECT lines.
ReadOutcome ReadReply(const Script& script, bool headRequest = false,
                      Transport transport = Transport::Memory) {
  ReadOutcome out;
  // Only the transport asked for is built. Both stand before the socket and the reader because
  // locals are destroyed in reverse order: the reader goes first, then the socket, and the stream
  // or server it talked to last.
  std::optional<ScriptedServer> server;
  std::optional<ScriptedStream> memory;
  net::StreamSocket socket;
  // The reader sees only the ByteStream interface. The pointer starts at the socket and moves to
  // the in-memory stream for Transport::Memory, where the socket is never created or connected.
  net::ByteStream* stream = &socket;
  if (transport == Transport::Loopback) {
    server.emplace(script);
    EXPECT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", server->Port()), 0);
  } else {
    memory.emplace(script);
    stream = &*memory;
  }
  EXPECT_EQ(stream->SendAll(kRequest), 0);
  // Copies the counters out of the in-memory stream. It has to run after the last read and before
  // each return, so that receives covers the body as well as the head.
  const auto finish = [&] {
    if (memory) {
      out.sent = memory->Sent();
      out.receives = memory->Receives();
    }
  };
  // The reader must be told of a HEAD request: such a reply may carry a Content-Length although no
  // body follows, and nothing in its bytes tells the two cases apart.
  ReplyReader reader(*stream, headRequest);
  out.headError = reader.ReadHead();
  out.hasStatusLine = reader.HasStatusLine();
  out.status = reader.Status();
  // A copy, since the reader that owns the text ends with this function while the outcome lives
  // on.
  out.head = std::string(reader.HeadText());
  // Only the reader's own faults have a text. A failed receive such as 10053 leaves faultText
  // empty.
  if (ReplyReader::IsFault(out.headError)) out.faultText = reader.FaultText("example.org:8080");
  // Without a complete head there is no framing to read a body by, so the outcome goes back with
  // an empty body.
  if (out.headError != 0) {
    finish();
    return out;
  }
  std::string_view chunk;
  for (;;) {
    // NextChunk has two ways to finish: false means a failure, with its code in Error(), and true
    // with an empty chunk means the body ended as its framing says. Mixing them up would let a
    // body cut short pass as whole.
    if (!reader.NextChunk(chunk)) {
      out.bodyError = reader.Error();
      if (ReplyReader::IsFault(out.bodyError)) out.faultText = reader.FaultText("example.org:8080");
      break;
    }
    if (chunk.empty()) break;
    // Just the upper bound, as the last chunk may be shorter. The tests that care about exact
    // sizes look at chunkSizes.
    EXPECT_LE(chunk.size(), ReplyReader::kChunkSize);
    out.chunkSizes.push_back(chunk.size());
    out.body.append(chunk);
  }
  finish();
  return out;
}

// Returns n letters that run from a to z over and over: Pattern(28) is the alphabet followed by
// "ab". As 512 is no multiple of 26 (it leaves 18), the second logical chunk starts with 's' and
// not 'a', so chunks that were swapped or repeated show up in a comparison.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// One reply and what must be read from it: body and status are the expected values, while script
// and headRequest are the input to ReadReply.
struct FramingRow {
  const char* name;
  Script script;
  bool headRequest;
  std::string body;
  int status;
  bool overLoopback = false;  // read over a real socket as well
};

TEST(ReplyReader, EndsEachReplyWhereItsFramingSays) {
  // 1300 bytes span two full logical chunks and a part of a third, and also several transfer
  // chunks: cut at 300 they make four chunks and one of 100, cut at 700 they make 700 and 600.
  const std::string body = Pattern(1300);
  // Every script but the close-delimited ones keeps the connection open: from memory a receive
  // past the end of the reply is a failure at once, and over loopback the server resets the
  // connection after 5 s, so a reader that waited for the server's close fails.
  const FramingRow rows[] = {
      {"content-length, kept open", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(5s),
       false, body, 200, true},
      {"chunked, kept open",
       Script()
           .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 300), false))
           .ThenKeepOpen(5s),
       false, body, 200},
      {"chunked wins over content-length",
       Script()
           .Send(HttpReply(200, {"Content-Length: 5", "Transfer-Encoding: chunked"},
                           Chunked(body, 700), false))
           .ThenKeepOpen(5s),
       false, body, 200},
      {"chunk extensions and trailers",
       Script()
           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5;name=value\r\nhello\r\n1\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n")
           .ThenKeepOpen(5s),
       false, "hello!", 200},
      {"chunk framing split across receives",
       Script()
           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1")
           .Send("0\r\n0123456789abcdef\r", 30ms)
           .Send("\n0\r", 30ms)
           .Send("\n\r\n", 30ms)
           .ThenKeepOpen(5s),
       false, "0123456789abcdef", 200, true},
      {"close-delimited", Script().Send(HttpReply(200, {}, body, false)), false, body, 200, true},
      {"interim responses are skipped",
       Script()
           .Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n")
           .Send(HttpReply(404, {}, "missing"), 20ms)
           .ThenKeepOpen(5s),
       false, "missing", 404},
      {"header end split across receives",
       Script()
           .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r")
           .Send("\nbody", 30ms)
           .ThenKeepOpen(5s),
       false, "body", 200},
      {"bare LF line ends",
       Script().Send("HTTP/1.0 200 OK\nContent-Length: 3\n\nabc").ThenKeepOpen(5s), false, "abc",
       200},
      {"HEAD has no body",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n").ThenKeepOpen(5s), true,
       "", 200},
      {"204 has no body", Script().Send("HTTP/1.1 204 No Content\r\n\r\n").ThenKeepOpen(5s), false,
       "", 204},
      {"304 has no body",
       Script().Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n").ThenKeepOpen(5s),
       false, "", 304},
      {"empty body by length", Script().Send(HttpReply(200, {}, "")).ThenKeepOpen(5s), false, "",
       200},
  };
  // Every row from memory, where each piece of a script arrives in receives of its own; a few
  // over loopback too, where the kernel may join or split pieces.
  for (const FramingRow& row : rows) {
    // Because the default transport is Memory, sent and receives are filled in and can be checked
    // below.
    ReadOutcome out = ReadReply(row.script, row.headRequest);
    EXPECT_EQ(out.headError, 0) << row.name;
    EXPECT_EQ(out.bodyError, 0) << row.name;
    EXPECT_EQ(out.body, row.body) << row.name;
    EXPECT_EQ(out.status, row.status) << row.name;
    EXPECT_EQ(out.hasStatusLine, row.status != 0) << row.name;
    // The reader sends nothing, and took every piece in a receive of its own: a split piece
    // arrived split.
    EXPECT_EQ(out.sent, kRequest) << row.name;
    // At least, not exactly: one long piece may take several receives. Fewer receives than steps
    // would mean that pieces were joined, and the rows about split framing would then test
    // nothing.
    EXPECT_GE(out.receives, row.script.steps.size()) << row.name;
  }
  // The same expectations hold over a real socket, but without sent and receives, which ReadReply
  // takes from memory only.
  for (const FramingRow& row : rows) {
    if (!row.overLoopback) continue;
    ReadOutcome out = ReadReply(row.script, row.headRequest, Transport::Loopback);
    EXPECT_EQ(out.headError, 0) << row.name << " (loopback)";
    EXPECT_EQ(out.bodyError, 0) << row.name << " (loopback)";
    EXPECT_EQ(out.body, row.body) << row.name << " (loopback)";
    EXPECT_EQ(out.status, row.status) << row.name << " (loopback)";
    EXPECT_EQ(out.hasStatusLine, row.status != 0) << row.name << " (loopback)";
  }
}

// reply is the raw text from the server; body, status and hasStatusLine are what the reader must
// make of it.
struct FieldRow {
  const char* name;
  std::string reply;
  std::string body;
  int status;
  bool hasStatusLine;
};

// Reply fields read as HTTP defines them. Every reply is followed by a connection kept open:
// a reader that misread the framing waits for a close that never comes, and fails.
TEST(ReplyReader, ReadsReplyFieldsAsHttpDefinesThem) {
  const std::string body219 = Pattern(219);
  // Two rows traced: the folded list reads as "identity, chunked", so the chunked framing gives
  // "hello" and the Content-Length of 2 is ignored. In the quoted-string row the escaped quote in
  // "q\"; =" does not end the string, so the line still gives size 5, and the next chunk of size 2
  // adds "!!".
  const FieldRow rows[] = {
      {"blanks around a Content-Length value",
       "HTTP/1.1 200 OK\r\nContent-Length:  219  \r\n\r\n" + body219, body219, 200, true},
      {"tabs around a Content-Length value",
       "HTTP/1.1 200 OK\r\nContent-Length:\t42\t\r\n\r\n" + Pattern(42), Pattern(42), 200, true},
      {"folded Transfer-Encoding (blank)",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "hello", 200, true},
      {"folded Transfer-Encoding (tab), list across lines",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity,\r\n\t chunked \r\nContent-Length: 2\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       "hello", 200, true},
      {"folded Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length:\r\n\t\t3\r\nX-After: 1\r\n\r\nabc", "abc", 200,
       true},
      {"a folded line does not hide the fields after it",
       "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 4\r\n\r\nbody", "body", 200,
       true},
      {"chunk extension with a quoted string holding ; and =",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=\"a;b=c\";x=\"q\\\"; =\"\r\nhello\r\n2 ; e = \"=;\"\r\n!!\r\n0;last=\";\"\r\n\r\n",
       "hello!!", 200, true},
      {"leading zeros in chunk sizes, however many",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "000000000000000000000000000005\r\nhello\r\n00000000000000000000000\r\n\r\n",
       "hello", 200, true},
      {"empty lines before the status line",
       "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 200, true},
      {"bare LF empty lines before the status line",
       "\n\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", "ok", 201, true},
      {"empty lines between an interim response and the final one",
       "HTTP/1.1 100 Continue\r\n\r\n\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\nok",
       "ok", 202, true},
      {"a status without reason phrase", "HTTP/1.1 204\r\n\r\n", "", 204, true},
  };
  for (const FieldRow& row : rows) {
    // Bodies without framing end at the close; the others must end without it.
    Script script = Script().Send(row.reply);
    if (row.hasStatusLine) script.ThenKeepOpen(5s);
    ReadOutcome out = ReadReply(script);
    EXPECT_EQ(out.headError, 0) << row.name;
    EXPECT_EQ(out.bodyError, 0) << row.name;
    EXPECT_EQ(out.body, row.body) << row.name;
    EXPECT_EQ(out.status, row.status) << row.name;
    EXPECT_EQ(out.hasStatusLine, row.hasStatusLine) << row.name;
  }
}

TEST(ReplyReader, HandsOutLogicalChunksFromBodyOffsetZero) {
  const std::string body = Pattern(1300);
  // The kernel delivers pieces of 100 bytes and chunked coding cuts at 300: the logical
  // chunks still are 512, 512 and the rest.
  Script pieces;
  std::string reply = HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 300), false);
  // The last piece is shorter, as substr stops at the end of the reply. Neither 100 nor 300
  // divides 512, so logical chunks have to be put together from several receives and several
  // transfer chunks.
  for (std::size_t i = 0; i < reply.size(); i += 100) pieces.Send(reply.substr(i, 100), 2ms);
  ReadOutcome out = ReadReply(pieces);
  EXPECT_EQ(out.body, body);
  // 512 + 512 + 276 = 1300. A reader that handed out bytes as they came would give many small
  // sizes instead, though the body would still compare equal.
  EXPECT_EQ(out.chunkSizes, (std::vector<std::size_t>{512, 512, 276}));
}

// failsInHead chooses the field that must hold error: headError when true, otherwise bodyError
// after a head that was read without error.
struct FailureRow {
  const char* name;
  Script script;
  bool failsInHead;
  int error;
};

TEST(ReplyReader, ReportsIncompleteRepliesAsFailedReceives) {
  // 10053 and 10054 are the Winsock codes for an aborted connection and for a reset by the peer.
  // Malformed framing, such as a chunk size of "zz" or a Content-Length of "12x", is reported with
  // the same 10053 as an early close, and a real reset keeps its own code.
  const FailureRow rows[] = {
      {"close before any byte", Script(), true, 10053},
      {"close inside the header block", Script().Send("HTTP/1.1 200 OK\r\nContent-"), true, 10053},
      {"close after \"H\"", Script().Send("H"), true, 10053},
      {"close after \"HTTP\"", Script().Send("HTTP"), true, 10053},
      {"close after \"HT\" in two receives", Script().Send("H").Send("T", 20ms), true, 10053},
      {"close after empty lines and \"HTT\"", Script().Send("\r\n\nHTT"), true, 10053},
      {"close after \"HTTP/\"", Script().Send("HTTP/"), true, 10053},
      {"close after empty lines alone", Script().Send("\r\n\n\r\n"), true, 10053},
      {"close after a CR", Script().Send("\r"), true, 10053},
      {"close after the empty line that follows an interim response",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n\r\n"), true, 10053},
      {"close after an interim response", Script().Send("HTTP/1.1 100 Continue\r\n\r\n"), true,
       10053},
      {"body shorter than its length", Script().Send(HttpReply(200, {"Content-Length: 100"}, "x", false)),
       false, 10053},
      {"chunked body cut short",
       Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"), false,
       10053},
      {"chunked body without its last chunk",
       Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), false,
       10053},
      {"invalid chunk size",
       Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
       false, 10053},
      {"chunk data without its CR LF",
       Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX0\r\n\r\n"),
       false, 10053},
      {"invalid content-length",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nabc"), false, 10053},
      {"conflicting content-lengths",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
       false, 10053},
      {"reset inside the body",
       Script().Send(HttpReply(200, {"Content-Length: 5000"}, Pattern(600), false), 0ms).ThenReset(),
       false, 10054},
  };
  for (const FailureRow& row : rows) {
    ReadOutcome out = ReadReply(row.script);
    if (row.failsInHead) {
      EXPECT_EQ(out.headError, row.error) << row.name;
    } else {
      // Bad framing fields do not fail the head: with two different Content-Length values ReadHead
      // still returns 0, and the error comes with the first attempt to read the body. Callers
      // therefore have to check both steps.
      EXPECT_EQ(out.headError, 0) << row.name;
      EXPECT_EQ(out.bodyError, row.error) << row.name;
    }
  }
}

// After a failed ReadHead the text received so far can still be asked for, while HeadComplete
// tells that it is only a part.
TEST(ReplyReader, KeepsWhatArrivedOfAnIncompleteHead) {
  // The final head lacks the empty line that would end it, so the close comes while the reader
  // still waits for more fields.
  ScriptedStream stream(
      Script().Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n"));
  ReplyReader reader(stream, true);
  EXPECT_EQ(reader.ReadHead(), 10053);
  EXPECT_FALSE(reader.HeadComplete());
  EXPECT_EQ(reader.HeadText(), "HTTP/1.1 200 OK\r\nA: 1\r\n");
  // RawHead has the finished interim response but not the unfinished final head, which is found in
  // HeadText alone. Once a head is complete RawHead includes it too, as the next test shows.
  EXPECT_EQ(reader.RawHead(), "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST(ReplyReader, RawHeadHoldsTheEmptyLinesSkippedBeforeAStatusLine) {
  // In order: an empty line, an interim response, two empty lines of which the first is a bare LF,
  // and the final head. HeadText must give only the last part, and RawHead the whole string byte
  // for byte.
  const std::string before =
      "\r\nHTTP/1.1 100 Continue\r\nX: 1\r\n\r\n\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  ScriptedStream stream(Script().Send(before + "ok").ThenKeepOpen(5s));
  ReplyReader reader(stream, false);
  // ASSERT and not EXPECT, because the status, the texts and the body below mean nothing unless
  // the head was read.
  ASSERT_EQ(reader.ReadHead(), 0);
  EXPECT_EQ(reader.Status(), 200);
  EXPECT_EQ(reader.HeadText(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(reader.RawHead(), before);
  std::string body;
  // ReadBody passes the body to the callback piece by piece and returns 0 at its end. The callback
  // answers true to go on.
  EXPECT_EQ(reader.ReadBody([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  }),
            0);
  EXPECT_EQ(body, "ok");
}

TEST(ReplyReader, RefusesAnEndlessHeaderBlock) {
  // No empty line ever ends this block. Filler lines are added until it is at least 4096 bytes
  // over kMaxHeadSize, so the reader reaches its limit while there are still bytes to receive.
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() < ReplyReader::kMaxHeadSize + 4096) endless += "X-Filler: 0123456789abcdef\r\n";
  ReadOutcome out = ReadReply(Script().Send(endless).ThenKeepOpen(5s));
  // A valid status line came first, so the oversized block counts as a failed receive. Too many
  // empty lines with no status line give kNotHttp instead, as a row of
  // TakesOnlyAValidStatusLineForAnHttpReply shows.
  EXPECT_EQ(out.headError, 10053);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A sink whose storage takes at most room bytes at a time, and that stops after stopAfter.
class SmallRoomSink final : public ReplyReader::BodySink {
 public:
  // room is the size of each span handed out and stopAfter the number of collected bytes at which
  // the sink ends the read. SIZE_MAX as stopAfter means the sink does not stop.
  SmallRoomSink(std::size_t room, std::size_t stopAfter) : room_(room), stopAfter_(stopAfter) {}
  // The span has room_ bytes whatever wanted says, so it may be smaller or larger than the reader
  // asked for, and the reader must cope with both.
  std::span<char> Room(std::size_t wanted) override {
    EXPECT_GT(wanted, 0u);
    // After the first call the size no longer changes, so the same storage is handed out again and
    // earlier bytes are overwritten. Filled has to copy them out before that.
    storage_.resize(room_);
    return std::span<char>(storage_.data(), storage_.size());
  }
  // Takes the n bytes the reader wrote at the front of the last span. With stopAfter 3000 the
  // answer is true at 2999 collected bytes and false at 3000, and false makes ReadBodyInto return
  // kSinkStopped.
  bool Filled(std::size_t n) override {
    // Checked before the append, since a larger n would mean the reader wrote beyond the span it
    // was given.
    EXPECT_LE(n, room_);
    body.append(storage_.data(), n);
    return body.size() < stopAfter_;
  }
  std::string body;

 private:
  std::size_t room_;
  std::size_t stopAfter_;
  std::string storage_;
};

TEST(ReplyReader, ReadsTheBodyIntoStorageOfTheCallersChoosing) {
  // Large enough to need many fills: with 7 bytes of room it takes at least 28572 calls, the last
  // with 3 bytes when the others are full. A room of 1 << 20 is larger than the whole body.
  const std::string body = Pattern(200000);
  struct Row {
    const char* name;
    Script script;
    std::size_t room;
    std::size_t stopAfter;
    // What ReadBodyInto must return: 0 for a whole body, kSinkStopped when the sink ended it, or
    // the code of the failed receive.
    int result;
    std::string body;
  };
  const Row rows[] = {
      {"content-length, large room", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(5s),
       1 << 20, SIZE_MAX, 0, body},
      {"content-length, 7-byte room", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(5s), 7,
       SIZE_MAX, 0, body},
      {"chunked", Script()
                      .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 3000),
                                      false))
                      .ThenKeepOpen(5s),
       1 << 20, SIZE_MAX, 0, body},
      {"until close", Script().Send(HttpReply(200, {}, body, false)), 1 << 20, SIZE_MAX, 0, body},
      {"sink stops", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(5s), 1000, 3000,
       ReplyReader::kSinkStopped, body.substr(0, 3000)},
      {"closed early", Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), 1 << 20,
       SIZE_MAX, net::kWsaEconnaborted, "abc"},
  };
  for (const Row& row : rows) {
    ScriptedStream stream(row.script);
    ReplyReader reader(stream, false);
    ASSERT_EQ(reader.ReadHead(), 0) << row.name;
    SmallRoomSink sink(row.room, row.stopAfter);
    EXPECT_EQ(reader.ReadBodyInto(sink), row.result) << row.name;
    // Compared after failures too: in the "closed early" row the 3 bytes that arrived of 10 must
    // have reached the sink before the error is returned.
    EXPECT_EQ(sink.body, row.body) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::HttpReply;
using test::Script;
using test::ScriptedStream;

// The full text FaultText gives for kNotHttp. The server name in it is the argument that ReadReply
// passes in.
constexpr char kNotHttpText[] = "The reply from example.org:8080 is not a valid HTTP response.";

// Every reply is followed by a connection kept open: the reader decides from the bytes that
// arrived, without waiting for more. status 0: the reply is no HTTP reply.
TEST(ReplyReader, TakesOnlyAValidStatusLineForAnHttpReply) {
  struct Row {
    const char* name;
    std::string reply;
    int status;
    bool overLoopback = false;
  };
  // Starts with the CR LF that ends the status line and goes on with a well-framed body. A row
  // that is refused is therefore refused for its status line and nothing else.
  const std::string ok = "\r\nContent-Length: 2\r\n\r\nok";
  // The status must be exactly three digits from 100 to 599, followed by a blank or the line end.
  // "1000 Continue" must not be read as 100 with something after it, or the reader would skip it
  // as interim and wait for another reply.
  const Row rows[] = {
      {"four-digit status", "HTTP/1.1 4040 Not Found" + ok, 0},
      {"two-digit status", "HTTP/1.1 40 Not Found" + ok, 0},
      {"a tab for the blank", "HTTP/1.1\t404 Not Found" + ok, 0},
      {"no blank before the status", "HTTP/1.1200 OK" + ok, 0},
      {"2000", "HTTP/1.1 2000 OK" + ok, 0},
      {"1000 is no interim response", "HTTP/1.1 1000 Continue" + ok, 0},
      {"status below 100", "HTTP/1.1 099 X" + ok, 0},
      {"status above 599", "HTTP/1.1 600 X" + ok, 0},
      {"two blanks before the status", "HTTP/1.1  200 OK" + ok, 0},
      {"a version without its minor digit", "HTTP/1 200 OK" + ok, 0},
      {"a letter after the status", "HTTP/1.1 200x OK" + ok, 0},
      {"a CR inside the line after the status", "HTTP/1.1 200\rOK" + ok, 0},
      {"ICY", "ICY 200 OK" + ok, 0, true},
      {"an SSH banner (the server waits for ours)", "SSH-2.0-OpenSSH_9.2p1\r\n", 0, true},
      {"lower-case http/", "http/1.1 200 OK" + ok, 0},
      {"a leading blank", " HTTP/1.1 200 OK" + ok, 0},
      {"HTTPS is not HTTP/", "HTTPS is not a status line", 0},
      {"an HTML body", "<html>plain</html>\r\n\r\nrest", 0},
      {"one byte", "X", 0},
      {"empty lines, then no status line", "\r\n\nHTTX", 0},
      {"more empty lines than a header block may hold",
       std::string(ReplyReader::kMaxHeadSize + 2, '\n'), 0},
      {"no status line after an interim response",
       "HTTP/1.1 100 Continue\r\n\r\nXYZ 200 OK" + ok, 0},
      {"a valid status line, then an invalid one after 100",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 20 OK" + ok, 0},
      {"no reason phrase", "HTTP/1.1 200" + ok, 200, true},
      {"no reason phrase, bare LF", "HTTP/1.1 201\nContent-Length: 2\n\nok", 201},
      {"HTTP/1.0", "HTTP/1.0 200 OK" + ok, 200},
      {"HTTP/1.2", "HTTP/1.2 200 OK" + ok, 200},
      {"100 and 599 are statuses", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 599 x" + ok, 599},
      {"any bytes in the reason phrase", "HTTP/1.1 404 \t\x01\xff" + ok, 404},
  };
  for (bool overLoopback : {false, true}) {
    for (const Row& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      // The suffix is made a std::string because two plain C strings cannot be joined with +.
      const std::string name = row.name + std::string(overLoopback ? " (loopback)" : "");
      const ReadOutcome out =
          ReadReply(Script().Send(row.reply).ThenKeepOpen(5s), false,
                    overLoopback ? Transport::Loopback : Transport::Memory);
      if (row.status == 0) {
        // kNotHttp is a code apart from the failed receives, so a caller can tell a server that
        // speaks something else from a connection that broke.
        EXPECT_EQ(out.headError, ReplyReader::kNotHttp) << name;
        EXPECT_EQ(out.faultText, kNotHttpText) << name;
        EXPECT_EQ(out.body, "") << name;
      } else {
        EXPECT_EQ(out.headError, 0) << name;
        EXPECT_EQ(out.status, row.status) << name;
        EXPECT_EQ(out.body, "ok") << name;
      }
    }
  }
  // A close before the bytes tell (a status line begun, not yet decided) is a failed receive.
  for (std::string cut : {"HTTP/1.1 20", "HTTP/1.1 200", "HTTP/1.1 200\r", "\r\nHTTP/1"}) {
    // These prefixes are still open: after "HTTP/1.1 200" a further digit would make the line
    // invalid and a line end would make it valid, and after "200\r" only an LF completes it. So
    // the close decides, and the result is 10053 and not kNotHttp.
    EXPECT_EQ(ReadReply(Script().Send(cut)).headError, 10053) << ::testing::PrintToString(cut);
  }
  // Whatever comes after the first byte that rules a status line out is never read.
  ScriptedStream stream(Script().Send("I").Send("CY 200 OK\r\n\r\n", 20ms).ThenKeepOpen(5s));
  ReplyReader reader(stream, false);
  EXPECT_EQ(reader.ReadHead(), ReplyReader::kNotHttp);
  // The single byte "I" already rules out "HTTP/", so a second receive would mean the reader
  // waited for bytes it did not need.
  EXPECT_EQ(stream.Receives(), 1u);
}

// Transfer-Encoding lines make one list of codings; gzip, x-gzip and deflate below the
// chunked framing are undone. Every framed reply is followed by a connection kept open.
TEST(ReplyReader, DecodesTheListOfTransferCodings) {
  // Many chunks long once decoded, while body below is 6 + 2000 + 7 = 2013 bytes, which must come
  // out as three chunks of 512 and one of 477.
  std::string large;
  for (int i = 0; i < 4000; ++i) large += "line " + std::to_string(i) + " of a large page\n";
  const std::string body = "<html>" + large.substr(0, 2000) + "</html>";
  const std::string gz = test::Gzip(body);
  const std::string gzLarge = test::Gzip(large);
  // Builds a 200 head from the field lines alone and adds the empty line that ends it, so the rows
  // append the coded body directly.
  auto head = [](const std::vector<std::string>& lines) {
    std::string h = "HTTP/1.1 200 OK\r\n";
    for (const std::string& line : lines) h += line + "\r\n";
    return h + "\r\n";
  };
  // Pieces of 7 bytes: the gzip stream and the chunk framing split everywhere.
  auto inPieces = [](const std::string& bytes) {
    // The fixed part of a gzip header is 10 bytes, so with pieces of 7 not even that arrives in
    // one receive.
    Script script;
    for (std::size_t i = 0; i < bytes.size(); i += 7) script.Send(bytes.substr(i, 7));
    return script.ThenKeepOpen(5s);
  };
  struct Row {
    const char* name;
    Script script;
    std::string body;      // the decoded body when coding is empty
    std::string refused;   // the coding the failure text names; empty for a success
    bool headRequest = false;
  };
  // Codings are listed in the order they were applied and are undone from the last to the first.
  // For "deflate, gzip" and "gzip, chunked" on two lines, the reader removes the chunked framing,
  // then gzip twice, then deflate. Chunked is accepted only once and as the last coding, with
  // identity left out of the count.
  const Row rows[] = {
      {"a list ending in a comma",
       Script().Send(head({"Transfer-Encoding: chunked,"}) + "3\r\nabc\r\n0\r\n\r\n").ThenKeepOpen(5s),
       "abc", ""},
      {"a second, empty Transfer-Encoding line",
       Script()
           .Send(head({"Transfer-Encoding: chunked", "Transfer-Encoding:"}) + "3\r\nabc\r\n0\r\n\r\n")
           .ThenKeepOpen(5s),
       "abc", ""},
      {"empty elements, blanks and letter case",
       Script()
           .Send(head({"Transfer-Encoding: , ,\tGZip ,, ", "transfer-encoding:  CHUNKED\t"}) +
                 Chunked(gz, 100))
           .ThenKeepOpen(5s),
       body, ""},
      {"gzip, chunked", Script().Send(head({"Transfer-Encoding: gzip, chunked"}) + Chunked(gz, 300)).ThenKeepOpen(5s),
       body, ""},
      {"gzip alone, to the close (Content-Length ignored)",
       Script().Send(head({"Transfer-Encoding: gzip", "Content-Length: 5"}) + gz), body, ""},
      {"a gzip line, then a chunked line",
       Script()
           .Send(head({"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"}) + Chunked(gz, 64))
           .ThenKeepOpen(5s),
       body, ""},
      {"x-gzip", Script().Send(head({"Transfer-Encoding: x-gzip, chunked"}) + Chunked(gz, 999)).ThenKeepOpen(5s),
       body, ""},
      {"deflate, zlib-wrapped",
       Script()
           .Send(head({"Transfer-Encoding: deflate, chunked"}) +
                 Chunked(test::Compress(body, test::Wrap::Zlib), 50))
           .ThenKeepOpen(5s),
       body, ""},
      {"deflate, raw", Script().Send(head({"Transfer-Encoding: deflate"}) +
                                     test::Compress(body, test::Wrap::Raw)),
       body, ""},
      {"raw deflate one byte at a time",
       [&] {
         // Even the status line arrives byte by byte here. The reader must tell raw from
         // zlib-wrapped deflate, and the two bytes that a zlib header would fill come in separate
         // receives. The script does not keep the connection open, because without chunked framing
         // the close ends the body.
         Script script;
         const std::string bytes =
             head({"Transfer-Encoding: deflate"}) + test::Compress("abc", test::Wrap::Raw);
         for (char c : bytes) script.Send(std::string(1, c));
         return script;
       }(),
       "abc", ""},
      {"nested codings decode in order",
       Script()
           .Send(head({"Transfer-Encoding: deflate, gzip", "Transfer-Encoding: gzip, chunked"}) +
                 Chunked(test::Gzip(test::Gzip(test::Compress(body, test::Wrap::Zlib))), 200))
           .ThenKeepOpen(5s),
       body, ""},
      {"identity is no coding",
       Script().Send(head({"Transfer-Encoding: identity, chunked"}) + "3\r\nabc\r\n0\r\n\r\n").ThenKeepOpen(5s),
       "abc", ""},
      {"identity after chunked leaves chunked last",
       Script().Send(head({"Transfer-Encoding: chunked, Identity"}) + "3\r\nabc\r\n0\r\n\r\n").ThenKeepOpen(5s),
       "abc", ""},
      {"identity alone leaves Content-Length the framing",
       Script().Send(head({"Transfer-Encoding: identity", "Content-Length: 3"}) + "abc").ThenKeepOpen(5s),
       "abc", ""},
      {"gzip over chunked split across receives",
       inPieces(head({"Transfer-Encoding: gzip, chunked"}) + Chunked(gzLarge, 1000)), large, ""},
      {"a HEAD reply's codings do not matter",
       Script().Send(head({"Transfer-Encoding: br, chunked"})).ThenKeepOpen(5s), "", "", true},
      {"a 204's codings do not matter",
       Script().Send("HTTP/1.1 204 No Content\r\nTransfer-Encoding: xchunked\r\n\r\n").ThenKeepOpen(5s),
       "", ""},
      {"chunked not last", Script().Send(head({"Transfer-Encoding: chunked, gzip"}) + Chunked(gz, 300)),
       "", "chunked"},
      {"chunked twice", Script().Send(head({"Transfer-Encoding: chunked, chunked"}) + "0\r\n\r\n"),
       "", "chunked"},
      {"an unknown coding", Script().Send(head({"Transfer-Encoding: xchunked"}) + "3\r\nabc\r\n0\r\n\r\n"),
       "", "xchunked"},
      {"an unknown coding before chunked",
       Script().Send(head({"Transfer-Encoding: br, chunked"}) + "0\r\n\r\n").ThenKeepOpen(5s), "",
       "br"},
      {"a coding with parameters", Script().Send(head({"Transfer-Encoding: gzip;q=1, chunked"})),
       "", "gzip;q=1"},
      {"control bytes of an unknown coding are not shown",
       Script().Send(head({"Transfer-Encoding: b\x1b[2Jr"})), "", "b?[2Jr"},
      {"more codings than the reader undoes",
       Script().Send(head({"Transfer-Encoding: gzip, gzip, gzip, gzip, gzip, gzip, chunked"})),
       "", "gzip"},
      {"gzip cut short inside complete chunked framing",
       Script()
           .Send(head({"Transfer-Encoding: gzip, chunked"}) + Chunked(gz.substr(0, gz.size() - 9), 300))
           .ThenKeepOpen(5s),
       "", "gzip"},
      {"gzip cut short by the close",
       Script().Send(head({"Transfer-Encoding: gzip"}) + gzLarge.substr(0, gzLarge.size() / 2)), "",
       "gzip"},
      {"corrupt gzip data",
       Script()
           .Send(head({"Transfer-Encoding: gzip, chunked"}) +
                 Chunked(gz.substr(0, 20) + std::string(40, '\xff') + gz.substr(60), 300))
           .ThenKeepOpen(5s),
       "", "gzip"},
      {"bytes after the gzip stream",
       Script().Send(head({"Transfer-Encoding: gzip, chunked"}) + Chunked(gz + "tail", 300)).ThenKeepOpen(5s),
       "", "gzip"},
      {"a body that is not gzip at all",
       Script().Send(head({"Transfer-Encoding: gzip, chunked"}) + "5\r\nhello\r\n0\r\n\r\n").ThenKeepOpen(5s),
       "", "gzip"},
      {"the inner of two codings corrupt",
       Script()
           .Send(head({"Transfer-Encoding: deflate, gzip"}) + test::Gzip("not deflate data at all"))
           .ThenKeepOpen(5s),
       "", "deflate"},
  };
  for (const Row& row : rows) {
    const ReadOutcome out = ReadReply(row.script, row.headRequest);
    // Holds for the refused rows as well: a coding the reader cannot undo is reported when the
    // body is read, after status and fields are already available.
    EXPECT_EQ(out.headError, 0) << row.name;
    if (row.refused.empty()) {
      EXPECT_EQ(out.bodyError, 0) << row.name;
      // EXPECT_TRUE with the size in the message, as EXPECT_EQ would print both bodies in full on
      // a failure.
      EXPECT_TRUE(out.body == row.body) << row.name << ": " << out.body.size() << " bytes";
      // The decoded body comes in 512-byte chunks like any other.
      for (std::size_t i = 0; i + 1 < out.chunkSizes.size(); ++i) {
        EXPECT_EQ(out.chunkSizes[i], ReplyReader::kChunkSize) << row.name << ", chunk " << i;
      }
    } else {
      // The body is not compared here: a fault such as a gzip stream cut in half may show only
      // after some decoded bytes were handed out. Whoever uses the chunks must wait for the final
      // result before treating them as complete.
      EXPECT_EQ(out.bodyError, ReplyReader::kUndecodableCoding) << row.name;
      // The text names the coding that failed, not the whole list: in "deflate, gzip" with intact
      // gzip around bad data it is deflate. Control bytes appear as '?', so "b\x1b[2Jr" is shown
      // as "b?[2Jr".
      EXPECT_EQ(out.faultText,
                "The reply from example.org:8080 uses a transfer coding that cannot be decoded: " +
                    row.refused + ".")
          << row.name;
    }
  }
}

// zlib may stop at a full output buffer with decoded bytes still in hand when the coded bytes
// run out: the reader takes them out before it decides that the stream was cut short. Every
// split of these coded bytes into two receives (the one a fuzz run found: 27 and 8 bytes)
// decodes whole.
TEST(ReplyReader, DecodesTheLastBytesZlibHoldsWhenTheCodedBytesEnd) {
  // The length is given because the data ends in a zero byte, which a plain C string would lose.
  // The literal is broken before the 3 since that digit would otherwise become part of the \x02
  // escape.
  const std::string coded(
      "\xb3\xc9(\xc9\xcd\xb1\xcbH\xcf\xc9\xc9WH\xaf\xca,P(\xcf/\xcaIQ\x18\x15\x18\x15\x18\xc9\x02"
      "3\xfa\xe0\n\x00",
      35);
  const std::string body = test::Decompress(coded, test::Wrap::Raw);
  // Guards the reference itself, which was decoded in one go. 802 bytes make one full chunk and
  // one of 290.
  ASSERT_EQ(body.size(), 802u);
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate, chunked\r\n\r\n";
  // Runs from 1 to 34, so neither piece is empty. With a chunk limit of 100 each piece is a single
  // transfer chunk.
  for (std::size_t split = 1; split < coded.size(); ++split) {
    // The first piece's last chunk goes: both pieces make one chunked body.
    std::string first = head + Chunked(coded.substr(0, split), 100);
    // Removes the 5 bytes "0\r\n\r\n" that Chunked puts at the end. If they stayed, the body would
    // end after the first piece and the second would not be read.
    first.resize(first.size() - 5);
    std::string second = Chunked(coded.substr(split), 100);
    const ReadOutcome out = ReadReply(Script().Send(first).Send(second).ThenKeepOpen(5s));
    EXPECT_EQ(out.bodyError, 0) << "split after " << split;
    EXPECT_TRUE(out.body == body) << "split after " << split << ": " << out.body.size() << " bytes";
  }
}

// A small coded body that inflates to a large one is handed out 512 bytes at a time: the
// reader holds no more decoded bytes than its stages' small buffers.
TEST(ReplyReader, InflatesInBoundedPieces) {
  // 64 MiB, a multiple of 512, so the expected number of chunks is a whole number: 67108864 / 512
  // = 131072.
  constexpr std::size_t kDecoded = 64u << 20;
  std::string coded;
  {
    // Lives in a block of its own so that these 64 MiB are released before the memory measurement
    // starts.
    const std::string zeros(kDecoded, '\0');
    coded = test::Gzip(test::Gzip(zeros));
  }
  // Makes sure the coded body is at least a thousand times smaller than the decoded one, so the
  // memory check below is about decoded bytes and not about the script.
  ASSERT_LT(coded.size(), 64u << 10);
  ScriptedStream stream(
      Script()
          .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, gzip, chunked\r\n\r\n" +
                Chunked(coded, 4000))
          .ThenKeepOpen(5s));
  ReplyReader reader(stream, false);
  ASSERT_EQ(reader.ReadHead(), 0);
  // Must come after the test data is built and before the body is read, or the peak would include
  // the 64 MiB used to build it.
  const bool measured = test::ResetPeakResident();
  const std::size_t before = test::PeakResident();
  std::size_t total = 0;
  std::size_t chunks = 0;
  bool allZero = true;
  // Only counts and checks the bytes and keeps none, so the test itself adds nothing that grows
  // with the body.
  const int result = reader.ReadBody([&](std::string_view chunk) {
    ++chunks;
    total += chunk.size();
    allZero = allZero && chunk.find_first_not_of('\0') == std::string_view::npos;
    return true;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(total, kDecoded);
  // Equal only if every chunk was full and the callback was not called for the empty end of the
  // body.
  EXPECT_EQ(chunks, kDecoded / ReplyReader::kChunkSize);
  EXPECT_TRUE(allZero);
  // Where the peak cannot be reset or read, only this check is left out and the others still hold.
  if (measured && before > 0) {
    // The limit is an eighth of the decoded size: wide enough for the reader's buffers, yet far
    // too small for a reader that collects the whole body first.
    EXPECT_LT(test::PeakResident() - before, 8u << 20) << "the decoded body was held in memory";
  }
}

}  // namespace
}  // namespace tarnwick
