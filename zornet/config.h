#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "Result.h"
#include "network/Connectivity.h"

class ChildProcess;

// Front-end-wide values. They live for the whole process, belong to no screen and
// survive a restart of the interface. All of them are used on the UI thread only.
namespace config {

// The item at the leading edge of the title bar on the sign-in and playlists
// screens: nothing at start, later the "Offline mode" label or an empty item.
enum class LeadingStatus { Absent, OfflineLabel, Empty };

// Announces changes of the values that title bars and screens show.
class Notifier : public QObject {
  Q_OBJECT
 signals:
  void leadingStatusChanged(config::LeadingStatus status);
  void playlistNamesChanged();
};
Notifier& notifier();

LeadingStatus leadingStatus();
void setLeadingStatus(LeadingStatus status);

// The connectivity found by the last load of the playlist list; absent before the first load.
std::optional<Connectivity> connectivityResult();
void setConnectivityResult(Connectivity result);

// The names of the playlists the playlists screen shows, by id (the status icon names
// the busy ones).
QHash<QString, QString> playlistNames();
void setPlaylistNames(QHash<QString, QString> names);

// The running drive-service child process, or null. The handle belongs to the
// drive session (drive/DriveSession.h), which starts, watches and ends the child.
ChildProcess* process();
// Drops the handle: the session is forgotten without telling the service anything.
void setProcess(std::nullptr_t);

// The playlists screen's registration with the connectivity monitor.
QMetaObject::Connection subscription();
void setSubscription(QMetaObject::Connection subscription);

// Opens address in the user's default browser. done runs on the UI thread once the
// address has been handed over, or with "Could not launch " + address when the
// platform cannot open it; it is dropped when context is destroyed first.
void launchInBrowser(const QString& address, QObject* context, std::function<void(Status)> done);

// The program that opens addresses in the browser ("xdg-open" on Linux), given the
// address as its one argument; empty: the platform's opener through Qt
// (QDesktopServices, whose URL handlers the tests use).
void setBrowserOpener(const QString& program);
QString browserOpener();

}  // namespace config
