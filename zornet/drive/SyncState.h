#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "Result.h"

// What a playlist row shows about its sync: the indicator kind.
enum class SyncIcon { Idle, Busy, Done };

// The sync state of the playlists screen, keyed by playlist id.
struct SyncState {
  // The chosen count: the text "0", "10", "20", "50" or "100" picked by the user.
  // A number may come from a store written by an earlier version.
  QHash<QString, QJsonValue> syncCounts;
  QHash<QString, QString> syncStatus;
  QHash<QString, SyncIcon> syncIcons;
  // The number of tracks the service holds for the playlist ("total" of its
  // latest progress line). Shown beside the pick, never in its place.
  QHash<QString, qint64> syncTotals;
  // What the status text's tooltip tells beyond the text: the tracks that a run
  // gave up, each with why. Empty for most rows.
  QHash<QString, QString> syncTips;

  // The initial entries of one playlist: count "0", "Not synced", idle.
  void reset(const QString& id);
  // Whether count asks the service to keep the playlist (anything but 0).
  static bool isKept(const QJsonValue& count);
  // The selector's choice for a number of tracks: the smallest of 10, 20, 50 and
  // 100 not below it, 100 above them all.
  static QString choiceForTracks(qint64 tracks);
  // syncCounts as the JSON object stored under "playlistssync".
  QJsonObject countsObject() const;
};

namespace sync_progress {

// A JSON number that is a whole number (the service writes them without fraction),
// else nothing.
std::optional<qint64> wholeNumber(const QJsonValue& value);

// The percentage done of count, rounded half away from zero: 1 of 8 is 13.
qint64 percent(qint64 done, qint64 count);

// Applies one progress line of the drive service ({"playlist", "count", "done",
// "total"}) to state, by the playlist's entry in "match" of playlistData. Fails,
// changing nothing, when the playlist is not in "match", the summary it points to
// is missing, or a field is missing or not a whole number. A busy row whose line
// has "retrying" above zero (tracks whose transfer broke and waits to be tried
// again; absent from services that do not retry) shows "Retrying…" under its
// percentage. A line whose "missing" lists the tracks the run gave up ({"track":
// name, "why": reason}), when every other counted track is done, shows "9 of 10 ·
// 1 missing" with the idle indicator, and a tooltip that names each missing track
// and why. Other fields are ignored.
// The text of the notice for a line {"disk": {"playlist", "tracks", "needed",
// "free"}} of the drive service: "Not enough disk space for N tracks of <name> (X GB
// needed, Y GB free)", sizes in gigabytes with one decimal. Fails when the playlist
// is not in "match" or a field is missing or of the wrong type.
Result<QString> diskNotice(const QJsonObject& playlistData, const QJsonObject& disk);

// The tooltip that names the missing tracks of a "missing" list, one a line.
QString missingTip(const QJsonArray& missing);

Status processProgressMessage(const QJsonObject& playlistData, const QJsonObject& line,
                              SyncState& state);

}  // namespace sync_progress
