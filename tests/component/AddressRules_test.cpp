#include "component/http/AddressRules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarnwick {
namespace {

// Turns an operation into text for failure messages, since a scoped enum has no stream output of
// its own. A new enumerator needs a case here, or its failures are reported under "?".
const char* NameOf(AddressOperation operation) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a missing case. The return after the switch covers values that match none.
  switch (operation) {
    case AddressOperation::GetHttpFile: return "GetHttpFile";
    case AddressOperation::MirrorEntry: return "MirrorEntry";
    case AddressOperation::Download: return "Download";
    case AddressOperation::GetHttpFileIntoString: return "GetHttpFileIntoString";
    case AddressOperation::GetHttpFileIntoVar: return "GetHttpFileIntoVar";
    case AddressOperation::PutHttpFile: return "PutHttpFile";
    case AddressOperation::DeleteFile: return "DeleteFile";
    case AddressOperation::GetHeaders: return "GetHeaders";
    case AddressOperation::PostHttpFile: return "PostHttpFile";
  }
  return "?";
}

struct Row {
  // Selects the rule set, and the same input can split quite differently under another one. "h/p"
  // with no path gives "h" and "/p" for GetHttpFile, "h" and "/p/" for Download, "h" and "p" for
  // GetHttpFileIntoString, and stays whole as "h/p" for MirrorEntry.
  AddressOperation operation;
  std::string hostIn;
  std::string pathIn;
  std::string host;
  // Path after normalising. A leading slash is not common to all operations: for "h/" with "rel"
  // PutHttpFile gives "/rel", GetHttpFileIntoVar joins host remainder and argument to "//rel", and
  // GetHttpFile keeps "rel". White space before the slash counts too: "\r\n/p" becomes "/p" for
  // PutHttpFile but "/\r\n/p" for Download.
  std::string path;
  // Name used for the connection, held apart from the host because the two can differ. In this
  // table they do so in two DeleteFile rows: " h" gives host "h" but connect name " h", and the
  // row starting with a tab keeps that tab here.
  std::string connectName;
};

// Each operation over the same inputs: a scheme at the start, after white space or in the
// middle; backslashes in host and path; a path in the host text with and without a path
// argument; leading white space of either part.
const Row kRows[] = {
      {AddressOperation::GetHttpFile, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::GetHttpFile, "http://example.org/x/y", "", "example.org", "/x/y", "example.org"},
      {AddressOperation::GetHttpFile, "HTTP://Example.org\\x\\y", "", "Example.org", "/x/y", "Example.org"},
      {AddressOperation::GetHttpFile, "  http://h/p", "q", "//h/p", "q", "//h/p"},
      {AddressOperation::GetHttpFile, "\t h\\d/e", " \\p\\q", "h/d/e", "/p/q", "h/d/e"},
      {AddressOperation::GetHttpFile, "xhttp://h/p", "", "", "/h/p", ""},
      {AddressOperation::GetHttpFile, "h/p", "", "h", "/p", "h"},
      {AddressOperation::GetHttpFile, "h", "", "h", "", "h"},
      {AddressOperation::GetHttpFile, "h/", "rel", "h/", "rel", "h/"},
      {AddressOperation::GetHttpFile, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::GetHttpFile, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::GetHttpFile, "http://", "", "", "", ""},
      {AddressOperation::GetHttpFile, "a\\b", "c", "a/b", "c", "a/b"},
      {AddressOperation::MirrorEntry, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::MirrorEntry, "http://example.org/x/y", "", "http://example.org/x/y", "", "http://example.org/x/y"},
      {AddressOperation::MirrorEntry, "HTTP://Example.org\\x\\y", "", "HTTP://Example.org\\x\\y", "", "HTTP://Example.org\\x\\y"},
      {AddressOperation::MirrorEntry, "  http://h/p", "q", "http://h/p", "q", "http://h/p"},
      {AddressOperation::MirrorEntry, "\t h\\d/e", " \\p\\q", "h\\d/e", "\\p\\q", "h\\d/e"},
      {AddressOperation::MirrorEntry, "xhttp://h/p", "", "xhttp://h/p", "", "xhttp://h/p"},
      {AddressOperation::MirrorEntry, "h/p", "", "h/p", "", "h/p"},
      {AddressOperation::MirrorEntry, "h", "", "h", "", "h"},
      {AddressOperation::MirrorEntry, "h/", "rel", "h/", "rel", "h/"},
      {AddressOperation::MirrorEntry, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::MirrorEntry, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::MirrorEntry, "http://", "", "http://", "", "http://"},
      {AddressOperation::MirrorEntry, "a\\b", "c", "a\\b", "c", "a\\b"},
      {AddressOperation::Download, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::Download, "http://example.org/x/y", "", "http:", "//example.org/x/y/", "http:"},
      {AddressOperation::Download, "HTTP://Example.org\\x\\y", "", "HTTP:", "//Example.org\\x\\y/", "HTTP:"},
      {AddressOperation::Download, "  http://h/p", "q", "  http:", "//h/p/q", "  http:"},
      {AddressOperation::Download, "\t h\\d/e", " \\p\\q", "\t h\\d", "/e/ \\p\\q", "\t h\\d"},
      {AddressOperation::Download, "xhttp://h/p", "", "xhttp:", "//h/p/", "xhttp:"},
      {AddressOperation::Download, "h/p", "", "h", "/p/", "h"},
      {AddressOperation::Download, "h", "", "h", "/", "h"},
      {AddressOperation::Download, "h/", "rel", "h", "//rel", "h"},
      {AddressOperation::Download, " h", "/dav/x", " h", "/dav/x", " h"},
      {AddressOperation::Download, "h", "\r\n/p", "h", "/\r\n/p", "h"},
      {AddressOperation::Download, "http://", "", "http:", "///", "http:"},
      {AddressOperation::Download, "a\\b", "c", "a\\b", "/c", "a\\b"},
      {AddressOperation::GetHttpFileIntoString, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::GetHttpFileIntoString, "http://example.org/x/y", "", "example.org", "x/y", "example.org"},
      {AddressOperation::GetHttpFileIntoString, "HTTP://Example.org\\x\\y", "", "Example.org\\x\\y", "", "Example.org\\x\\y"},
      {AddressOperation::GetHttpFileIntoString, "  http://h/p", "q", "//h/p", "q", "//h/p"},
      {AddressOperation::GetHttpFileIntoString, "\t h\\d/e", " \\p\\q", "h\\d/e", "\\p\\q", "h\\d/e"},
      {AddressOperation::GetHttpFileIntoString, "xhttp://h/p", "", "", "h/p", ""},
      {AddressOperation::GetHttpFileIntoString, "h/p", "", "h", "p", "h"},
      {AddressOperation::GetHttpFileIntoString, "h", "", "h", "", "h"},
      {AddressOperation::GetHttpFileIntoString, "h/", "rel", "h/", "rel", "h/"},
      {AddressOperation::GetHttpFileIntoString, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::GetHttpFileIntoString, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::GetHttpFileIntoString, "http://", "", "", "", ""},
      {AddressOperation::GetHttpFileIntoString, "a\\b", "c", "a\\b", "c", "a\\b"},
      {AddressOperation::GetHttpFileIntoVar, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::GetHttpFileIntoVar, "http://example.org/x/y", "", "example.org", "/x/y", "example.org"},
      {AddressOperation::GetHttpFileIntoVar, "HTTP://Example.org\\x\\y", "", "Example.org\\x\\y", "/", "Example.org\\x\\y"},
      {AddressOperation::GetHttpFileIntoVar, "  http://h/p", "q", "", "//h/p/q", ""},
      {AddressOperation::GetHttpFileIntoVar, "\t h\\d/e", " \\p\\q", "h\\d", "/e/\\p\\q", "h\\d"},
      {AddressOperation::GetHttpFileIntoVar, "xhttp://h/p", "", "", "/h/p", ""},
      {AddressOperation::GetHttpFileIntoVar, "h/p", "", "h", "/p", "h"},
      {AddressOperation::GetHttpFileIntoVar, "h", "", "h", "/", "h"},
      {AddressOperation::GetHttpFileIntoVar, "h/", "rel", "h", "//rel", "h"},
      {AddressOperation::GetHttpFileIntoVar, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::GetHttpFileIntoVar, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::GetHttpFileIntoVar, "http://", "", "", "/", ""},
      {AddressOperation::GetHttpFileIntoVar, "a\\b", "c", "a\\b", "/c", "a\\b"},
      {AddressOperation::PutHttpFile, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::PutHttpFile, "http://example.org/x/y", "", "example.org", "/", "example.org"},
      {AddressOperation::PutHttpFile, "HTTP://Example.org\\x\\y", "", "Example.org\\x\\y", "/", "Example.org\\x\\y"},
      {AddressOperation::PutHttpFile, "  http://h/p", "q", "h", "/q", "h"},
      {AddressOperation::PutHttpFile, "\t h\\d/e", " \\p\\q", "h\\d", "/\\p\\q", "h\\d"},
      {AddressOperation::PutHttpFile, "xhttp://h/p", "", "", "/", ""},
      {AddressOperation::PutHttpFile, "h/p", "", "h", "/", "h"},
      {AddressOperation::PutHttpFile, "h", "", "h", "/", "h"},
      {AddressOperation::PutHttpFile, "h/", "rel", "h", "/rel", "h"},
      {AddressOperation::PutHttpFile, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::PutHttpFile, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::PutHttpFile, "http://", "", "", "/", ""},
      {AddressOperation::PutHttpFile, "a\\b", "c", "a\\b", "/c", "a\\b"},
      {AddressOperation::DeleteFile, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::DeleteFile, "http://example.org/x/y", "", "example.org", "/", "example.org"},
      {AddressOperation::DeleteFile, "HTTP://Example.org\\x\\y", "", "Example.org\\x\\y", "/", "Example.org\\x\\y"},
      {AddressOperation::DeleteFile, "  http://h/p", "q", "", "/q", ""},
      {AddressOperation::DeleteFile, "\t h\\d/e", " \\p\\q", "h\\d", "/\\p\\q", "\t h\\d"},
      {AddressOperation::DeleteFile, "xhttp://h/p", "", "", "/", ""},
      {AddressOperation::DeleteFile, "h/p", "", "h", "/", "h"},
      {AddressOperation::DeleteFile, "h", "", "h", "/", "h"},
      {AddressOperation::DeleteFile, "h/", "rel", "h", "/rel", "h"},
      {AddressOperation::DeleteFile, " h", "/dav/x", "h", "/dav/x", " h"},
      {AddressOperation::DeleteFile, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::DeleteFile, "http://", "", "", "/", ""},
      {AddressOperation::DeleteFile, "a\\b", "c", "a\\b", "/c", "a\\b"},
      {AddressOperation::GetHeaders, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::GetHeaders, "http://example.org/x/y", "", "example.org", "/", "example.org"},
      {AddressOperation::GetHeaders, "HTTP://Example.org\\x\\y", "", "Example.org", "/", "Example.org"},
      {AddressOperation::GetHeaders, "  http://h/p", "q", "h", "/q", "h"},
      {AddressOperation::GetHeaders, "\t h\\d/e", " \\p\\q", "h", "/\\p\\q", "h"},
      {AddressOperation::GetHeaders, "xhttp://h/p", "", "", "/", ""},
      {AddressOperation::GetHeaders, "h/p", "", "h", "/", "h"},
      {AddressOperation::GetHeaders, "h", "", "h", "/", "h"},
      {AddressOperation::GetHeaders, "h/", "rel", "h", "/rel", "h"},
      {AddressOperation::GetHeaders, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::GetHeaders, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::GetHeaders, "http://", "", "", "/", ""},
      {AddressOperation::GetHeaders, "a\\b", "c", "a", "/c", "a"},
      {AddressOperation::PostHttpFile, "example.org", "/a/b.htm", "example.org", "/a/b.htm", "example.org"},
      {AddressOperation::PostHttpFile, "http://example.org/x/y", "", "example.org", "/", "example.org"},
      {AddressOperation::PostHttpFile, "HTTP://Example.org\\x\\y", "", "Example.org\\x\\y", "/", "Example.org\\x\\y"},
      {AddressOperation::PostHttpFile, "  http://h/p", "q", "", "/q", ""},
      {AddressOperation::PostHttpFile, "\t h\\d/e", " \\p\\q", "h\\d", "/\\p\\q", "h\\d"},
      {AddressOperation::PostHttpFile, "xhttp://h/p", "", "", "/", ""},
      {AddressOperation::PostHttpFile, "h/p", "", "h", "/", "h"},
      {AddressOperation::PostHttpFile, "h", "", "h", "/", "h"},
      {AddressOperation::PostHttpFile, "h/", "rel", "h", "/rel", "h"},
      {AddressOperation::PostHttpFile, " h", "/dav/x", "h", "/dav/x", "h"},
      {AddressOperation::PostHttpFile, "h", "\r\n/p", "h", "/p", "h"},
      {AddressOperation::PostHttpFile, "http://", "", "", "/", ""},
      {AddressOperation::PostHttpFile, "a\\b", "c", "a\\b", "/c", "a\\b"},
};

// Runs the whole table in one test. The checks don't stop at a mismatch, so one run lists every
// row that a rule change affects.
TEST(AddressRules, EachOperationNormalisesHostAndPathByItsRow) {
  std::set<AddressOperation> covered;
  for (const Row& row : kRows) {
    // A set ignores the repeats, so thirteen rows of one operation add a single entry to the final
    // count.
    covered.insert(row.operation);
    NormalisedAddress got = NormaliseAddress(row.operation, row.hostIn, row.pathIn);
    // Rebuilds the call as text, for example PutHttpFile("h/", "rel"), because a bare mismatch
    // would not tell which of the 117 rows failed. The inputs go in unescaped, so tabs and line
    // breaks show up as themselves in the message.
    const std::string name = std::string(NameOf(row.operation)) + "(\"" + row.hostIn + "\", \"" +
                             row.pathIn + "\")";
    // Host, path and connect name are checked one by one, so a failure tells which of the three
    // changed.
    EXPECT_EQ(got.host, row.host) << name;
    EXPECT_EQ(got.path, row.path) << name;
    EXPECT_EQ(got.connectName, row.connectName) << name;
  }
  // Nine is the number of distinct operations in the table, not of rows. Deleting all rows of one
  // operation fails here, and adding rows for a tenth means raising the number.
  EXPECT_EQ(covered.size(), 9u) << "every operation has rows";
}

// Covers the rule lookup by itself: an operation with an empty rule set fails here by name,
// whatever its table rows say. The list is written out by hand, so a new operation is checked only
// once it is added to it.
TEST(AddressRules, EveryOperationHasRules) {
  for (AddressOperation operation :
       {AddressOperation::GetHttpFile, AddressOperation::MirrorEntry, AddressOperation::Download,
        AddressOperation::GetHttpFileIntoString, AddressOperation::GetHttpFileIntoVar,
        AddressOperation::PutHttpFile, AddressOperation::DeleteFile, AddressOperation::GetHeaders,
        AddressOperation::PostHttpFile}) {
    // Only the presence of rules is asked for; what they do is settled by the table above.
    EXPECT_FALSE(AddressRulesOf(operation).empty()) << NameOf(operation);
  }
}

}  // namespace
}  // namespace tarnwick
