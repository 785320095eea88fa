// The registry file's text over arbitrary bytes, with its round trip.
//
// Checked:
// - parsing never crashes and a text that parses formats to a text that parses to the same
//   keys (names with their case, values, nesting), and formatting that again gives the same
//   bytes: what parses formats back to itself;
// - keys built through the runtime's own key operations from names and values taken from the
//   input (any bytes that CheckStorable and SplitKeyPath let through) survive format and parse.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/RegistryTree.h"

namespace tarnwick {
namespace {

using automation::internal::CheckStorable;
using automation::internal::CreateKey;
using automation::internal::FormatRegistryText;
using automation::internal::ParseRegistryText;
using automation::internal::RegistryKey;
using automation::internal::SplitKeyPath;
using fuzz::Printable;

// Equal names (byte for byte, case included), values and children, in order.
bool SameKeys(const RegistryKey& a, const RegistryKey& b, std::string& where) {
  if (a.values.size() != b.values.size() || a.children.size() != b.children.size()) {
    where = "different counts";
    return false;
  }
  auto va = a.values.begin();
  for (auto vb = b.values.begin(); vb != b.values.end(); ++va, ++vb) {
    if (va->first != vb->first || va->second != vb->second) {
      where = "value \"" + Printable(va->first) + "\"=\"" + Printable(va->second) + "\" vs \"" +
              Printable(vb->first) + "\"=\"" + Printable(vb->second) + "\"";
      return false;
    }
  }
  auto ca = a.children.begin();
  for (auto cb = b.children.begin(); cb != b.children.end(); ++ca, ++cb) {
    if (ca->first != cb->first) {
      where = "key \"" + Printable(ca->first) + "\" vs \"" + Printable(cb->first) + "\"";
      return false;
    }
    if (!SameKeys(*ca->second, *cb->second, where)) {
      where = ca->first + "\\" + where;
      return false;
    }
  }
  return true;
}

void CheckRoundTrip(const RegistryKey& keys, const std::string& origin) {
  const std::string text = FormatRegistryText(keys);
  RegistryKey again;
  FUZZ_CHECK(ParseRegistryText(text, &again),
             "a formatted registry does not parse: \"" + Printable(text) + "\" from " + origin);
  std::string where;
  FUZZ_CHECK(SameKeys(keys, again, where), "the round trip changed the keys (" + where + "): \"" +
                                               Printable(text) + "\" from " + origin);
  const std::string text2 = FormatRegistryText(again);
  FUZZ_CHECK(text2 == text, "formatting is not stable: \"" + Printable(text) + "\" then \"" +
                                Printable(text2) + "\" from " + origin);
}

// Texts of the input, cut at LF, without CR.
std::vector<std::string> Pieces(std::string_view input) {
  std::vector<std::string> pieces;
  while (!input.empty() && pieces.size() < 64) {
    std::size_t lf = input.find('\n');
    std::string piece(input.substr(0, lf));
    std::erase(piece, '\r');
    pieces.push_back(std::move(piece));
    input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
  }
  return pieces;
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  RegistryKey parsed;
  if (ParseRegistryText(input, &parsed)) CheckRoundTrip(parsed, "the input");

  // Keys from the input's lines taken three at a time: key path, value name, value data.
  RegistryKey built;
  const std::vector<std::string> pieces = Pieces(input);
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
    std::vector<std::string> parts;
    if (FAILED(SplitKeyPath(pieces[i], true, &parts)) || FAILED(CheckStorable(pieces[i + 1])) ||
        FAILED(CheckStorable(pieces[i + 2]))) {
      continue;
    }
    RegistryKey& key = CreateKey(built, parts);
    // operator[] keeps the case of a name that is already there, as the registry does.
    key.values[pieces[i + 1]] = pieces[i + 2];
  }
  CheckRoundTrip(built, "built keys");
  return 0;
}
