// Link extraction and address resolution: plain string rules over a page's text.
#include "component/mirror/LinkExtraction.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::string_view kKeys[3] = {"<frame", "src", "background"};

bool IsValueWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != kNone;
}

void SlashesForBackslashes(std::string& text) {
  std::replace(text.begin(), text.end(), '\\', '/');
}

// The text after the last "/", or all of it without a "/".
std::string AfterLastSlash(std::string_view text) {
  std::size_t slash = text.rfind('/');
  return std::string(slash == kNone ? text : text.substr(slash + 1));
}

// Splits a path the way both the base and the reference are split: with a "." anywhere, into
// the text before the last "/" and the text after it; without one, all of it is folder.
void SplitAtDot(std::string_view text, std::string& folder, std::string& file) {
  if (!Contains(text, ".")) {
    folder = std::string(text);
    file.clear();
    return;
  }
  std::size_t slash = text.rfind('/');
  folder = slash == kNone ? std::string() : std::string(text.substr(0, slash));
  file = std::string(slash == kNone ? text : text.substr(slash + 1));
}

void DropLeadingSlash(std::string& text) {
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
}

NextKey ChooseKey(std::size_t frame, std::size_t src, std::size_t background) {
  // npos is the largest value, so min picks whichever attribute key occurs first.
  std::size_t attribute = std::min(src, background);
  if (frame == kNone && attribute == kNone) return {};
  if (frame != kNone && (attribute == kNone || frame < attribute)) return {KeyForm::Frame, frame};
  return {KeyForm::Attribute, attribute};
}

std::string WithLeadingSlash(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : "/" + path;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

NextKey FindNextKey(std::string_view lowerRest) {
  return ChooseKey(lowerRest.find(kKeys[0]), lowerRest.find(kKeys[1]), lowerRest.find(kKeys[2]));
}

KeyScanner::KeyScanner(std::string_view lowerPage) : page_(lowerPage), next_{kNone, kNone, kNone} {}

NextKey KeyScanner::Next(std::size_t offset) {
  std::size_t relative[3];
  for (int i = 0; i < 3; ++i) {
    // A remembered occurrence at or after offset is still the first one there: nothing between
    // the earlier offset and it matched. Only one that fell behind is searched for again.
    if (!known_[i] || (next_[i] != kNone && next_[i] < offset)) {
      next_[i] = page_.find(kKeys[i], offset);
      known_[i] = true;
      const std::size_t from = std::min(offset, page_.size());
      work_ += (next_[i] == kNone ? page_.size() : next_[i] + kKeys[i].size()) - from;
    }
    relative[i] = next_[i] == kNone ? kNone : next_[i] - offset;
  }
  return ChooseKey(relative[0], relative[1], relative[2]);
}

const std::string& DefaultNames::Draw() {
  char name[32];
  std::snprintf(name, sizeof name, "DefaultFile%02d", counter_);
  ++counter_;
  last_ = name;
  return last_;
}

namespace {

// The needles the extractors search for after a key. Each has a search of its own in a
// PageScan, so that every one of them is asked for positions that never go back.
enum Needle {
  kSrcInTag,
  kBackgroundInTag,
  kTagClose,
  kEqualsInTag,
  kTagQuote,
  kTagBlank,
  kEquals,
  kQuote,
  kApostrophe,
  kBlank,
  kNeedleCount
};
constexpr std::string_view kNeedleText[kNeedleCount] = {"src", "background", ">",  "=", "\"",
                                                        " ",   "=",          "\"", "'", " "};

// The first occurrence of needle (lower-case letters and other bytes) at or after from in
// text of either case.
std::size_t FindFolded(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return kNone;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[k]) break;
      ++k;
    }
    if (k == needle.size()) return i;
  }
  return kNone;
}

// The plain search over one rest, for the extractors called on their own.
struct PlainSearch {
  std::string_view rest;
  std::size_t operator()(int needle, std::size_t from) const {
    return FindFolded(rest, kNeedleText[needle], from);
  }
};

// "." and ".." name a folder, never a file: a reference that ends in one ("..", "x/..", an
// empty value on a page path ending in "/.") is passed over, so that no local file takes the
// mirror folder's or its parent's name.
bool NamesAFolder(std::string_view fileName) { return fileName == "." || fileName == ".."; }

template <class Search>
PageReference ResourceAt(std::string_view rest, std::size_t keyPosition,
                         const std::string& pageHost, const std::string& pageSourcePath,
                         DefaultNames& names, Search& find) {
  PageReference ref;
  ref.kind = ReferenceKind::Resource;
  std::size_t equals = find(kEquals, keyPosition);
  if (equals == kNone) {
    // Nothing to cut a value from: step over the key so that the scan moves on.
    std::size_t keyLength = LowerAscii(rest.substr(keyPosition, kKeys[2].size())) == kKeys[2]
                                ? kKeys[2].size()
                                : kKeys[1].size();
    ref.resume = std::min(rest.size(), keyPosition + keyLength);
    return ref;
  }
  std::size_t start = equals + 1;
  while (start < rest.size() && IsValueWhite(rest[start])) ++start;
  Needle delimiter = kBlank;
  if (start < rest.size() && (rest[start] == '"' || rest[start] == '\'')) {
    delimiter = rest[start] == '"' ? kQuote : kApostrophe;
    ++start;
  }
  std::size_t end = find(delimiter, start);
  if (end == kNone) {
    ref.resume = start;
  } else {
    ref.value = std::string(rest.substr(start, end - start));
    ref.resume = end;
  }
  ref.spanLength = ref.value.size();
  ref.spanStart = ref.resume - ref.spanLength;
  if (Contains(ref.value, "\\")) return ref;

  bool absolute = Contains(ref.value, "http://");
  // An "https://" value is as absolute: its host is fetched over TLS.
  const bool secureAbsolute = !absolute && Contains(ref.value, "https://");
  std::string host;
  std::string relative;
  if (absolute || secureAbsolute) {
    ref.scheme = absolute ? ReferenceScheme::Http : ReferenceScheme::Https;
    absolute = true;
    // The scheme is taken to stand first, wherever it was found.
    std::string remainder = ref.value.substr(secureAbsolute ? 8 : 7);
    std::size_t slash = remainder.find('/');
    if (slash == kNone) {
      host = remainder;
    } else {
      host = remainder.substr(0, slash);
      relative = remainder.substr(slash);
      std::size_t semicolon = relative.find(';');
      if (semicolon != kNone) relative.erase(semicolon);
      if (Contains(relative, "|")) names.Draw();
    }
  } else {
    host = pageHost;
    relative = ref.value;
  }
  if (Contains(host, "http://")) host.erase(0, 7);

  std::string resolved = ResolveReference(pageSourcePath, relative);
  if (resolved.empty()) resolved = " ";
  SlashesForBackslashes(resolved);
  std::string fileName = AfterLastSlash(resolved);
  if (Contains(fileName, "|")) {
    // "|" cannot stand in a local file name; an absolute value drew its name above.
    if (!absolute) names.Draw();
    fileName = names.Last();
  }
  if (fileName.empty() || NamesAFolder(fileName)) return ref;
  ref.skipped = false;
  ref.host = std::move(host);
  ref.path = WithLeadingSlash(resolved);
  ref.fileName = std::move(fileName);
  return ref;
}

template <class Search>
PageReference FrameAt(std::string_view rest, std::size_t keyPosition, const std::string& pageHost,
                      const std::string& pageSourcePath, Search& find) {
  PageReference ref;
  ref.kind = ReferenceKind::Frame;
  std::size_t afterKey = std::min(rest.size(), keyPosition + kKeys[0].size());
  // The tag text runs from the key to the first ">" after it; every search below counts
  // only inside it (a match at or past the ">" is none).
  std::size_t close = find(kTagClose, keyPosition);
  if (close == kNone) {
    ref.resume = afterKey;
    return ref;
  }
  ref.resume = close;
  std::size_t attribute = find(kSrcInTag, keyPosition);
  if (attribute >= close) attribute = find(kBackgroundInTag, keyPosition);
  if (attribute >= close) return ref;
  std::size_t equals = find(kEqualsInTag, attribute);
  if (equals >= close) {
    ref.resume = afterKey;
    return ref;
  }
  std::size_t start = equals + 1;
  while (start < close && IsValueWhite(rest[start])) ++start;
  Needle delimiter = kTagBlank;
  if (start < close && rest[start] == '"') {
    delimiter = kTagQuote;
    ++start;
  }
  std::size_t end = start < close ? find(delimiter, start) : kNone;
  if (end < close) ref.value = std::string(rest.substr(start, end - start));

  std::string resolved = ResolveReference(pageSourcePath, ref.value);
  SlashesForBackslashes(resolved);
  if (NamesAFolder(AfterLastSlash(resolved))) return ref;
  ref.skipped = false;
  ref.host = pageHost;
  ref.fileName = AfterLastSlash(resolved);
  ref.path = WithLeadingSlash(resolved);
  ref.tagText = LowerAscii(rest.substr(keyPosition, close - keyPosition));
  ref.spanStart = keyPosition;
  ref.spanLength = close - keyPosition;
  return ref;
}

}  // namespace

PageReference ExtractResourceReference(std::string_view rest, std::size_t keyPosition,
                                       const std::string& pageHost,
                                       const std::string& pageSourcePath, DefaultNames& names) {
  PlainSearch find{rest};
  return ResourceAt(rest, keyPosition, pageHost, pageSourcePath, names, find);
}

PageReference ExtractFrameReference(std::string_view rest, std::size_t keyPosition,
                                    const std::string& pageHost,
                                    const std::string& pageSourcePath) {
  PlainSearch find{rest};
  return FrameAt(rest, keyPosition, pageHost, pageSourcePath, find);
}

static_assert(kNeedleCount == 10, "PageScan keeps one remembered search per needle");

PageScan::PageScan(std::string_view page, const std::string& pageHost,
                   const std::string& pageSourcePath)
    : page_(page),
      lower_(LowerAscii(page)),
      host_(pageHost),
      sourcePath_(pageSourcePath),
      keys_(lower_) {
  work_ = page.size();
}

std::size_t PageScan::Find(int needle, std::size_t restFrom) {
  const std::size_t from = offset_ + restFrom;
  Memo& memo = memos_[needle];
  // The remembered match is still the first one at or after from when from lies between the
  // position it was searched from and the match: nothing in that stretch matched.
  if (memo.known && from >= memo.from && (memo.found == kNone || from <= memo.found)) {
    return memo.found == kNone ? kNone : memo.found - offset_;
  }
  const std::string_view text = kNeedleText[needle];
  std::size_t found = std::string_view(lower_).find(text, from);
  work_ += (found == kNone ? lower_.size() : found + text.size()) - std::min(from, lower_.size());
  // Positions only move forward; one asked for behind the remembered one is answered and
  // not remembered.
  if (!memo.known || from >= memo.from) memo = {true, from, found};
  return found == kNone ? kNone : found - offset_;
}

bool PageScan::Next(PageReference& ref) {
  NextKey key = keys_.Next(offset_);
  if (key.form == KeyForm::End) return false;
  const std::string_view rest = page_.substr(offset_);
  auto find = [this](int needle, std::size_t from) { return Find(needle, from); };
  ref = key.form == KeyForm::Frame
            ? FrameAt(rest, key.position, host_, sourcePath_, find)
            : ResourceAt(rest, key.position, host_, sourcePath_, names_, find);
  work_ += ref.value.size() + ref.tagText.size();
  offset_ += ref.resume;
  return true;
}

std::string LocalReference(std::string_view folderName, std::string_view fileName) {
  std::string reference;
  reference.reserve(folderName.size() + 1 + fileName.size());
  auto append = [&reference](std::string_view part) {
    for (char c : part) {
      switch (c) {
        case '\\': reference += '/'; break;
        case '%': reference += "%25"; break;
        case '?': reference += "%3F"; break;
        case '#': reference += "%23"; break;
        default: reference += c;
      }
    }
  };
  append(folderName);
  reference += '/';
  append(fileName);
  return reference;
}

std::string ResolveReference(std::string_view basePath, std::string_view reference) {
  if (Contains(reference, ";")) return {};
  std::string baseFolder;
  std::string baseFile;
  SplitAtDot(basePath, baseFolder, baseFile);

  // Dropping the first three characters while "../" occurs anywhere ends once the last
  // occurrence is gone: after k drops an occurrence at q survives while 3k <= q.
  std::string ref(reference);
  std::size_t lastUp = ref.rfind("../");
  if (lastUp != kNone) {
    std::size_t steps = lastUp / 3 + 1;
    ref.erase(0, steps * 3);
    for (std::size_t i = 0; i < steps && !baseFolder.empty(); ++i) {
      std::size_t slash = baseFolder.rfind('/');
      baseFolder.erase(slash == kNone ? 0 : slash);
    }
  }
  if (!ref.empty() && ref[0] == '/') return ref;
  if (Contains(ref, "mailto:")) return {};

  std::string refFolder;
  std::string refFile;
  SplitAtDot(ref, refFolder, refFile);
  DropLeadingSlash(baseFolder);
  DropLeadingSlash(refFolder);
  std::string joined;
  if (!baseFolder.empty() && !refFolder.empty()) {
    joined = baseFolder + "/" + refFolder;
  } else {
    joined = baseFolder.empty() ? refFolder : baseFolder;
  }

  std::size_t lastSlash = ref.rfind('/');
  bool endsInName = lastSlash == kNone ? !ref.empty() : lastSlash + 1 < ref.size();
  if (endsInName) {
    if (refFile.empty()) return joined;
    if (refFile.find_first_of(";*?\"<>") != kNone) return {};
    return joined + "/" + refFile;
  }
  return baseFile.empty() ? joined : joined + "/" + baseFile;
}

}  // namespace tarnwick
