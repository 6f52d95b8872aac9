#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "Result.h"
#include "drive/OutputReader.h"

class ChildProcess;

// The whole life of the drive service as the front end runs it: the start with the
// token, the reading of its output, the commands, the watch over the child, and
// the end at log-out. Screens only show what it reports and hand it the user's
// picks; it outlives them, as the service outlives a restart of the interface.
//
// Supervision: when the service ends without being asked to (a crash, a kill) and
// without having sent a notice first, stoppedUnexpectedly is emitted and the
// service is started again after a pause that doubles each time (1, 2, 4 s), at
// most 3 times within 5 minutes; a fourth end within that time is final. The new
// service clears the stale mount itself. The latest pick of every playlist made in
// this session is written to it once it runs, so nothing the user asked for while
// it was down is lost. Log-out and the end of the front end are no reason to start
// it again.
//
// Used on the UI thread only.
class DriveSession : public QObject {
  Q_OBJECT
 public:
  enum class State {
    Idle,        // no session: before the first start, after log-out
    Starting,    // asked to start; commands wait for the start
    Running,     // the child runs and takes commands
    Restarting,  // the child ended unexpectedly; a new one starts after the pause
    Stopped,     // the child ended and is not started again (the limit, a notice, a failed start)
  };

  // How the child is watched. Tests shorten the pauses and may move the clock.
  struct Supervision {
    int maxRestarts = 3;
    std::chrono::milliseconds window = std::chrono::minutes(5);
    std::chrono::milliseconds firstPause = std::chrono::seconds(1);
    std::function<std::chrono::steady_clock::time_point()> now = [] {
      return std::chrono::steady_clock::now();
    };
    // Picks written at a start are written again after this pause, a few times,
    // until a line of the service names their playlist: a service that starts takes
    // commands before it has fetched its catalogue, and ignores those for playlists
    // it does not know yet (a kill may have cost it its saved state).
    std::chrono::milliseconds confirmPause = std::chrono::seconds(3);
    int confirmTries = 5;
  };

  // The process's session, made on first use.
  static DriveSession& instance();
  static void setSupervision(Supervision supervision);

  // Starts the drive service with token unless a session is under way. Returns
  // false, starting nothing, when one is.
  bool start(const QString& token);
  // Writes the command for a pick of count tracks (0: stop keeping) and keeps it
  // as the playlist's latest pick. While the service starts or restarts the
  // command waits and is written once it runs; that counts as success. Fails when
  // there is no service to take it (none started, the start failed, or it stopped
  // for good), or when the write fails.
  Status pick(const QString& playlistId, int count);
  // The picks the front end holds from earlier sessions (playlist id to kept count).
  // At every start of the service, the picks among them that the service's first
  // lines do not show (no line names the playlist after a pause) are written to it,
  // and again a few times as for the picks of this session. A pick of this session
  // for the same playlist takes precedence.
  void holdPicks(const QMap<QString, int>& counts);
  // How the drive names its files: stable names (kept across reorders) or numbered
  // ones. Written now when the service runs, and at every start of it.
  void setStableNames(bool stable);
  // The pause of the sync: the user's choice and the hold for a metered connection.
  // Each is written now when the service runs and it differs from what was last
  // written, and at every start of the service (which keeps the user's choice itself,
  // but may have lost it with a crash, or missed a change made while it restarted).
  // A service starts without the metered hold, so only a hold is written at a start.
  void setPaused(bool paused);
  void setMeteredHold(bool hold);
  // The downloads' bandwidth limit in bytes a second (0: off). Written now when the
  // service runs, and at every start of it.
  void setDownloadLimit(qint64 bytesPerSecond);
  // Log-out: writes the remove-all command and ends the session; the service's
  // exit that follows is expected. A service in the middle of a restart is started
  // just to take that command. Fails when no service can take it.
  Status logOut();
  // Quit without log-out: closes the service's input, so that it saves its state,
  // removes its mount and ends, as at the end of a front end; the stored session stays
  // and the next start mounts again. The session is over at once (Idle); done runs
  // once the child has ended, or after limit when it has not.
  void endService(std::chrono::milliseconds limit, std::function<void()> done);
  // Forgets the session without telling the service anything (a test that begins
  // afresh). A running child is left to end with its input.
  void abandon();

  // The running child, or null.
  ChildProcess* process() const;
  State state() const { return state_; }
  // Restarts within the current window.
  int recentRestarts() const { return int(restarts_.size()); }
  // How the last unexpected end came about ("killed by signal 9"), or empty.
  QString lastEnd() const { return lastEnd_; }

 signals:
  // A child runs; firstStart is false for the starts of the supervision.
  void started(bool firstStart);
  // The JSON objects of one chunk of output, in order (empty when the chunk held no
  // whole line). Not-JSON lines and other values are dropped here.
  void linesRead(const QList<QJsonObject>& lines);
  // The session moved to another state.
  void stateChanged(DriveSession::State state);
  // The child ended without being asked to. message is the text for the user;
  // restarting tells whether a new child follows.
  void stoppedUnexpectedly(const QString& message, bool restarting);

 private:
  explicit DriveSession(QObject* parent);

  void launch();
  void attach(ChildProcess* child);
  void onStarted(ChildProcess* child);
  void onFailedToStart(ChildProcess* child, const QString& reason);
  void onOutput(ChildProcess* child, const QByteArray& chunk);
  void onErrors(ChildProcess* child, const QByteArray& chunk);
  void onExited(ChildProcess* child, int code, bool crashed);
  void forgetOldRestarts();
  void writeUnconfirmedPicks();
  // Writes the pause commands of the choices made so far (at a start).
  void writePause(ChildProcess* child);
  void writeDownloadLimit();
  // The command of a playlist's pick: this session's, else the held one.
  QByteArray pickCommand(const QString& playlistId) const;
  // Adds the held picks that no line of the running child named yet to the picks
  // written after the pause.
  void awaitHeldPicks();
  void reset();
  void setState(State state);

  QString token_;
  QString lastEnd_;
  QPointer<ChildProcess> child_;
  State state_ = State::Idle;
  bool firstStart_ = true;
  // The child sent a notice: it ends for a reason the user acts on, no restart.
  bool noticeSeen_ = false;
  OutputReader output_;
  OutputReader errors_;
  // The latest command of every playlist picked in this session, by id.
  QMap<QString, QByteArray> latestPicks_;
  // The held picks of earlier sessions, by id (holdPicks).
  QMap<QString, QByteArray> heldPicks_;
  // The naming last chosen, written at every start; none before a choice was read.
  std::optional<bool> stableNames_;
  // The pause as last chosen; none before a choice was read (sync/SyncPause).
  std::optional<bool> paused_;
  std::optional<bool> meteredHold_;
  // The limit last chosen, written at every start; none before a choice was read.
  std::optional<qint64> downloadLimit_;
  // Playlists that a line of the running child named.
  QSet<QString> named_;
  // Playlists whose pick, written at the start, no line of this child named yet.
  QSet<QString> unconfirmed_;
  int confirmTries_ = 0;
  std::deque<std::chrono::steady_clock::time_point> restarts_;
  QTimer pause_;
  QTimer confirm_;
};
