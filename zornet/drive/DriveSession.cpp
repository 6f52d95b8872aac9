#include "drive/DriveSession.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <memory>

#include "Logging.h"
#include "drive/ChildProcess.h"
#include "drive/DriveCommands.h"

namespace {

DriveSession::Supervision& supervision() {
  static DriveSession::Supervision held;
  return held;
}

// How the child learns the token. The environment keeps it out of the process
// list; only the child's own environment gets it, never the front end's.
QProcessEnvironment childEnvironment(const QString& token) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ZORN_DRIVE_TOKEN"), token);
  return environment;
}

QString describeEnd(int code, bool crashed) {
  return crashed ? QStringLiteral("killed by signal %1").arg(code)
                 : QStringLiteral("exit status %1").arg(code);
}

// Starts a child that is no part of any session, only to take line once it runs:
// the remove-all of a log-out when the session's own child is not running.
void startForOneLine(const QString& token, const QByteArray& line) {
  ChildProcess* child = drive_process::make();
  QObject::connect(child, &ChildProcess::started, child, [child, line] {
    const Status written = child->write(line);
    if (!written.ok()) qCWarning(lcDrive).noquote() << "log-out:" << written.error().message;
  });
  QObject::connect(child, &ChildProcess::failedToStart, child, [](const QString& reason) {
    qCWarning(lcDrive).noquote() << "log-out: cannot start the drive service:" << reason;
  });
  child->start(drive_process::resolveProgram(), {}, childEnvironment(token));
}

}  // namespace

DriveSession& DriveSession::instance() {
  static QPointer<DriveSession> held;
  if (!held) held = new DriveSession(QCoreApplication::instance());
  return *held;
}

void DriveSession::setSupervision(Supervision value) {
  supervision() = std::move(value);
}

DriveSession::DriveSession(QObject* parent) : QObject(parent) {
  pause_.setSingleShot(true);
  connect(&pause_, &QTimer::timeout, this, &DriveSession::launch);
  connect(&confirm_, &QTimer::timeout, this, &DriveSession::writeUnconfirmedPicks);
}

ChildProcess* DriveSession::process() const {
  return state_ == State::Running ? child_.data() : nullptr;
}

bool DriveSession::start(const QString& token) {
  if (state_ != State::Idle) return false;
  reset();
  token_ = token;
  firstStart_ = true;
  launch();
  return true;
}

void DriveSession::launch() {
  setState(State::Starting);
  output_ = OutputReader();
  errors_ = OutputReader();
  noticeSeen_ = false;
  named_.clear();
  ChildProcess* child = drive_process::make();
  child_ = child;
  attach(child);
  child->start(drive_process::resolveProgram(), {}, childEnvironment(token_));
}

void DriveSession::attach(ChildProcess* child) {
  // Every handler checks that the child is still the session's: a child that was
  // replaced, abandoned or told to end at log-out is heard no more.
  connect(child, &ChildProcess::started, this, [this, child] { onStarted(child); });
  connect(child, &ChildProcess::failedToStart, this,
          [this, child](const QString& reason) { onFailedToStart(child, reason); });
  connect(child, &ChildProcess::standardOutput, this,
          [this, child](const QByteArray& chunk) { onOutput(child, chunk); });
  connect(child, &ChildProcess::standardError, this,
          [this, child](const QByteArray& chunk) { onErrors(child, chunk); });
  connect(child, &ChildProcess::exited, this,
          [this, child](int code, bool crashed) { onExited(child, code, crashed); });
}

void DriveSession::onStarted(ChildProcess* child) {
  if (child != child_ || state_ != State::Starting) return;
  setState(State::Running);
  qCDebug(lcDrive) << "drive service started, pid" << child->processId();
  // A first start takes what was picked while it started; a restart takes the
  // latest pick of every playlist of the session, since the service that died may
  // not have saved them. Either way that is the latest pick of each playlist.
  // The naming first: the picks' folders then come under the names the user chose.
  if (stableNames_) {
    const Status written = child->write(drive_commands::names(*stableNames_));
    if (!written.ok())
      qCWarning(lcDrive).noquote() << "naming not sent:" << written.error().message;
  }
  // The pause before the picks: a paused service fetches nothing for them.
  writePause(child);
  // The limit before the picks, so their transfers start within it.
  writeDownloadLimit();
  for (const QByteArray& command : latestPicks_) {
    const Status written = child->write(command);
    if (!written.ok()) {
      qCWarning(lcDrive).noquote() << "command not sent:" << written.error().message;
    }
  }
  unconfirmed_ = QSet<QString>(latestPicks_.keyBegin(), latestPicks_.keyEnd());
  confirmTries_ = 0;
  // The held picks are not written at once: the service's first lines show those it
  // kept, and a pick it already runs needs no command. Those no line names by the
  // first pause are written then.
  awaitHeldPicks();
  if (!unconfirmed_.isEmpty()) confirm_.start(supervision().confirmPause);
  const bool first = firstStart_;
  firstStart_ = false;
  emit started(first);
}

void DriveSession::onFailedToStart(ChildProcess* child, const QString& reason) {
  if (child != child_) return;
  qCWarning(lcDrive).noquote() << "cannot start the drive service:" << reason;
  child_ = nullptr;
  setState(State::Stopped);
  if (!firstStart_) {
    emit stoppedUnexpectedly(QStringLiteral("The drive could not be started again: ") + reason,
                             false);
  }
}

void DriveSession::onOutput(ChildProcess* child, const QByteArray& chunk) {
  if (child != child_ || output_.stopped()) return;
  qCDebug(lcDrive).noquote() << "drive output:" << chunk;
  const Result<QStringList> lines = output_.feed(chunk);
  if (!lines.ok()) {
    qCWarning(lcDrive).noquote() << "drive service output:" << lines.error().message
                                 << "- no further output of this run is read";
    return;
  }
  QList<QJsonObject> objects;
  for (const QString& line : lines.value()) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (!document.isObject()) {
      qCDebug(lcDrive).noquote() << "line dropped, not a JSON object:" << line;
      continue;
    }
    // A notice comes before an end the user has to act on: that end is no crash.
    if (document.object().contains(QStringLiteral("message"))) noticeSeen_ = true;
    // A line that names a playlist: the service knows it, so its pick arrived.
    const QString named = document.object().value(QStringLiteral("playlist")).toString();
    unconfirmed_.remove(named);
    if (!named.isEmpty()) named_.insert(named);
    objects << document.object();
  }
  emit linesRead(objects);
}

void DriveSession::onErrors(ChildProcess* child, const QByteArray& chunk) {
  if (child != child_ || errors_.stopped()) return;
  const Result<QStringList> lines = errors_.feed(chunk);
  if (!lines.ok()) {
    qCWarning(lcDrive).noquote() << "drive service errors:" << lines.error().message;
    return;
  }
  for (const QString& line : lines.value()) qCDebug(lcDrive).noquote() << "zorn_drive:" << line;
}

void DriveSession::onExited(ChildProcess* child, int code, bool crashed) {
  if (child != child_) return;
  child_ = nullptr;
  confirm_.stop();
  const QString how = describeEnd(code, crashed);
  if (noticeSeen_) {
    qCInfo(lcDrive).noquote() << "drive service ended after its notice," << how;
    setState(State::Stopped);
    return;
  }
  qCWarning(lcDrive).noquote() << "drive service ended unexpectedly," << how;
  lastEnd_ = how;
  forgetOldRestarts();
  // How it ended is for the log and the notice's tooltip (lastEnd); the text says
  // what it means to the user.
  const QString stopped = QStringLiteral("The drive stopped unexpectedly.");
  if (recentRestarts() >= supervision().maxRestarts) {
    setState(State::Stopped);
    emit stoppedUnexpectedly(
        stopped + QStringLiteral(" It stopped too often and is not restarted; restart Zornet to "
                                 "try again."),
        false);
    return;
  }
  setState(State::Restarting);
  const auto pause = supervision().firstPause * (1 << recentRestarts());
  restarts_.push_back(supervision().now());
  pause_.start(pause);
  emit stoppedUnexpectedly(stopped + QStringLiteral(" It is being restarted."), true);
}

void DriveSession::writeUnconfirmedPicks() {
  if (state_ != State::Running || unconfirmed_.isEmpty() ||
      ++confirmTries_ > supervision().confirmTries) {
    confirm_.stop();
    return;
  }
  for (const QString& playlistId : std::as_const(unconfirmed_)) {
    const Status written = child_->write(pickCommand(playlistId));
    if (!written.ok())
      qCWarning(lcDrive).noquote() << "command not sent:" << written.error().message;
  }
}

QByteArray DriveSession::pickCommand(const QString& playlistId) const {
  return latestPicks_.contains(playlistId) ? latestPicks_.value(playlistId)
                                           : heldPicks_.value(playlistId);
}

void DriveSession::awaitHeldPicks() {
  for (auto it = heldPicks_.cbegin(); it != heldPicks_.cend(); ++it) {
    if (latestPicks_.contains(it.key()) || named_.contains(it.key())) continue;
    unconfirmed_.insert(it.key());
  }
}

void DriveSession::holdPicks(const QMap<QString, int>& counts) {
  heldPicks_.clear();
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > 0) heldPicks_.insert(it.key(), drive_commands::download(it.key(), it.value()));
  }
  if (state_ != State::Running) return;  // taken at the start
  const bool waiting = confirm_.isActive();
  awaitHeldPicks();
  if (!waiting && !unconfirmed_.isEmpty()) {
    confirmTries_ = 0;
    confirm_.start(supervision().confirmPause);
  }
}

void DriveSession::setStableNames(bool stable) {
  stableNames_ = stable;
  if (state_ != State::Running) return;  // written at the start
  const Status written = child_->write(drive_commands::names(stable));
  if (!written.ok()) qCWarning(lcDrive).noquote() << "naming not sent:" << written.error().message;
}

void DriveSession::writePause(ChildProcess* child) {
  for (const QByteArray& command :
       {paused_ ? drive_commands::pause(*paused_) : QByteArray(),
        // A service starts without the hold: only a hold needs saying.
        meteredHold_.value_or(false) ? drive_commands::metered(true) : QByteArray()}) {
    if (command.isEmpty()) continue;
    const Status written = child->write(command);
    if (!written.ok()) qCWarning(lcDrive).noquote() << "pause not sent:" << written.error().message;
  }
}

void DriveSession::setPaused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  if (state_ != State::Running) return;  // written at the start
  const Status written = child_->write(drive_commands::pause(paused));
  if (!written.ok()) qCWarning(lcDrive).noquote() << "pause not sent:" << written.error().message;
}

void DriveSession::setMeteredHold(bool hold) {
  if (meteredHold_.value_or(false) == hold) return;
  meteredHold_ = hold;
  if (state_ != State::Running) return;  // written at the start
  const Status written = child_->write(drive_commands::metered(hold));
  if (!written.ok()) qCWarning(lcDrive).noquote() << "pause not sent:" << written.error().message;
}

void DriveSession::setDownloadLimit(qint64 bytesPerSecond) {
  downloadLimit_ = bytesPerSecond;
  if (state_ == State::Running) writeDownloadLimit();  // else written at the start
}

void DriveSession::writeDownloadLimit() {
  if (!downloadLimit_ || !child_) return;
  const Status written = child_->write(drive_commands::limit(*downloadLimit_));
  if (!written.ok()) qCWarning(lcDrive).noquote() << "limit not sent:" << written.error().message;
}

void DriveSession::forgetOldRestarts() {
  const auto now = supervision().now();
  while (!restarts_.empty() && now - restarts_.front() >= supervision().window) {
    restarts_.pop_front();
  }
}

Status DriveSession::pick(const QString& playlistId, int count) {
  const QByteArray command =
      count == 0 ? drive_commands::remove(playlistId) : drive_commands::download(playlistId, count);
  switch (state_) {
    case State::Running:
      latestPicks_.insert(playlistId, command);
      return child_->write(command);
    case State::Starting:
    case State::Restarting:
      // Written once the child runs (onStarted).
      latestPicks_.insert(playlistId, command);
      return success();
    case State::Idle:
    case State::Stopped:
      break;
  }
  return failure(QStringLiteral("the drive service is not running"));
}

Status DriveSession::logOut() {
  const QByteArray line = drive_commands::removeAll();
  const State was = state_;
  ChildProcess* child = child_.data();
  const QString token = token_;
  reset();
  switch (was) {
    case State::Running:
      // Its exit after this line is the one asked for.
      if (child) return child->write(line);
      break;
    case State::Starting:
      if (!child) break;
      QObject::connect(child, &ChildProcess::started, child, [child, line] {
        const Status written = child->write(line);
        if (!written.ok()) qCWarning(lcDrive).noquote() << "log-out:" << written.error().message;
      });
      return success();
    case State::Restarting:
    case State::Stopped:
      // The kept playlists of the service that died are still on disk: a service
      // is started only to remove them.
      startForOneLine(token, line);
      return success();
    case State::Idle:
      break;
  }
  return failure(QStringLiteral("the drive service is not running"));
}

void DriveSession::endService(std::chrono::milliseconds limit, std::function<void()> done) {
  // Runs done once: at the child's end or at the limit, whichever comes first.
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  auto finishOnce = [finish] {
    if (!*finish) return;
    auto run = std::move(*finish);
    *finish = nullptr;
    run();
  };
  const State was = state_;
  ChildProcess* child = child_.data();
  reset();
  if (!child || (was != State::Running && was != State::Starting)) {
    QMetaObject::invokeMethod(this, finishOnce, Qt::QueuedConnection);
    return;
  }
  connect(child, &ChildProcess::exited, this, finishOnce);
  connect(child, &ChildProcess::failedToStart, this, finishOnce);
  QTimer::singleShot(limit, this, finishOnce);
  if (was == State::Running) {
    child->closeInput();
  } else {
    connect(child, &ChildProcess::started, child, [child] { child->closeInput(); });
  }
}

void DriveSession::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  emit stateChanged(state);
}

void DriveSession::abandon() {
  reset();
}

void DriveSession::reset() {
  pause_.stop();
  confirm_.stop();
  unconfirmed_.clear();
  child_ = nullptr;
  setState(State::Idle);
  token_.clear();
  lastEnd_.clear();
  noticeSeen_ = false;
  latestPicks_.clear();
  heldPicks_.clear();
  stableNames_.reset();
  paused_.reset();
  meteredHold_.reset();
  downloadLimit_.reset();
  named_.clear();
  restarts_.clear();
  firstStart_ = true;
}
