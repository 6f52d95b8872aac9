// The front end's handling of the drive service's standard output: cutting it into lines
// and applying each progress line to the playlists screen's sync state.
//
// The first input byte seeds the sizes of the chunks the output arrives in; the rest is
// the output. The playlist list is fixed. Checks:
//   - every line is a complete, non-empty piece of the output between line ends, with its
//     bytes unchanged (the reader stops for good at a malformed one);
//   - what stays pending is the unfinished last piece;
//   - after each progress line every status is one the screen knows ("Not synced",
//     "Not Synced", "Starting", "Synced", "Removed" or a percentage), its indicator fits
//     it, and only playlists of the list have an entry.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

#include "api/ApiParsers.h"
#include "drive/OutputReader.h"
#include "drive/SyncState.h"
#include "fuzz_check.h"

namespace {

const QJsonObject& PlaylistData() {
  static const QJsonObject data = [] {
    const QJsonArray list = QJsonDocument::fromJson(R"([
      {"id":"11","name":"Mine","category":"own","count_track":"20","duration":"4000"},
      {"id":"0","name":"Zero","category":"liked"},
      {"id":"12","name":"Liked","category":"liked","count_track":"3","duration":"600"},
      {"id":"13","name":"Other","category":"other"}
    ])")
                                .array();
    return api_parsers::gatherInfo(list).value();
  }();
  return data;
}

bool KnownStatus(const QString& status, SyncIcon icon) {
  static const QRegularExpression percentage(QStringLiteral("^-?[0-9]+%$"));
  if (status == QLatin1String("Not synced") || status == QLatin1String("Removed"))
    return icon == SyncIcon::Idle;
  if (status == QLatin1String("Not Synced")) return true;
  if (status == QLatin1String("Starting") || percentage.match(status).hasMatch())
    return icon == SyncIcon::Busy;
  if (status == QLatin1String("Synced")) return icon == SyncIcon::Done;
  return false;
}

void CheckState(const SyncState& state) {
  static const QStringList ids = {QStringLiteral("11"), QStringLiteral("0"), QStringLiteral("12")};
  for (auto it = state.syncStatus.cbegin(); it != state.syncStatus.cend(); ++it) {
    FUZZ_CHECK(ids.contains(it.key()));
    FUZZ_CHECK(KnownStatus(it.value(), state.syncIcons.value(it.key(), SyncIcon::Idle)));
  }
  for (auto it = state.syncCounts.cbegin(); it != state.syncCounts.cend(); ++it)
    FUZZ_CHECK(ids.contains(it.key()));
}

// A decoder may drop a byte-order mark at the start of a line; every other byte stays.
bool SameBytes(const QByteArray& piece, const QString& line) {
  const QByteArray back = line.toUtf8();
  return back == piece || (piece.startsWith("\xEF\xBB\xBF") && back == piece.mid(3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0] | 1u;
  const QByteArray output(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size - 1));

  OutputReader reader;
  SyncState state;
  for (const QString& id : {QStringLiteral("11"), QStringLiteral("0"), QStringLiteral("12")})
    state.reset(id);
  QByteArray fed;
  QList<QByteArray> pieces;  // the complete pieces not yet matched to lines
  for (qsizetype at = 0; at < output.size() && !reader.stopped();) {
    seed = seed * 1103515245u + 12345u;
    const qsizetype n = std::min<qsizetype>(1 + (seed >> 16) % 64, output.size() - at);
    const QByteArray chunk = output.mid(at, n);
    at += n;
    fed += chunk;
    const Result<QStringList> lines = reader.feed(chunk);
    const qsizetype end = fed.lastIndexOf('\n');
    for (const QByteArray& piece : fed.left(end + 1).split('\n'))
      if (!piece.isEmpty()) pieces << piece;
    fed = fed.mid(end + 1);
    if (!lines.ok()) {
      FUZZ_CHECK(reader.stopped());
      FUZZ_CHECK(reader.pending().isEmpty());
      break;
    }
    FUZZ_CHECK(lines.value().size() == pieces.size());
    FUZZ_CHECK(reader.pending() == fed);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
      const QString& line = lines.value().at(i);
      FUZZ_CHECK(SameBytes(pieces.at(i), line));
      const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
      if (!doc.isObject() || doc.object().contains(QStringLiteral("message"))) continue;
      (void)sync_progress::processProgressMessage(PlaylistData(), doc.object(), state);
      CheckState(state);
    }
    pieces.clear();
  }
  return 0;
}
