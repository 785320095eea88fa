// Header fields of a reply: line ends, unfolding, trimming and the end of the block.
#include "component/http/HeaderFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the parsed fields into pairs of strings, which compare with == as a whole list. A vector
// keeps block order and repeated names, so a reordered, lost or extra field fails the test; a map
// would hide some of these.
Fields Parse(std::string_view block) {
  Fields out;
  for (HeaderField& f : ParseHeaderFields(block)) out.emplace_back(f.name, f.value);
  return out;
}

// The block is a std::string and not a C string because one row has NUL bytes in it.
struct Row {
  const char* name;
  std::string block;
  Fields fields;
};

TEST(HeaderFields, SplitsAHeaderBlockIntoUnfoldedTrimmedFields) {
  // In the folding row, "a  ", " \t b" and "\tc" each lose their outer blanks and are joined by
  // one blank into "a b c". A line of only blanks is still a continuation, not the empty line that
  // ends the block, so the " b" after it joins "a". The NUL row passes its length, 15, since the
  // literal would otherwise stop after "A: x".
  const Row rows[] = {
      {"empty block", "", {}},
      {"CR LF and lone LF line ends",
       "A: 1\r\nB: 2\nC: 3\r\n\r\n",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"blanks and tabs around a value",
       "Content-Length:  219  \r\nX:\t42\t\r\n",
       {{"Content-Length", "219"}, {"X", "42"}}},
      {"no blank after the colon, an empty value",
       "Date:Tue\r\nServer:   \r\nE:\r\n",
       {{"Date", "Tue"}, {"Server", ""}, {"E", ""}}},
      {"the first colon splits; later ones are in the value",
       "Location: http://h:8/x\r\n",
       {{"Location", "http://h:8/x"}}},
      {"names keep their case and their blanks",
       "date: d\r\nDate : e\r\n",
       {{"date", "d"}, {"Date ", "e"}}},
      {"a line without a colon is no field", "garbage\r\nA: 1\r\n", {{"A", "1"}}},
      {"a folded value becomes one line with one blank per fold",
       "Transfer-Encoding:\r\n chunked\r\nX: a  \r\n \t b\r\n\tc\r\nY: z\r\n",
       {{"Transfer-Encoding", "chunked"}, {"X", "a b c"}, {"Y", "z"}}},
      {"a fold of only blanks adds nothing", "X: a\r\n   \r\n\t\r\n b\r\n", {{"X", "a b"}}},
      {"a folded line ends with a lone LF", "X: a\n b\nY: c\n", {{"X", "a b"}, {"Y", "c"}}},
      {"a continuation before any field is dropped",
       " lost: 1\r\n\tlost\r\nA: 1\r\n",
       {{"A", "1"}}},
      {"a continuation after a line that is no field is dropped",
       "A: 1\r\nnot a field\r\n more\r\n",
       {{"A", "1"}}},
      {"the first empty line ends the block", "A: 1\r\n\r\nB: 2\r\n", {{"A", "1"}}},
      {"a lone LF empty line ends the block", "A: 1\n\nB: 2\n", {{"A", "1"}}},
      {"CR bytes before the LF belong to the line end",
       "A: 1\r\r\nB: 2\r\n",
       {{"A", "1"}, {"B", "2"}}},
      {"a bare CR inside a line stays in the value", "A: x\ry\r\n", {{"A", "x\ry"}}},
      {"a last line without a line end counts as it stands",
       "A: 1\r\nB: cut",
       {{"A", "1"}, {"B", "cut"}}},
      {"NUL bytes are kept",
       std::string("A: x\0y\r\nB\0: 2\r\n", 15),
       {{"A", std::string("x\0y", 3)}, {std::string("B\0", 2), "2"}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Parse(row.block), row.fields) << row.name;
  }
}

// Lengths must match as well, so the name "Date " with its blank kept is not equal to "Date". "["
// and "{" differ by 0x20, just as "A" and "a" do, so folding by that bit without checking for a
// letter would wrongly match them.
TEST(HeaderFields, NamesCompareIgnoringLetterCase) {
  EXPECT_TRUE(FieldNameEquals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(FieldNameEquals("Content-Length", "Content-Length "));
  EXPECT_FALSE(FieldNameEquals("Content-Lengt", "Content-Length"));
  // Only ASCII letters fold: "[" is not "{" and "@" is not "`".
  EXPECT_FALSE(FieldNameEquals("[@", "{`"));
}

// Generated blocks of the bytes that matter to the parser: whatever they hold, every field has
// a name without ":" or LF that does not begin with a blank, a value without LF and without
// blanks or tabs at either end, and no more fields come out than lines went in.
TEST(HeaderFieldsGenerated, AnyBlockGivesWellFormedFields) {
  const char alphabet[] = {'a', 'B', ':', ' ', '\t', '\r', '\n', '\0', 'x', '-'};
  // The fixed seed repeats the same blocks on each run with the same standard library, so a
  // reported round number can be reproduced.
  std::mt19937 random(2024);
  for (int round = 0; round < 2000; ++round) {
    // The length may be 0, so the empty block is covered too. The blanks are placeholders that the
    // next line overwrites.
    std::string block(std::uniform_int_distribution<std::size_t>(0, 80)(random), ' ');
    // The range 0 to 9 must follow the ten entries of alphabet: a larger bound reads past the
    // array, a smaller one leaves bytes untried.
    for (char& c : block) c = alphabet[std::uniform_int_distribution<int>(0, 9)(random)];
    const std::vector<HeaderField> fields = ParseHeaderFields(block);
    // The 1 allows for a last line without a line end: "A:x" holds no LF but may still give one
    // field.
    EXPECT_LE(fields.size(),
              static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) + 1)
        << "round " << round;
    for (const HeaderField& f : fields) {
      EXPECT_EQ(f.name.find_first_of(":\n"), std::string::npos) << "round " << round;
      // An empty name is accepted, as a line may begin with its colon; the test for it must come
      // before name[0] is examined.
      EXPECT_FALSE(!f.name.empty() && (f.name[0] == ' ' || f.name[0] == '\t')) << "round " << round;
      EXPECT_EQ(f.value.find('\n'), std::string::npos) << "round " << round;
      if (!f.value.empty()) {
        // front() and back() need a non-empty value, hence the guard. Only blanks and tabs are
        // ruled out at the ends; a CR there is not checked.
        for (char end : {f.value.front(), f.value.back()}) {
          EXPECT_TRUE(end != ' ' && end != '\t') << "round " << round;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
