#include "drive/SyncState.h"

#include <QJsonArray>
#include <cmath>

void SyncState::reset(const QString& id) {
  syncCounts.insert(id, QStringLiteral("0"));
  syncStatus.insert(id, QStringLiteral("Not synced"));
  syncIcons.insert(id, SyncIcon::Idle);
}

bool SyncState::isKept(const QJsonValue& count) {
  if (count.isString()) return !count.toString().isEmpty() && count.toString() != u"0";
  return count.isDouble() && count.toDouble() != 0;
}

QString SyncState::choiceForTracks(qint64 tracks) {
  for (qint64 choice : {10, 20, 50}) {
    if (tracks <= choice) return QString::number(choice);
  }
  return QStringLiteral("100");
}

QJsonObject SyncState::countsObject() const {
  QJsonObject counts;
  for (auto it = syncCounts.cbegin(); it != syncCounts.cend(); ++it) counts.insert(it.key(), *it);
  return counts;
}

namespace sync_progress {
namespace {

// The summary that "match" names for playlist.
Result<QJsonObject> summaryOf(const QJsonObject& playlistData, const QString& playlist) {
  const QJsonValue entry = playlistData.value(QStringLiteral("match")).toObject().value(playlist);
  const QJsonArray pair = entry.toArray();
  if (pair.size() != 2 || !pair.at(0).isString()) {
    return failure(QStringLiteral("playlist %1 is not in the list").arg(playlist));
  }
  const std::optional<qint64> position = wholeNumber(pair.at(1));
  const QJsonArray list = playlistData.value(pair.at(0).toString()).toArray();
  if (!position || *position < 0 || *position >= list.size()) {
    return failure(QStringLiteral("playlist %1 has no summary").arg(playlist));
  }
  return list.at(*position).toObject();
}

// The id of the summary that "match" names for playlist.
Result<QString> summaryId(const QJsonObject& playlistData, const QString& playlist) {
  const Result<QJsonObject> summary = summaryOf(playlistData, playlist);
  if (!summary.ok()) return summary.error();
  const QJsonValue id = summary.value().value(QStringLiteral("id"));
  if (!id.isString()) return failure(QStringLiteral("playlist %1 has no id").arg(playlist));
  return id.toString();
}

// Bytes as gigabytes with one decimal, as the estimate line counts them (10^9).
QString gigabytes(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / 1e9, 'f', 1);
}

// The reason of a missing track as the user reads it.
QString missingReason(const QString& why) {
  if (why == u"refused") return QStringLiteral("refused by the service");
  if (why == u"network") return QStringLiteral("network");
  if (why == u"disk_full") return QStringLiteral("disk full");
  if (why == u"disk") return QStringLiteral("disk error");
  if (why == u"too_large") return QStringLiteral("too large");
  return QStringLiteral("unknown reason");
}

}  // namespace

Result<QString> diskNotice(const QJsonObject& playlistData, const QJsonObject& disk) {
  const QJsonValue playlist = disk.value(QStringLiteral("playlist"));
  if (!playlist.isString()) return failure(QStringLiteral("the disk line names no playlist"));
  const Result<QJsonObject> summary = summaryOf(playlistData, playlist.toString());
  if (!summary.ok()) return summary.error();
  const auto tracks = wholeNumber(disk.value(QStringLiteral("tracks")));
  const auto needed = wholeNumber(disk.value(QStringLiteral("needed")));
  const auto free = wholeNumber(disk.value(QStringLiteral("free")));
  if (!tracks || !needed || !free) {
    return failure(QStringLiteral("the disk line lacks tracks, needed or free"));
  }
  return QStringLiteral("Not enough disk space for %1 tracks of %2 (%3 GB needed, %4 GB free)")
      .arg(*tracks)
      .arg(summary.value().value(QStringLiteral("name")).toString(), gigabytes(*needed),
           gigabytes(*free));
}

QString missingTip(const QJsonArray& missing) {
  QStringList lines{QStringLiteral("Missing tracks:")};
  for (const QJsonValue& entry : missing) {
    const QJsonObject track = entry.toObject();
    lines << track.value(QStringLiteral("track")).toString() + QStringLiteral(": ") +
                 missingReason(track.value(QStringLiteral("why")).toString());
  }
  return lines.join(u'\n');
}

std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<qint64>(number);
}

qint64 percent(qint64 done, qint64 count) {
  // Exact: done × 100 ÷ count with halves away from zero, without floating point.
  const qint64 numerator = done * 100;
  const bool negative = (numerator < 0) != (count < 0);
  const qint64 n = numerator < 0 ? -numerator : numerator;
  const qint64 d = count < 0 ? -count : count;
  const qint64 rounded = (2 * n + d) / (2 * d);
  return negative ? -rounded : rounded;
}

Status processProgressMessage(const QJsonObject& playlistData, const QJsonObject& line,
                              SyncState& state) {
  const QJsonValue playlistValue = line.value(QStringLiteral("playlist"));
  if (!playlistValue.isString()) return failure(QStringLiteral("the line names no playlist"));
  const QString playlist = playlistValue.toString();
  const Result<QString> found = summaryId(playlistData, playlist);
  if (!found.ok()) return found.error();
  const QString& id = found.value();

  const auto c = wholeNumber(line.value(QStringLiteral("count")));
  const auto d = wholeNumber(line.value(QStringLiteral("done")));
  const auto t = wholeNumber(line.value(QStringLiteral("total")));
  if (!c || !d || !t) {
    return failure(QStringLiteral("the line for %1 lacks count, done or total").arg(playlist));
  }

  // The user's pick stays what the selector shows; the service's total is the
  // row's track note. Only a playlist the user has not picked in this run (the
  // service keeps it from an earlier one) takes its choice from the total.
  const QString before = state.syncStatus.value(id);
  const bool pickedAway = before == u"Playlist removed" || before == u"Removed";
  const auto noteTotal = [&] {
    state.syncTotals.insert(id, *t);
    if (*t != 0 && !pickedAway && !SyncState::isKept(state.syncCounts.value(playlist))) {
      state.syncCounts.insert(playlist, SyncState::choiceForTracks(*t));
    }
  };

  state.syncStatus.insert(id, QStringLiteral("Not Synced"));
  state.syncTips.remove(id);
  // Not a list: a field this version does not know, left alone.
  const QJsonArray missing = line.value(QStringLiteral("missing")).toArray();
  if (*c != 0 && *d != *c && !missing.isEmpty() && *d + missing.size() >= *c) {
    // The run is over for every track: those it could not bring are named, not
    // left behind a percentage that never moves.
    noteTotal();
    state.syncStatus.insert(
        id, QStringLiteral("%1 of %2 · %3 missing").arg(*d).arg(*c).arg(missing.size()));
    state.syncTips.insert(id, missingTip(missing));
    state.syncIcons.insert(id, SyncIcon::Idle);
    return success();
  }
  if (*c != 0 && *d != *c) {
    noteTotal();
    // Not a whole number: a field this version does not know, left alone.
    const qint64 retrying = wholeNumber(line.value(QStringLiteral("retrying"))).value_or(0);
    QString text = QString::number(percent(*d, *c)) + u'%';
    if (retrying > 0) text += QStringLiteral("\nRetrying…");
    state.syncStatus.insert(id, text);
    state.syncIcons.insert(id, SyncIcon::Busy);
    return success();
  }
  if (*d != *c) return success();  // count 0 with something done: nothing more

  if (*c == 0 && *t != 0) {
    noteTotal();
    state.syncStatus.insert(id, QStringLiteral("Starting"));
    state.syncIcons.insert(id, SyncIcon::Busy);
  } else if (*d != 0) {
    noteTotal();
    state.syncStatus.insert(id, QStringLiteral("Synced"));
    state.syncIcons.insert(id, SyncIcon::Done);
  } else {
    // The service keeps nothing of it any more.
    state.syncTotals.remove(id);
    state.syncCounts.insert(playlist, QStringLiteral("0"));
    state.syncStatus.insert(id, QStringLiteral("Removed"));
    state.syncIcons.insert(id, SyncIcon::Idle);
  }
  return success();
}

}  // namespace sync_progress
