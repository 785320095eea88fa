// Compressed content: a download whose Accept-Encoding line asks for gzip, x-gzip or deflate
// (or "*") gets the reply's Content-Encoding undone in every sink (a file in either mode, the
// string, the byte array, a mirror's scan); without the asking line the bytes stay as sent.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/http/TransferCodings.h"
#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/fixtures/Compress.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::Chunked;
using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::TempDir;

// The tests climb from two parsing functions to whole downloads. Two tables first check
// AsksForDecodedContent on the request's line and ParseContentCodings on the reply's values,
// without a server. The main test then runs every sink of kSinks against every reply row, each
// pair with its own HttpComp and scripted server, and compares the bytes, the progress figures or
// the error text. Resource supplies the body, and a sink's run and of give the actual and the
// expected output. The last test follows a decoded page into a mirror, where the image request
// depends on the page having been readable.
TEST(ContentCodings, TheAcceptEncodingLineAsksForWhatTheReaderUndoes) {
  struct Row {
    const char* line;
    bool asks;
  };
  // The function takes the whole header line, its line break included. Names match in any case but
  // as whole tokens, so "gzipped" does not count. A q of 0 withdraws that one coding: "gzip;q=0,
  // deflate" still asks, through deflate.
  const Row rows[] = {
      {"Accept-Encoding: gzip\r\n", true},
      {"Accept-Encoding: GZip\r\n", true},
      {"Accept-Encoding: x-gzip\r\n", true},
      {"Accept-Encoding: br, deflate\r\n", true},
      {"Accept-Encoding: *\r\n", true},
      {"Accept-Encoding: gzip;q=0.5, br\r\n", true},
      {"Accept-Encoding: gzip ; q=1\r\n", true},
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: gzip;q=0.000, deflate;q=0\r\n", false},
      {"Accept-Encoding: gzip;q=0, deflate\r\n", true},
      {"Accept-Encoding: br, zstd\r\n", false},
      {"Accept-Encoding: identity\r\n", false},
      {"Accept-Encoding: gzipped\r\n", false},
      {"Accept-Encoding: \r\n", false},
      // Lines no request carries: a bare value GetHeaders stored, a line with breaks in it.
      {"gzip", false},
      {"Accept-Encoding: gzip", false},
      {"Accept-Encoding: br\r\nX: gzip\r\n", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AsksForDecodedContent(row.line), row.asks) << row.line;
  }
}

// Codings are listed in the order they were applied, so decode holds them reversed: "deflate,
// X-GZIP" gives Gzip, then Deflate. Values from separate header lines join into one list before
// the reversal, which is why {"deflate", "gzip"} gives the same result.
TEST(ContentCodings, ContentEncodingIsAListWithoutFraming) {
  struct Row {
    std::vector<std::string_view> values;
    std::vector<TransferCoding> decode;  // in the order undone
    std::string refused;
  };
  const Row rows[] = {
      {{"gzip"}, {TransferCoding::Gzip}, ""},
      {{"deflate, X-GZIP"}, {TransferCoding::Gzip, TransferCoding::Deflate}, ""},
      {{"deflate", "gzip"}, {TransferCoding::Gzip, TransferCoding::Deflate}, ""},
      {{" identity , gzip "}, {TransferCoding::Gzip}, ""},
      {{""}, {}, ""},
      // chunked is framing, never a content coding
      {{"gzip, chunked"}, {}, "chunked"},
      {{"br"}, {}, "br"},
      {{"gzip;level=9"}, {}, "gzip;level=9"},
  };
  for (const Row& row : rows) {
    const TransferCodingList list = ParseContentCodings(row.values);
    const std::string name = row.values.empty() ? "" : std::string(row.values[0]);
    EXPECT_FALSE(list.chunked) << name;
    EXPECT_EQ(list.refused, row.refused) << name;
    // After a refusal the test makes no demand on decode; a row with a refused coding leaves it
    // empty without that being compared.
    if (row.refused.empty()) {
      EXPECT_EQ(list.decode, row.decode) << name;
    }
  }
}

// A text of several 512-byte pieces, plain ASCII (its string is its bytes).
std::string Resource() {
  // The lines add up to 9890 bytes: 22 fixed characters in each of 400 lines, plus 1090 digits.
  // That takes the decoded body across many 512-byte boundaries.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the resource\n";
  return text;
}

// Pairs a download with the mapping from body bytes to what that download should hand out, so one
// table of replies can serve sinks whose output differs.
struct Sink {
  // In each entry run also sets result: GetHttpFile's own code for the file sinks, 0 or -1 for the
  // two that return an optional. The test compares the number for the file sinks alone.
  const char* name;
  // Runs the download; the bytes it handed out (or wrote), std::nullopt on failure.
  std::function<std::optional<std::string>(HttpComp&, const TempDir&, int& result)> run;
  // What it hands out for body bytes as they stand.
  std::function<std::string(const std::string&)> of;
};

std::string Same(const std::string& bytes) {
  return bytes;
}

const Sink kSinks[] = {
    {"GetHttpFile, binary",
     [](HttpComp& comp, const TempDir& dir, int& result) -> std::optional<std::string> {
       // This call is what separates the binary entry from the text mode entry below. It cannot
       // leak into that one, because the test makes a new HttpComp for each sink and row.
       comp.PutImageToFile(1);
       result = comp.GetHttpFile("127.0.0.1", "/r", dir.File("r.bin"), "", "");
       if (result != 0) return std::nullopt;
       return ReadFile(dir.File("r.bin"));
     },
     Same},
    {"GetHttpFile, text mode",
     [](HttpComp& comp, const TempDir& dir, int& result) -> std::optional<std::string> {
       result = comp.GetHttpFile("127.0.0.1", "/r", dir.File("r.txt"), "", "");
       if (result != 0) return std::nullopt;
       return ReadFile(dir.File("r.txt"));
     },
     Same},
    {"GetHttpFileIntoString",
     [](HttpComp& comp, const TempDir&, int& result) {
       std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/r", "", "");
       result = text ? 0 : -1;
       return text;
     },
     [](const std::string& bytes) {
       // The string sink's text ends before the first zero byte and then passes through ReplyText.
       // For Resource, find returns npos and substr keeps everything; a gzip body passed on as
       // sent is binary and can be cut much earlier.
       return text::ReplyText(bytes.substr(0, bytes.find('\0')), "");
     }},
    {"GetHttpFileIntoVar",
     [](HttpComp& comp, const TempDir&, int& result) -> std::optional<std::string> {
       std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/r", "", "");
       result = bytes ? 0 : -1;
       if (!bytes) return std::nullopt;
       // The size is passed explicitly so that zero bytes in a compressed body do not end the
       // string.
       return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
     },
     Same},
};

TEST(ContentCodings, EverySinkGetsTheDecodedBodyWhenAskedAndTheBytesAsSentOtherwise) {
  const std::string body = Resource();
  const std::string gz = test::Gzip(body);
  const std::string zlib = test::Compress(body, test::Wrap::Zlib);
  // The coding name deflate is sent both with the zlib wrapper and as a bare stream, so the reader
  // has to accept either form under the one name.
  const std::string raw = test::Compress(body, test::Wrap::Raw);
  // Deflate inside, gzip outside, which a reply must list as "deflate, gzip". Undoing them in the
  // written order would feed gzip bytes to the deflate reader.
  const std::string nested = test::Gzip(zlib);
  struct Row {
    const char* name;
    const char* acceptEncoding;  // null: never set
    std::vector<std::string> headers;
    std::string sent;  // the body bytes on the wire
    bool chunked;
    std::optional<std::string> expected;  // the body bytes the sink is given; null: failure
    std::string coding;                   // failure: the coding the text names
  };
  // The damaged rows fail at different points. The first keeps the 10 bytes of a plain gzip header
  // and breaks the data after it; the second stops halfway, yet its length matches the bytes sent,
  // so just the decoder can notice; the third decodes fully and then has "tail" left over.
  const Row rows[] = {
      {"gzip, asked", "gzip", {"Content-Encoding: gzip"}, gz, false, body, ""},
      {"x-gzip, asked by *, chunked", "*", {"Content-Encoding: x-gzip"}, gz, true, body, ""},
      {"deflate in zlib, asked among others",
       "br, deflate",
       {"Content-Encoding: deflate"},
       zlib,
       false,
       body,
       ""},
      {"raw deflate", "deflate", {"Content-Encoding: Deflate"}, raw, true, body, ""},
      {"a list, undone last one first",
       "gzip, deflate",
       {"Content-Encoding: deflate, gzip"},
       nested,
       false,
       body,
       ""},
      {"two lines make one list",
       "gzip, deflate",
       {"Content-Encoding: deflate", "Content-Encoding: gzip"},
       nested,
       true,
       body,
       ""},
      {"a transfer coding under the content coding",
       "gzip",
       {"Transfer-Encoding: gzip", "Content-Encoding: gzip"},
       test::Gzip(gz),
       true,
       body,
       ""},
      {"identity is no coding", "gzip", {"Content-Encoding: identity"}, body, false, body, ""},
      {"not asked: as sent", nullptr, {"Content-Encoding: gzip"}, gz, false, gz, ""},
      {"asked with q=0: as sent", "gzip;q=0", {"Content-Encoding: gzip"}, gz, false, gz, ""},
      {"asked for another coding: as sent", "br", {"Content-Encoding: gzip"}, gz, true, gz, ""},
      {"a coding the reader cannot undo",
       "gzip, br",
       {"Content-Encoding: br"},
       "\x1b\x02",
       false,
       std::nullopt,
       "br"},
      {"corrupt gzip",
       "gzip",
       {"Content-Encoding: gzip"},
       gz.substr(0, 10) + "garbage!",
       false,
       std::nullopt,
       "gzip"},
      {"gzip cut short inside its length",
       "gzip",
       {"Content-Encoding: gzip"},
       gz.substr(0, gz.size() / 2),
       false,
       std::nullopt,
       "gzip"},
      {"bytes after the gzip stream",
       "gzip",
       {"Content-Encoding: gzip"},
       gz + "tail",
       false,
       std::nullopt,
       "gzip"},
  };
  for (const Sink& sink : kSinks) {
    for (const Row& row : rows) {
      const std::string name = std::string(sink.name) + ", " + row.name;
      std::vector<std::string> headers = row.headers;
      headers.push_back("Content-Type: text/plain");
      // Added after the row's own headers, so in the row with "Transfer-Encoding: gzip" chunked
      // comes last, as HTTP requires of the outermost framing. That body is compressed twice: one
      // layer goes with the transfer coding, the other with the content coding.
      if (row.chunked) headers.push_back("Transfer-Encoding: chunked");
      const std::string reply = row.chunked ? HttpReply(200, headers, Chunked(row.sent, 700), false)
                                            : HttpReply(200, headers, row.sent);
      HttpComp comp;
      test::ScriptedConnections connections(comp, Script().Send(reply).ThenKeepOpen());
      comp.PutPort(connections.Port());
      if (row.acceptEncoding) comp.PutAcceptEncoding(row.acceptEncoding);
      // firstTotal starts at -2 because -1 is a real value here, an unknown total. The hook can
      // thus tell "not called yet" from a first call that reported -1.
      double lastReceived = -1, lastTotal = -1, firstTotal = -2;
      comp.SetProgressHook([&](double received, double total) {
        if (firstTotal == -2) firstTotal = total;
        lastReceived = received;
        lastTotal = total;
      });
      TempDir dir;
      int result = 0;
      std::optional<std::string> got = sink.run(comp, dir, result);
      // This has to be an ASSERT: the branch below dereferences both optionals, which is valid
      // only when they agree.
      ASSERT_EQ(got.has_value(), row.expected.has_value())
          << name << ": " << comp.GetShowErrorMessage();
      if (got) {
        EXPECT_TRUE(*got == sink.of(*row.expected)) << name << ": " << got->size() << " bytes";
        // The progress counts the decoded body; its total is unknown before the end when it
        // is decoded, the Content-Length otherwise.
        EXPECT_EQ(lastReceived, static_cast<double>(row.expected->size())) << name;
        EXPECT_EQ(lastTotal, static_cast<double>(row.expected->size())) << name;
        // Differing bytes are taken as the sign of decoding. The identity row sends the body
        // itself, so its first total must be the full 9890, while a gzip row that was asked for
        // must start at -1.
        const bool decoded = *row.expected != row.sent;
        const double announced = row.chunked || decoded ? -1 : static_cast<double>(row.sent.size());
        EXPECT_EQ(firstTotal, announced) << name;
      } else {
        // A test for the prefix, with the comma included: GetHttpFileIntoString and
        // GetHttpFileIntoVar also begin with "GetHttpFile" but have no result code or file to
        // check.
        if (std::string(sink.name).rfind("GetHttpFile,", 0) == 0) {
          EXPECT_EQ(result, 49) << name;
          EXPECT_FALSE(test::FileExists(dir.File("r.bin")) || test::FileExists(dir.File("r.txt")))
              << name;
        }
        // An unknown coding and a damaged stream give the same sentence, so the coding's name is
        // the one part that varies by row.
        EXPECT_EQ(comp.GetShowErrorMessage(),
                  "The reply from " + connections.Address() +
                      " uses a content coding that cannot be decoded: " + row.coding + ".")
            << name;
      }
    }
  }
}

// The page a mirror scans is the decoded one: its image is fetched, its value rewritten.
TEST(ContentCodings, AMirrorOfACompressedPageFetchesItsImages) {
  const std::string page = "<html><body><img src=\"logo.gif\"></body></html>";
  // The explicit length of 10, six letters and four bytes, is needed because the data holds a zero
  // byte that would otherwise end the string.
  const std::string image = std::string("GIF89a\x01\x00\x00\x80", 10);
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    // The handler runs on the server's threads and refers to page and image, which are declared
    // earlier and so outlive the server. A request for another path gets an empty script, which
    // sends no reply.
    test::ScriptedServer server([&](const std::string& request) {
      Script script;
      if (request.rfind("GET /index.htm ", 0) == 0) {
        // The page is compressed only on request, so the run without the line still gives the scan
        // readable HTML. The image is compressed in both runs, which shows whether its coding was
        // undone.
        const bool gzipped = request.find("Accept-Encoding: gzip\r\n") != std::string::npos;
        script.Send(gzipped ? HttpReply(200, {"Content-Type: text/html", "Content-Encoding: gzip"},
                                        test::Gzip(page))
                            : HttpReply(200, {"Content-Type: text/html"}, page));
      } else if (request.rfind("GET /logo.gif ", 0) == 0) {
        script.Send(HttpReply(200, {"Content-Type: image/gif", "Content-Encoding: gzip"},
                              test::Gzip(image)));
      }
      return script;
    });
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    if (asked) comp.PutAcceptEncoding("gzip");
    comp.PutMakeOffLine(1);
    ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", ""), 0)
        << comp.GetShowErrorMessage();
    EXPECT_EQ(ReadFile(dir.File("index.htm")),
              "<html><body><img src=\"index_Figs/logo.gif\"></body></html>");
    // The image is decoded too when asked; without the asking line it is the resource as
    // the server sent it.
    EXPECT_TRUE(ReadFile(dir.File("index_Figs/logo.gif")) == (asked ? image : test::Gzip(image)));
    // One request for the page and one for the image: neither was fetched a second time to be
    // decoded or rewritten.
    EXPECT_EQ(server.Requests().size(), 2u);
  }
}

}  // namespace
}  // namespace tarnwick
