/*
 * Joins the user's stored pause, the stored metered-sync choice and the monitor's metered flag
 * into one state. load wires the monitor and reads both keys asynchronously; each read that
 * succeeds, each setter and each metered change ends in apply, which hands the pause and the
 * metered hold to the drive session and emits changed.
 */
#include "drive/SyncPause.h"

#include <QCoreApplication>

#include "Logging.h"
#include "drive/DriveSession.h"
#include "network/Connectivity.h"
#include "store/Database.h"

namespace {

const QString kSyncPausedKey = QStringLiteral("syncpaused");
const QString kSyncOnMeteredKey = QStringLiteral("synconmetered");

// A failed save is only logged; the choice in memory and the command to the service still stand.
void storeChoice(const QString& key, bool value) {
  DB::open().put(key, value, QCoreApplication::instance(), [key](Status saved) {
    if (!saved.ok()) qCWarning(lcUi).noquote() << key << "not saved:" << saved.error().message;
  });
}

}  // namespace

SyncPauseControl& SyncPauseControl::instance() {
  static auto* control = new SyncPauseControl(QCoreApplication::instance());
  return *control;
}

void SyncPauseControl::load(ConnectivityMonitor& monitor) {
  // Drops the watch of a previous load, so only the latest monitor drives setMetered.
  QObject::disconnect(meteredWatch_);
  meteredWatch_ =
      connect(&monitor, &ConnectivityMonitor::meteredChanged, this, &SyncPauseControl::setMetered);
  metered_ = monitor.metered();
  // A new session starts from the store: the choices of one that logged out are gone.
  userPaused_.reset();
  syncOnMetered_ = false;
  apply();
  DB::open().get(kSyncPausedKey, this, [this](Result<Database::Value> stored) {
    if (!stored.ok()) {
      qCDebug(lcStore).noquote() << "pause not read:" << stored.error().message;
      return;
    }
    // Never chosen: the service keeps what it has.
    if (stored.value() && !userPaused_) userPaused_ = stored.value()->toBool();
    // The guard above lets a choice made before the store answered win over the stored one.
    apply();
  });
  DB::open().get(kSyncOnMeteredKey, this, [this](Result<Database::Value> stored) {
    if (!stored.ok()) {
      qCDebug(lcStore).noquote() << "metered choice not read:" << stored.error().message;
      return;
    }
    // An absent key reads as false: a metered connection holds the sync until allowed.
    syncOnMetered_ = stored.value().value_or(QJsonValue(false)).toBool();
    apply();
  });
}

SyncPauseControl::State SyncPauseControl::state() const {
  // The user's pause outranks the metered hold.
  if (userPaused()) return State::Paused;
  if (metered_ && !syncOnMetered_) return State::PausedMetered;
  return State::Running;
}

QString SyncPauseControl::rowText() const {
  switch (state()) {
    case State::Paused:
      return QStringLiteral("Paused");
    case State::PausedMetered:
      return QStringLiteral("Paused (metered connection)");
    case State::Running:
      break;
  }
  return QString();
}

QString SyncPauseControl::actionText() const {
  return userPaused() ? QStringLiteral("Resume sync") : QStringLiteral("Pause sync");
}

void SyncPauseControl::setUserPaused(bool paused) {
  userPaused_ = paused;
  storeChoice(kSyncPausedKey, paused);
  apply();
}

void SyncPauseControl::setSyncOnMetered(bool allowed) {
  syncOnMetered_ = allowed;
  storeChoice(kSyncOnMeteredKey, allowed);
  apply();
}

void SyncPauseControl::setMetered(bool metered) {
  metered_ = metered;
  qCDebug(lcNetwork) << "metered connection:" << metered;
  apply();
}

void SyncPauseControl::apply() {
  DriveSession& session = DriveSession::instance();
  if (userPaused_) session.setPaused(*userPaused_);
  // For example metered true and syncOnMetered false send a hold of true; the session drops a
  // repeat of its last value.
  session.setMeteredHold(metered_ && !syncOnMetered_);
  emit changed();
}
