#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QWidget>
#include <optional>

#include "Result.h"
#include "drive/SyncState.h"

class NoticeBar;
class PlaylistRow;
class QDialog;
class QLabel;
class QStackedWidget;
class QTabWidget;
class RemoteImage;
class TitleBar;

// The main screen once signed in: the user's own and liked playlists, a count
// selector per playlist, and the sync state the drive service reports. It asks the
// drive session (DriveSession) to start the service once per run of the front
// end, shows what the session reads from it, hands it the user's picks and starts
// log-out. Everything runs on the UI thread.
class Playlists : public QWidget {
  Q_OBJECT
 public:
  explicit Playlists(QWidget* parent = nullptr);

  // Applies one progress line of the drive service to the sync state.
  Status processProgressMessage(const QJsonObject& playlistData, const QJsonObject& line);
  // Shows one notice of the drive service in the bottom bar.
  Status processNotifyMessage(const QJsonObject& line);
  // Shows the drive service's word that the disk had no room for tracks of a
  // playlist, as a notice of our own the user closes.
  Status processDiskMessage(const QJsonObject& line);
  // Log-out: empties the store, tells the service to remove everything and exit,
  // drops the process and restarts the interface.
  void restartAppRemoveData();
  // Handles the lines of one chunk of the service's standard output, in order,
  // then redraws once.
  void handleLines(const QList<QJsonObject>& lines);

  const std::optional<QJsonObject>& playlistData() const { return playlistData_; }
  const SyncState& syncState() const { return state_; }
  QString avatarUrl() const { return avatarUrl_; }
  // The rows of a tab, "own" or "liked", in list order.
  QList<PlaylistRow*> rows(const QString& category) const;
  int redrawCount() const { return redraws_; }

 signals:
  // The rows show the current state (after the list arrived, a pick, a chunk).
  void redrawn();
  // The loading ended: with the list, or with the message and "Retry".
  void loaded();

 private:
  void getAuth();
  void followDrive();
  void driveStopped(const QString& message, bool restarting);
  void dataStep(const QJsonValue& list);
  void showList(const QJsonObject& info, const QJsonValue& storedCounts);
  void showLoadFailure();
  void buildRows();
  void redraw();
  void pick(const QString& id, const QString& count);
  void savePlaylistsSyncInfo(const QJsonObject& counts);
  void actOnNotice(const QJsonObject& notice);
  // Hands the drive session the stored naming choice (the Options switch).
  void sendNaming();
  void openOptions();
  void confirmLogOut();
  void loadingFailed(const QString& step, const Error& error);

  TitleBar* appBar_;
  RemoteImage* avatar_;
  QStackedWidget* views_;
  QTabWidget* tabs_;
  QWidget* ownList_;
  QWidget* likedList_;
  NoticeBar* notices_;
  QList<PlaylistRow*> ownRows_;
  QList<PlaylistRow*> likedRows_;

  std::optional<QJsonObject> playlistData_;
  SyncState state_;
  QString avatarUrl_;
  QString token_;  // the token this screen started the session with, for the format refresh
  int redraws_ = 0;
  bool loggingOut_ = false;
};
