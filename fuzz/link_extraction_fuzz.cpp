// The page scan of mirroring over arbitrary pages: key search, frame and resource extraction
// and address resolution, driven the way the mirror drives them.
//
// Input: the page's host on the first line, its source path on the second, then the page.
// Checked, for every key occurrence:
// - the scanner finds what a plain search of the rest finds, and the scan ends;
// - every resume position lies past the key and inside the rest, so the scan moves forward;
// - a reference's span lies between the key and the resume position and holds the value (a
//   resource) or the whole tag up to its ">" (a frame);
// - the file name stays in the mirror folder (no "/", "\", nor a name "." or ".."), a
//   resource's file name is never empty, request paths begin with "/" and hold no "\";
// - rebuilding the page from the pieces the mirror copies, with each span left as it was,
//   gives the page back byte for byte.
// ResolveReference is also called on its own with the path and parts of the page as the
// reference, and must give the empty text for a reference with ";".
#include <cstdint>
#include <string>
#include <string_view>

#include "component/mirror/LinkExtraction.h"
#include "fuzz/FuzzSupport.h"

namespace tarnwick {
namespace {

using fuzz::Printable;

std::string_view NextLine(std::string_view& input) {
  std::size_t eol = input.find('\n');
  std::string_view line = input.substr(0, eol);
  input.remove_prefix(eol == std::string_view::npos ? input.size() : eol + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void CheckFileName(const std::string& name, const std::string& what) {
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
             "a file name leaves the mirror folder: \"" + Printable(name) + "\" " + what);
  FUZZ_CHECK(
      name != "." && name != "..",
      "the file name \"" + name + "\" names a folder, not a file in the mirror folder " + what);
}

void Scan(std::string_view page, const std::string& host, const std::string& sourcePath) {
  const std::string lower = LowerAscii(page);
  FUZZ_CHECK(lower.size() == page.size(), "LowerAscii changed the length");
  KeyScanner keys(lower);
  DefaultNames names;
  std::string rebuilt;
  std::size_t offset = 0;
  for (std::size_t steps = 0;; ++steps) {
    FUZZ_CHECK(steps <= page.size() + 1, "the scan does not end");
    const NextKey key = keys.Next(offset);
    const NextKey plain = FindNextKey(std::string_view(lower).substr(offset));
    const std::string where = "at offset " + std::to_string(offset) + " of \"" + Printable(page) +
                              "\" (host \"" + Printable(host) + "\", path \"" +
                              Printable(sourcePath) + "\")";
    FUZZ_CHECK(key.form == plain.form && key.position == plain.position,
               "KeyScanner differs from FindNextKey " + where);
    if (key.form == KeyForm::End) break;
    const std::string_view rest = page.substr(offset);
    const std::string_view lowerRest = std::string_view(lower).substr(offset);
    FUZZ_CHECK(key.position < rest.size(), "a key position past the rest " + where);
    std::size_t keyLength = 6;
    if (key.form == KeyForm::Frame) {
      FUZZ_CHECK(lowerRest.substr(key.position, 6) == "<frame", "no <frame at the key " + where);
    } else if (lowerRest.substr(key.position, 3) == "src") {
      keyLength = 3;
    } else {
      FUZZ_CHECK(lowerRest.substr(key.position, 10) == "background",
                 "no attribute at the key " + where);
      keyLength = 10;
    }

    const PageReference ref =
        key.form == KeyForm::Frame
            ? ExtractFrameReference(rest, key.position, host, sourcePath)
            : ExtractResourceReference(rest, key.position, host, sourcePath, names);
    const std::string what = "(value \"" + Printable(ref.value) + "\", resume " +
                             std::to_string(ref.resume) + ", key " + std::to_string(key.position) +
                             ") " + where;
    FUZZ_CHECK(ref.resume >= key.position + keyLength, "resume inside the key " + what);
    FUZZ_CHECK(ref.resume <= rest.size(), "resume past the rest " + what);
    if (ref.skipped) {
      rebuilt.append(rest.substr(0, ref.resume));
    } else {
      FUZZ_CHECK(ref.spanStart >= key.position && ref.spanStart + ref.spanLength <= ref.resume,
                 "the span is not between key and resume " + what);
      FUZZ_CHECK(!ref.path.empty() && ref.path[0] == '/', "a path without \"/\" " + what);
      FUZZ_CHECK(ref.path.find('\\') == std::string::npos, "a path with \"\\\" " + what);
      CheckFileName(ref.fileName, what);
      if (ref.kind == ReferenceKind::Resource) {
        FUZZ_CHECK(key.form == KeyForm::Attribute, "a resource from a frame key " + what);
        FUZZ_CHECK(!ref.fileName.empty(), "a resource without file name " + what);
        FUZZ_CHECK(rest.substr(ref.spanStart, ref.spanLength) == ref.value,
                   "the span does not hold the value " + what);
        FUZZ_CHECK(ref.value.find('\\') == std::string::npos, "a value with \"\\\" kept " + what);
        // A relative value keeps the page's host and scheme; an absolute one ("http://" or
        // "https://") names its own host, which ends at the first "/", and its scheme.
        const bool plainAbsolute = ref.value.find("http://") != std::string::npos;
        const bool secureAbsolute = !plainAbsolute && ref.value.find("https://") != std::string::npos;
        FUZZ_CHECK(ref.scheme == (plainAbsolute    ? ReferenceScheme::Http
                                  : secureAbsolute ? ReferenceScheme::Https
                                                   : ReferenceScheme::Page),
                   "the scheme is not the value's " + what);
        if (plainAbsolute || secureAbsolute) {
          FUZZ_CHECK(ref.host.find('/') == std::string::npos,
                     "a host with \"/\": \"" + Printable(ref.host) + "\" " + what);
        } else {
          // The page's host, once more without a scheme that it holds.
          const bool schemed = host.find("http://") != std::string::npos;
          FUZZ_CHECK(ref.host == (schemed ? host.substr(7) : host),
                     "a relative value on another host " + what);
        }
      } else {
        FUZZ_CHECK(key.form == KeyForm::Frame, "a frame from an attribute key " + what);
        FUZZ_CHECK(ref.spanStart == key.position && ref.spanStart + ref.spanLength == ref.resume &&
                       ref.resume < rest.size() && rest[ref.resume] == '>',
                   "a frame span is not its tag " + what);
        FUZZ_CHECK(ref.tagText == LowerAscii(rest.substr(ref.spanStart, ref.spanLength)),
                   "the tag text is not the lower-cased tag " + what);
        FUZZ_CHECK(ref.host == host, "a frame on another host " + what);
      }
      const std::size_t spanEnd = ref.spanStart + ref.spanLength;
      rebuilt.append(rest.substr(0, ref.spanStart));
      rebuilt.append(rest.substr(ref.spanStart, ref.spanLength));
      rebuilt.append(rest.substr(spanEnd, ref.resume - spanEnd));
    }
    FUZZ_CHECK(ref.resume > 0, "no progress " + what);
    offset += ref.resume;
  }
  rebuilt.append(page.substr(offset));
  FUZZ_CHECK(rebuilt == page, "the pieces do not rebuild the page \"" + Printable(page) + "\"");
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string host(NextLine(input));
  const std::string sourcePath(NextLine(input));
  Scan(input, host, sourcePath);

  // The resolver on its own, with the page's lines as references.
  std::string_view lines = input;
  for (int n = 0; n < 8 && !lines.empty(); ++n) {
    std::string_view reference = NextLine(lines);
    std::string resolved = ResolveReference(sourcePath, reference);
    if (reference.find(';') != std::string_view::npos) {
      FUZZ_CHECK(resolved.empty(),
                 "a reference with \";\" resolved to \"" + fuzz::Printable(resolved) + "\"");
    }
    FUZZ_CHECK(ResolveReference(sourcePath, reference) == resolved, "resolving is not repeatable");
  }
  return 0;
}
