// The complete-page mirror (MirrorCompletePages at its default, 1) against a scripted loopback
// site: for each page, the requests made, every file saved with its bytes (the rewritten page
// and sheets byte for byte) and the failure list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/mirror/LocalNames.h"
#include "component/operations/HttpComp.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;
using Paths = std::vector<std::string>;

// The request target of a recorded request.
std::string TargetOf(const std::string& request) {
  // Anything but a GET becomes text that matches no key in a row's site and no expected target, so
  // a request with the wrong method is answered with 404 and also shows up readably in the failed
  // comparison.
  if (request.rfind("GET ", 0) != 0) return "(not a GET) " + request.substr(0, 20);
  // The search starts just past "GET ", so it finds the space before the protocol version. For
  // "GET /a.htm HTTP/1.1" that is position 10, and the six characters from position 4 give
  // "/a.htm". With no second space the rest of the text counts as the target.
  const std::size_t end = request.find(' ', 4);
  return request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

// Serves the known targets with 200 and their bodies; a body "->/x" is a 301 to /x. Any other
// target is answered with 404.
ScriptedServer::Handler Site(std::map<std::string, std::string> pages) {
  // The handler holds its own copy of the map, because it answers requests after this function has
  // returned and its argument is gone.
  return [pages](const std::string& request) {
    Script script;
    // The lookup is exact, query included: "/css/main.css?v=3" and "/css/main.css" are two
    // different targets. A request that still carried a fragment, such as "/s.svg#icon", would
    // miss its entry and get a 404.
    auto it = pages.find(TargetOf(request));
    if (it == pages.end()) {
      script.Send(test::HttpReply(404, {"Content-Type: text/plain"}, "gone"));
    } else if (it->second.rfind("->", 0) == 0) {
      // Dropping the two characters of "->" leaves the bare path, so "->/dir/" sends "Location:
      // /dir/". The client has to complete it with the host and port it asked.
      script.Send(test::HttpReply(301, {"Location: " + it->second.substr(2)}, ""));
    } else {
      // Images and sheets are sent as text/html too, so the content type gives the mirror nothing
      // to tell a sheet from an image.
      script.Send(test::HttpReply(200, {"Content-Type: text/html"}, it->second));
    }
    return script;
  };
}

// The targets come in the order the server recorded them and duplicates are kept, so an address
// fetched twice makes the list longer than expected.
std::vector<std::string> Targets(ScriptedServer& server) {
  std::vector<std::string> targets;
  for (const std::string& request : server.Requests()) targets.push_back(TargetOf(request));
  return targets;
}

// The list is taken by value, so sorting leaves the row's own naming order untouched for the other
// runs.
Paths Sorted(Paths paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every file and folder below root, relative, folders ending in "/", sorted.
Paths Tree(const std::string& root) {
  Paths entries;
  // The trailing "/" makes a folder an entry of its own: an empty folder is still noticed, and a
  // file can't pass for a folder of the same name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    entries.push_back(entry.is_directory() ? name + "/" : name);
  }
  // Directory iteration has no specified order. The caller sorts its expected list the same way,
  // also with the "/" already on the folder names, so the two can be compared as they are.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The name a query-named file is saved under: stem, "-", the query's hash, extension.
std::string Queried(const std::string& stem, const std::string& query, const std::string& ext) {
  // The query goes in without its "?" and with entity references already decoded, as in "x=1&y=2".
  // The hash comes from the mirror's own function, so the rows check where it stands in the name
  // and which text it is made from, not its value.
  return stem + "-" + mirror::ShortHash(query) + ext;
}

// One case: what the site serves, the one call made, and everything expected from it. The rows
// fill the fields by position, so a new field in the middle shifts every initializer after it.
struct PageRow {
  std::string name;
  // Keys are request targets with any query; values are bodies, or "->" and a path for a redirect.
  std::map<std::string, std::string> site;
  std::string path;         // what GetHttpFile asks for
  std::string destination;  // the page's file in the test's folder
  Paths requests;           // in order
  // Every file saved (relative) with its bytes; the tree holds these and their folders alone.
  std::map<std::string, std::string> saved;
  // Each folder ends in "/", as Tree writes it. A folder is listed even when nothing is saved in
  // it: the row with only data: values and fragments still expects "f_Figs/".
  Paths folders;
  // Each entry is the address, "*", the file it was meant for, and CR LF. Empty means that the
  // call must leave no message at all.
  std::string failures;  // the listed failures, "{dir}/" for the test's folder
};

// Builds the table: most rows are written out, and two are appended because one is generated in a
// loop and the other needs a port known only at run time.
std::vector<PageRow> PageRows() {
  // Two rows share this page so that asking for "/dir/" and being redirected there from "/dir"
  // must give the same files. Resolved against "/dir" without the slash, "b.png" would become
  // "/b.png", which neither row serves.
  const std::string dirPage = "<p>dir</p><img src=\"../img/a.png\"><img src=\"b.png\">";
  const std::string main = Queried("main", "v=3", ".css");
  // The request lists fix an order. A frame's own references are fetched before the next frame is,
  // but those of a sheet wait until the page's own are done: with gone1.png, s.css and ok.png in
  // the page, the sheet's gone2.png comes last. In the saved page, references lead into the folder
  // named after it, while a sheet lies in that folder beside its images and names them bare, as in
  // "url(bg.png)".
  std::vector<PageRow> rows = {
      {"a directory index asked for with its trailing slash",
       {{"/dir/", dirPage}, {"/img/a.png", "A"}, {"/dir/b.png", "B"}},
       "/dir/",
       "index.htm",
       {"/dir/", "/img/a.png", "/dir/b.png"},
       {{"index.htm", "<p>dir</p><img src=\"index_Figs/a.png\"><img src=\"index_Figs/b.png\">"},
        {"index_Figs/a.png", "A"},
        {"index_Figs/b.png", "B"}},
       {"index_Figs/"},
       ""},
      {"a directory index reached through a redirect to its trailing slash",
       {{"/dir", "->/dir/"}, {"/dir/", dirPage}, {"/img/a.png", "A"}, {"/dir/b.png", "B"}},
       "/dir",
       "index.htm",
       {"/dir", "/dir/", "/img/a.png", "/dir/b.png"},
       {{"index.htm", "<p>dir</p><img src=\"index_Figs/a.png\"><img src=\"index_Figs/b.png\">"},
        {"index_Figs/a.png", "A"},
        {"index_Figs/b.png", "B"}},
       {"index_Figs/"},
       ""},
      {"a page moved to another folder resolves against where it came from",
       {{"/old/p.htm", "->/new/deep/p.htm"},
        {"/new/deep/p.htm", "<img src=\"../x.png\">"},
        {"/new/x.png", "X"}},
       "/old/p.htm",
       "p.htm",
       {"/old/p.htm", "/new/deep/p.htm", "/new/x.png"},
       {{"p.htm", "<img src=\"p_Figs/x.png\">"}, {"p_Figs/x.png", "X"}},
       {"p_Figs/"},
       ""},
      {"a base href, emptied in the saved page; links stay as written",
       {{"/a/page.htm",
         "<head><base href=\"/assets/\"></head><img src=\"x.png\"><a href=\"y.htm\">y</a>"},
        {"/assets/x.png", "X"}},
       "/a/page.htm",
       "page.htm",
       {"/a/page.htm", "/assets/x.png"},
       {{"page.htm", "<head><base href=\"\"></head><img src=\"page_Figs/x.png\"><a href=\"y.htm\">y</a>"},
        {"page_Figs/x.png", "X"}},
       {"page_Figs/"},
       ""},
      {"unquoted values at a tag's end, in upper case",
       {{"/d/unq.htm", "<img src=../img/a.png alt=x><IMG SRC=../img/c.png></body></html>"},
        {"/img/a.png", "A"},
        {"/img/c.png", "C"}},
       "/d/unq.htm",
       "unq.htm",
       {"/d/unq.htm", "/img/a.png", "/img/c.png"},
       {{"unq.htm", "<img src=unq_Figs/a.png alt=x><IMG SRC=unq_Figs/c.png></body></html>"},
        {"unq_Figs/a.png", "A"},
        {"unq_Figs/c.png", "C"}},
       {"unq_Figs/"},
       ""},
      {"an unquoted value at the page's end",
       {{"/d/end.htm", "<p><img src=../img/b.png"}, {"/img/b.png", "B"}},
       "/d/end.htm",
       "end.htm",
       {"/d/end.htm", "/img/b.png"},
       {{"end.htm", "<p><img src=end_Figs/b.png"}, {"end_Figs/b.png", "B"}},
       {"end_Figs/"},
       ""},
      {"entity references in values",
       {{"/e.htm", "<img src=\"pic.png?x=1&amp;y=2\"><img src='q&#46;png'>"},
        {"/pic.png?x=1&y=2", "P"},
        {"/q.png", "Q"}},
       "/e.htm",
       "e.htm",
       {"/e.htm", "/pic.png?x=1&y=2", "/q.png"},
       {{"e.htm",
         "<img src=\"e_Figs/" + Queried("pic", "x=1&y=2", ".png") + "\"><img src='e_Figs/q.png'>"},
        {"e_Figs/" + Queried("pic", "x=1&y=2", ".png"), "P"},
        {"e_Figs/q.png", "Q"}},
       {"e_Figs/"},
       ""},
      {"src and background in a script, a comment and text are no references",
       {{"/s.htm",
         "<script>var src = \"s.png\"; x.background='b.png';</script>"
         "<!-- <img src=\"c.png\"> --><p>set src=\"t.png\" here</p><img src=\"ok.png\">"},
        {"/ok.png", "OK"}},
       "/s.htm",
       "s.htm",
       {"/s.htm", "/ok.png"},
       {{"s.htm",
         "<script>var src = \"s.png\"; x.background='b.png';</script>"
         "<!-- <img src=\"c.png\"> --><p>set src=\"t.png\" here</p><img src=\"s_Figs/ok.png\">"},
        {"s_Figs/ok.png", "OK"}},
       {"s_Figs/"},
       ""},
      {"frames that all have images are all mirrored",
       {{"/index.htm", "<FRAMESET><FRAME SRC=\"a.htm\"><frame src=\"sub/b.htm\"></FRAMESET>"},
        {"/a.htm", "<img src=\"i/a.png\">"},
        {"/sub/b.htm", "<body background=\"../b.png\">"},
        {"/i/a.png", "A"},
        {"/b.png", "B"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/a.htm", "/i/a.png", "/sub/b.htm", "/b.png"},
       {{"index.htm",
         "<FRAMESET><FRAME SRC=\"index_Figs/a.htm\"><frame src=\"index_Figs/b.htm\"></FRAMESET>"},
        {"index_Figs/a.htm", "<img src=\"a_Figs/a.png\">"},
        {"index_Figs/a_Figs/a.png", "A"},
        {"index_Figs/b.htm", "<body background=\"b_Figs/b.png\">"},
        {"index_Figs/b_Figs/b.png", "B"}},
       {"index_Figs/", "index_Figs/a_Figs/", "index_Figs/b_Figs/"},
       ""},
      {"stylesheets chained by @import, their url() images, a query-named sheet",
       {{"/index.htm", "<link rel=\"stylesheet\" href=\"css/main.css?v=3\"><h1>t</h1>"},
        {"/css/main.css?v=3", "@import \"base.css\";\nbody{background:url(../img/bg.png)}"},
        {"/css/base.css", "@import url('deep/more.css');h1{background:url(\"h.png\")}"},
        {"/css/deep/more.css", "p{background:url(/img/p.png)}"},
        {"/img/bg.png", "BG"},
        {"/css/h.png", "H"},
        {"/img/p.png", "P"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/css/main.css?v=3", "/css/base.css", "/img/bg.png", "/css/deep/more.css",
        "/css/h.png", "/img/p.png"},
       {{"index.htm", "<link rel=\"stylesheet\" href=\"index_Figs/" + main + "\"><h1>t</h1>"},
        {"index_Figs/" + main, "@import \"base.css\";\nbody{background:url(bg.png)}"},
        {"index_Figs/base.css", "@import url('more.css');h1{background:url(\"h.png\")}"},
        {"index_Figs/more.css", "p{background:url(p.png)}"},
        {"index_Figs/bg.png", "BG"},
        {"index_Figs/h.png", "H"},
        {"index_Figs/p.png", "P"}},
       {"index_Figs/"},
       ""},
      {"an icon, a style element, a style attribute, srcset and poster",
       {{"/p.htm",
         "<link rel=\"icon\" href=\"fav.ico\"><style>@import 'st.css';.a{background:url(s1.png)}"
         "</style><div style=\"background:url('s2.png')\"></div>"
         "<img srcset=\"i1.png 1x, i2.png 2x\" src=\"i1.png\"><video poster=\"v.jpg\"></video>"},
        {"/fav.ico", "F"},
        {"/st.css", "b{color:red}"},
        {"/s1.png", "S1"},
        {"/s2.png", "S2"},
        {"/i1.png", "I1"},
        {"/i2.png", "I2"},
        {"/v.jpg", "V"}},
       "/p.htm",
       "p.htm",
       {"/p.htm", "/fav.ico", "/st.css", "/s1.png", "/s2.png", "/i1.png", "/i2.png", "/v.jpg"},
       {{"p.htm",
         "<link rel=\"icon\" href=\"p_Figs/fav.ico\"><style>@import 'p_Figs/st.css';"
         ".a{background:url(p_Figs/s1.png)}</style><div style=\"background:url('p_Figs/s2.png')\">"
         "</div><img srcset=\"p_Figs/i1.png 1x, p_Figs/i2.png 2x\" src=\"p_Figs/i1.png\">"
         "<video poster=\"p_Figs/v.jpg\"></video>"},
        {"p_Figs/fav.ico", "F"},
        {"p_Figs/st.css", "b{color:red}"},
        {"p_Figs/s1.png", "S1"},
        {"p_Figs/s2.png", "S2"},
        {"p_Figs/i1.png", "I1"},
        {"p_Figs/i2.png", "I2"},
        {"p_Figs/v.jpg", "V"}},
       {"p_Figs/"},
       ""},
      {"data: values and fragments stay as written",
       {{"/f.htm",
         "<img src=\"data:image/gif;base64,R0lGOD\"><svg><use href=\"#i\"></use></svg>"
         "<div style=\"fill:url(#g)\"></div><img src=\"#top\">"}},
       "/f.htm",
       "f.htm",
       {"/f.htm"},
       {{"f.htm",
         "<img src=\"data:image/gif;base64,R0lGOD\"><svg><use href=\"#i\"></use></svg>"
         "<div style=\"fill:url(#g)\"></div><img src=\"#top\">"}},
       {"f_Figs/"},
       ""},
      {"names that differ only in letter case, a name with a fragment, the page itself",
       {{"/index.htm",
         "<img src=\"a/Logo.png\"><img src=\"b/logo.png\"><img src=\"a/Logo.png\">"
         "<img src=\"s.svg#icon\"><frame src=\"index.htm\">"},
        {"/a/Logo.png", "L1"},
        {"/b/logo.png", "L2"},
        {"/s.svg", "SVG"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/a/Logo.png", "/b/logo.png", "/s.svg"},
       {{"index.htm",
         "<img src=\"index_Figs/Logo.png\"><img src=\"index_Figs/logo-2.png\">"
         "<img src=\"index_Figs/Logo.png\"><img src=\"index_Figs/s.svg#icon\">"
         "<frame src=\"index.htm\">"},
        {"index_Figs/Logo.png", "L1"},
        {"index_Figs/logo-2.png", "L2"},
        {"index_Figs/s.svg", "SVG"}},
       {"index_Figs/"},
       ""},
      {"frame pages naming each other and the page are fetched once and point at each other",
       {{"/index.htm", "<frame src=\"a.htm\">"},
        {"/a.htm", "<frame src=\"b.htm\"><frame src=\"index.htm\">"},
        {"/b.htm", "<frame src=\"a.htm\">"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/a.htm", "/b.htm"},
       {{"index.htm", "<frame src=\"index_Figs/a.htm\">"},
        {"index_Figs/a.htm", "<frame src=\"a_Figs/b.htm\"><frame src=\"../index.htm\">"},
        {"index_Figs/a_Figs/b.htm", "<frame src=\"../a.htm\">"}},
       {"index_Figs/", "index_Figs/a_Figs/", "index_Figs/a_Figs/b_Figs/"},
       ""},
      {"an @import cycle and a sheet that imports itself are fetched once each",
       {{"/index.htm", "<link rel=stylesheet href=a.css><link rel=stylesheet href=c.css>"},
        {"/a.css", "@import 'b.css';"},
        {"/b.css", "@import 'a.css';"},
        {"/c.css", "@import 'c.css';"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/a.css", "/c.css", "/b.css"},
       {{"index.htm",
         "<link rel=stylesheet href=index_Figs/a.css><link rel=stylesheet href=index_Figs/c.css>"},
        {"index_Figs/a.css", "@import 'b.css';"},
        {"index_Figs/b.css", "@import 'a.css';"},
        {"index_Figs/c.css", "@import 'c.css';"}},
       {"index_Figs/"},
       ""},
      {"a name in the page that differs in case from a sheet's own",
       {{"/index.htm", "<link rel=stylesheet href=S.css><img src=x/s.css>"},
        {"/S.css", "i{background:url(x/s.css)}"},
        {"/x/s.css", "not a sheet"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/S.css", "/x/s.css"},
       {{"index.htm", "<link rel=stylesheet href=index_Figs/S.css><img src=index_Figs/s-2.css>"},
        {"index_Figs/S.css", "i{background:url(s-2.css)}"},
        {"index_Figs/s-2.css", "not a sheet"}},
       {"index_Figs/"},
       ""},
      {"missing images and sheets are listed in naming order",
       {{"/index.htm", "<img src=gone1.png><link rel=stylesheet href=s.css><img src=ok.png>"},
        {"/s.css", "a{background:url(gone2.png)}"},
        {"/ok.png", "OK"}},
       "/index.htm",
       "index.htm",
       {"/index.htm", "/gone1.png", "/s.css", "/ok.png", "/gone2.png"},
       {{"index.htm",
         "<img src=index_Figs/gone1.png><link rel=stylesheet href=index_Figs/s.css>"
         "<img src=index_Figs/ok.png>"},
        {"index_Figs/s.css", "a{background:url(gone2.png)}"},
        {"index_Figs/ok.png", "OK"}},
       {"index_Figs/"},
       "127.0.0.1/gone1.png*{dir}/index_Figs/gone1.png\r\n"
       "127.0.0.1/gone2.png*{dir}/index_Figs/gone2.png\r\n"},
  };

  // Imports followed to depth 8: l1 (linked from the page) to l8; l8's import of l9 stays.
  PageRow deep{"imports are followed eight deep", {}, "/index.htm", "index.htm", {"/index.htm"},
               {}, {"index_Figs/"}, ""};
  deep.site["/index.htm"] = "<link rel=stylesheet href=l1.css>";
  deep.saved["index.htm"] = "<link rel=stylesheet href=index_Figs/l1.css>";
  // The site serves l9 and l10 as well, though neither is expected. Following the chain too far
  // would therefore succeed and show up as an extra request and an extra file, instead of hiding
  // behind a 404.
  for (int level = 1; level <= 10; ++level) {
    const std::string name = "l" + std::to_string(level) + ".css";
    deep.site["/" + name] = "@import 'l" + std::to_string(level + 1) + ".css';";
    if (level <= 8) {
      deep.requests.push_back("/" + name);
      // The saved bytes equal the served ones because a sheet and its import land in the same
      // folder: l1's rewritten import of "l2.css" is again "l2.css". The import in l8 reads the
      // same whether it is rewritten or left alone.
      deep.saved["index_Figs/" + name] = deep.site["/" + name];
    }
  }
  rows.push_back(deep);

  // ".." past the server's root, and an address on another port that refuses.
  const std::string refusing = "127.0.0.1:" + std::to_string(test::RefusingPort());
  // The sheet's address has one folder to climb out of but the value has four "..", so the surplus
  // ones are dropped and "/etc/passwd.png" is requested, then saved under its last part only. The
  // address on the refusing port never reaches this server, so it is absent from the requests, yet
  // its value is still rewritten to "far.png" and its failure is listed with the port.
  rows.push_back(
      {"dot segments past the root stay on the server and in the folder; another port is listed",
       {{"/a/index.htm", "<link rel=stylesheet href=s.css>"},
        {"/a/s.css",
         "x{background:url(../../../../etc/passwd.png)}y{background:url(http://" + refusing +
             "/far.png)}"},
        {"/etc/passwd.png", "E"}},
       "/a/index.htm",
       "index.htm",
       {"/a/index.htm", "/a/s.css", "/etc/passwd.png"},
       {{"index.htm", "<link rel=stylesheet href=index_Figs/s.css>"},
        {"index_Figs/s.css", "x{background:url(passwd.png)}y{background:url(far.png)}"},
        {"index_Figs/passwd.png", "E"}},
       {"index_Figs/"},
       refusing + "/far.png*{dir}/index_Figs/far.png\r\n"});
  return rows;
}

// text with each "{dir}/" replaced by folder (empty, or a path ending in "/").
std::string WithDir(std::string text, const std::string& folder) {
  // The search starts at the front again after each replacement, so folder must not contain the
  // marker itself or the loop would not end.
  for (std::size_t at; (at = text.find("{dir}/")) != std::string::npos;) {
    // Six is the length of "{dir}/". Its slash is replaced too, which is why folder brings its
    // own: with an empty folder "{dir}/index_Figs/gone1.png" becomes the relative
    // "index_Figs/gone1.png".
    text.replace(at, 6, folder);
  }
  return text;
}

// Each row twice: the page's file named by its full path, and by a path relative to the
// current folder (as the command line names it); and over one connection (the requests in
// naming order) and over six (the same requests in some order, the same files and failures).
TEST(CompletePageMirror, PagesGiveTheirRequestsRewrittenPagesAndFiles) {
  // Every row runs four times, each time with a new folder, server and object, so no file,
  // recorded request or message carries over from one run to the next.
  for (const PageRow& row : PageRows()) {
    for (const int connections : {1, 6}) {
      for (const bool relative : {false, true}) {
        SCOPED_TRACE(row.name + (relative ? " (relative destination)" : "") + " over " +
                     std::to_string(connections) + " connection(s)");
        TempDir dir;
        ScriptedServer server(Site(row.site));
        HttpComp comp;
        comp.PutPort(server.Port());
        comp.PutMakeOffLine(1);
        comp.PutMirrorConnections(connections);
        // The mirror switch is only read here, never set, so the rows test the default. If the
        // default changed, this line would say so before the many differences that follow from it.
        EXPECT_EQ(comp.GetMirrorCompletePages(), 1);
        // A pointer lets the folder change happen in the relative runs only and end before the
        // checks on the saved files.
        std::unique_ptr<test::CurrentDirectory> inside;
        if (relative) {
          inside = std::make_unique<test::CurrentDirectory>(dir.Path());
          // Going on after a failed change would write the relative destination into whatever
          // folder the test was started from, so the whole test stops here.
          ASSERT_TRUE(inside->changed());
        }
        const std::string destination = relative ? row.destination : dir.File(row.destination);
        // The result is 0 even in the rows with missing images: the page itself arrived, and what
        // could not be fetched is reported through the message alone.
        EXPECT_EQ(comp.GetHttpFile("127.0.0.1", row.path, destination, "", ""), 0);
        if (connections == 1) {
          EXPECT_EQ(Targets(server), row.requests);
        } else {
          // With six connections the arrival order may differ from run to run. Sorting both sides
          // still catches a missing, extra or repeated request.
          EXPECT_EQ(Sorted(Targets(server)), Sorted(row.requests));
        }
        // Failures name the files the way the destination was given: below the full folder path in
        // one case, starting at "index_Figs/" in the other.
        const std::string failures = WithDir(row.failures, relative ? "" : dir.Path() + "/");
        // The fixed sentence runs straight into the first entry, with no space or line break
        // between them.
        EXPECT_EQ(
            comp.GetShowErrorMessage(),
            failures.empty() ? "" : "Failed to retrieve the following images or files." + failures);
        inside.reset();
        // The expected tree is the folders plus the names of the saved files. Comparing it whole
        // also catches files that should not exist, such as the body of a 404 saved under an
        // image's name.
        Paths tree = row.folders;
        for (const auto& [file, bytes] : row.saved) {
          tree.push_back(file);
          EXPECT_EQ(ReadFile(dir.File(file)), bytes) << file;
        }
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(Tree(dir.Path()), tree);
      }
    }
  }
}

// With MirrorCompletePages at 0 the same directory page is read by the string rules: a base
// path without a dot is all folder, so "../" only strips its slash.
TEST(CompletePageMirror, ZeroGivesTheStringRules) {
  // The default rules turn this same reference into "/img/a.png", as the first page row shows.
  TempDir dir;
  ScriptedServer server(Site({{"/dir/", "<img src=\"../img/a.png\">"}, {"/img/a.png", "A"}}));
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  // The switch has to be set before the call, which does both the fetching and the mirroring.
  comp.PutMirrorCompletePages(0);
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/dir/", dir.File("index.htm"), "", ""), 0);
  // The "../" is dropped and the rest is appended to "/dir/", giving "/dir/img/a.png". The site
  // doesn't serve that target, so it gets a 404, and the call above still returns 0.
  EXPECT_EQ(Targets(server), (Paths{"/dir/", "/dir/img/a.png"}));
}

// Names far past what a file system takes, and a sheet of a million url() values: the names
// stay short and apart, the sheet is rewritten whole, and each address is fetched once.
TEST(CompletePageMirror, LongNamesAndAMillionUrlValuesStayBounded) {
  // The two names share their first 300 characters and differ only in the last one of the longer,
  // so cutting both to a fixed length would give them the same file.
  const std::string longA(300, 'n');
  const std::string longB = longA + "x";
  std::string sheet;
  constexpr int kValues = 1000000;
  constexpr int kImages = 16;
  // The values cycle through i0.png to i15.png, so each image is named 62500 times and must still
  // be fetched once.
  for (int i = 0; i < kValues; ++i) sheet += "a{background:url(i" + std::to_string(i % kImages) + ".png)}";
  std::map<std::string, std::string> site = {
      {"/index.htm", "<img src=\"" + longA + ".png\"><img src=\"" + longB +
                         ".png\"><link rel=stylesheet href=big.css>"},
      {"/" + longA + ".png", "LA"},
      {"/" + longB + ".png", "LB"},
      {"/big.css", sheet}};
  for (int i = 0; i < kImages; ++i) site["/i" + std::to_string(i) + ".png"] = "I";
  TempDir dir;
  ScriptedServer server(Site(site));
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", ""), 0);
  // An empty message shows that no long name failed on its way to the disk.
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  // The page, the two long images and the sheet make 4, and the 16 images bring the total to 20.
  EXPECT_EQ(Targets(server).size(), 4u + kImages);
  std::size_t saved = 0;
  // Entries are relative to this folder, so for files lying directly in it the entry's length is
  // the length of the name. A subfolder would be counted too and upset the total below.
  for (const std::string& entry : Tree(dir.File("index_Figs"))) {
    EXPECT_LE(entry.size(), mirror::kMaxNameLength) << entry;
    ++saved;
  }
  // One less than the requests, 19, because the page is saved beside this folder and not in it.
  EXPECT_EQ(saved, 3u + kImages);
  // The page's two long references name two different files that hold what was served.
  const std::string page = ReadFile(dir.File("index.htm"));
  std::vector<std::string> named;
  // Only the two img tags match, since the link tag uses href. Each match moves the position past
  // the five characters of the attribute's opening, so the next search can't find the same one
  // again.
  for (std::size_t at = 0; (at = page.find("src=\"", at)) != std::string::npos;) {
    at += 5;
    named.push_back(page.substr(at, page.find('"', at) - at));
  }
  // The checks below index both entries, so a wrong count has to end the test here.
  ASSERT_EQ(named.size(), 2u) << page;
  // The references are relative to the page, which lies directly in the test's folder, so dir.File
  // leads to the files they name. They are in page order: the shorter name first, then the one
  // ending in "x".
  EXPECT_EQ(ReadFile(dir.File(named[0])), "LA") << named[0];
  EXPECT_EQ(ReadFile(dir.File(named[1])), "LB") << named[1];
  // The sheet's values point at the images beside it; the sheet is otherwise as served.
  EXPECT_TRUE(ReadFile(dir.File("index_Figs/big.css")) == sheet);
}

}  // namespace
}  // namespace tarnwick
