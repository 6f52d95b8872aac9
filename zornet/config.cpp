#include "config.h"

#include <QDesktopServices>
#include <QUrl>

#include "drive/ChildProcess.h"

namespace config {
namespace {

struct Values {
  LeadingStatus leadingStatus = LeadingStatus::Absent;
  std::optional<Connectivity> connectivityResult;
  QPointer<ChildProcess> process;
  QMetaObject::Connection subscription;
};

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

ChildProcess* process() {
  return values().process.data();
}

void setProcess(ChildProcess* process) {
  values().process = process;
}

QMetaObject::Connection subscription() {
  return values().subscription;
}

void setSubscription(QMetaObject::Connection subscription) {
  values().subscription = subscription;
}

void launchInBrowser(const QString& address, QObject* context, std::function<void(Status)> done) {
  const QUrl url(address, QUrl::StrictMode);
  Status status = success();
  if (!canLaunch(url) || !QDesktopServices::openUrl(url)) {
    status = failure(QStringLiteral("Could not launch ") + address);
  }
  if (!done) return;
  QMetaObject::invokeMethod(
      context ? context : &notifier(), [done = std::move(done), status] { done(status); },
      Qt::QueuedConnection);
}

}  // namespace config
