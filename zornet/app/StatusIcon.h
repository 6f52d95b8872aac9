#pragma once

#include <QObject>
#include <QString>

#include "app/TrayState.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

// The status icon in the desktop's status area: the drive's state as a badge on the
// program's icon, its tooltip naming the busy playlists, and a menu with "Open
// Zornet", "Open drive folder" and "Quit". It follows the drive session, the
// connectivity and the playlists screen's names by itself. Shown only where the
// desktop has a status area. Used on the UI thread only.
class StatusIcon : public QObject {
  Q_OBJECT
 public:
  explicit StatusIcon(QObject* parent = nullptr);
  ~StatusIcon() override;

  // Whether the desktop shows status icons at all.
  static bool available();

  const TrayState& state() const { return state_; }
  QSystemTrayIcon* trayIcon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  // A passing message from the icon (the first time the window closes).
  void showNotice(const QString& title, const QString& text);

 signals:
  void openRequested();
  void quitRequested();

 private:
  void followDriveSession();
  void refresh();

  TrayState state_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
};
