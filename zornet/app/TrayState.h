#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

// What the status icon says: one word or two for the whole drive, and in its tooltip
// which playlists are busy. Made from what the drive session reports (its state, the
// service's progress lines) and the connectivity. A plain value: no Qt objects, no
// timers; the status icon feeds it and shows its texts.
class TrayState {
 public:
  enum class Drive {
    SignedOut,  // no session
    Running,    // the service runs, starts or restarts
    Stopped,    // the service ended and is not started again
  };

  void setDrive(Drive drive);
  void setOnline(bool online) { online_ = online; }
  // What the sync's pause says ("Paused", "Paused (metered connection)"), or nothing
  // while the sync runs.
  void setPaused(QString paused) { paused_ = std::move(paused); }
  // The names shown for playlist ids; an id without a name is shown as it is.
  void setNames(QHash<QString, QString> names) { names_ = std::move(names); }
  // One line of the service. Progress lines ("playlist", "count", "done", "total")
  // move a playlist between busy and idle; other lines change nothing.
  void apply(const QJsonObject& line);

  // "Synced", "Synced, 2 missing" (runs that ended without some tracks), "Syncing 42 %",
  // "Paused", "Paused (metered connection)", "Offline", "Drive stopped" or "Signed out".
  QString text() const;
  // "Zornet: " and the text, and for each busy playlist, by name, a line with its
  // percentage, and for each playlist with missing tracks a line saying how many.
  QString toolTip() const;

 private:
  struct Progress {
    qint64 done = 0;
    qint64 count = 0;
  };

  Drive drive_ = Drive::SignedOut;
  bool online_ = true;
  QString paused_;
  QHash<QString, QString> names_;
  // The playlists the service is working on, by id.
  QHash<QString, Progress> busy_;
  // The playlists whose last run ended without some tracks: how many, by id.
  QHash<QString, qint64> missing_;
};
