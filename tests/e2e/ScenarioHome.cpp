#include "ScenarioHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "store/Database.h"

namespace {

// The store is one object per process bound to the data folder of its first use;
// dropping it lets the next scenario's front end open the file in its own folder.
void closeStore() {
  delete &DB::open();
}

}  // namespace

ScenarioHome::ScenarioHome() : previousDirectory_(QDir::currentPath()) {
  if (!root_.isValid()) return;
  // The user's cache folder exists on a real machine; the service makes only its own
  // folder in it. The mount point exists before the service starts, as ~/ZornDrive does.
  for (const QString& folder : {cacheDir(), configDir(), workDir(), mountPoint()}) {
    if (!QDir().mkpath(folder)) return;
  }
  qputenv("HOME", home().toUtf8());
  qputenv("XDG_CACHE_HOME", cacheDir().toUtf8());
  qputenv("XDG_CONFIG_HOME", configDir().toUtf8());
  qputenv("XDG_DATA_HOME", dataDir().toUtf8());
  qputenv("ZORN_DRIVE_MOUNT", mountPoint().toUtf8());
  closeStore();
  valid_ = QDir::setCurrent(workDir());
}

ScenarioHome::~ScenarioHome() {
  closeStore();
  QDir::setCurrent(previousDirectory_);
}

QString ScenarioHome::driveLog() const {
  return QString::fromUtf8(scenario_files::read(storageDir() + QStringLiteral("/drive.log")));
}

namespace scenario_files {

QByteArray read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isMounted(const QString& path) {
  const QByteArray mounts = read(QStringLiteral("/proc/self/mounts"));
  return mounts.contains(' ' + QDir::cleanPath(path).toUtf8() + ' ');
}

void unmount(const QString& path) {
  if (!isMounted(path)) return;
  QProcess::execute(QStringLiteral("fusermount3"),
                    {QStringLiteral("-u"), QStringLiteral("-z"), path});
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace scenario_files
