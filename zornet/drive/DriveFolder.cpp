/*
 * Finds the drive's mount folder for the platform and asks the desktop to show it, failing with
 * the folder's path.
 */
#include "drive/DriveFolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace drive_folder {

QString path() {
#ifdef Q_OS_WIN
  return QStringLiteral("Q:/");
#else
  const QString chosen = qEnvironmentVariable("ZORN_DRIVE_MOUNT");
  // An empty variable counts as unset.
  if (!chosen.isEmpty()) return chosen;
  return QDir::homePath() + QStringLiteral("/ZornDrive");
#endif
}

Status open() {
  const QString folder = path();
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return success();
  return failure(QStringLiteral("cannot open the drive folder ") + folder);
}

}  // namespace drive_folder
