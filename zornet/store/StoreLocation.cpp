#include "store/StoreLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Logging.h"
#include "store/Database.h"

namespace store_location {
namespace {

// SQLite's rollback journal: present beside the file only when a write was cut
// short, and then part of the store.
const QString kJournalSuffix = QStringLiteral("-journal");

Status makePrivateFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) return failure(QStringLiteral("cannot make ") + folder);
  if (!QFile::setPermissions(
          folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    return failure(QStringLiteral("cannot make %1 private").arg(folder));
  }
  return success();
}

Status moveFile(const QString& from, const QString& to) {
  if (!QFileInfo::exists(from)) return success();
  // rename, and across file systems a copy and a removal; the target never exists here.
  if (!QFile::rename(from, to))
    return failure(QStringLiteral("cannot move %1 to %2").arg(from, to));
  QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return success();
}

Status adoptWorkingStore(const QString& workingFolder, const QString& target) {
  const QString found = QDir(workingFolder).filePath(DB::dbPath);
  if (!QFileInfo(found).isFile()) return success();
  if (QFileInfo(found).canonicalFilePath() == QFileInfo(target).canonicalFilePath()) {
    return success();  // started from the data folder itself
  }
  if (QFileInfo::exists(target)) {
    qCInfo(lcStore).noquote() << "a store in" << workingFolder << "is left as it is:" << target
                              << "is the one in use";
    return success();
  }
  if (Status moved = moveFile(found, target); !moved.ok()) return moved;
  // The journal goes with the file it belongs to: without it an interrupted write
  // could not be undone.
  if (Status moved = moveFile(found + kJournalSuffix, target + kJournalSuffix); !moved.ok()) {
    return moved;
  }
  qCInfo(lcStore).noquote() << "store moved from" << found << "to" << target;
  return success();
}

}  // namespace

QString dataFolder() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // A relative $XDG_DATA_HOME is not valid and is ignored: the store must not depend on
  // the folder the program was started from.
  const QString home = qEnvironmentVariable("XDG_DATA_HOME");
  const QString base =
      QDir::isAbsolutePath(home) ? home : QDir::homePath() + QStringLiteral("/.local/share");
#else
  // The per-user application-data folder.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
  return QDir::cleanPath(base) + QStringLiteral("/zornet");
}

QString prepare(const QString& workingFolder) {
  const QString folder = dataFolder();
  const QString target = QDir(folder).filePath(DB::dbPath);
  Status ready = makePrivateFolder(folder);
  if (ready.ok()) ready = adoptWorkingStore(workingFolder, target);
  if (!ready.ok()) qCWarning(lcStore).noquote() << "store location:" << ready.error().message;
  return target;
}

}  // namespace store_location
