// Names of the mirror folder's files that work from disk.
#include "component/mirror/LocalNames.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnwick::mirror {
namespace {

TEST(FolderNames, NamesFromAddresses) {
  struct Row {
    const char* name;
    std::string target;
    const char* wantedExtension;
    std::string expected;
  };
  // The expected texts call ShortHash themselves, so the table fixes where the hash stands but not
  // what it looks like. A wanted extension is added unless the name has it in any letter case:
  // "x.php" becomes a ".css" file, "S.CSS" stays. The literal with "\x01" is split because the "b"
  // after it is a hex digit and would join the escape.
  const Row rows[] = {
      {"the last segment", "/css/style.css", "", "style.css"},
      {"a query gets its hash before the extension", "/css/style.css?v=3", "",
       "style-" + ShortHash("v=3") + ".css"},
      {"an empty query is a query", "/a.png?", "", "a-" + ShortHash("") + ".png"},
      {"a directory", "/dir/", "", "index"},
      {"a directory as a page", "/dir/", "html", "index.html"},
      {"a sheet named otherwise", "/x.php?a=1", "css", "x.php-" + ShortHash("a=1") + ".css"},
      {"the wanted extension in another case", "/S.CSS", "css", "S.CSS"},
      {"no extension", "/LICENSE", "", "LICENSE"},
      {"an extension too long to be one", "/a.verylongext", "", "a.verylongext"},
      {"a leading dot", "/.htaccess", "", "_htaccess"},
      {"a dot alone", "/.", "", "_"},
      {"two dots", "/..", "", "_."},
      {"bytes a file system would not take",
       std::string("/a\x01"
                   "b:c*d<e>f|g\"h\\i.png"),
       "", "a_b_c_d_e_f_g_h_i.png"},
      {"percent escapes stay as written", "/a%2Fb%20c.png", "", "a%2Fb%20c.png"},
      {"non-ASCII bytes", "/caf\xC3\xA9.png", "", "caf__.png"},
      {"a name Windows reserves", "/CON.txt", "", "_CON.txt"},
      {"a comma, which would split a srcset", "/a,b.png", "", "a_b.png"},
  };
  for (const Row& row : rows) {
    // A new object for each row keeps names of earlier rows from adding a number to this one.
    FolderNames names;
    EXPECT_EQ(names.Take(row.target, row.wantedExtension), row.expected) << row.name;
  }
}

TEST(FolderNames, CollisionsGetNumbersWithoutLetterCase) {
  FolderNames names;
  // A reserved name counts as given, so the later "/page.htm" becomes "page-2.htm".
  names.Reserve("page.htm");
  // The numbers depend on the order of the calls, which a braced list guarantees from left to
  // right; function arguments would not. Numbering ignores case but keeps the spelling asked for,
  // so "LOGO.png" becomes "LOGO-3.png". Different queries give different hashes and need no
  // number.
  const std::vector<std::string> given = {
      names.Take("/a/logo.png"),  names.Take("/b/logo.png"), names.Take("/c/LOGO.png"),
      names.Take("/d/Logo.PNG"),  names.Take("/page.htm"),   names.Take("/s.css?v=1"),
      names.Take("/t/s.css?v=1"), names.Take("/s.css?v=2"),  names.Take("/s.css"),
  };
  const std::vector<std::string> expected = {
      "logo.png",
      "logo-2.png",
      "LOGO-3.png",
      "Logo-4.PNG",
      "page-2.htm",
      "s-" + ShortHash("v=1") + ".css",
      "s-" + ShortHash("v=1") + "-2.css",
      "s-" + ShortHash("v=2") + ".css",
      "s.css",
  };
  EXPECT_EQ(given, expected);
  EXPECT_TRUE(names.Taken("LOGO.PNG"));
  EXPECT_FALSE(names.Taken("logo-5.png"));
  // A name that a number would give is taken already: the next number is used.
  FolderNames again;
  again.Take("/x-2.png");
  again.Take("/x.png");
  EXPECT_EQ(again.Take("/y/x.png"), "x-3.png");
}

// The first two targets differ only in their 301st character, which a plain cut would lose. The
// fourth repeats the first, so whatever sets it apart must also fit within kMaxNameLength and
// leave ".png" at the end.
TEST(FolderNames, LongNamesAreCutAndStayApart) {
  FolderNames names;
  const std::string stem(300, 'a');
  const std::string first = names.Take("/" + stem + "1.png");
  const std::string second = names.Take("/" + stem + "2.png");
  const std::string third = names.Take("/" + stem + "1.png?q");
  const std::string fourth = names.Take("/" + stem + "1.png");
  for (const std::string& name : {first, second, third, fourth}) {
    EXPECT_LE(name.size(), kMaxNameLength) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
  }
  EXPECT_NE(first, second);
  EXPECT_NE(first, third);
  EXPECT_NE(first, fourth);
}

// Every name, whatever the address, stays a plain file in the folder and differs from every
// other name of the folder in more than letter case.
TEST(FolderNames, EveryNameIsSafeAndUnique) {
  FolderNames names;
  std::unordered_set<std::string> lowered;
  // Unsigned arithmetic wraps by definition, so this generator gives the same targets on every
  // platform.
  std::uint32_t state = 12345;
  const std::string alphabet = std::string("aA.?#/\\%:-_ \x01\x7F\xFF") + "zZ";
  for (int i = 0; i < 20000; ++i) {
    std::string target = "/";
    // Gives 0 to 11 characters, and 400 more in every 97th round to reach the cutting of long
    // names. In the first round 12345 >> 8 is 48, which leaves 0 of 12, so the length is 400.
    const int length = static_cast<int>((state >> 8) % 12) + (i % 97 == 0 ? 400 : 0);
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245u + 12345u;
      // The upper bits are used because the low bits of such a generator repeat after short
      // cycles.
      target += alphabet[(state >> 16) % alphabet.size()];
    }
    // This step is needed for a length of 0: the inner loop then leaves state alone, and the
    // following rounds would keep giving the bare "/".
    state = state * 1103515245u + 12345u;
    const std::string name = names.Take(target, i % 5 == 0 ? "css" : "");
    ASSERT_FALSE(name.empty()) << target;
    ASSERT_LE(name.size(), kMaxNameLength) << target;
    ASSERT_NE(name[0], '.') << target;
    for (char c : name) {
      // Where char is signed, a byte such as 0xFF would be negative, so the range is tested on the
      // unsigned value.
      const unsigned char u = static_cast<unsigned char>(c);
      ASSERT_TRUE(u > 0x20 && u < 0x7F && c != '/' && c != '\\' && c != '?' && c != '#' &&
                  c != ':' && c != '*' && c != '"' && c != '<' && c != '>' && c != '|')
          << "\"" << name << "\" for \"" << target << "\"";
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(lowered.insert(lower).second) << "\"" << name << "\" given twice";
  }
}

// The first name has no number and the second gets 2, so the last of 20000 gets 20000. Trying the
// numbers from 2 again for each name would take about 200 million lookups.
TEST(FolderNames, ManyEqualNamesStayQuick) {
  FolderNames names;
  std::string last;
  for (int i = 0; i < 20000; ++i) last = names.Take("/img/x.png");
  EXPECT_EQ(last, "x-20000.png");
}

}  // namespace
}  // namespace tarnwick::mirror
