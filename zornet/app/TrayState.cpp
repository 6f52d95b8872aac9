#include "app/TrayState.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

#include "drive/SyncState.h"

void TrayState::setDrive(Drive drive) {
  drive_ = drive;
  // A service that ended, or a session that ended, works on nothing any more.
  if (drive != Drive::Running) {
    busy_.clear();
    missing_.clear();
  }
}

void TrayState::apply(const QJsonObject& line) {
  const QString id = line.value(QStringLiteral("playlist")).toString();
  const auto count = sync_progress::wholeNumber(line.value(QStringLiteral("count")));
  const auto done = sync_progress::wholeNumber(line.value(QStringLiteral("done")));
  const auto total = sync_progress::wholeNumber(line.value(QStringLiteral("total")));
  if (id.isEmpty() || !count || !done || !total) return;
  const Progress progress{*done, *count};
  // The rows' rule: a run under way, or one that starts (nothing counted yet, tracks to
  // fetch), is busy; a finished run, a removal and a stray line are not.
  // A run whose other tracks are all done has ended: the ones it gave up are missing.
  const qint64 missing = line.value(QStringLiteral("missing")).toArray().size();
  const bool ended = missing > 0 && progress.done + missing >= progress.count;
  const bool running = progress.count != 0 && progress.done != progress.count && !ended;
  const bool starting = progress.count == 0 && progress.done == 0 && *total != 0;
  if (ended) {
    missing_.insert(id, missing);
  } else {
    missing_.remove(id);
  }
  if (running || starting) {
    busy_.insert(id, progress);
  } else {
    busy_.remove(id);
  }
}

QString TrayState::text() const {
  switch (drive_) {
    case Drive::SignedOut:
      return QStringLiteral("Signed out");
    case Drive::Stopped:
      return QStringLiteral("Drive stopped");
    case Drive::Running:
      break;
  }
  // The user's choice (or the connection's cost) says more than a stale percentage.
  if (!paused_.isEmpty()) return paused_;
  if (!online_) return QStringLiteral("Offline");
  if (busy_.isEmpty()) {
    qint64 missing = 0;
    for (qint64 tracks : missing_) missing += tracks;
    if (missing > 0) return QStringLiteral("Synced, %1 missing").arg(missing);
    return QStringLiteral("Synced");
  }
  qint64 done = 0;
  qint64 count = 0;
  for (const Progress& progress : busy_) {
    done += progress.done;
    count += progress.count;
  }
  return QStringLiteral("Syncing %1 %").arg(count == 0 ? 0 : sync_progress::percent(done, count));
}

QString TrayState::toolTip() const {
  QStringList lines{QStringLiteral("Zornet: ") + text()};
  if (drive_ != Drive::Running || !paused_.isEmpty()) return lines.first();
  QStringList playlists;
  for (auto it = busy_.cbegin(); it != busy_.cend(); ++it) {
    const QString name = names_.value(it.key(), it.key());
    playlists << (it->count == 0 ? name + QStringLiteral(": starting")
                                 : QStringLiteral("%1: %2 %")
                                       .arg(name, QString::number(sync_progress::percent(
                                                      it->done, it->count))));
  }
  for (auto it = missing_.cbegin(); it != missing_.cend(); ++it) {
    playlists << QStringLiteral("%1: %2 missing").arg(names_.value(it.key(), it.key())).arg(*it);
  }
  std::sort(playlists.begin(), playlists.end());
  return (lines + playlists).join(u'\n');
}
