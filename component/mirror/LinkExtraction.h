// Finding the frames, images and backgrounds that a page names, and resolving their addresses.
//
// These are deliberately plain string rules, not an HTML parser: the keys "<frame", "src" and
// "background" match anywhere in the text (in any letter case, also inside longer words,
// scripts and visible text), a value runs to a fixed delimiter, and addresses are resolved
// with "/"-separated text arithmetic. The rules decide which files a mirror fetches and what
// the saved page refers to.
//
// "The rest" is the part of a page not scanned yet. It exists as received and as a lower-cased
// copy of equal length (ASCII A-Z to a-z, every other byte unchanged); keys are searched in the
// lower-cased copy and values cut from the received text at the same positions, so values keep
// their case. Positions below are offsets into the rest.
//
// Everything here is pure and thread-compatible: no function keeps state, and a DefaultNames
// or KeyScanner object serves one page scan on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// A copy of text with ASCII A-Z replaced by a-z; every other byte unchanged.
std::string LowerAscii(std::string_view text);

enum class KeyForm { End, Frame, Attribute };

struct NextKey {
  KeyForm form = KeyForm::End;
  std::size_t position = 0;  // where the key begins; 0 at the end of the scan
};

// Chooses the next key in lowerRest: the frame form at "<frame" when that occurs before any
// "src" or "background" (or alone), otherwise the attribute form at the first of those two;
// End when none of the three occurs.
NextKey FindNextKey(std::string_view lowerRest);

// FindNextKey over successive rests of one lower-cased page without searching the same text
// again and again: Next(offset) returns exactly FindNextKey(lowerPage.substr(offset)), with
// the position relative to offset. Offsets must not decrease from call to call. Borrows
// lowerPage, which must outlive the scanner.
class KeyScanner {
 public:
  explicit KeyScanner(std::string_view lowerPage);
  NextKey Next(std::size_t offset);
  // Bytes examined by the searches so far (for tests of the bound).
  std::uint64_t Work() const { return work_; }

 private:
  std::string_view page_;
  std::uint64_t work_ = 0;
  // Absolute position of the next occurrence at or after the last offset (npos: none left),
  // for "<frame", "src" and "background".
  std::size_t next_[3];
  bool known_[3] = {false, false, false};
};

// The default-name counter of one page scan: names "DefaultFile%02d" drawn in turn
// (DefaultFile00, DefaultFile01, ... DefaultFile100 after DefaultFile99), and the most
// recently drawn name (empty before the first draw). Starts afresh for every page.
class DefaultNames {
 public:
  // Formats the counter, remembers the name as the last one and advances the counter.
  const std::string& Draw();
  const std::string& Last() const { return last_; }

 private:
  int counter_ = 0;
  std::string last_;
};

enum class ReferenceKind { Frame, Resource };

// The scheme a reference is fetched with: the page's own (a relative value, every frame), or
// the one an absolute "http://" or "https://" value names.
enum class ReferenceScheme { Page, Http, Https };

// The outcome of handling one key occurrence.
struct PageReference {
  ReferenceKind kind = ReferenceKind::Resource;
  // Nothing is to be fetched and nothing rewritten for this occurrence; only resume counts.
  bool skipped = true;
  std::string host;      // the host to fetch from
  ReferenceScheme scheme = ReferenceScheme::Page;
  std::string path;      // the request path on that host; begins with "/"
  std::string fileName;  // the name in the page's mirror folder, no folder part
  std::string value;     // the value as cut out (received case)
  std::string tagText;   // frame kind: the tag text from "<frame" up to ">", lower-cased
  // The stretch of the rest that the mirror replaces by the local reference: the value's
  // characters for a resource, the whole tag text for a frame. It ends at or before resume.
  std::size_t spanStart = 0;
  std::size_t spanLength = 0;
  // Where the next search starts; always after keyPosition.
  std::size_t resume = 0;
};

// Handles a "src" or "background" key at keyPosition of rest (received case): the value after
// the first "=" that follows (quoted, single-quoted, or up to the next blank), an absolute
// "http://" value's host, the path resolved against pageSourcePath, and the file name. A value
// holding a backslash, or one whose file name comes out empty, is skipped. A key with no "="
// after it is skipped and the scan resumes right after the key. May draw from names.
PageReference ExtractResourceReference(std::string_view rest, std::size_t keyPosition,
                                       const std::string& pageHost,
                                       const std::string& pageSourcePath, DefaultNames& names);

// Handles a "<frame" key at keyPosition of rest (received case): the tag text up to the next
// ">", its "src" (else "background") value (double-quoted or up to the next blank within the
// tag, empty when no delimiter follows), resolved against pageSourcePath on pageHost with
// backslashes turned into "/". A tag with neither attribute (a frameset tag) is skipped; so is
// a "<frame" with no ">" after it or no "=" after the attribute, and the scan then resumes
// right after "<frame".
PageReference ExtractFrameReference(std::string_view rest, std::size_t keyPosition,
                                    const std::string& pageHost, const std::string& pageSourcePath);

// The whole scan of one page as the mirror makes it: Next gives, occurrence after occurrence,
// exactly what FindNextKey and then ExtractFrameReference or ExtractResourceReference give
// on the rest at Offset(), and moves Offset() on by the record's resume position. Unlike
// calling those on every rest, the work is linear in the page's length whatever the page
// holds: each search remembers where its next match lies, and a key whose "=", ">" or value
// delimiter is far away or missing does not send every later key searching that stretch
// again. Borrows page, which must outlive the scan. One scan, one thread.
class PageScan {
 public:
  PageScan(std::string_view page, const std::string& pageHost, const std::string& pageSourcePath);
  PageScan(const PageScan&) = delete;
  PageScan& operator=(const PageScan&) = delete;

  // The next occurrence, its positions relative to the rest at Offset() as it was before
  // the call; false at the end of the scan.
  bool Next(PageReference& ref);

  // Where the rest begins in the page.
  std::size_t Offset() const { return offset_; }

  // Bytes examined so far by the searches and copies of the scan: a measure of its work
  // for tests of the bound.
  std::uint64_t Work() const { return work_ + keys_.Work(); }

  // The remembered search of one needle (internal).
  struct Memo {
    bool known = false;
    std::size_t from = 0;
    std::size_t found = 0;
  };

 private:
  std::size_t Find(int needle, std::size_t restFrom);

  std::string_view page_;
  std::string lower_;
  std::string host_;
  std::string sourcePath_;
  KeyScanner keys_;
  DefaultNames names_;
  std::size_t offset_ = 0;
  std::uint64_t work_ = 0;
  Memo memos_[10];
};

// Resolves reference against the page path basePath as "/"-separated text: "../" steps cut
// the base folder, a reference beginning with "/" stands as it is, and a reference that is
// empty or ends in "/" names the base's own file in that folder. Returns the empty text when
// the reference cannot be used (it holds ";" or "mailto:", or its file part holds one of
// ; * ? " < >). The result begins with "/" only when the reference did, or when a file is
// put after an empty folder.
std::string ResolveReference(std::string_view basePath, std::string_view reference);

// The reference a saved page uses for the file fileName in its mirror folder folderName:
// folderName, "/" and fileName, with backslashes as "/" and every "%", "?" and "#" written as
// %25, %3F and %23. A browser reading the page from disk decodes the reference, so it then
// names the file by exactly the name it was saved under ("a%20b.png" stays the file's name
// and is referred to as "a%2520b.png"; "#" would otherwise start a fragment).
std::string LocalReference(std::string_view folderName, std::string_view fileName);

}  // namespace tarnwick
