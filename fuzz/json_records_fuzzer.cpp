// The JSON overlay decoder on every record kind the drive service reads: the state file,
// the catalogue, a track list, the settings, a report answer and a front-end command.
//
// The first byte picks the kind ('S', 'C', 'T', 'U', 'R', 'M'; any other byte by its
// value), the rest is the document. For each kind:
//   - nothing crashes, whatever the document;
//   - a document that is not well-formed JSON changes nothing;
//   - what the record encodes to after a decode decodes again without error into a fresh
//     record, and that record encodes to the same document (an absent list may come back
//     empty); one more round changes nothing at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drive_quiet_log.h"
#include "fuzz_check.h"
#include "json_document_support.h"
#include "sync/report_answer.h"
#include "tree/zorn_root.h"

namespace zorn::fuzz {
namespace {

using json::Json;

// Well-formed by the drive's parser, which must read the text as the document layer does:
// the same texts accepted, the same values (a repeated key keeping the later value in the
// earlier place), also with every container but the root kept aside until it is read.
bool WellFormed(std::string_view text) {
  json::Document doc;
  const bool ours = json::Parse(text, &doc).ok();
  const Json library = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(ours == !library.is_discarded());
  json::ParseOptions keptAside;
  keptAside.deferAbove = 1;
  json::Document deferred;
  FUZZ_CHECK(json::Parse(text, &deferred, keptAside).ok() == ours);
  if (ours) {
    FUZZ_CHECK(json::ToLibraryValue(doc.root()).dump() == library.dump());
    FUZZ_CHECK(json::ToLibraryValue(deferred.root()).dump() == library.dump());
    FUZZ_CHECK(deferred.intact());
  }
  return ours;
}

// Equal documents, except that an absent list (null) may come back as an empty one: a
// list that was never fetched is written as null, and null read back empties the list.
bool SameUpToAbsentLists(const Json& a, const Json& b) {
  if (a.is_null() && b.is_array() && b.empty()) return true;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !SameUpToAbsentLists(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!SameUpToAbsentLists(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Decodes `text` over a fresh R made by `make`, then checks the round trip of its encoding.
template <class R, class Make>
void CheckRecord(std::string_view text, Make make) {
  auto rec = make();
  const std::string before = json::Encode(*rec, json::Style::kIndented);
  json::DecodeInto(text, *rec);
  const std::string first = json::Encode(*rec, json::Style::kIndented);
  if (!WellFormed(text)) FUZZ_CHECK(first == before);

  auto again = make();
  FUZZ_CHECK(json::DecodeInto(first, *again).ok());
  const std::string second = json::Encode(*again, json::Style::kIndented);
  FUZZ_CHECK(SameUpToAbsentLists(Json::parse(first), Json::parse(second)));

  // From there on the encoding is a fixed point.
  auto third = make();
  FUZZ_CHECK(json::DecodeInto(second, *third).ok());
  FUZZ_CHECK(json::Encode(*third, json::Style::kIndented) == second);
}

// A track list is laid over the playlist's records position by position, as a refresh does.
void CheckTrackList(std::string_view text) {
  json::Document doc;
  if (!WellFormed(text) || !json::Parse(text, &doc).ok() || !doc.root().is_array()) return;
  json::DecodeErrors errors;
  const TrackList first = json::OverlayList<zornFile>(doc.root(), {}, errors, "Tracks");
  FUZZ_CHECK(first.size() == doc.root().size());
  const std::string encoded = json::EncodeList(first, json::Style::kCompact);
  // The text written without a document is what the document layer writes for it.
  const Json encodedByLibrary = Json::parse(encoded, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!encodedByLibrary.is_discarded());
  FUZZ_CHECK(json::Dump(encodedByLibrary, json::Style::kCompact) == encoded);

  // Laid over the records it came from, the list keeps every record in place.
  json::DecodeErrors again_errors;
  const TrackList over = json::OverlayList<zornFile>(doc.root(), first, again_errors, "Tracks");
  for (size_t i = 0; i < over.size(); ++i) FUZZ_CHECK(over[i] == first[i]);

  json::Document encodedDoc;
  FUZZ_CHECK(json::Parse(encoded, &encodedDoc).ok());
  json::DecodeErrors fresh_errors;
  const TrackList fresh =
      json::OverlayList<zornFile>(encodedDoc.root(), {}, fresh_errors, "Tracks");
  FUZZ_CHECK(fresh_errors.empty());
  FUZZ_CHECK(json::EncodeList(fresh, json::Style::kCompact) == encoded);
}

// Settings are decoded into a fresh record and replace the old one whole.
void CheckSettings(std::string_view text) {
  CheckRecord<UserSettings>(text, [] { return std::make_shared<UserSettings>(); });
}

// A report answer: a body that is not a JSON object leaves the answer record as it was.
void CheckReportAnswer(std::string_view text) {
  jResp resp{"unchanged", {7}};
  Status s = DecodeAnswer(std::string(text), &resp);
  json::Document doc;
  if (!WellFormed(text) || !json::Parse(text, &doc).ok() || !doc.root().is_object()) {
    FUZZ_CHECK(!s.ok());
    FUZZ_CHECK(resp.Status == "unchanged");
    FUZZ_CHECK(resp.Listened == std::vector<int64_t>{7});
  }
}

}  // namespace
}  // namespace zorn::fuzz

// The record kind of an input: its first byte, by letter or else by value.
char KindOf(uint8_t first) {
  static constexpr std::string_view kKinds = "SCTURM";
  if (kKinds.find(static_cast<char>(first)) != std::string_view::npos)
    return static_cast<char>(first);
  return kKinds[first % kKinds.size()];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorn;
  fuzz::QuietDriveLog();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (KindOf(data[0])) {
    case 'S':
      fuzz::CheckRecord<zornRootDir>(text, [] { return std::make_shared<zornRootDir>("token"); });
      break;
    case 'C':
      fuzz::CheckRecord<zornCatalog>(text, [] { return std::make_shared<zornCatalog>(); });
      break;
    case 'T':
      fuzz::CheckTrackList(text);
      break;
    case 'U':
      fuzz::CheckSettings(text);
      break;
    case 'R':
      fuzz::CheckReportAnswer(text);
      break;
    default:
      fuzz::CheckRecord<message>(text, [] { return std::make_shared<message>(); });
      break;
  }
  return 0;
}
