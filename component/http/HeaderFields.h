// The fields of a reply's header block, read as HTTP defines them. The reply reader and
// GetHeaders both read their fields through this one function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct HeaderField {
  std::string name;   // the bytes before the line's first ":", as they stand (no trimming)
  std::string value;  // the field value, unfolded, without surrounding blanks and tabs
};

// Splits the field lines of a header block (the lines after the status line) into fields, in
// the order they stand.
//
// A line ends at an LF; the CR bytes right before it belong to the line end, so CR LF and a
// lone LF both end a line. A last line without an LF counts as it stands. The first empty
// line ends the block: nothing after it is read. A line that begins with a blank or a tab
// continues the field before it (an obsolete line folding): the fold and the blanks and tabs
// around it become one blank of that field's value, before any field is read. A continuation
// with no field before it, or after a line that is no field, is dropped. A line without a ":"
// is no field. Names keep their letter case; compare them ignoring it.
//
// Pure: no state, no failure; any bytes (NUL included) are accepted. The result's size is
// at most the number of lines, and its text at most the input's.
std::vector<HeaderField> ParseHeaderFields(std::string_view fieldLines);

// True when a and b are equal ignoring ASCII letter case (for field names).
bool FieldNameEquals(std::string_view a, std::string_view b);

}  // namespace tarnwick
