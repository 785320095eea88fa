// The references in CSS: a stylesheet, the text of a <style> element or a style attribute.
//
// Every @import (a string or a url()) and every url(...) (quoted, unquoted), in text order,
// with comments skipped, strings passed over as a whole and CSS escapes decoded in the values.
// The scan follows the CSS tokenizer as far as it decides what is a url(): "url" must be a
// whole identifier (escapes count, so "\75 rl(" is one; "myurl(" and "10url(" are not), an
// unquoted url() ends at ")" or the text's end, and one broken by a quote, "(" or a control
// byte is dropped as a browser drops it. One pass over the text: linear time, no memory beyond
// the output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/References.h"

namespace tarnwick::mirror {

// Appends the references of sheet to out, their ranges offset by offset (the sheet's position
// in a larger text). An @import gives kind Import, a url() kind Resource; empty values are
// left out. htmlQuote is copied into every reference (see Reference).
void ScanCss(std::string_view sheet, std::size_t offset, std::vector<Reference>& out,
             char htmlQuote = 0);

// The text of a CSS string's content or an unquoted url()'s value with its escapes decoded:
// "\" and 1 to 6 hex digits (and one white space after them) is that code point in UTF-8
// (U+FFFD for 0, a surrogate or one past U+10FFFF); "\" and a line end is nothing (a string's
// line continuation); "\" and any other byte is that byte; a "\" at the end is nothing.
std::string DecodeCssEscapes(std::string_view raw);

}  // namespace tarnwick::mirror
