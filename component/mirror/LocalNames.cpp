// Unique, disk-safe file names for the mirror folder.
#include "component/mirror/LocalNames.h"

#include <cstdint>
#include <cstdio>

#include "component/mirror/TextBits.h"

namespace tarnwick::mirror {
namespace {

bool IsNameByte(char c) {
  static constexpr std::string_view kAllowed = "-_.~!$&'()+;=@%";
  return bits::IsAsciiAlnum(c) || kAllowed.find(c) != std::string_view::npos;
}

bool IsReservedOnWindows(std::string_view stem) {
  const std::string lower = bits::LowerCopy(stem);
  if (lower == "con" || lower == "nul" || lower == "aux" || lower == "prn") return true;
  return lower.size() == 4 && (lower.rfind("com", 0) == 0 || lower.rfind("lpt", 0) == 0) &&
         lower[3] >= '1' && lower[3] <= '9';
}

// The extension of a cleaned name: after its last ".", 1 to 8 letters or digits, not at 0.
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return std::string_view::npos;
  for (char c : ext) {
    if (!bits::IsAsciiAlnum(c)) return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::string ShortHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", hash);
  return buffer;
}

namespace {

// The name an address gets before it is made unique: its stem, the query's suffix, and "."
// and the extension.
struct NameParts {
  std::string stem;
  std::string suffix;
  std::string tail;
};

NameParts PartsOf(std::string_view target, std::string_view wantedExtension) {
  const std::size_t queryMark = target.find('?');
  const std::string_view path = target.substr(0, queryMark);
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);

  std::string name;
  for (char c : segment) name += IsNameByte(c) ? c : '_';
  if (name.empty()) name = "index";
  if (name[0] == '.') name[0] = '_';

  std::string stem = name;
  std::string ext;
  const std::size_t dot = ExtensionDot(name);
  if (dot != std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  std::string wanted;
  for (char c : wantedExtension.substr(0, 8)) {
    if (bits::IsAsciiAlnum(c)) wanted += c;
  }
  if (!wanted.empty() && bits::LowerCopy(ext) != bits::LowerCopy(wanted)) {
    if (!ext.empty()) stem += "." + ext;
    ext = wanted;
  }
  if (IsReservedOnWindows(stem)) stem = "_" + stem;

  std::string suffix;
  if (queryMark != std::string_view::npos) suffix = "-" + ShortHash(target.substr(queryMark + 1));
  const std::string tail = ext.empty() ? std::string() : "." + ext;
  // Room for the suffix, the tail and a "-" number of up to 10 digits.
  const std::size_t room = kMaxNameLength - suffix.size() - tail.size() - 11;
  if (stem.size() > room) {
    stem = stem.substr(0, room - 9) + "-" + ShortHash(segment);
  }
  return {std::move(stem), std::move(suffix), tail};
}

}  // namespace

std::string PlainName(std::string_view target, std::string_view wantedExtension) {
  NameParts parts = PartsOf(target, wantedExtension);
  return parts.stem + parts.suffix + parts.tail;
}

void FolderNames::Reserve(std::string_view name) {
  taken_.insert(bits::LowerCopy(name));
}

bool FolderNames::Taken(std::string_view name) const {
  return taken_.count(bits::LowerCopy(name)) != 0;
}

std::string FolderNames::Take(std::string_view target, std::string_view wantedExtension) {
  NameParts parts = PartsOf(target, wantedExtension);
  const std::string& stem = parts.stem;
  const std::string& suffix = parts.suffix;
  const std::string& tail = parts.tail;
  const std::string first = stem + suffix + tail;
  std::string candidate = first;
  const std::string key = bits::LowerCopy(first);
  if (taken_.count(key) != 0) {
    unsigned& number = nextNumber_[key];
    if (number < 2) number = 2;
    do {
      candidate = stem + suffix + "-" + std::to_string(number++) + tail;
    } while (taken_.count(bits::LowerCopy(candidate)) != 0);
  }
  taken_.insert(bits::LowerCopy(candidate));
  return candidate;
}

}  // namespace tarnwick::mirror
