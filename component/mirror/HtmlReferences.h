// The references of an HTML page that its complete offline copy needs, read as a browser
// tokenizes the page.
//
// Tags are read with the HTML tokenizer's rules: tag and attribute names in any letter case;
// attribute values double-quoted, single-quoted or unquoted (an unquoted value ends at white
// space, ">" or the page's end); the first of two attributes of the same name counts; entity
// references in values decoded. Nothing comes from comments, <!...> and <?...> declarations,
// end tags, plain text, or the text of script, style, textarea, title, xmp, iframe, noembed and
// noframes elements (and everything after <plaintext>) — except that a <style> element's text
// is scanned as CSS (ScanCss). A script's text ends where a browser ends it, also when a
// "<script" inside a <!-- --> part of it hides the first "</script" (old pages that write
// scripts with document.write).
//
// What is reported, in page order (Reference, References.h):
//   src on <frame> and <iframe>                          Frame
//   src, background and poster on any element            Resource
//   srcset on <img> and <source>: every candidate's URL  Resource
//   <link href> with the rel token "stylesheet"          Stylesheet
//   <link href> with the rel token "icon"                Icon
//   the first <base> with an href                        Base
//   url() and @import in style attributes and <style>    Resource, Import
// A value is reported without the white space around it (also white space written as a character
// reference); an empty value is left out.
//
// A tag cut off by the page's end still gives the attributes completed before the end (an
// unquoted value ends there too); a quoted value whose quote never closes gives nothing. One
// pass over the page: linear time, and memory beyond the output bounded by a style attribute's
// length (only while it holds an entity reference).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/References.h"

namespace tarnwick::mirror {

std::vector<Reference> ScanHtml(std::string_view page);

// An attribute value with its character references decoded as the HTML tokenizer decodes them
// in an attribute: "&#" decimal and "&#x" hexadecimal (";" optional; U+FFFD for 0, a surrogate
// or past U+10FFFF; the Windows-1252 character for a C1 control, "&#150;" as U+2013), and the named references amp, lt, gt, quot, apos, nbsp and a few more
// (sol, colon, num, quest, equals, percnt, lpar, rpar, comma, period, excl, plus, commat,
// lowbar, semi, bsol, Tab, NewLine, copy, reg). Of these, amp, lt, gt, quot, nbsp, copy and
// reg (and AMP, LT, GT, QUOT, COPY, REG) count without ";" too, except when a letter, digit
// or "=" follows. Anything else stays as written.
std::string DecodeHtmlAttribute(std::string_view raw);

}  // namespace tarnwick::mirror
