#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "Logging.h"

namespace {

const QByteArray kShowLine = QByteArrayLiteral("show\n");
const QByteArray kNothingLine = QByteArrayLiteral("nothing\n");

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  // Only the same user may connect; the runtime folder is the user's alone as well.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const {
  return QDir(folder_).filePath(QStringLiteral("zornet.socket"));
}

bool SingleInstance::claim() {
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
    qCWarning(lcUi).noquote() << "no runtime folder for the single-instance lock";
    return false;
  }
  lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(QStringLiteral("zornet.lock")));
  // Held for the whole run: age alone never makes it stale. A lock whose process is
  // gone (a crash) is taken over.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  // The socket of a first process that crashed is still there; the lock says it is ours.
  QLocalServer::removeServer(socketPath());
  if (!server_.listen(socketPath())) {
    qCWarning(lcUi).noquote() << "single instance: cannot listen on" << socketPath() << ":"
                              << server_.errorString();
    return true;
  }
  qCInfo(lcUi).noquote() << "first start: listening on" << socketPath();
  return true;
}

bool SingleInstance::tellFirst(Request request, std::chrono::milliseconds wait) {
  const QDeadlineTimer deadline(wait);
  // The first process may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(request == Request::Show ? kShowLine : kNothingLine);
      const bool sent =
          socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(20);
  }
  return false;
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        if (line == kShowLine) {
          qCInfo(lcUi) << "another start asked for the window";
          emit showRequested();
        }
      }
    });
  }
}
