// The complete-page mirror (MirrorCompletePages non-zero): a page read as a browser reads it
// (HtmlReferences.h), its references resolved against its final address (UrlResolution.h), and
// everything its rendering needs saved under names that work from disk (LocalNames.h): frames
// (each mirrored completely in turn), src, background and poster values, srcset candidates,
// stylesheet and icon links, and the url() and @import values of style attributes, <style>
// elements and the saved sheets, followed through imports to kMaxImportDepth. The rewritten
// page and sheets keep every byte outside the replaced values.
//
// Everything a page names, and everything its sheets name, goes into the page's mirror folder
// (page_Figs beside page.htm); a reference to an address this call saved before (in another
// frame's folder, or the page itself) points at that file instead, so every address is fetched
// once. Each page and each sheet names one wave of entries, fetched by HttpComp::FetchWave: the
// sheets and resources over up to MirrorConnections connections at once, the frames one by one
// on the calling thread, and the results taken in naming order whatever order they finish in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"

namespace tarnwick {

// Sheets imported deeper than this are not fetched; their @import stays as written.
inline constexpr int kMaxImportDepth = 8;

// One download of a wave.
struct WaveEntry {
  enum class Kind {
    Frame,     // a page, fetched in text mode and mirrored completely in turn
    Resource,  // fetched in binary mode, saved as it is
    Sheet,     // fetched in text mode, its text kept for the scan of its own references
  };
  Kind kind = Kind::Resource;
  std::string host;  // as the page routine takes it; ":port" when it is not the page's
  std::string path;  // the request target, percent-encoded, beginning with "/"
  std::string localPath;
  bool secure = false;
};

// What one download of a wave gave.
struct WaveResult {
  int code = 0;
  // The download failed in a way the failure list reports (every resource and sheet, and a
  // frame whose reply said no); a frame's other failure ends the call with code.
  bool listed = false;
  // The failure lines a frame's own mirror added, in its naming order (appended to the call's
  // list by the caller, after the entries named before the frame).
  std::string nestedFailures;
  // The entry's final status and the address of its last request (a sheet's references
  // resolve against it), and a sheet's text.
  std::int32_t status = 0;
  std::string finalUrl;
  std::string body;
};

}  // namespace tarnwick
