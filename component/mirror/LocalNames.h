// Names for the files of a mirror folder that work from disk: a browser reading the saved page
// finds every file by the name the page refers to.
//
// The name comes from the address's last path segment: bytes other than ASCII letters, digits
// and - _ . ~ ! $ & ' ( ) + ; = @ % become "_", a leading "." becomes "_", an empty segment
// (an address ending in "/") becomes "index", and a name Windows reserves (con, nul, aux,
// prn, com1-9, lpt1-9, before any extension) gets a leading "_". The extension is what follows
// the last "." (1 to 8 letters or digits); a caller that knows what the file is (a page, a
// stylesheet) may ask for an extension, which is then added when the name lacks it
// ("style.php" saved as a sheet becomes "style.php.css").
//
// An address with a query gets "-" and 8 hex digits of a hash of the query before the
// extension: "style.css?v=3" becomes "style-1a2b3c4d.css". The query decides the name, not the
// order in which addresses are met, so the same address gets the same name on every run, and
// "style.css" without a query keeps its plain name. When a name is taken already in the folder
// (compared without letter case, for case-insensitive file systems), "-2", "-3" ... go before
// the extension. A stem longer than fits in kMaxNameLength is cut and gets the hash of the
// whole segment, so that long names that differ only near their ends stay apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::mirror {

// The longest name given, in bytes (well below the 255 of common file systems, leaving room
// for the folder's own name in a path).
constexpr std::size_t kMaxNameLength = 100;

class FolderNames {
 public:
  // Records a name already present in the folder (the page's own file, a frame's folder), so
  // that no later name meets it.
  void Reserve(std::string_view name);

  // A new unique name for the address whose request target (path and query, as
  // FetchAddress::target) is target; wantedExtension (without "."; empty: none) is added when
  // the name's extension differs from it. The name is recorded as taken.
  std::string Take(std::string_view target, std::string_view wantedExtension = {});

  // Whether name is taken, compared without letter case.
  bool Taken(std::string_view name) const;

 private:
  std::unordered_set<std::string> taken_;  // lower case
  // For each lower-cased name tried first, the next number to try after it.
  std::unordered_map<std::string, unsigned> nextNumber_;
};

// The name FolderNames::Take gives target in a folder where it meets no other: what an
// address that is not fetched would have been saved as.
std::string PlainName(std::string_view target, std::string_view wantedExtension = {});

// The 32-bit FNV-1a hash of text as 8 lower-case hex digits.
std::string ShortHash(std::string_view text);

}  // namespace tarnwick::mirror
