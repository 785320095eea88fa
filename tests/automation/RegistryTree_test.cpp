// The registry's keys and the text of its file, without any file: what parses formats back to
// itself, the bounds of the text, and trees too deep for recursion.
#include "platform/automation/RegistryTree.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnwick::automation::internal::CreateKey;
using tarnwick::automation::internal::FormatRegistryText;
using tarnwick::automation::internal::kMaxKeyDepth;
using tarnwick::automation::internal::kMaxLineLength;
using tarnwick::automation::internal::OverlayRegistry;
using tarnwick::automation::internal::ParseRegistryText;
using tarnwick::automation::internal::RegistryKey;
using tarnwick::automation::internal::RegistryTreesEqual;
using tarnwick::automation::internal::ValueLineLength;

// The round-trip property for a text that parses: its keys format to a text that parses to the
// same keys, and formatting those gives the same text again. Empty when it holds, else why not.
std::string RoundTripFault(const std::string& text) {
  // Two parses are needed: the first takes any accepted spelling, the second reads the canonical
  // text made from it. Comparing the trees finds data lost or changed on the way, and comparing
  // the texts finds a format that does not settle.
  RegistryKey first;
  std::string fault;
  if (!ParseRegistryText(text, &first, &fault)) return "does not parse: " + fault;
  const std::string formatted = FormatRegistryText(first);
  RegistryKey second;
  if (!ParseRegistryText(formatted, &second, &fault)) return "its format does not parse: " + fault;
  if (!RegistryTreesEqual(first, second)) return "its format parses to other keys";
  if (FormatRegistryText(second) != formatted) return "the second format differs";
  return {};
}

struct TextRow {
  const char* name;
  std::string text;
};

// Texts as FormatRegistryText writes them: each is its own format.
const TextRow kCanonicalTexts[] = {
    {"empty", "REGEDIT4\n\n"},
    {"one key with a default value", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\"\n\n"},
    {"the root's own values", "REGEDIT4\n\n[HKEY_CLASSES_ROOT]\n@=\"r\"\n\"N\"=\"v\"\n\n"},
    {"empty keys keep their sections",
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n[HKEY_CLASSES_ROOT\\A\\B]\n\n"},
    {"escapes", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\"q\\\"\\\\\"=\"\\\\\\\"\\\\\"\n\n"},
    {"names that look like syntax",
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\;x]\n\"@\"=\"=\"\n\"[\"=\"]\"\n\n"
     "[HKEY_CLASSES_ROOT\\[a]]]\n\n[HKEY_CLASSES_ROOT\\HKEY_CLASSES_ROOT]\n\n"},
    {"blanks, tabs and an equals sign in names",
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\ a = b \t]\n\" \"=\"\t\"\n\n"},
    {"UTF-8 and bytes that are not UTF-8",
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Gr\xC3\xBC\xC3\x9F" "e\xFF]\n@=\"\xE2\x82\xAC\x80\"\n\n"},
    {"sorted without regard to case",
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\a]\n\n[HKEY_CLASSES_ROOT\\B]\n\"x\"=\"1\"\n\"Y\"=\"2\"\n\n"
     "[HKEY_CLASSES_ROOT\\c]\n\n"},
};

// RoundTripFault would also pass a text that formats to another spelling, so the format is
// compared with the row's own text as well.
TEST(RegistryText, CanonicalTextsFormatToThemselves) {
  for (const TextRow& row : kCanonicalTexts) {
    EXPECT_EQ(RoundTripFault(row.text), "") << row.name;
    RegistryKey keys;
    ASSERT_TRUE(ParseRegistryText(row.text, &keys)) << row.name;
    EXPECT_EQ(FormatRegistryText(keys), row.text) << row.name;
  }
}

// In the merged row Foo and FOO are one key: the spelling met first stays and the value met last
// wins, giving "Name"="2". A\B alone still yields a section for A, a root without values yields
// none, and a text of blank lines or nothing is read as an empty registry although it has no
// header.
TEST(RegistryText, OtherSpellingsRoundTripToTheirCanonicalText) {
  const struct {
    const char* name;
    std::string text;
    std::string canonical;
  } rows[] = {
      {"CR LF, a byte-order mark and comments",
       "\xEF\xBB\xBF; a comment\r\nREGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\"\n\n"},
      {"sections and values merged without regard to case, first spelling kept",
       "REGEDIT4\n[hkey_classes_root\\Foo]\n\"Name\"=\"1\"\n[HKEY_CLASSES_ROOT\\FOO]\n"
       "\"NAME\"=\"2\"\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Foo]\n\"Name\"=\"2\"\n\n"},
      {"blanks after a value, no line end at the end",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B]\n@=\"x\" \t",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n[HKEY_CLASSES_ROOT\\A\\B]\n@=\"x\"\n\n"},
      {"an empty root section", "REGEDIT4\n[HKEY_CLASSES_ROOT]\n", "REGEDIT4\n\n"},
      {"blank lines only", "\n \t\r\n\n", "REGEDIT4\n\n"},
      {"nothing at all", "", "REGEDIT4\n\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RoundTripFault(row.text), "") << row.name;
    RegistryKey keys;
    ASSERT_TRUE(ParseRegistryText(row.text, &keys)) << row.name;
    EXPECT_EQ(FormatRegistryText(keys), row.canonical) << row.name;
  }
}

// Names of up to four characters from an alphabet of the characters the syntax gives a meaning
// to, so that random trees meet every escape and look-alike.
std::string RandomName(std::minstd_rand& random, bool allowEmpty) {
  // C3 and BC are drawn one at a time, so names can hold half of a two-byte UTF-8 character. CR,
  // LF and NUL are left out because the text cannot hold them in a name or value.
  static const char kAlphabet[] = "aB\"\\[]@;= \t\xC3\xBC\xFF.{}";
  std::string name;
  // Lengths run from 0 to 4, and a 0 becomes 1 where the name must not be empty. The minus 1 below
  // keeps the alphabet's closing NUL out of the draw.
  size_t length = random() % 5;
  if (length == 0 && !allowEmpty) length = 1;
  for (size_t n = 0; n < length; ++n) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return name;
}

// Gives key up to three values and, until depth reaches 0, up to three subkeys filled the same
// way. Names may repeat: a later value then overwrites the earlier one, and ChildOrCreate goes on
// with the key it finds. An empty value name is the default value.
void AddRandomKeys(RegistryKey& key, std::minstd_rand& random, int depth) {
  for (unsigned n = random() % 4; n > 0; --n) {
    key.values[RandomName(random, true)] = RandomName(random, true);
  }
  if (depth == 0) return;
  for (unsigned n = random() % 4; n > 0; --n) {
    std::string name = RandomName(random, false);
    if (name.find('\\') != std::string::npos) continue;  // a key name never holds one
    AddRandomKeys(key.ChildOrCreate(name), random, depth - 1);
  }
}

TEST(RegistryText, RandomTreesRoundTrip) {
  // The fixed seed makes the same 300 trees on each run, so the tree number in a failure message
  // is enough to find it again.
  std::minstd_rand random(20240613);
  for (int tree = 0; tree < 300; ++tree) {
    RegistryKey keys;
    AddRandomKeys(keys, random, 4);
    const std::string text = FormatRegistryText(keys);
    RegistryKey parsed;
    std::string fault;
    ASSERT_TRUE(ParseRegistryText(text, &parsed, &fault))
        << "tree " << tree << ": " << fault << "\n"
        << text;
    // Compared with the tree that was built; RoundTripFault starts from the text and could not
    // notice something the first format had lost.
    EXPECT_TRUE(RegistryTreesEqual(keys, parsed)) << "tree " << tree << "\n" << text;
    EXPECT_EQ(RoundTripFault(text), "") << "tree " << tree;
  }
}

TEST(RegistryText, TreesThatDifferAreNotEqual) {
  // Builds a root, A, and key below A with one value, so that each expectation can change a single
  // part. Lookup in these trees ignores case, but equality does not.
  auto make = [](const char* key, const char* valueName, const char* data) {
    auto root = std::make_unique<RegistryKey>();
    CreateKey(*root, {"A", key}).values[valueName] = data;
    return root;
  };
  const auto base = make("K", "n", "v");
  EXPECT_TRUE(RegistryTreesEqual(*base, *make("K", "n", "v")));
  EXPECT_FALSE(RegistryTreesEqual(*base, *make("k", "n", "v"))) << "a key's spelling";
  EXPECT_FALSE(RegistryTreesEqual(*base, *make("K", "N", "v"))) << "a value name's spelling";
  EXPECT_FALSE(RegistryTreesEqual(*base, *make("K", "n", "w"))) << "a value";
  auto more = make("K", "n", "v");
  CreateKey(*more, {"A", "K", "Below"});
  EXPECT_FALSE(RegistryTreesEqual(*base, *more)) << "a key more";
}

// "\a\a...": parts one-letter parts.
std::string Path(size_t parts) {
  std::string path;
  for (size_t n = 0; n < parts; ++n) path += "\\a";
  return path;
}

TEST(RegistryText, BoundsOfTheText) {
  const std::string head = "REGEDIT4\n\n[HKEY_CLASSES_ROOT";
  // 513 parts make a line of only 1045 bytes, so that row meets the depth bound, while 200,000
  // parts already exceed the line length. The line end is not counted, as the CR LF row shows. The
  // explicit lengths 6 and 8 carry the NUL and what follows it into the string.
  const struct {
    const char* name;
    std::string text;
    bool parses;
    const char* fault;  // the start of the fault it reports
  } rows[] = {
      {"512 parts", head + Path(512) + "]\n", true, ""},
      {"513 parts", head + Path(513) + "]\n", false, "line 3: "},
      {"200,000 parts", head + Path(200000) + "]\n", false, "line 3: longer than 32768 bytes"},
      {"a value line of 32768 bytes",
       head + "\\A]\n@=\"" + std::string(kMaxLineLength - 4, 'v') + "\"\n", true, ""},
      {"a value line of 32769 bytes",
       head + "\\A]\n@=\"" + std::string(kMaxLineLength - 3, 'v') + "\"\n", false,
       "line 4: longer than 32768 bytes"},
      {"a CR LF after a full line",
       head + "\\A]\n@=\"" + std::string(kMaxLineLength - 4, 'v') + "\"\r\n", true, ""},
      {"a long comment", "REGEDIT4\n;" + std::string(kMaxLineLength, 'c') + "\n", false,
       "line 2: longer than"},
      {"a NUL in a key name", head + std::string("\\a\0b]\n", 6), false, "line 3: "},
      {"a NUL in a value", head + std::string("]\n@=\"\0\"\n", 8), false, "line 4: "},
      {"a lone CR in a value name", head + "]\n\"a\rb\"=\"\"\n", false, "line 4: "},
      {"a comment alone", "; REGEDIT4\n", false, "line 1: no REGEDIT4 header"},
  };
  for (const auto& row : rows) {
    RegistryKey keys;
    std::string fault;
    EXPECT_EQ(ParseRegistryText(row.text, &keys, &fault), row.parses) << row.name;
    EXPECT_EQ(fault.rfind(row.fault, 0), 0u) << row.name << ": " << fault;
    if (row.parses) {
      EXPECT_EQ(RoundTripFault(row.text), "") << row.name;
    }
  }
}

TEST(RegistryText, ValueLineLengthIsTheFormattedLine) {
  const struct {
    const char* name;
    std::string valueName;
    std::string data;
  } rows[] = {
      {"a default value", "", "x"},
      {"a named value", "Name", "data"},
      {"escapes in both", "q\"\\", "\\\\\""},
      {"empty data", "N", ""},
  };
  for (const auto& row : rows) {
    RegistryKey root;
    CreateKey(root, {"K"}).values[row.valueName] = row.data;
    const std::string text = FormatRegistryText(root);
    const std::string section = "[HKEY_CLASSES_ROOT\\K]\n";
    const size_t start = text.find(section) + section.size();
    const size_t line = text.find('\n', start) - start;
    EXPECT_EQ(ValueLineLength(row.valueName, row.data), line) << row.name << "\n" << text;
  }
}

// Runs work on a thread whose stack is small (128 KiB), where recursion over a few thousand keys
// overflows and the recursion-free code has room to spare.
void OnSmallStack(const std::function<void()>& work) {
  // work is passed by address, which holds because the thread is joined before this function
  // returns. A failing ASSERT leaves only this function and not the test that called it, so
  // callers start their results at values that fail their own expectations.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(RegistryTree, DeepChainsAreFormattedComparedAndDestroyedWithoutRecursion) {
  constexpr size_t kDepth = 3000;  // far past the file's bound: keys in memory know none
  bool equal = false;
  size_t sections = 0;
  OnSmallStack([&] {
    auto first = std::make_unique<RegistryKey>();
    auto second = std::make_unique<RegistryKey>();
    RegistryKey* a = first.get();
    RegistryKey* b = second.get();
    for (size_t n = 0; n < kDepth; ++n) {
      a = &a->ChildOrCreate("k");
      b = &b->ChildOrCreate("k");
    }
    // Each key writes its full path in a section of its own: section n takes 21 + 2n bytes, so
    // 3000 of them come to about 9 MB. The text is not parsed back, as its depth is beyond what
    // the file allows.
    const std::string text = FormatRegistryText(*first);
    // The header's blank line precedes the first section, so this search finds that one too. The
    // root has no values and therefore no section, which makes the count equal to kDepth.
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) {
      ++sections;
    }
    equal = RegistryTreesEqual(*first, *second);
    // Destroyed inside the thread, so that freeing the chains also runs on the small stack.
    first.reset();
    second.reset();
  });
  EXPECT_EQ(sections, kDepth);
  EXPECT_TRUE(equal);
}

// The keys of top laid over those of base, as the canonical text.
std::string Overlaid(const std::string& baseText, const std::string& topText) {
  RegistryKey base;
  RegistryKey top;
  std::string fault;
  EXPECT_TRUE(ParseRegistryText(baseText, &base, &fault)) << fault;
  EXPECT_TRUE(ParseRegistryText(topText, &top, &fault)) << fault;
  // base receives the result in place; top is moved from and must not be relied on afterwards.
  OverlayRegistry(base, std::move(top));
  return FormatRegistryText(base);
}

TEST(RegistryOverlay, EveryKeyOfBothWithTheValuesOfTheTopsKeys) {
  struct Row {
    const char* name;
    const char* base;
    const char* top;
    const char* expected;
  };
  // A key in both takes the top's spelling and its values as a whole: Key with @ and Only, under
  // KEY with only and New, leaves just New and only, and no @. Subkeys are joined instead, so Sub
  // survives below an empty k.
  const Row rows[] = {
      {"nothing over nothing", "", "", "REGEDIT4\n\n"},
      {"keys of one file only", "REGEDIT4\n[HKEY_CLASSES_ROOT\\B]\n@=\"b\"\n",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\X]\n@=\"x\"\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n\n[HKEY_CLASSES_ROOT\\A\\X]\n@=\"x\"\n\n"
       "[HKEY_CLASSES_ROOT\\B]\n@=\"b\"\n\n"},
      {"the same key: the top's values and spelling only",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\Key]\n@=\"base\"\n\"Only\"=\"base\"\n",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\KEY]\n\"only\"=\"top\"\n\"New\"=\"top\"\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\KEY]\n\"New\"=\"top\"\n\"only\"=\"top\"\n\n"},
      {"an empty key of the top hides the base's values, not its subkeys",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\K]\n@=\"base\"\n[HKEY_CLASSES_ROOT\\K\\Sub]\n@=\"s\"\n",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\k]\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\k]\n\n[HKEY_CLASSES_ROOT\\k\\Sub]\n@=\"s\"\n\n"},
      {"subkeys of both, each by the same rule",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\B\\C]\n@=\"c\"\n[HKEY_CLASSES_ROOT\\A\\B]\n@=\"b\"\n",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\a\\b]\n@=\"top b\"\n[HKEY_CLASSES_ROOT\\a\\d]\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\a]\n\n[HKEY_CLASSES_ROOT\\a\\b]\n@=\"top b\"\n\n"
       "[HKEY_CLASSES_ROOT\\a\\b\\C]\n@=\"c\"\n\n[HKEY_CLASSES_ROOT\\a\\d]\n\n"},
      {"the root's own values are the top's",
       "REGEDIT4\n[HKEY_CLASSES_ROOT]\n@=\"base\"\n", "REGEDIT4\n[HKEY_CLASSES_ROOT]\n\"N\"=\"top\"\n",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT]\n\"N\"=\"top\"\n\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Overlaid(row.base, row.top), row.expected) << row.name;
  }
}

TEST(RegistryOverlay, DeepChainsAreLaidOverWithoutRecursion) {
  constexpr size_t kDepth = 3000;
  std::string deepest;
  bool baseBranchKept = false;
  OnSmallStack([&] {
    RegistryKey base;
    RegistryKey top;
    RegistryKey* a = &base;
    RegistryKey* b = &top;
    for (size_t n = 0; n < kDepth; ++n) {
      a = &a->ChildOrCreate("k");
      // Spelled K in the top and k in the base, so each level has to be matched without regard to
      // case.
      b = &b->ChildOrCreate("K");
    }
    a->values[""] = "base";
    a->ChildOrCreate("only in base");
    b->values[""] = "top";
    OverlayRegistry(base, std::move(top));
    const RegistryKey* key = &base;
    // A missing level ends the walk with a null key; deepest then stays empty and the expectations
    // after the join fail.
    for (size_t n = 0; key && n < kDepth; ++n) key = key->Child("K");
    if (key) {
      deepest = key->values.at("");
      baseBranchKept = key->Child("only in base") != nullptr;
    }
  });
  EXPECT_EQ(deepest, "top");
  EXPECT_TRUE(baseBranchKept);
}

}  // namespace
