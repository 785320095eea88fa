// Link extraction and address resolution: plain string rules over a page's text.
#include "component/LinkExtraction.h"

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

PageReference ExtractResourceReference(std::string_view rest, std::size_t keyPosition,
                                       const std::string& pageHost,
                                       const std::string& pageSourcePath, DefaultNames& names) {
  PageReference ref;
  ref.kind = ReferenceKind::Resource;
  std::size_t equals = rest.find('=', keyPosition);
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
  char delimiter = ' ';
  if (start < rest.size() && (rest[start] == '"' || rest[start] == '\'')) {
    delimiter = rest[start];
    ++start;
  }
  std::size_t end = rest.find(delimiter, start);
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
  std::string host;
  std::string relative;
  if (absolute) {
    // The scheme is taken to stand first, wherever it was found.
    std::string remainder = ref.value.substr(7);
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
  if (fileName.empty()) return ref;
  ref.skipped = false;
  ref.host = std::move(host);
  ref.path = WithLeadingSlash(resolved);
  ref.fileName = std::move(fileName);
  return ref;
}

PageReference ExtractFrameReference(std::string_view rest, std::size_t keyPosition,
                                    const std::string& pageHost,
                                    const std::string& pageSourcePath) {
  PageReference ref;
  ref.kind = ReferenceKind::Frame;
  std::size_t afterKey = std::min(rest.size(), keyPosition + kKeys[0].size());
  std::size_t close = rest.find('>', keyPosition);
  if (close == kNone) {
    ref.resume = afterKey;
    return ref;
  }
  ref.resume = close;
  std::string_view tag = rest.substr(keyPosition, close - keyPosition);
  std::string lowerTag = LowerAscii(tag);
  std::size_t attribute = lowerTag.find(kKeys[1]);
  if (attribute == kNone) attribute = lowerTag.find(kKeys[2]);
  if (attribute == kNone) return ref;
  std::size_t equals = lowerTag.find('=', attribute);
  if (equals == kNone) {
    ref.resume = afterKey;
    return ref;
  }
  std::size_t start = equals + 1;
  while (start < tag.size() && IsValueWhite(tag[start])) ++start;
  char delimiter = ' ';
  if (start < tag.size() && tag[start] == '"') {
    delimiter = '"';
    ++start;
  }
  std::size_t end = tag.find(delimiter, start);
  if (end != kNone) ref.value = std::string(tag.substr(start, end - start));

  std::string resolved = ResolveReference(pageSourcePath, ref.value);
  SlashesForBackslashes(resolved);
  ref.skipped = false;
  ref.host = pageHost;
  ref.fileName = AfterLastSlash(resolved);
  ref.path = WithLeadingSlash(resolved);
  ref.tagText = std::move(lowerTag);
  ref.spanStart = keyPosition;
  ref.spanLength = tag.size();
  return ref;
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
