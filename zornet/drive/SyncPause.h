#pragma once

#include <QObject>
#include <QString>
#include <optional>

class ConnectivityMonitor;

// The pause of the sync as the front end holds it: the user's choice ("Pause sync" /
// "Resume sync", stored under "syncpaused"), the Options choice "Sync on metered
// connections" (stored under "synconmetered") and whether the connection is metered
// (from the connectivity monitor). It hands the drive session what the service must
// know and tells the screens and the status icon what to show.
//
// The user's choice is kept twice, on purpose: the service saves it in its state file,
// so that a service started again (after a crash, or with the next start of the front
// end) is paused from its first moment, before any command could reach it; and the
// front end stores it, to show the button's text at once and to write it to every
// start of the service, which may have lost its state file with a kill or missed a
// change made while it restarted. Both go with a log-out. The metered hold is never
// stored: it follows the connection.
//
// Process-wide, as the drive session; used on the UI thread only.
class SyncPauseControl : public QObject {
  Q_OBJECT
 public:
  enum class State {
    Running,
    Paused,         // the user paused the sync
    PausedMetered,  // the connection is metered and syncing on it is not allowed
  };

  static SyncPauseControl& instance();

  // Reads the stored choices, hands them to the drive session, and follows monitor's
  // metered state from now on. Each new playlists screen calls it (a sign-in after a
  // log-out starts from the store again).
  void load(ConnectivityMonitor& monitor);

  bool userPaused() const { return userPaused_.value_or(false); }
  bool syncOnMetered() const { return syncOnMetered_; }
  State state() const;
  // What a kept playlist's row says: "Paused", "Paused (metered connection)", or
  // nothing while the sync runs.
  QString rowText() const;
  // The text of the action that changes the user's choice: "Pause sync" or "Resume sync".
  QString actionText() const;

  // The user's choice: stored, and sent to the service.
  void setUserPaused(bool paused);
  // The Options choice "Sync on metered connections": stored, and applied.
  void setSyncOnMetered(bool allowed);

 signals:
  // The state, the user's choice or the Options choice changed.
  void changed();

 private:
  explicit SyncPauseControl(QObject* parent) : QObject(parent) {}
  void setMetered(bool metered);
  void apply();

  // None until the store answered or the user chose: the service keeps its own until then.
  std::optional<bool> userPaused_;
  bool syncOnMetered_ = false;
  bool metered_ = false;
  QMetaObject::Connection meteredWatch_;
};
