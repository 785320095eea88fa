// The complete-page mirror: the page's and its sheets' references found, named, rewritten and
// fetched wave by wave.
#include "component/mirror/CompletePage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "component/http/AddressRules.h"
#include "component/http/Download.h"
#include "component/mirror/CssReferences.h"
#include "component/mirror/HtmlReferences.h"
#include "component/mirror/LocalNames.h"
#include "component/mirror/MirrorCall.h"
#include "component/mirror/MirrorFolder.h"
#include "component/mirror/ParallelFetch.h"
#include "component/mirror/References.h"
#include "component/mirror/ResolvedReferences.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/ResultCode.h"
#include "platform/files/LocalFile.h"

namespace tarnwick {
namespace {

using mirror::ReferenceKind;

bool IsReferenceByte(unsigned char c) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

// A path made absolute against the current folder (cwd) and normalised, by text alone.
std::filesystem::path AbsoluteByText(const std::filesystem::path& cwd, const std::string& path) {
  const std::filesystem::path given(path.empty() ? std::string(".") : path);
  std::filesystem::path normal = (given.is_absolute() ? given : cwd / given).lexically_normal();
  // "/a/b/." normalises to "/a/b/": the folder is "/a/b".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The relative reference from a file in the folder fromFolder (absolute, normalised) to the
// file at path, as a browser reading the copy from disk decodes it back to that path: every
// byte that a URL path would not keep as itself ("%", "#", "?", ":", blanks, bytes above
// 0x7F...) percent-encoded.
std::string ReferenceToFile(const std::filesystem::path& cwd,
                            const std::filesystem::path& fromFolder, const std::string& path) {
  std::string relative = AbsoluteByText(cwd, path).lexically_relative(fromFolder).generic_string();
  if (relative.empty()) relative = path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative.size());
  for (char ch : relative) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsReferenceByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FolderOfFile(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The failure line of an entry.
std::string FailureLine(const WaveEntry& entry) {
  return entry.host + entry.path + "*" + entry.localPath + "\r\n";
}

// The entries one page or sheet named, and the failures met while naming them (past a bound,
// outside the folder, an address that failed before), each listed before the entry at its
// position so that the failure list keeps the naming order.
struct NamedWave {
  std::vector<WaveEntry> entries;
  std::vector<int> sheetDepths;  // per entry: a sheet's import depth, else 0
  std::vector<std::pair<std::size_t, std::string>> lines;
  void Listed(const WaveEntry& entry) { lines.emplace_back(entries.size(), FailureLine(entry)); }
  // The lines listed before entry n (all of them for n = entries.size()), once each.
  void ListUpTo(std::size_t n, std::string& failures) {
    while (next < lines.size() && lines[next].first <= n) failures += lines[next++].second;
  }
  // Every entry listed as a failure, with the lines among them: none is fetched.
  void ListAll(std::string& failures) {
    for (std::size_t n = 0; n < entries.size(); ++n) {
      ListUpTo(n, failures);
      failures += FailureLine(entries[n]);
    }
    ListUpTo(entries.size(), failures);
  }
  std::size_t next = 0;
};

// What the mirror of one page keeps while it names, rewrites and fetches.
class PageMirror {
 public:
  PageMirror(MirrorCall& call, const std::string& host, const std::string& destination,
             const std::string& finalUrl)
      : call_(call),
        hostText_(host),
        destination_(destination),
        finalUrl_(finalUrl),
        folderPath_(MirrorFolderPath(destination)) {
    page_ = mirror::ParseFetchAddress(finalUrl);
  }

  const std::string& FolderPath() const { return folderPath_; }

  // The page's text rewritten (empty optional: nothing to rewrite), its entries named.
  std::optional<std::string> RewritePage(std::string_view text) {
    const std::vector<mirror::Reference> refs = mirror::ScanHtml(text);
    return Rewrite(text, refs, mirror::DocumentBase(finalUrl_, mirror::BaseHref(refs)),
                   FolderOfFile(destination_), 0);
  }

  // A sheet saved at localPath (its text and final address), rewritten relative to where it
  // is saved; its entries named at importDepth + 1.
  std::optional<std::string> RewriteSheet(std::string_view text, const std::string& sheetUrl,
                                          const std::string& localPath, int importDepth) {
    std::vector<mirror::Reference> refs;
    mirror::ScanCss(text, 0, refs);
    return Rewrite(text, refs, sheetUrl, FolderOfFile(localPath), importDepth);
  }

  // The entries named since the last call.
  NamedWave TakeWave() {
    NamedWave wave = std::move(wave_);
    wave_ = NamedWave();
    return wave;
  }

  bool RecordedResource() const { return recordedResource_; }

  // Forgets the file of an entry that failed: a later reference to its address is listed
  // again rather than pointed at a file that is not there.
  void Forget(const WaveEntry& entry) {
    call_.fetched[FetchAddress(entry.host, entry.path)].clear();
  }

 private:
  // The text with every reference that names a saved file rewritten; refs resolve against
  // base, one at a time (a page may hold a great many).
  std::optional<std::string> Rewrite(std::string_view text,
                                     const std::vector<mirror::Reference>& refs,
                                     const std::string& base, const std::string& fromFolder,
                                     int importDepth) {
    std::error_code error;
    cwd_ = std::filesystem::current_path(error);
    fromFolder_ = AbsoluteByText(cwd_, fromFolder);
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (const mirror::Reference& ref : refs) {
      std::optional<std::string> local;
      if (ref.kind == ReferenceKind::Base) {
        // The saved page's references are relative to the saved page itself.
        local = std::string();
      } else if (std::optional<mirror::FetchAddress> address =
                     mirror::ResolveForFetch(base, ref.value)) {
        local = Name(ref, *address, importDepth);
      }
      if (!local || ref.begin < copied || ref.end > text.size()) continue;
      if (!changed) out.reserve(text.size());
      changed = true;
      out.append(text.substr(copied, ref.begin - copied));
      out += mirror::EncodeReplacement(ref, *local);
      copied = ref.end;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied));
    return out;
  }

  // The local reference for ref (fragment kept), its entry recorded when its address is new
  // to the call; nothing when the reference stays as written.
  std::optional<std::string> Name(const mirror::Reference& ref,
                                  const mirror::FetchAddress& address, int importDepth) {
    WaveEntry entry;
    switch (ref.kind) {
      case ReferenceKind::Frame:
        // Only a page's frames are pages; a sheet names none.
        entry.kind = WaveEntry::Kind::Frame;
        break;
      case ReferenceKind::Stylesheet:
      case ReferenceKind::Import:
        if (importDepth + 1 > kMaxImportDepth) return std::nullopt;
        entry.kind = WaveEntry::Kind::Sheet;
        break;
      case ReferenceKind::Resource:
      case ReferenceKind::Icon:
      case ReferenceKind::Base:
        entry.kind = WaveEntry::Kind::Resource;
        break;
    }
    entry.secure = address.scheme == "https";
    // The page's own server keeps the host text the page was fetched with (its port then comes
    // from where the page's did). Another names its port when the address does; at the
    // scheme's own port it is reached at the object's Port, as every host the page names.
    const bool pageServer = page_ && page_->scheme == address.scheme &&
                            page_->host == address.host && page_->port == address.port;
    const int schemePort = entry.secure ? 443 : 80;
    std::string hostText = pageServer ? hostText_ : address.host;
    if (!pageServer && address.port != schemePort) {
      hostText += ':';
      hostText += std::to_string(address.port);
    }
    const NormalisedAddress source =
        NormaliseAddress(AddressOperation::MirrorEntry, hostText, address.target);
    entry.host = source.host;
    entry.path = source.path;

    std::string fragment;
    if (const std::size_t hash = ref.value.find('#'); hash != std::string::npos) {
      fragment = ref.value.substr(hash);
    }
    const std::pair<std::string, std::string> key = FetchAddress(entry.host, entry.path);
    if (auto known = call_.fetched.find(key); known != call_.fetched.end()) {
      // Fetched (or being fetched) in this call already: this reference points at its file.
      if (known->second.empty()) {
        entry.localPath = folderPath_ + "/" + mirror::PlainName(address.target);
        wave_.Listed(entry);
        return std::nullopt;
      }
      return ReferenceToFile(cwd_, fromFolder_, known->second) + fragment;
    }
    const std::string_view extension = entry.kind == WaveEntry::Kind::Sheet ? "css" : "";
    // Past the call's bounds the name is not taken: such an address is listed, not saved.
    if (call_.fetches >= kMaxFetchesPerCall || call_.bytesWritten >= kMaxBytesPerCall) {
      entry.localPath = folderPath_ + "/" + mirror::PlainName(address.target, extension);
      wave_.Listed(entry);
      return std::nullopt;
    }
    const std::string name = names_.Take(address.target, extension);
    entry.localPath = folderPath_ + "/" + name;
    if (!files::LiesInside(entry.localPath, call_.rootFolder)) {
      wave_.Listed(entry);
      return std::nullopt;
    }
    ++call_.fetches;
    // Recorded now, before any download: a frame page or sheet naming it again points here.
    call_.fetched[key] = entry.localPath;
    if (entry.kind == WaveEntry::Kind::Frame) {
      // The frame's own mirror folder is taken too.
      names_.Reserve(MirrorFolderName(MirrorFolderPath(name)));
    } else {
      recordedResource_ = true;
    }
    std::string reference = ReferenceToFile(cwd_, fromFolder_, entry.localPath) + fragment;
    wave_.sheetDepths.push_back(entry.kind == WaveEntry::Kind::Sheet ? importDepth + 1 : 0);
    wave_.entries.push_back(std::move(entry));
    return reference;
  }

  MirrorCall& call_;
  std::string hostText_;
  std::string destination_;
  std::string finalUrl_;
  std::string folderPath_;
  std::optional<mirror::FetchAddress> page_;
  mirror::FolderNames names_;
  NamedWave wave_;
  bool recordedResource_ = false;
  // While a text is rewritten: the current folder, and the folder its references start from.
  std::filesystem::path cwd_;
  std::filesystem::path fromFolder_;
};

bool FitsByteBound(const MirrorCall& call, std::size_t size) {
  return size <= kMaxBytesPerCall - std::min(call.bytesWritten, kMaxBytesPerCall);
}

}  // namespace

int HttpComp::WriteRewritten(MirrorCall& call, const std::string& path, const std::string& text,
                             bool textMode) {
  files::ReplacingFile file;
  if (!file.Open(path, textMode ? files::FileMode::Text : files::FileMode::Binary)) {
    call.NoteDetail(FileFailureDetail("opening", path, " for writing"));
    call.errorText = FormatText(kOpenFileFailed, path, kResultCannotOpenFile);
    return kResultCannotOpenFile;
  }
  call.bytesWritten += text.size();
  // Output is buffered: a failed commit is a failed write.
  if (!file.Write(text) || !file.Commit()) {
    call.NoteDetail(FileFailureDetail("writing", path));
    call.errorText = FormatText(kWriteTextFailed, path, 0);
    return kResultWriteTextFailed;
  }
  return kResultSuccess;
}

std::vector<WaveResult> HttpComp::FetchWave(MirrorCall& call, const std::vector<WaveEntry>& entries,
                                            int depth) {
  if (!call.fetcher) {
    call.fetcher = std::make_shared<mirror::EntryFetcher>(MirrorConnectionsInUse(), &Cancellation,
                                                          OnProgress, ProgressClock);
  }
  std::vector<WaveResult> results;
  results.reserve(entries.size());
  // A frame splits the wave: the sheets and resources before it are fetched together, then
  // the frame on this thread, then those after it.
  for (std::size_t begin = 0; begin < entries.size();) {
    if (Cancellation.IsCancelled()) break;
    if (entries[begin].kind == WaveEntry::Kind::Frame) {
      WaveResult& result = results.emplace_back(FetchFrame(call, entries[begin], depth));
      if (result.code != kResultSuccess && !result.listed) break;
      ++begin;
      continue;
    }
    std::size_t end = begin;
    while (end < entries.size() && entries[end].kind != WaveEntry::Kind::Frame) ++end;
    const bool whole = FetchEntries(call, entries, begin, end, results);
    if (!whole) break;
    begin = end;
  }
  return results;
}

WaveResult HttpComp::FetchFrame(MirrorCall& call, const WaveEntry& entry, int depth) {
  // A frame is mirrored in turn, whatever the pages before it named.
  WaveResult result;
  const std::size_t listedBefore = call.failures.size();
  const bool mirroring = call.mirroring;
  call.mirroring = true;
  PageResult frame = FetchPage(call, entry.host, entry.path, entry.localPath, TransferMode::Text,
                               depth + 1, entry.secure);
  call.mirroring = mirroring;
  result.code = frame.code;
  result.listed = frame.listed;
  result.status = frame.status;
  result.finalUrl = std::move(frame.finalUrl);
  result.nestedFailures = call.failures.substr(listedBefore);
  call.failures.resize(listedBefore);
  return result;
}

namespace {

// One sheet's or resource's download, made on whichever thread the fetcher runs it.
struct EntryDownload {
  DownloadResult result;
  std::uint64_t written = 0;
};

// Tells an entry's progress to the fetcher: the download's meter (which tells on every block,
// by kEveryBlock) gives the body's start, its counts and its end.
class EntryMeter {
 public:
  explicit EntryMeter(mirror::EntryProgress& progress) : progress_(progress) {}
  void operator()(double received, double total) {
    const auto count = static_cast<std::uint64_t>(received);
    if (!started_) {
      started_ = true;
      unknown_ = total < 0;
      progress_.Announce(unknown_ ? -1 : static_cast<std::int64_t>(total));
    }
    if (count > told_) {
      progress_.Add(static_cast<std::size_t>(count - told_));
      told_ = count;
    }
    // A length unknown at the start is known once the body ended where its framing says.
    if (unknown_ && total >= 0) {
      unknown_ = false;
      progress_.Complete();
    }
  }

 private:
  mirror::EntryProgress& progress_;
  std::uint64_t told_ = 0;
  bool started_ = false;
  bool unknown_ = false;
};

// A clock for the entries' meters that has always moved on by more than their interval, so
// that each block received is told at once (the fetcher keeps the 100 ms rule for the host).
std::chrono::steady_clock::time_point EveryBlock() {
  static std::atomic<std::int64_t> ticks{0};
  return std::chrono::steady_clock::time_point(
      std::chrono::seconds(ticks.fetch_add(1, std::memory_order_relaxed) + 1));
}

}  // namespace

bool HttpComp::FetchEntries(MirrorCall& call, const std::vector<WaveEntry>& entries,
                            std::size_t begin, std::size_t end, std::vector<WaveResult>& results) {
  // Everything a fetch reads is taken here, on the calling thread; a fetch touches neither
  // this object nor the call.
  const DownloadSettings settings = DownloadSettingsNow(kEntryDownload);
  std::atomic<std::uint64_t> budget{kMaxBytesPerCall -
                                    std::min(call.bytesWritten, kMaxBytesPerCall)};
  const WebAddress* const origin = call.credentialOrigin ? &*call.credentialOrigin : nullptr;
  std::vector<NormalisedAddress> addresses;
  std::vector<Target> targets;
  addresses.reserve(end - begin);
  targets.reserve(end - begin);
  for (std::size_t n = begin; n < end; ++n) {
    NormalisedAddress address =
        NormaliseAddress(AddressOperation::Download, entries[n].host, entries[n].path);
    address.secure = entries[n].secure;
    targets.push_back(TargetOf(address, ProxyDetails, Port));
    addresses.push_back(std::move(address));
  }
  Transport& transport = Pool;
  net::CancelSignal& cancel = Cancellation;
  std::vector<std::optional<EntryDownload>> fetched =
      call.fetcher->Run(end - begin, [&](std::size_t index, mirror::EntryProgress& progress) {
        const WaveEntry& entry = entries[begin + index];
        EntryDownload out;
        if (addresses[index].malformedPort) {
          out.result.code = kResultInvalidInput;
          out.result.errorText = kMalformedPortText;
          return out;
        }
        // A sheet's text is kept for the scan of its own references; a resource is saved as
        // it is.
        const bool sheet = entry.kind == WaveEntry::Kind::Sheet;
        FileSink sink(entry.localPath, sheet, sheet, nullptr, UINT64_MAX, &budget);
        EntryMeter meter(progress);
        const ProgressMeter::Hook hook = std::ref(meter);
        out.result =
            Download({settings, transport, cancel, hook, EveryBlock, origin, nullptr, nullptr},
                     targets[index], kEntryDownload, sink);
        out.written = sink.Written();
        return out;
      });

  // What the object keeps of each download is stored in naming order, as the downloads one
  // after another would leave it.
  for (std::size_t index = 0; index < fetched.size(); ++index) {
    if (!fetched[index]) return false;
    const WaveEntry& entry = entries[begin + index];
    const bool sheet = entry.kind == WaveEntry::Kind::Sheet;
    DownloadResult& download = fetched[index]->result;
    KeepInMemory = 0;
    TextMode = sheet ? 1 : 0;
    if (!addresses[index].malformedPort) {
      StoreDefaultVersion(kEntryDownload, download);
      KeepDownload(call, download, fetched[index]->written, sheet);
    }
    if (download.code != kResultSuccess) call.errorText = download.errorText;
    call.NoteDetail(download.errorDetail);
    WaveResult& result = results.emplace_back();
    result.code = download.code;
    result.listed = true;
    result.status = download.status;
    result.finalUrl = std::move(download.finalUrl);
    if (download.code == kResultSuccess && sheet) result.body = std::move(download.body);
  }
  return true;
}

int HttpComp::MirrorCompletePage(MirrorCall& call, const std::string& host,
                                 const std::string& destination, int depth, std::string_view body,
                                 const std::string& finalUrl,
                                 files::ReplacingFile& downloadedPage) {
  // After an Abort the page stays as it was downloaded, and nothing more is fetched.
  if (Cancellation.IsCancelled()) {
    downloadedPage.Commit();
    return call.Cancelled();
  }
  if (depth == 0) call.rootFolder = files::ResolvedPath(files::FolderOf(destination));
  PageMirror page(call, host, destination, finalUrl);
  // Without its folder the page is not put in place: a page mirrored before keeps its
  // rewritten copy and its folder exactly as they were.
  if (int result = MakeMirrorFolder(call, destination, page.FolderPath(), downloadedPage);
      result != kResultSuccess) {
    return result;
  }

  // The rewritten page goes in place before its entries are fetched.
  std::optional<std::string> rewritten = page.RewritePage(body);
  NamedWave wave = page.TakeWave();
  // A page that names resources leaves MakeOffLine at 0, as the host's own put would (every
  // frame is still mirrored completely).
  if (page.RecordedResource()) PutMakeOffLine(0);
  if (rewritten) {
    if (depth > 0 && !FitsByteBound(call, rewritten->size())) {
      // The call may write no more: the frame page stays as it was fetched and what it names
      // is past the bound.
      for (const WaveEntry& entry : wave.entries) page.Forget(entry);
      wave.ListAll(call.failures);
      return kResultSuccess;
    }
    if (int result = WriteRewritten(call, destination, *rewritten, true);
        result != kResultSuccess) {
      return result;
    }
  }
  rewritten.reset();

  // The sheets fetched so far whose own references are still to be followed, in naming order.
  struct FetchedSheet {
    WaveEntry entry;
    WaveResult result;
    int importDepth;
  };
  std::deque<FetchedSheet> sheets;
  for (;;) {
    std::vector<WaveResult> results = FetchWave(call, wave.entries, depth);
    for (std::size_t n = 0; n < results.size(); ++n) {
      WaveResult& result = results[n];
      WaveEntry& entry = wave.entries[n];
      wave.ListUpTo(n, call.failures);
      call.failures += result.nestedFailures;
      if (result.code == kResultSuccess) {
        if (entry.kind == WaveEntry::Kind::Sheet) {
          sheets.push_back({std::move(entry), std::move(result), wave.sheetDepths[n]});
        }
        continue;
      }
      page.Forget(entry);
      if (!result.listed) return result.code;
      // The first entry that failed gives the call's ErrorDetail.
      call.NoteDetail(
          DescribedFailure(result.code, result.status, result.finalUrl, call.errorText));
      call.failures += FailureLine(entry);
    }
    // An Abort ends the mirror before its next entry; the files it finished stay.
    if (results.size() < wave.entries.size()) return call.Cancelled();
    wave.ListUpTo(wave.entries.size(), call.failures);
    if (sheets.empty()) break;
    FetchedSheet sheet = std::move(sheets.front());
    sheets.pop_front();
    std::optional<std::string> text = page.RewriteSheet(
        sheet.result.body, sheet.result.finalUrl, sheet.entry.localPath, sheet.importDepth);
    sheet.result.body.clear();
    wave = page.TakeWave();
    if (text && (!FitsByteBound(call, text->size()) ||
                 WriteRewritten(call, sheet.entry.localPath, *text, false) !=
                     kResultSuccess)) {
      // The sheet stays as fetched; it is listed, and what it names is not fetched.
      call.failures += FailureLine(sheet.entry);
      for (const WaveEntry& entry : wave.entries) page.Forget(entry);
      wave.ListAll(call.failures);
      wave = NamedWave();
    }
  }
  // An Abort met by the last download ends the call as cancelled; the files it finished stay.
  if (Cancellation.IsCancelled()) return call.Cancelled();
  return kResultSuccess;
}

}  // namespace tarnwick
