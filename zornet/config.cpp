#include "config.h"

#include <QDesktopServices>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

#include "drive/DriveSession.h"

namespace config {
namespace {

struct Values {
  LeadingStatus leadingStatus = LeadingStatus::Absent;
  std::optional<Connectivity> connectivityResult;
  QMetaObject::Connection subscription;
  QHash<QString, QString> playlistNames;
#ifdef Q_OS_LINUX
  QString browserOpener = QStringLiteral("xdg-open");
#else
  QString browserOpener;
#endif
};

// How long a browser opener that still runs may take before the address counts as
// handed over.
constexpr std::chrono::milliseconds kHandOverTime(1500);

Values& values() {
  static Values held;
  return held;
}

// Only addresses a browser is meant to open; a file: or other local scheme would
// let a crafted address start a local program.
bool canLaunch(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == u"https" || scheme == u"http";
}

}  // namespace

Notifier& notifier() {
  static Notifier held;
  return held;
}

LeadingStatus leadingStatus() {
  return values().leadingStatus;
}

void setLeadingStatus(LeadingStatus status) {
  if (values().leadingStatus == status) return;
  values().leadingStatus = status;
  emit notifier().leadingStatusChanged(status);
}

std::optional<Connectivity> connectivityResult() {
  return values().connectivityResult;
}

void setConnectivityResult(Connectivity result) {
  values().connectivityResult = result;
}

QHash<QString, QString> playlistNames() {
  return values().playlistNames;
}

void setPlaylistNames(QHash<QString, QString> names) {
  values().playlistNames = std::move(names);
  emit notifier().playlistNamesChanged();
}

ChildProcess* process() {
  return DriveSession::instance().process();
}

void setProcess(std::nullptr_t) {
  DriveSession::instance().abandon();
}

QMetaObject::Connection subscription() {
  return values().subscription;
}

void setSubscription(QMetaObject::Connection subscription) {
  values().subscription = subscription;
}

void setBrowserOpener(const QString& program) {
  values().browserOpener = program;
}

QString browserOpener() {
  return values().browserOpener;
}

void launchInBrowser(const QString& address, QObject* context, std::function<void(Status)> done) {
  // The answer comes later, and only while the context (when one was given) lives.
  QPointer<QObject> guard(context);
  const bool bound = context != nullptr;
  auto answer = std::make_shared<std::function<void(Status)>>(
      [guard, bound, done = std::move(done)](Status status) {
        if (!done || (bound && !guard)) return;
        done(status);
      });
  // Only the first of the opener's answers counts.
  auto answerOnce = [answer](Status status) {
    if (!*answer) return;
    auto deliver = std::move(*answer);
    *answer = nullptr;
    deliver(status);
  };
  const QUrl url(address, QUrl::StrictMode);
  const Status refused = failure(QStringLiteral("Could not launch ") + address);
  const QString program = browserOpener();
  if (!canLaunch(url) || program.isEmpty()) {
    const Status status = canLaunch(url) && QDesktopServices::openUrl(url) ? success() : refused;
    QMetaObject::invokeMethod(
        &notifier(), [answerOnce, status] { answerOnce(status); }, Qt::QueuedConnection);
    return;
  }
  // The opener program is watched: one that cannot start, or that ends with an
  // error (no browser to hand the address to), is a failure the user hears of.
  // One still running after a moment has handed the address over: some openers
  // wait for the browser they started.
  auto* opener = new QProcess(&notifier());
  opener->setProgram(program);
  opener->setArguments({url.toString(QUrl::FullyEncoded)});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::errorOccurred, opener,
                   [opener, answerOnce, refused](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     answerOnce(refused);
                     opener->deleteLater();
                   });
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, answerOnce, refused](int code, QProcess::ExitStatus how) {
                     answerOnce(code == 0 && how == QProcess::NormalExit ? success() : refused);
                     opener->deleteLater();
                   });
  QTimer::singleShot(kHandOverTime, opener, [answerOnce] { answerOnce(success()); });
  opener->start();
}

}  // namespace config
