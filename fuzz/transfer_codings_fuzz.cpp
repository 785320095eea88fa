// The transfer coding list (ParseTransferCodings) and the stages that undo it (InflateStage)
// over arbitrary Transfer-Encoding values and coded bodies.
//
// Input: an option byte, a cut byte, then the Transfer-Encoding values (one per line, "\n"
// between them) up to the first NUL byte, then the body. Option bits: 0 = round trip: the body
// is plain bytes that the harness codes with the list's codings (zlib, the level from bits
// 4-5, deflate as raw data when bit 3 is set) before the stages undo them; 1-2 = the pieces
// the coded bytes come in: up to 4, 32 or 512 bytes, or all at once.
//
// Checked:
// - the list is what a separate model of the rule makes of the values: whether there is one,
//   "chunked" last, the codings to undo in order, the element refused (as a text shows it);
//   the same values on one line give the same list;
// - the stages hand out at most 512 bytes at a time, whatever the pieces, and their output
//   and verdict do not depend on the pieces;
// - a body the model decodes at once (zlib over the whole buffer) decodes to the same bytes
//   and ends; one it cannot decode fails with a stage that found its bytes corrupt;
// - a round trip gives the plain bytes back, and the coded bytes cut short anywhere fail.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/TransferCodings.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TransferCodingModel.h"

namespace tarnwick {
namespace {

using fuzz::Printable;

// Decoded output beyond this is not read (a small body may inflate without bound).
constexpr std::size_t kOutputCap = 1 << 20;

// The coded body in the pieces given, each handed out on its own.
class PieceSource final : public BodySource {
 public:
  PieceSource(std::string_view bytes, std::vector<std::size_t> pieces)
      : bytes_(bytes), pieces_(std::move(pieces)) {}
  long Available(const char*& data) override {
    while (piece_ < pieces_.size() && inPiece_ == pieces_[piece_]) {
      ++piece_;
      inPiece_ = 0;
    }
    if (piece_ == pieces_.size()) return 0;
    data = bytes_.data() + offset_;
    return static_cast<long>(pieces_[piece_] - inPiece_);
  }
  void Consume(std::size_t n) override {
    FUZZ_CHECK(piece_ < pieces_.size() && n <= pieces_[piece_] - inPiece_,
               "a stage took more than it was given");
    inPiece_ += n;
    offset_ += n;
  }
  std::size_t Taken() const { return offset_; }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> pieces_;
  std::size_t piece_ = 0;
  std::size_t inPiece_ = 0;
  std::size_t offset_ = 0;
};

std::vector<std::size_t> Pieces(std::size_t total, unsigned scale, std::uint32_t salt) {
  std::vector<std::size_t> pieces;
  if (total == 0) return pieces;
  if (scale == 3) return {total};
  const std::size_t largest = scale == 0 ? 4 : scale == 1 ? 32 : 512;
  std::uint32_t state = salt * 2654435761u + 1;
  for (std::size_t left = total; left > 0;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t size = std::min<std::size_t>(left, 1 + state % largest);
    pieces.push_back(size);
    left -= size;
  }
  return pieces;
}

struct Decoded {
  long end = 0;  // the last Available: 0 at the end, -1 on failure
  bool corrupt = false;
  bool capped = false;
  std::string bytes;
};

Decoded Decode(const TransferCodingList& list, std::string_view coded,
               const std::vector<std::size_t>& pieces, std::uint32_t salt) {
  PieceSource source(coded, pieces);
  std::vector<std::unique_ptr<InflateStage>> stages;
  for (TransferCoding coding : list.decode) {
    BodySource& input = stages.empty() ? static_cast<BodySource&>(source) : *stages.back();
    stages.push_back(std::make_unique<InflateStage>(input, coding));
  }
  BodySource& top = *stages.back();
  Decoded out;
  std::uint32_t state = salt | 1;
  for (;;) {
    const char* data = nullptr;
    const long n = top.Available(data);
    if (n <= 0) {
      out.end = n;
      break;
    }
    FUZZ_CHECK(static_cast<std::size_t>(n) <= InflateStage::kOutputSize,
               "a stage handed out more than its output size");
    // Takes all or part of what is there, as the reader's chunks do.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t take = (state & 3) == 0 ? 1 + state % static_cast<std::size_t>(n)
                                              : static_cast<std::size_t>(n);
    out.bytes.append(data, take);
    top.Consume(take);
    if (out.bytes.size() > kOutputCap) {
      out.capped = true;
      break;
    }
  }
  for (const auto& stage : stages) out.corrupt = out.corrupt || stage->Corrupt();
  if (out.end < 0) FUZZ_CHECK(out.corrupt, "a stage failed with no corrupt stage");
  if (out.end == 0) FUZZ_CHECK(!out.corrupt, "the stages ended although one is corrupt");
  return out;
}

std::string Shown(std::string_view element) {
  std::string out(element.substr(0, kMaxShownName));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return out;
}

void CheckList(const std::vector<std::string>& values, const TransferCodingList& list,
               const fuzz::CodingListModel& model) {
  std::string what = "values:";
  for (const std::string& v : values) what += " \"" + Printable(v, 200) + "\"";
  FUZZ_CHECK(list.present == (model.verdict != fuzz::CodingListModel::None),
             "present: " + what);
  FUZZ_CHECK(list.refused.empty() == (model.verdict != fuzz::CodingListModel::Refused),
             "refused: \"" + Printable(list.refused) + "\" " + what);
  FUZZ_CHECK(list.refused == (model.refused.empty() ? std::string() : Shown(model.refused)),
             "the refused element: \"" + Printable(list.refused) + "\" " + what);
  FUZZ_CHECK(list.chunked == model.chunked, "chunked: " + what);
  FUZZ_CHECK(list.decode.size() == model.codings.size() && list.names.size() == list.decode.size(),
             "number of codings: " + what);
  for (std::size_t i = 0; i < list.decode.size(); ++i) {
    const std::string& name = model.codings[model.codings.size() - 1 - i];
    FUZZ_CHECK(list.names[i] == name, "coding name " + std::to_string(i) + ": " + what);
    FUZZ_CHECK((list.decode[i] == TransferCoding::Deflate) == (name == "deflate"),
               "coding kind " + std::to_string(i) + ": " + what);
  }
  for (char c : list.refused) FUZZ_CHECK(c >= 0x20 && c <= 0x7E, "unprintable text: " + what);
}

bool SameList(const TransferCodingList& a, const TransferCodingList& b) {
  return a.present == b.present && a.chunked == b.chunked && a.decode == b.decode &&
         a.names == b.names && a.refused == b.refused;
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  if (size < 2) return -1;
  const unsigned options = data[0];
  const unsigned cut = data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string_view lines = rest.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  std::vector<std::string> values;
  for (std::size_t start = 0;;) {
    const std::size_t lf = lines.find('\n', start);
    values.emplace_back(lines.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::vector<std::string_view> views(values.begin(), values.end());
  const TransferCodingList list = ParseTransferCodings(views);
  const fuzz::CodingListModel model = fuzz::ModelCodingList(values, kMaxDecodedCodings);
  CheckList(values, list, model);
  // The lines are one list: joined on one line they give the same.
  std::string joined;
  for (const std::string& v : values) joined += (joined.empty() ? "" : ",") + v;
  const std::string_view one[] = {joined};
  FUZZ_CHECK(SameList(ParseTransferCodings(one), list),
             "the list depends on its lines: \"" + fuzz::Printable(joined) + "\"");

  if (list.decode.empty()) return 0;
  const unsigned scale = (options >> 1) & 3;
  const std::uint32_t salt = static_cast<std::uint32_t>(size) * 31u + cut;
  const std::string what = "codings \"" + fuzz::Printable(joined) + "\" body \"" +
                           fuzz::Printable(body, 200) + "\"";

  if (options & 1) {
    // Round trip: the plain bytes coded in the list's order, undone by the stages.
    std::string coded(body);
    const int level = static_cast<int>((options >> 4) & 3) * 3;
    for (const std::string& coding : model.codings) {
      coded = fuzz::ModelCompress(coding, coded, (options & 8) != 0, level);
    }
    const Decoded out = Decode(list, coded, Pieces(coded.size(), scale, salt), salt);
    FUZZ_CHECK(out.end == 0 && out.bytes == body,
               "a round trip did not give the bytes back: " + what + " got \"" +
                   fuzz::Printable(out.bytes, 200) + "\"");
    const std::size_t at = coded.size() * cut / 256;
    const Decoded cutShort = Decode(list, std::string_view(coded).substr(0, at),
                                    Pieces(at, scale, salt), salt);
    FUZZ_CHECK(cutShort.end < 0, "coded bytes cut after " + std::to_string(at) + " of " +
                                     std::to_string(coded.size()) + " decoded: " + what);
    return 0;
  }

  const Decoded split = Decode(list, body, Pieces(body.size(), scale, salt), salt);
  const Decoded whole = Decode(list, body, Pieces(body.size(), 3, 0), 0);
  if (!split.capped && !whole.capped) {
    FUZZ_CHECK(split.end == whole.end,
               "the verdict depends on the pieces (" + std::to_string(split.end) + " after " +
                   std::to_string(split.bytes.size()) + " bytes in pieces, " +
                   std::to_string(whole.end) + " after " + std::to_string(whole.bytes.size()) +
                   " at once): " + what);
    // How much of a corrupt body zlib decodes before it finds the fault depends on the
    // pieces: one output is then the start of the other.
    const std::size_t n = split.end < 0 ? std::min(split.bytes.size(), whole.bytes.size())
                                        : std::max(split.bytes.size(), whole.bytes.size());
    FUZZ_CHECK(split.bytes.substr(0, n) == whole.bytes.substr(0, n),
               "the decoding depends on the pieces: " + what);
  }
  bool overLimit = false;
  const std::optional<std::string> expected =
      fuzz::ModelDecode(model.codings, std::string(body), kOutputCap, overLimit);
  if (overLimit || whole.capped) return 0;
  if (expected) {
    FUZZ_CHECK(whole.end == 0 && whole.bytes == *expected,
               "a body the model decodes: " + what + " got \"" + fuzz::Printable(whole.bytes, 200) +
                   "\" expected \"" + fuzz::Printable(*expected, 200) + "\"");
  } else {
    FUZZ_CHECK(whole.end < 0, "a body the model cannot decode ended well: " + what);
  }
  return 0;
}
